#pragma once
// A small reader of RINEX 3 observation files, for tests that take real
// observations as ground truth. It reads what such a test needs: the
// observation types per system, the GLONASS frequency numbers, and every
// epoch's satellites with their values, loss-of-lock and strength digits.
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct RinexObsValue {
    bool present = false;
    double value = 0.0;
    int lli = 0;  // loss-of-lock indicator; bit 0 set: cycle slip possible
    int ssi = 0;  // signal strength digit, 0 when blank
};

struct RinexSatObs {
    char system = ' ';  // 'G', 'R', 'S', ...
    int prn = 0;
    std::vector<RinexObsValue> values;  // in the order of the system's types
};

struct RinexObsEpoch {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0.0;
    int flag = 0;
    int gps_week = 0;
    double seconds_of_week = 0.0;  // GPS time, the file's time system taken as GPS
    std::vector<RinexSatObs> satellites;
};

class RinexObsFile {
public:
    // False with a message when the file cannot be read or is not RINEX 3
    // observations.
    bool Read(const std::string& path, std::string* error);

    const std::vector<std::string>& Types(char system) const;
    // Index of a type in the system's list, or -1.
    int TypeIndex(char system, const std::string& type) const;
    // GLONASS frequency number of a slot; false when the header has none.
    bool GlonassFrequency(int slot, int* k) const;

    // The value of a type for a satellite; a missing one when the system has
    // no such type.
    const RinexObsValue& Value(const RinexSatObs& sat, const std::string& type) const;

    double version = 0.0;
    std::vector<RinexObsEpoch> epochs;

private:
    std::map<char, std::vector<std::string>> types_;
    std::map<int, int> glonass_frequency_;
};

// GPS week and seconds of week of a calendar date and time (no leap seconds).
void CalendarToGps(int year, int month, int day, int hour, int minute, double second, int* week,
                   double* seconds_of_week);

}  // namespace testsupport
