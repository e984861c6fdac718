#pragma once
// Builders for the receiver's messages other than observation records:
// identification and status packets, satellite data (55h), power status, and
// the position, WAAS and met records. Each returns what the receiver puts on
// the line: a framed packet, or the framed 57h pages of a record.
//
// Satellite data are given as engineering values (radians, metres); the
// builders convert them into the units the packet carries (semicircles,
// square root of the semi-major axis) with the receiver's value of pi.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/bytes.h"

namespace sim {

inline constexpr double kGpsPi = 3.1415926535898;

// ---- 07h identification ---------------------------------------------------

// Text fields, each left-aligned and blank-padded to its width; versions in
// hundredths ("542" is 5.42).
struct Identification {
    std::string serialNumber = "12345";  // 8
    std::string receiverType = "K270";  // 8
    std::string navVersion = "542";  // 5
    std::string sigVersion = "100";  // 5
    std::string bootVersion = "100";  // 5
    std::string antennaSerial;  // 8
    std::string antennaType = "0";  // 2
    std::string channels = "24";  // 2
    std::string l1Channels = "12";  // 2
    std::string longSerial = "0000012345";  // 10
};
Bytes Packet07h(const Identification& id);

// ---- 0Ch and 15h time -----------------------------------------------------

// Numbers are written as left-aligned decimal text; the Text variants take
// the field texts as they are.
Bytes Packet0Ch(std::uint32_t secondsOfWeek, unsigned week);
Bytes Packet0ChText(std::string_view seconds, std::string_view week);
// Seconds in the shortest decimal form that reads back exactly ("100.5").
Bytes Packet15h(double secondsOfWeek, unsigned week);
Bytes Packet15hText(std::string_view seconds, std::string_view week);

// ---- 4Bh options ----------------------------------------------------------

struct Options {
    std::uint8_t receiverPort = 1;  // byte 6
    std::uint8_t receiverId = 0;  // byte 44
    bool rtcm21 = false;  // byte 43 bit 2
    bool rtcm22 = false;  // byte 46 bit 6
    bool rtcm23 = false;  // byte 21 bit 1
    bool rtcm30 = false;  // byte 21 bit 2
    bool cmr = false;  // byte 42 bit 6, set when NOT installed
    bool cmrPlus = false;  // byte 46 bit 2
    bool secondPage = false;  // byte 48 bit 7
    std::size_t length = 52;  // data bytes, at least 49
};
Bytes Packet4Bh(const Options& options);
// The second options page: byte 0 is 5Bh, byte 9 bit 3 set for a receiver
// that tracks one frequency. length at least 10.
Bytes Packet4BhSecondPage(bool singleFrequency, std::size_t length = 16);

// ---- 40h and A3h ----------------------------------------------------------

Bytes Packet40h(const Bytes& data);
Bytes PacketA3h(const Bytes& data);

// ---- 41h power status -----------------------------------------------------

struct PowerStatus {
    std::uint8_t source = 1;  // power source in use
    std::uint16_t value = 0;  // passed on as received
    std::uint16_t reading1 = 0;
    std::uint16_t reading2 = 0;
    std::uint16_t reading3 = 0;
    std::uint16_t temperature = 0;  // kelvin
    std::optional<std::uint16_t> reading4;  // makes the packet 13 bytes instead of 11
    std::size_t trailing = 0;  // zero bytes after the fields
};
Bytes Packet41h(const PowerStatus& status);

// ---- 55h satellite data ---------------------------------------------------

// Any data type with its payload, for types without a builder.
Bytes Packet55h(std::uint8_t dataType, std::uint8_t satellite, const Bytes& payload);

// Data type 0: seven flag words.
Bytes Packet55hSatelliteFlags(std::uint8_t satellite, const std::array<std::uint32_t, 7>& words);

// Data type 1.
struct GpsEphemeris {
    std::uint8_t prn = 1;
    std::uint16_t week = 1500;  // as sent; the reader completes values below 768
    std::uint16_t iodc = 0;
    std::uint8_t iode = 0;
    std::uint32_t tow = 0;  // seconds
    std::uint32_t toc = 0;
    std::uint32_t toe = 0;
    double tgd = 0.0;
    double af2 = 0.0;
    double af1 = 0.0;
    double af0 = 0.0;
    double crs = 0.0;  // metres
    double deltaN = 0.0;  // radians per second
    double m0 = 0.0;  // radians
    double cuc = 0.0;  // radians
    double e = 0.0;
    double cus = 0.0;  // radians
    double a = 26'560'000.0;  // semi-major axis, metres
    double cic = 0.0;  // radians
    double omega0 = 0.0;  // radians
    double cis = 0.0;  // radians
    double i0 = 0.0;  // radians
    double crc = 0.0;  // metres
    double omega = 0.0;  // radians
    double omegaDot = 0.0;  // radians per second
    double idot = 0.0;  // radians per second
    unsigned uraIndex = 0;  // flag bits 11 to 14
    unsigned health = 0;  // flag bits 4 to 9
    std::uint32_t otherFlags = 0;  // further flag bits, ORed in
};
Bytes Packet55hEphemeris(const GpsEphemeris& eph);

// Data types 2 and 7.
struct GpsAlmanac {
    std::uint8_t prn = 1;
    bool withClock = false;  // data type 7 with af0 and af1, else data type 2
    std::uint32_t decodeTime = 0;  // receipt time
    std::uint16_t week = 0;  // almanac week as sent
    std::uint32_t toa = 0;  // seconds
    double sqrtA = 5153.7;  // square root of metres, as sent
    double e = 0.0;
    double inclination = 0.0;  // radians
    double omegaDot = 0.0;  // radians per second
    double omega0 = 0.0;  // radians
    double omega = 0.0;  // radians
    double m0 = 0.0;  // radians
    std::uint8_t health = 0;
    double af0 = 0.0;  // data type 7 only
    double af1 = 0.0;  // data type 7 only
};
Bytes Packet55hAlmanac(const GpsAlmanac& alm);

// Data type 3.
struct IonoUtc {
    std::array<double, 4> alpha{};
    std::array<double, 4> beta{};
    double a0 = 0.0;
    double a1 = 0.0;
    double tot = 0.0;  // seconds
    double leapSeconds = 18.0;  // DeltaT_LS
    double leapSecondsAfter = 18.0;  // DeltaT_LSF
    double unused = 0.0;
    unsigned wnt = 0;  // full week; the receiver sends it modulo 256
    unsigned wnLsf = 0;  // full week; sent modulo 256
    std::uint8_t dn = 0;  // day of the change
};
Bytes Packet55hIonoUtc(const IonoUtc& iu);

// Data type 8: GLONASS almanac, values as the packet carries them.
struct GlonassAlmanac {
    std::uint8_t slot = 1;
    std::uint16_t dayNumber = 1;
    std::uint8_t byte4 = 0;
    double e = 0.0;
    double omega = 0.0;  // argument of perigee, radians
    double period = 43200.0;  // draconic period, seconds
    double field29 = 0.0;
    double lambda = 0.0;  // longitude of the ascending node, radians
    double tLambda = 0.0;  // time of the ascending node, seconds of the day, Moscow time
    double inclination = 1.0995574287599998;  // radians
    double tau = 0.0;  // clock correction, seconds
    std::uint8_t health = 0;
};
Bytes Packet55hGlonassAlmanac(const GlonassAlmanac& alm);

// Data type 9: GLONASS ephemeris. Fields named by their offset are passed on
// by the reader as received.
struct GlonassEphemeris {
    std::uint8_t satellite = 1;
    std::uint16_t field8 = 0;
    std::uint32_t field10 = 0;
    std::uint16_t dayNumber = 1;  // day of the reference time
    std::uint8_t timeIndex = 0;  // reference time of day in 15-minute steps, Moscow time
    std::uint8_t addedSeconds = 0;  // GPS minus UTC
    std::uint8_t flags = 0;
    std::uint32_t field19 = 0;
    std::uint8_t field23 = 0;
    std::uint8_t field24 = 0;
    std::int8_t field25 = 0;
    std::uint8_t field26 = 0;
    std::uint8_t field27 = 0;
    std::uint8_t field28 = 0;
    // X, Y, Z; the packet holds position, velocity, acceleration per axis.
    std::array<double, 3> position{};
    std::array<double, 3> velocity{};
    std::array<double, 3> acceleration{};
    double field101 = 0.0;
    double field109 = 0.0;
    double field117 = 0.0;
    double field125 = 0.0;
    double field133 = 0.0;
};
Bytes Packet55hGlonassEphemeris(const GlonassEphemeris& eph);

// ---- records in 57h packets -----------------------------------------------

// Record type 1, 76 bytes.
struct PositionFix {
    double latitudeDeg = 0.0;  // written in semicircles
    double longitudeDeg = 0.0;  // written in semicircles
    double height = 0.0;  // metres above the ellipsoid
    double clockError = 0.0;
    double clockDrift = 0.0;
    double unused = 0.0;
    std::uint32_t timeMs = 0;  // milliseconds of the GPS week
};
Bytes EncodePositionRecord(const PositionFix& fix);
std::vector<Bytes> PositionPackets(const PositionFix& fix, std::uint8_t replyNumber = 0, std::uint8_t status = 0);

// Record type 4: the 35-byte WAAS message, one page.
inline constexpr std::size_t kWaasMessageBytes = 35;
std::vector<Bytes> WaasPackets(const std::array<std::uint8_t, kWaasMessageBytes>& message,
                               std::uint8_t replyNumber = 0, std::uint8_t status = 0);

// Record type 3: four unused zero bytes, then the sensor text.
Bytes EncodeMetRecord(std::string_view text);
std::vector<Bytes> MetPackets(std::string_view text, std::uint8_t replyNumber = 0, std::uint8_t status = 0);

}  // namespace sim
