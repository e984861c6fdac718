/*
 * Splits a RINEX 3 navigation file into header lines and records, each record handed to a callback
 * as a group of lines, and reads single numbers out of such lines. ReadNavRecords groups while it
 * streams the file, so the lines of only one record are held at a time; NavField reads the number
 * at a column the caller names.
 */
#include "qc/nav_records.h"

#include <cstdlib>

#include "crx/gz_stream.h"

namespace quevlan::qc {

double NavField(std::string_view line, std::size_t col) {
    if (col >= line.size()) return 0.0;
    std::string s(line.substr(col, 19));
    // strtod knows no D exponent, so without this 1.5D+03 would read as 1.5 instead of 1500.
    for (char& c : s) {
        if (c == 'D' || c == 'd') c = 'E';
    }
    return std::strtod(s.c_str(), nullptr);
}

bool ReadNavRecords(const std::string& path, const std::function<void(const std::string& line)>& header,
                    const std::function<void(const std::vector<std::string>& lines)>& record, std::string& error) {
    crx::LineReader in;
    if (!in.Open(path)) {
        error = in.error();
        return false;
    }
    std::string line;
    bool in_header = true;
    bool first = true;
    std::vector<std::string> rec;
    const auto finish = [&] {
        if (!rec.empty()) record(rec);
        rec.clear();
    };
    while (in.Next(line)) {
        if (first) {
            first = false;
            if (line.size() < 21 || line.compare(0, 8, "     3.0") != 0 || line[20] != 'N') {
                error = path + " is no RINEX 3 navigation file";
                return false;
            }
        }
        if (in_header) {
            if (header) header(line);
            if (line.find("END OF HEADER") != std::string::npos) in_header = false;
            continue;
        }
        if (line.empty()) continue;
        // A record starts in the first column; its continuation lines are
        // indented. Indented lines before any record are left out.
        if (line[0] != ' ') finish();
        if (!rec.empty() || line[0] != ' ') rec.push_back(line);
    }
    if (!in.error().empty()) {
        error = in.error();
        return false;
    }
    // No later first-column line closes the last record, so it is handed over here.
    finish();
    return true;
}

}  // namespace quevlan::qc
