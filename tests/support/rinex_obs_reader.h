#pragma once
// RINEX 3 observation files for tests that take real observations as ground
// truth, read by the simulator's reader (simrx/rinex.h), with the lookups
// such tests need: the observation types per system, the GLONASS frequency
// numbers, and a value by type.
#include <string>
#include <vector>

#include "simrx/rinex.h"

namespace testsupport {

using RinexObsValue = simrx::RinexValue;
using RinexSatObs = simrx::RinexSatObs;

struct RinexObsEpoch : simrx::RinexEpoch {
    int gps_week = 0;
    double seconds_of_week = 0.0;  // GPS time, the file's time system taken as GPS
};

class RinexObsFile {
public:
    // False with a message when the file cannot be read or is not RINEX 3
    // observations.
    bool Read(const std::string& path, std::string* error);

    const std::vector<std::string>& Types(char system) const;
    // Index of a type in the system's list, or -1.
    int TypeIndex(char system, const std::string& type) const { return obs_.TypeIndex(system, type); }
    // GLONASS frequency number of a slot; false when the header has none.
    bool GlonassFrequency(int slot, int* k) const;

    // The value of a type for a satellite; a missing one when the system has
    // no such type.
    const RinexObsValue& Value(const RinexSatObs& sat, const std::string& type) const;

    double version = 0.0;
    std::vector<RinexObsEpoch> epochs;

private:
    simrx::RinexObs obs_;  // the header; its epochs are moved into epochs
};

}  // namespace testsupport
