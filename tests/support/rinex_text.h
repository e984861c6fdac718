#pragma once
// Small text and calendar helpers shared by the test-side RINEX readers and
// the validator (written apart from the writers they check).
#include <cstddef>
#include <string>

namespace testsupport::rinex_text {

// Columns [from, from + n) of a line, blank-padded where the line is shorter.
inline std::string Columns(const std::string& line, std::size_t from, std::size_t n) {
    if (from >= line.size()) return std::string(n, ' ');
    std::string f = line.substr(from, n);
    f.resize(n, ' ');
    return f;
}

inline bool IsBlank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// Days from 1970-01-01 to a proleptic Gregorian date.
inline long DaysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace testsupport::rinex_text
