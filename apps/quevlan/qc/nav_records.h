#pragma once
// A RINEX 3 navigation file as its records, for the orbits of the check.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quevlan::qc {

// A D19.12 field of a record line (D or E exponent); 0 past the line's end.
double NavField(std::string_view line, std::size_t col);

// Reads path (.rnx or .gz): every header line to header (may be empty),
// then every record, its first line and the continuation lines, to record.
// False with error for a file that cannot be read or is no RINEX 3
// navigation file.
bool ReadNavRecords(const std::string& path, const std::function<void(const std::string& line)>& header,
                    const std::function<void(const std::vector<std::string>& lines)>& record, std::string& error);

}  // namespace quevlan::qc
