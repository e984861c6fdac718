#pragma once
// Doubles in JSON text exactly as the JSON library writes them
// (nlohmann::detail::to_chars: Grisu2 digits in its own layout), made
// without the digit search for the values an observation mostly holds.

namespace output {

// The library's text of a finite value at out (at most 25 characters, but
// the 32 from out may be written); the end of it.
char* JsonNumber(char* out, double value);

}  // namespace output
