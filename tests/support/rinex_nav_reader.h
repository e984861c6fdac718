#pragma once
// A reader for the GPS LNAV records of a RINEX 3 navigation file (mixed or
// GPS only). Records of other systems are skipped. Values are as the file
// gives them: angles in radians, times in seconds, the square root of the
// semi-major axis, the SV accuracy in metres.

#include <string>
#include <vector>

namespace testsupport {

struct RinexGpsEphemeris {
    int prn = 0;
    // Clock epoch toc, GPS time.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0.0;
    double af0 = 0, af1 = 0, af2 = 0;
    double iode = 0, crs = 0, deltaN = 0, m0 = 0;
    double cuc = 0, e = 0, cus = 0, sqrtA = 0;
    double toe = 0, cic = 0, omega0 = 0, cis = 0;
    double i0 = 0, crc = 0, omega = 0, omegaDot = 0;
    double idot = 0, codesOnL2 = 0, week = 0, l2pFlag = 0;
    double accuracy = 0, health = 0, tgd = 0, iodc = 0;
    double transmissionTime = 0, fitInterval = 0;

    // toc as GPS week and seconds of that week.
    int TocWeek() const;
    double TocSecondsOfWeek() const;
};

struct RinexNavFile {
    std::vector<RinexGpsEphemeris> gps;
    int leapSeconds = 0;
};

// False, with a message in error, when the file cannot be read or a GPS
// record is malformed.
bool ReadRinexNav(const std::string& path, RinexNavFile& out, std::string& error);

// IS-GPS-200 URA index whose nominal accuracy (2, 2.8, 4, 5.7, 8, 11.3, 16,
// 32, ... 6144 m) is nearest to metres; 15 above 6144 m.
unsigned UraIndexFromMetres(double metres);

}  // namespace testsupport
