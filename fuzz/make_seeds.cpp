// Writes seed inputs for the fuzz targets, made with the receiver-side
// encoder: make_seeds <dir> writes <dir>/framer, <dir>/waas, <dir>/met and
// <dir>/config.
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/bytes.h"
#include "sim/frame.h"
#include "sim/packets.h"
#include "sim/rt17.h"
#include "sim/rt27.h"

namespace fs = std::filesystem;
using sim::Bytes;

namespace {

// Creates missing parent directories and accepts existing ones. A file of the same name is
// overwritten, and binary mode keeps newline bytes from being translated on some platforms.
void Write(const fs::path& dir, const std::string& name, const Bytes& bytes) {
    fs::create_directories(dir);
    std::ofstream f(dir / name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Framer input: receiver pick, split byte, then the stream.
Bytes FramerInput(std::uint8_t pick, std::uint8_t split, const std::vector<Bytes>& packets) {
    Bytes out{pick, split};
    for (const auto& p : packets) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The first list is taken by value, so it can be extended and returned while the caller's own list
// stays as it was.
std::vector<Bytes> Join(std::vector<Bytes> a, const std::vector<Bytes>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One epoch with two satellite systems and unequal block counts: a GPS satellite with a default
// block and an L2 block, and a GLONASS satellite with one block and a channel number.
sim::Rt27Epoch Rt27() {
    sim::Rt27Epoch e;
    e.week = 2200;
    // 345,600,000 ms is 345600 s, exactly four days into the week.
    e.receiveTimeMs = 345'600'000;
    e.clockDrift = 0.1;
    sim::Rt27Satellite gps;
    gps.satelliteId = 5;
    gps.blocks.push_back(sim::Rt27Block{});
    sim::Rt27Block l2;
    l2.blockType = sim::kBlockL2;
    l2.range = 4.25;
    gps.blocks.push_back(l2);
    sim::Rt27Satellite glo;
    glo.satelliteId = 3;
    glo.satelliteType = sim::kSatTypeGlonass;
    glo.channel = 2;
    glo.blocks.push_back(sim::Rt27Block{});
    e.satellites = {gps, glo};
    return e;
}

// The flag picks one of two forms: concise without the extension, or expanded with it.
sim::Rt17Epoch Rt17(bool concise) {
    sim::Rt17Epoch e;
    e.receiveTimeMs = 345'601'000.0;
    e.concise = concise;
    e.extension = !concise;
    sim::Rt17Satellite s;
    s.prn = 7;
    s.l2Present = true;
    // The same satellite is put in twice and the second copy is then renumbered to 9, so the two
    // differ in PRN alone.
    e.satellites = {s, s};
    e.satellites[1].prn = 9;
    return e;
}

std::array<std::uint8_t, sim::kWaasMessageBytes> WaasRecord(std::uint8_t type) {
    std::array<std::uint8_t, sim::kWaasMessageBytes> r{};
    // High byte first: 00 05 46 00 (hex) is 345600, and 08 98 is 2200.
    r[0] = 0x00; r[1] = 0x05; r[2] = 0x46; r[3] = 0x00;  // seconds of week
    r[4] = 0x08; r[5] = 0x98;                           // week 2200
    r[6] = 122;                                         // sending satellite
    // The type takes the upper six bits, so 63 is the largest that fits and becomes FCh; type 2
    // becomes 08h.
    r[7] = static_cast<std::uint8_t>(type << 2);        // type in the top bits
    // Filler that differs from byte to byte and from type to type. For type 0, byte 8 is 296
    // modulo 256, or 28h; for type 2 it is 2Ah.
    for (std::size_t i = 8; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(i * 37 + type);
    return r;
}


// An input of the config target, written in the order the target reads it:
// numbers come from the end of the input (first byte read = most
// significant), texts and raw doubles from the front.
class ConfigInput {
public:
    // The target reads these two first, so they are queued first and end up as the last bytes of
    // the finished input.
    ConfigInput(std::uint8_t head, std::uint8_t full_list) {
        Byte(head);
        Byte(full_list);
    }
    // Opcodes 0 to 31 pass through the target's modulo 32 unchanged, so the number here is the
    // case label there.
    ConfigInput& Op(int op) { return Byte(static_cast<std::uint8_t>(op)); }
    ConfigInput& Bool(bool b) { return Byte(b ? 1 : 0); }
    // Queues a number byte in reading order; Done does the reversing. Returning the object lets a
    // seed be written as one chain.
    ConfigInput& Byte(std::uint8_t v) {
        back_.push_back(v);
        return *this;
    }
    // Also serves ranged values whose range needs two bytes, such as the clock step: 2500 is 09C4h
    // and is queued as 09h, C4h.
    ConfigInput& U16(std::uint16_t v) { return Byte(static_cast<std::uint8_t>(v >> 8)).Byte(static_cast<std::uint8_t>(v)); }
    ConfigInput& U32(std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) Byte(static_cast<std::uint8_t>(v >> s));
        return *this;
    }
    // A raw int (the target's value table is not used).
    ConfigInput& Int(int v) {
        // The false flag sends the target to its raw branch instead of its table.
        Bool(false);
        // The target adds the number it reads to INT32_MIN, and flipping the top bit undoes that:
        // 1 is written as 80000001h and -1 as 7FFFFFFFh.
        return U32(static_cast<std::uint32_t>(v) ^ 0x80000000u);
    }
    // The flag goes with the numbers and the eight bytes with the texts, in the memory order that
    // the target copies back.
    ConfigInput& Double(double v) {
        Bool(false);
        unsigned char b[8];
        std::memcpy(b, &v, 8);
        front_.insert(front_.end(), b, b + 8);
        return *this;
    }
    // A string read up to its terminating pair.
    ConfigInput& String(const std::string& t) {
        // A backslash in the text is doubled, as a single one would end the string early.
        for (char c : t) {
            front_.push_back(static_cast<std::uint8_t>(c));
            if (c == '\\') front_.push_back('\\');
        }
        // A backslash and a character other than a backslash end the string, and both are
        // consumed. Texts must stay shorter than the target's limit for that read (16, 40 or 300),
        // or this pair would be left for the next read.
        front_.push_back('\\');
        front_.push_back('E');
        return *this;
    }
    ConfigInput& Text(const std::string& t) { return Bool(true).String(t); }
    // Mirrors the target's long-run branch: 1100 and 'A' become a text of 1100 letters from four
    // input bytes.
    ConfigInput& Run(std::uint16_t n, std::uint8_t c) { return Bool(false).U16(n).Byte(c); }
    // The leading 1 is the draw from 0 to 7 in which 0 would mean null.
    ConfigInput& CText(const std::string& t) { return Byte(1).Text(t); }
    ConfigInput& Bytes4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
        front_.insert(front_.end(), {a, b, c, d});
        return *this;
    }

    // The number bytes are reversed because the target takes them from the end. A head of 11, a
    // list of 0 and opcode 9 are queued as 0B 00 09 and stored as 09 00 0B.
    Bytes Done() const {
        Bytes out = front_;
        out.insert(out.end(), back_.rbegin(), back_.rend());
        return out;
    }

private:
    // Texts and raw doubles in reading order; front_ and back_ are independent queues, so only the
    // order within one of them matters.
    Bytes front_;
    Bytes back_;
};

// Index of a receiver ID in the target's table (byte 0 of the input).
constexpr std::uint8_t kId17 = 0, kId24 = 2, kId26 = 4, kId29 = 5, kId38 = 10, kId44 = 11, kId63 = 13,
                       kId68 = 14;

// Each chain has to match the reads of the target's operations byte for byte. A missing flag
// raises no error; it shifts the values after it and turns the seed into other operations.
void WriteConfigSeeds(const fs::path& dir) {
    // Output option bits are written with U32, not Int, because the target reads them as a plain
    // unsigned without a table flag or sign offset.
    Write(dir, "logging_44",
          ConfigInput(kId44, 0)
              .Op(10).Bool(true)
              .Op(9).U32(0).Int(1)
              .Op(0).Double(1.0)
              .Op(1).Int(10).Int(0)
              .Op(15).Double(0.5).Int(1)
              .Done());
    // Switches an output on, sets an interval, switches the output off again and sends the
    // configuration. 40h in the head sets port 1.
    Write(dir, "logging_24",
          ConfigInput(kId24 | 0x40, 1)
              .Op(10).Bool(true)
              .Op(9).U32(3).Int(1)
              .Op(15).Double(30.0).Int(0)
              .Op(9).U32(3).Int(0)
              .Op(16).Bool(true).Int(0)
              .Done());
    // Follows one interval with another that has the opposite flag, then takes the resend branch
    // of operation 16, where the previous seed took the send branch.
    Write(dir, "infra_63",
          ConfigInput(kId63 | 0x40, 0)
              .Op(10).Bool(true)
              .Op(9).U32(1).Int(1)
              .Op(15).Double(0.2).Int(1)
              .Op(15).Double(5.0).Int(0)
              .Op(9).U32(1).Int(0)
              .Op(16).Bool(false).Int(0)
              .Done());
    // An ordinary met set-up comes first, then one with an overlong text, an empty text and a port
    // of -1, followed by a reinitialisation.
    Write(dir, "met_29",
          ConfigInput(kId29 | 0x40, 0)
              .Op(8).Text("TEXT ONE").Text("TEXT TWO").Int(2).Int(9600).Int(0).Int(8).Int(1)
              .Op(8).Run(1100, 'A').Text("").Int(-1).Int(0).Int(0).Int(0).Int(0)
              .Op(11).Int(0)
              .Done());
    // In operation 5 each mode needs two flags: one to leave the 0 to 2 draw, and the one Int
    // writes itself to leave the table.
    Write(dir, "satellites_38",
          ConfigInput(kId38 | 0x40, 1)
              .Op(2).Int(5).Int(0)
              .Op(2).Int(40).Int(1)
              .Op(3).Int(120)
              .Op(4).Bool(true)
              .Op(5).Bool(false).Int(0).Bool(false).Int(1).Bool(false).Int(1).Bool(false).Int(0)
              .Bool(false).Int(1)
              .Op(6).Bool(true)
              .Op(7).Bool(true)
              .Done());
    // The same ephemeris is requested twice with no time between; only then is the clock moved and
    // the queue pumped, before the almanac request.
    Write(dir, "requests_44",
          ConfigInput(kId44 | 0x40, 0)
              .Op(12).Int(3)
              .Op(12).Int(3)
              .Op(25).U16(2500)
              .Op(13).Int(0)
              .Op(26).Byte(0).Int(0)
              .Op(26).Byte(2)
              .Op(27).Int(4).Int(2)
              .Done());
    // Message 1 is enabled with a value and later disabled without one, since the target reads no
    // second number when disabling.
    Write(dir, "rtcm_44",
          ConfigInput(kId44 | 0x40, 0)
              .Op(17).Double(6378137.0).Double(0.0).Double(0.0).CText("ANT").CText("REFERENCE")
              .Op(18).Int(1023)
              .Op(19).Byte(0).Int(2)
              .Op(21).Byte(2).CText("hello")
              .Op(20).Int(1).Bool(true).Int(1)
              .Op(21).Byte(0).Int(50)
              .Op(20).Int(1).Bool(false)
              .Op(19).Byte(1)
              .Done());
    // The four serial parameters go to the front queue while port, speed and the last value go to
    // the back, matching the target's split between bytes and integers.
    Write(dir, "cmr_68",
          ConfigInput(kId68 | 0x40, 1)
              .Op(22).Byte(6).Byte(5).Byte(1).U16(100)
              .Op(22).Byte(1).Int(3)
              .Op(22).Byte(5).Int(3).Int(19200).Bytes4(8, 0, 1, 0).U16(0)
              .Op(22).Byte(2)
              .Op(23).Byte(1).Double(1.5)
              .Op(23).Byte(0).CText("SN123")
              .Op(23).Byte(3).Byte(10)
              .Op(23).Byte(4).Int(5).Byte(10)
              .Op(23).Byte(5).Int(2).Int(9600).Bytes4(8, 0, 1, 0).U16(0)
              .Done());
    // Connected as the host connects, the type chosen on the terminal.
    Write(dir, "connect_select",
          ConfigInput(0x80 | kId26, 1)
              .Bool(false).Bool(true).Bool(true).Bool(false).String("COM1")
              .String("2").Bool(true).Int(-1)
              .Op(14).Bool(false).Bool(true).Bool(true).Bool(false).String("COM1").Bool(true)
              .Int(-1).String("3")
              .Op(30).Bool(true)
              .Op(31).Byte(kId29).Bool(true).Bool(false)
              .Op(24).Byte(kId17).Bool(true).Byte(1)
              .Done());
    // The single-frequency entry from the preset, without a terminal.
    Write(dir, "select_preset",
          ConfigInput(kId26, 0)
              .Op(14).Bool(false).Bool(true).Bool(true).Bool(false).String("").Bool(false)
              .Int(26 + 255).String("")
              .Op(0).Double(0.05)
              .Op(28).Bool(false)
              .Op(1).Int(91).Int(0)
              .Done());
}

}  // namespace

// Builds the sample packets once and reuses them across the seeds. Existing seeds of the same
// names are replaced, so it can be run again on the same directory.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <dir>\n");
        return 2;
    }
    const fs::path root = argv[1];
    const fs::path framer = root / "framer";

    sim::Options opt;
    opt.receiverId = 29;
    sim::GpsEphemeris eph;
    eph.prn = 5;
    eph.e = 0.01;
    sim::GpsAlmanac alm;
    alm.prn = 5;
    // Copied from the first almanac so that the two differ only in having the clock part.
    sim::GpsAlmanac almc = alm;
    almc.withClock = true;
    sim::PowerStatus power;
    power.temperature = 300;
    power.reading4 = 12;
    sim::PositionFix fix;
    fix.latitudeDeg = 48.1;
    fix.longitudeDeg = 11.5;
    fix.height = 520;
    fix.timeMs = 345'600'000;

    // Identification, options and time, as a receiver would introduce itself. The time packets
    // carry week 2200, the same week the framer target sets when bit 7 is on.
    const std::vector<Bytes> ident = {sim::Packet07h(sim::Identification{}), sim::Packet4Bh(opt),
                                      sim::Packet4BhSecondPage(false), sim::Packet0Ch(345600, 2200),
                                      sim::Packet15h(34560.5, 2200)};
    // Covers the satellite data and status packets, and ends with an ACK and a NAK frame that have
    // no data.
    const std::vector<Bytes> satdata = {sim::Packet55hEphemeris(eph), sim::Packet55hAlmanac(alm),
                                        sim::Packet55hAlmanac(almc), sim::Packet55hIonoUtc(sim::IonoUtc{}),
                                        sim::Packet55hGlonassAlmanac(sim::GlonassAlmanac{}),
                                        sim::Packet55hGlonassEphemeris(sim::GlonassEphemeris{}),
                                        sim::Packet55hSatelliteFlags(5, {}), sim::Packet41h(power),
                                        sim::Packet40h({0, 1, 2, 3}), sim::PacketA3h({0, 1, 2, 3}),
                                        sim::Frame(sim::kAck, {}), sim::Frame(sim::kNak, {})};

    // 80h says the week is known, and the low bits index the framer target's own table, which
    // differs from the config one: 4 is ID 26 here. A split of 0 feeds the stream in one piece
    // without ticks.
    Write(framer, "ident", FramerInput(0x80 | 4, 0, ident));
    // 13h means chunks of 1 to 48 bytes with a tick after each one.
    Write(framer, "satdata", FramerInput(0x80 | 5, 0x13, satdata));
    Write(framer, "rt27", FramerInput(0x80 | 6, 0, sim::Rt27Packets(Rt27())));
    // 22h gives chunks of 1 to 32 bytes and a tick after every second one, so cuts can fall inside
    // a packet.
    Write(framer, "rt27_split", FramerInput(0x80 | 11, 0x22, sim::Rt27Packets(Rt27(), 1)));
    Write(framer, "rt17_concise", FramerInput(0x80 | 2, 0, sim::Rt17Packets(Rt17(true))));
    Write(framer, "rt17_expanded", FramerInput(0x80 | 3, 0x31, sim::Rt17Packets(Rt17(false))));
    Write(framer, "position", FramerInput(0x80 | 7, 0, sim::PositionPackets(fix)));
    Write(framer, "waas", FramerInput(0x80 | 8, 0, Join(sim::WaasPackets(WaasRecord(0)),
                                                          sim::WaasPackets(WaasRecord(2), 1))));
    Write(framer, "met", FramerInput(0x80 | 9, 0x01, sim::MetPackets("345600|2|0.9,+21.5C,0.5H,1013.2P")));
    // Without bit 7 the decoder starts with no week known, and 44h cuts the long stream into
    // chunks of 1 to 64 bytes with a tick after every fourth.
    Write(framer, "mixed_noweek", FramerInput(1, 0x44, Join(Join(ident, satdata), sim::Rt27Packets(Rt27()))));

    const fs::path waas = root / "waas";
    for (std::uint8_t type : {0, 1, 2, 3, 6, 7, 24, 25, 63}) {
        // A type 1 record goes in front of the one under test, since in SBAS it carries the
        // satellite mask that later correction messages refer to.
        const auto mask = WaasRecord(1);
        const auto rec = WaasRecord(type);
        Bytes in(mask.begin(), mask.end());
        in.insert(in.end(), rec.begin(), rec.end());
        Write(waas, "type" + std::to_string(type), in);
    }

    const fs::path met = root / "met";
    // The forms vary on purpose: plain fields, a fractional time, two NMEA-style sentences, bare
    // numbers, and a first field that is no number.
    const std::vector<std::string> texts = {
        "345600|2|0.9,+21.5C,0.5H,1013.2P",
        "345600.5|x|*0001PR1=1013.25",
        "1|2|$WIXDR,C,21.5,C,0,H,45.0,P,0,P,1.0132,B,0*00",
        "12|3|$TIXDR,A,0.5,D,X,A,-0.3,D,Y*00",
        "7|7|21.5,45.0,1013.2",
        "no number|2|0.9,+21.5C",
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Read low byte first, 98h 08h is 2200, the opposite byte order to the week in the WAAS
        // records.
        Bytes in{0x98, 0x08};
        in.insert(in.end(), texts[i].begin(), texts[i].end());
        Write(met, "text" + std::to_string(i), in);
    }

    WriteConfigSeeds(root / "config");
    return 0;
}
