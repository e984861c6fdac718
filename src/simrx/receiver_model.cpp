/*
 * Sorts simulated receivers into capability groups by ID and builds the packets in which a
 * receiver describes itself or answers a satellite data request. The group tests are lookups in
 * the small tables below, and the packet builders consult them, so editing a table changes the
 * packets as well. Nothing is kept between calls: the time and the satellite data come in as
 * arguments, and the byte layout is left to the sim packet functions.
 */
#include "simrx/receiver_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "sim/frame.h"
#include "sim/packets.h"

namespace simrx {

namespace {

template <std::size_t N>
bool In(int id, const std::array<int, N>& set) {
    return std::find(set.begin(), set.end(), id) != set.end();
}

constexpr std::array<int, 15> kKnown = {17, 19, 24, 25, 26, 29, 30, 31, 34, 37, 38, 44, 45, 63, 68};
constexpr std::array<int, 5> kGlonass = {38, 44, 45, 63, 68};
constexpr std::array<int, 8> kExtendedAlmanac = {31, 34, 37, 38, 44, 45, 63, 68};
// ID 29 is in this table but not in kGlonass, so it counts as multi-system and still gets no
// GLONASS data.
constexpr std::array<int, 6> kMultiSystem = {29, 38, 44, 45, 63, 68};

// Power readings in the receiver's counts of 0.014365234375 V.
constexpr double kVoltsPerCount = 0.014365234375;

// Rounds to the nearest count: 12.3 V divided by the step is 856.2, so 856 is sent.
std::uint16_t Counts(double volts) { return static_cast<std::uint16_t>(std::lround(volts / kVoltsPerCount)); }

}  // namespace

bool KnownReceiverId(int id) { return In(id, kKnown); }
bool GlonassCapable(int id) { return In(id, kGlonass); }
bool ExtendedAlmanac(int id) { return In(id, kExtendedAlmanac); }
bool MultiSystem(int id) { return In(id, kMultiSystem); }
bool K210Family(int id) { return id == 17 || id == 19; }

// IDs without a unit of their own, unknown ones included, fall through to 100 ms.
int SubSecondRateUnitMs(int id) {
    if (id == 63) return 20;
    if (K210Family(id)) return 500;
    if (id == 24) return 200;
    return 100;
}

sim::Bytes IdentificationPacket(int receiverId) {
    sim::Identification id;
    id.serialNumber = "50123456";
    id.longSerial = "5050123456";
    if (receiverId == 17) {
        id.receiverType = "K210XR";
    } else if (receiverId == 24) {
        id.receiverType = "K270";
    } else {
        id.receiverType = "QVLN" + std::to_string(receiverId);
    }
    id.navVersion = "542";
    id.sigVersion = "120";
    id.bootVersion = "310";
    id.antennaSerial = "A1234567";
    id.antennaType = "41";
    id.channels = MultiSystem(receiverId) ? "72" : "24";
    id.l1Channels = MultiSystem(receiverId) ? "36" : "12";
    return sim::Packet07h(id);
}

sim::Bytes OptionsPacket(int receiverId, std::uint8_t port) {
    sim::Options o;
    o.receiverPort = port;
    o.receiverId = static_cast<std::uint8_t>(receiverId);
    // The K210 family and ID 24 do not announce RTCM 2.3, RTCM 3.0 or CMR+; other IDs get the full
    // set.
    const bool modern = !K210Family(receiverId) && receiverId != 24;
    o.rtcm21 = true;
    o.rtcm22 = true;
    o.rtcm23 = modern;
    o.rtcm30 = modern;
    o.cmr = true;
    o.cmrPlus = modern;
    o.secondPage = true;
    return sim::Packet4Bh(o);
}

sim::Bytes OptionsSecondPacket() { return sim::Packet4BhSecondPage(false); }

sim::Bytes PowerPacket(int receiverId) {
    sim::PowerStatus p;
    p.source = 1;
    p.value = 0;
    if (receiverId == 29) {
        // This model reports millivolts and its temperature in degrees.
        p.reading1 = 12300;
        p.reading2 = 7400;
        p.reading3 = 0;
        p.temperature = 35;
    } else {
        p.reading1 = Counts(12.3);
        p.reading2 = Counts(7.4);
        p.reading3 = Counts(11.9);
        // The other models send kelvin, here 308 for 35 degrees Celsius.
        p.temperature = 273 + 35;
    }
    // Zero reads the same in counts and in millivolts, so both branches can share it.
    p.reading4 = Counts(0.0);
    return sim::Packet41h(p);
}

namespace {
// The receiver's clock stops at the last second its time packet can name.
GpsTime Representable(const GpsTime& now) {
    // Normalise before the test: seconds running past the end of the week would otherwise hide a
    // week beyond the last one.
    const GpsTime n = now.Normalised();
    if (n.week <= kLastWeek) return n;
    return GpsTime{kLastWeek, kSecondsPerWeek - 1.0};
}
}  // namespace

sim::Bytes TimePacket(const GpsTime& now) {
    const GpsTime n = Representable(now);
    // Rounding down avoids naming a second that has not begun yet: 100.9 s is sent as 100.
    return sim::Packet15h(std::floor(n.sow), static_cast<unsigned>(n.week));
}

sim::Bytes TimePacket0C(const GpsTime& now) {
    const GpsTime n = Representable(now);
    return sim::Packet0Ch(static_cast<std::uint32_t>(std::floor(n.sow)), static_cast<unsigned>(n.week));
}

std::optional<sim::Bytes> SatelliteDataPacket(const EpochSource& source, int receiverId, std::uint8_t dataType,
                                              std::uint8_t index, const GpsTime& now) {
    switch (dataType) {
        case 0: {
            std::array<std::uint32_t, 7> words{};
            // PRN n takes bit n - 1, so PRN 5 sets 0x10. The range test keeps the shift inside the
            // 32-bit word.
            for (int prn : source.GpsPrns())
                if (prn >= 1 && prn <= 32) words[0] |= 1u << (prn - 1);
            // The next two words repeat the same satellite set, and the remaining four stay zero.
            words[1] = words[0];
            words[2] = words[0];
            return sim::Packet55hSatelliteFlags(index, words);
        }
        case 1:
            if (auto e = source.GpsEphemeris(index, now)) return sim::Packet55hEphemeris(*e);
            return std::nullopt;
        // Both almanac types take the same path; type 7 differs in the flag passed to the lookup.
        case 2:
        case 7:
            if (auto a = source.GpsAlmanac(index, now, dataType == 7)) return sim::Packet55hAlmanac(*a);
            return std::nullopt;
        case 3:
            if (auto u = source.IonoUtc(now)) return sim::Packet55hIonoUtc(*u);
            return std::nullopt;
        case 8:
            // GLONASS slots are requested as index 52 and up: 52 is slot 1 and 75 is slot 24. A
            // lower index would give slot 0 or less, so it gets no answer.
            if (!GlonassCapable(receiverId) || index < 52) return std::nullopt;
            if (auto a = source.GlonassAlmanac(index - 51, now)) return sim::Packet55hGlonassAlmanac(*a);
            return std::nullopt;
        case 9:
            if (!GlonassCapable(receiverId) || index < 52) return std::nullopt;
            if (auto e = source.GlonassEphemeris(index - 51, now)) return sim::Packet55hGlonassEphemeris(*e);
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

}  // namespace simrx
