/*
 * Lays out the data bytes of each message in wire order and passes them to Frame, or to PageRecord
 * for the position, WAAS and met records. Most builders chain ByteWriter calls, so the order of
 * the calls is the packet layout and moving one shifts the fields after it. The options pages
 * instead start from a zeroed block and set bytes by offset. The 55h builders write their payload
 * first and let Packet55h put data type and satellite in front. Values that do not fit surface as
 * exceptions from the writer, from Frame or from PageRecord.
 */
#include "sim/packets.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "sim/frame.h"
#include "sim/paging.h"

namespace sim {

namespace {

constexpr std::uint8_t kSecondOptionsPage = 0x5B;

std::string DecimalInt(unsigned long long v) { return std::to_string(v); }

// to_chars without a precision gives the shortest text that reads back to the same double, at most
// 24 characters, so the buffer suffices. It writes no terminating zero, hence the string is built
// up to res.ptr.
std::string DecimalReal(double v) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// Leaves the bit alone when on is false, so callers rely on data starting out as zeros. Bit 6 ORs
// in 40h and keeps the other bits of the byte.
void SetBit(Bytes& data, std::size_t offset, int bit, bool on) {
    if (on) data.at(offset) = static_cast<std::uint8_t>(data.at(offset) | 1u << bit);
}

}  // namespace

// ---- 07h ------------------------------------------------------------------

Bytes Packet07h(const Identification& id) {
    ByteWriter w;
    // The widths add up to 55 data bytes; a text longer than its field throws instead of moving
    // the later ones.
    w.Text(id.serialNumber, 8).Text(id.receiverType, 8);
    w.Text(id.navVersion, 5).Text(id.sigVersion, 5).Text(id.bootVersion, 5);
    w.Text(id.antennaSerial, 8).Text(id.antennaType, 2).Text(id.channels, 2).Text(id.l1Channels, 2);
    w.Text(id.longSerial, 10);
    return Frame(0x07, w.bytes());
}

// ---- 0Ch, 15h ---------------------------------------------------------------

Bytes Packet0ChText(std::string_view seconds, std::string_view week) {
    ByteWriter w;
    // The first three fields take 34 bytes, so seconds start at offset 34 and the week at 41, for
    // 45 in total.
    w.Text("", 13).Text("", 13).Text("", 8).Text(seconds, 7).Text(week, 4);
    return Frame(0x0C, w.bytes());
}

// The field widths limit the numbers: more than 7 digits of seconds or 4 of week throw
// std::length_error.
Bytes Packet0Ch(std::uint32_t secondsOfWeek, unsigned week) {
    return Packet0ChText(DecimalInt(secondsOfWeek), DecimalInt(week));
}

Bytes Packet15hText(std::string_view seconds, std::string_view week) {
    ByteWriter w;
    w.Text(seconds, 7).Text(week, 4);
    return Frame(0x15, w.bytes());
}

// The decimal text has to fit 7 characters: 100.5 does, while 123456.5 needs 8 and throws
// std::length_error.
Bytes Packet15h(double secondsOfWeek, unsigned week) {
    return Packet15hText(DecimalReal(secondsOfWeek), DecimalInt(week));
}

// ---- 4Bh --------------------------------------------------------------------

Bytes Packet4Bh(const Options& o) {
    // The highest offset written below is 48, and operator[] does not check it. The upper limit of
    // 255 is left to Frame.
    if (o.length < 49) throw std::length_error("4Bh first page needs at least 49 data bytes");
    Bytes data(o.length, 0);
    data[6] = o.receiverPort;
    data[44] = o.receiverId;
    SetBit(data, 21, 1, o.rtcm23);
    SetBit(data, 21, 2, o.rtcm30);
    // Inverted: with the default cmr = false, byte 42 becomes 40h.
    SetBit(data, 42, 6, !o.cmr);
    SetBit(data, 43, 2, o.rtcm21);
    SetBit(data, 46, 2, o.cmrPlus);
    SetBit(data, 46, 6, o.rtcm22);
    SetBit(data, 48, 7, o.secondPage);
    return Frame(0x4B, data);
}

Bytes Packet4BhSecondPage(bool singleFrequency, std::size_t length) {
    // Byte 9 is the last one set, which makes 10 the smallest length.
    if (length < 10) throw std::length_error("4Bh second page needs at least 10 data bytes");
    Bytes data(length, 0);
    data[0] = kSecondOptionsPage;
    SetBit(data, 9, 3, singleFrequency);
    return Frame(0x4B, data);
}

// ---- 40h, A3h, 41h --------------------------------------------------------

Bytes Packet40h(const Bytes& data) { return Frame(0x40, data); }

Bytes PacketA3h(const Bytes& data) { return Frame(0xA3, data); }

Bytes Packet41h(const PowerStatus& s) {
    ByteWriter w;
    // One byte and five 16-bit fields make 11 bytes; reading4 adds two, and the trailing zeros
    // follow whichever form was written.
    w.U8(s.source).U16(s.value).U16(s.reading1).U16(s.reading2).U16(s.reading3).U16(s.temperature);
    if (s.reading4) w.U16(*s.reading4);
    w.Fill(s.trailing);
    return Frame(0x41, w.bytes());
}

// ---- 55h --------------------------------------------------------------------

Bytes Packet55h(std::uint8_t dataType, std::uint8_t satellite, const Bytes& payload) {
    // Data type and satellite use two of the 255 data bytes, so a payload above 253 makes Frame
    // throw.
    ByteWriter w;
    w.U8(dataType).U8(satellite).Append(payload);
    return Frame(0x55, w.bytes());
}

Bytes Packet55hSatelliteFlags(std::uint8_t satellite, const std::array<std::uint32_t, 7>& words) {
    ByteWriter w;
    for (std::uint32_t word : words) w.U32(word);
    return Packet55h(0, satellite, w.bytes());
}

Bytes Packet55hEphemeris(const GpsEphemeris& e) {
    // The two values are shifted into a shared flag word, where larger ones would spill into
    // neighbouring bits: 4 bits for the URA index, 6 for health.
    if (e.uraIndex > 15 || e.health > 63) throw std::out_of_range("URA index or health too large for its bits");
    ByteWriter w;
    w.U16(e.week).U16(e.iodc).U8(0).U8(e.iode).U32(e.tow).U32(e.toc).U32(e.toe);
    w.F64(e.tgd).F64(e.af2).F64(e.af1).F64(e.af0).F64(e.crs);
    // Angles and angular rates are divided by pi to give semicircles, while e and the metre-valued
    // crs and crc go out unchanged.
    w.F64(e.deltaN / kGpsPi).F64(e.m0 / kGpsPi).F64(e.cuc / kGpsPi).F64(e.e).F64(e.cus / kGpsPi);
    // The packet carries the root of the semi-major axis. A negative a would give NaN, which F64
    // writes without complaint.
    w.F64(std::sqrt(e.a)).F64(e.cic / kGpsPi).F64(e.omega0 / kGpsPi).F64(e.cis / kGpsPi).F64(e.i0 / kGpsPi);
    w.F64(e.crc).F64(e.omega / kGpsPi).F64(e.omegaDot / kGpsPi).F64(e.idot / kGpsPi);
    // URA index 2 and health 1 give 4096 + 16, or 1010h, before otherFlags are ORed in.
    w.U32(e.otherFlags | e.uraIndex << 11 | e.health << 4);
    return Packet55h(1, e.prn, w.bytes());
}

Bytes Packet55hAlmanac(const GpsAlmanac& a) {
    ByteWriter w;
    w.U32(a.decodeTime).U16(a.week).U32(a.toa).F64(a.sqrtA).F64(a.e);
    w.F64(a.inclination / kGpsPi).F64(a.omegaDot / kGpsPi).F64(a.omega0 / kGpsPi).F64(a.omega / kGpsPi);
    w.F64(a.m0 / kGpsPi).U8(a.health);
    // The clock terms and data type 7 depend on the same flag, so type and length stay in step: 83
    // payload bytes with them, 67 without.
    if (a.withClock) w.F64(a.af0).F64(a.af1);
    return Packet55h(a.withClock ? 7 : 2, a.prn, w.bytes());
}

Bytes Packet55hIonoUtc(const IonoUtc& iu) {
    ByteWriter w;
    for (double v : iu.alpha) w.F64(v);
    for (double v : iu.beta) w.F64(v);
    w.F64(iu.a0).F64(iu.a1).F64(iu.tot).F64(iu.leapSeconds).F64(iu.leapSecondsAfter).F64(iu.unused);
    // The weeks are reduced first because U8 throws above 255; week 2185 is sent as 137.
    w.U8(iu.wnt % 256).U8(iu.wnLsf % 256).U8(iu.dn);
    return Packet55h(3, 0, w.bytes());
}

Bytes Packet55hGlonassAlmanac(const GlonassAlmanac& a) {
    ByteWriter w;
    // Angles stay in radians here, unlike the GPS builders. Offsets count the two bytes Packet55h
    // adds, which puts field29 at data byte 29.
    w.U16(a.dayNumber).U8(a.byte4).F64(a.e).F64(a.omega).F64(a.period).F64(a.field29);
    w.F64(a.lambda).F64(a.tLambda).F64(a.inclination).F64(a.tau).U8(a.health);
    return Packet55h(8, a.slot, w.bytes());
}

Bytes Packet55hGlonassEphemeris(const GlonassEphemeris& e) {
    ByteWriter w;
    w.U16(0).U32(0).U16(e.field8).U32(e.field10).U16(e.dayNumber).U8(e.timeIndex).U8(e.addedSeconds);
    w.U8(e.flags).U32(e.field19).U8(e.field23).U8(e.field24).I8(e.field25);
    w.U8(e.field26).U8(e.field27).U8(e.field28);
    // Interleaves the three arrays axis by axis: X position, velocity and acceleration, then Y,
    // then Z. The nine doubles fill data bytes 29 to 100, so field101 follows at 101.
    for (std::size_t axis = 0; axis < 3; ++axis) {
        w.F64(e.position[axis]).F64(e.velocity[axis]).F64(e.acceleration[axis]);
    }
    w.F64(e.field101).F64(e.field109).F64(e.field117).F64(e.field125).F64(e.field133);
    return Packet55h(9, e.satellite, w.bytes());
}

// ---- records ----------------------------------------------------------------

Bytes EncodePositionRecord(const PositionFix& f) {
    ByteWriter w;
    // Degrees over 180 are semicircles: 90 becomes 0.5.
    w.F64(f.latitudeDeg / 180.0).F64(f.longitudeDeg / 180.0).F64(f.height);
    // Six doubles and 24 zero bytes put the time at offset 72 of the 76-byte record.
    w.F64(f.clockError).F64(f.clockDrift).F64(f.unused).Fill(24).U32(f.timeMs);
    return w.Take();
}

std::vector<Bytes> PositionPackets(const PositionFix& fix, std::uint8_t replyNumber, std::uint8_t status) {
    return PageRecord(kRecordPosition, replyNumber, 0, EncodePositionRecord(fix), status);
}

std::vector<Bytes> WaasPackets(const std::array<std::uint8_t, kWaasMessageBytes>& message, std::uint8_t replyNumber,
                               std::uint8_t status) {
    return PageRecord(kRecordWaas, replyNumber, 0, Bytes(message.begin(), message.end()), status);
}

Bytes EncodeMetRecord(std::string_view text) {
    ByteWriter w;
    // The field is as wide as the text, so no blanks are added.
    w.Fill(4).Text(text, text.size());
    return w.Take();
}

std::vector<Bytes> MetPackets(std::string_view text, std::uint8_t replyNumber, std::uint8_t status) {
    // With the four leading bytes, a text above 3656 bytes exceeds 15 pages of 244 and PageRecord
    // throws.
    return PageRecord(kRecordMet, replyNumber, 0, EncodeMetRecord(text), status);
}

}  // namespace sim
