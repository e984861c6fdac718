#pragma once
// A small RINEX 3 reader, shared by the simulator and the tests: observation
// files (every system the header lists types for) and mixed navigation files (GPS LNAV and GLONASS
// records, the header's ionosphere, GPS-UTC and leap second lines).

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "simrx/geodesy.h"
#include "simrx/gps_time.h"

namespace simrx {

struct RinexValue {
    double value = 0.0;
    bool present = false;
    int lli = 0;  // loss-of-lock indicator; bit 0: a cycle slip before this value
    int ssi = 0;
};

struct RinexSatObs {
    char system = 'G';
    int prn = 1;
    std::vector<RinexValue> values;  // in the order of the system's observation types
};

struct RinexEpoch {
    GpsTime time;
    int flag = 0;
    std::optional<double> clockOffset;  // s
    std::vector<RinexSatObs> satellites;
};

struct RinexObs {
    double version = 0.0;
    std::optional<Vec3> approxPosition;
    std::map<char, std::vector<std::string>> types;  // "C1C", "L1C", ...
    std::map<int, int> glonassChannels;  // slot -> frequency channel
    std::vector<RinexEpoch> epochs;

    // Index of an observation type of a system, or -1.
    int TypeIndex(char system, const std::string& type) const;
};

struct RinexGpsNav {
    int prn = 0;
    GpsTime toc;
    double af0 = 0, af1 = 0, af2 = 0;
    double iode = 0, crs = 0, deltaN = 0, m0 = 0;
    double cuc = 0, e = 0, cus = 0, sqrtA = 0;
    double toe = 0, cic = 0, omega0 = 0, cis = 0;
    double i0 = 0, crc = 0, omega = 0, omegaDot = 0;
    double idot = 0, l2Codes = 0, week = 0, l2pFlag = 0;
    double accuracy = 0, health = 0, tgd = 0, iodc = 0;
    double transmission = 0, fitInterval = 0;
};

struct RinexGlonassNav {
    int slot = 0;
    GpsTime tb;  // reference time on the GPS scale (the file gives UTC)
    double minusTauN = 0, gammaN = 0, frameTime = 0;
    Vec3 position{}, velocity{}, acceleration{};  // metres, m/s, m/s^2
    double health = 0;
    int channel = 0;
    double age = 0;
};

struct RinexNav {
    double version = 0.0;
    std::optional<std::array<double, 4>> gpsAlpha, gpsBeta;
    std::optional<double> a0, a1;
    int tot = 0, wnt = 0;
    int leapSeconds = kLeapSeconds;
    std::vector<RinexGpsNav> gps;
    std::vector<RinexGlonassNav> glonass;
};

// Each returns false and a message naming the file and line on failure.
bool ReadRinexObs(const std::string& path, RinexObs& out, std::string* error);
bool ReadRinexNav(const std::string& path, RinexNav& out, std::string* error);

}  // namespace simrx
