#pragma once
// Strict format checks of RINEX 3.05 observation, navigation and met files,
// column by column, for tests of writers. Each check gives the problems it
// found ("line 12: ..."), none for a good file. The navigation reader gives
// every record of both systems with its values as written, for round trips.
#include <string>
#include <vector>

namespace testsupport {

std::vector<std::string> ValidateRinexObs(const std::string& path);
std::vector<std::string> ValidateRinexNav(const std::string& path);
std::vector<std::string> ValidateRinexMet(const std::string& path);

// One navigation record: its first line's satellite and epoch, then every
// value field in order (3 on the first line, 4 on each further line); a
// blank field is NaN.
struct RinexNavRecord {
    char system = ' ';
    int prn = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::vector<double> values;
};

struct RinexNavContents {
    std::vector<std::string> header;  // lines up to END OF HEADER
    std::vector<RinexNavRecord> records;
};

// False, with a message, when the file cannot be read or a field is no
// number.
bool ReadRinexNavRecords(const std::string& path, RinexNavContents& out, std::string& error);

// The lines of a file, without line ends.
std::vector<std::string> ReadLines(const std::string& path);

// All problems, one per line, for a test message.
std::string JoinProblems(const std::vector<std::string>& problems);

}  // namespace testsupport
