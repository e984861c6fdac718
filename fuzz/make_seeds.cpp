// Writes seed inputs for the fuzz targets, made with the receiver-side
// encoder: make_seeds <dir> writes <dir>/framer, <dir>/waas and <dir>/met.
#include <array>
#include <cstdint>
#include <cstdio>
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

std::vector<Bytes> Join(std::vector<Bytes> a, const std::vector<Bytes>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

sim::Rt27Epoch Rt27() {
    sim::Rt27Epoch e;
    e.week = 2200;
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

sim::Rt17Epoch Rt17(bool concise) {
    sim::Rt17Epoch e;
    e.receiveTimeMs = 345'601'000.0;
    e.concise = concise;
    e.extension = !concise;
    sim::Rt17Satellite s;
    s.prn = 7;
    s.l2Present = true;
    e.satellites = {s, s};
    e.satellites[1].prn = 9;
    return e;
}

std::array<std::uint8_t, sim::kWaasMessageBytes> WaasRecord(std::uint8_t type) {
    std::array<std::uint8_t, sim::kWaasMessageBytes> r{};
    r[0] = 0x00; r[1] = 0x05; r[2] = 0x46; r[3] = 0x00;  // seconds of week
    r[4] = 0x08; r[5] = 0x98;                           // week 2200
    r[6] = 122;                                         // sending satellite
    r[7] = static_cast<std::uint8_t>(type << 2);        // type in the top bits
    for (std::size_t i = 8; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(i * 37 + type);
    return r;
}

}  // namespace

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

    const std::vector<Bytes> ident = {sim::Packet07h(sim::Identification{}), sim::Packet4Bh(opt),
                                      sim::Packet4BhSecondPage(false), sim::Packet0Ch(345600, 2200),
                                      sim::Packet15h(34560.5, 2200)};
    const std::vector<Bytes> satdata = {sim::Packet55hEphemeris(eph), sim::Packet55hAlmanac(alm),
                                        sim::Packet55hAlmanac(almc), sim::Packet55hIonoUtc(sim::IonoUtc{}),
                                        sim::Packet55hGlonassAlmanac(sim::GlonassAlmanac{}),
                                        sim::Packet55hGlonassEphemeris(sim::GlonassEphemeris{}),
                                        sim::Packet55hSatelliteFlags(5, {}), sim::Packet41h(power),
                                        sim::Packet40h({0, 1, 2, 3}), sim::PacketA3h({0, 1, 2, 3}),
                                        sim::Frame(sim::kAck, {}), sim::Frame(sim::kNak, {})};

    Write(framer, "ident", FramerInput(0x80 | 4, 0, ident));
    Write(framer, "satdata", FramerInput(0x80 | 5, 0x13, satdata));
    Write(framer, "rt27", FramerInput(0x80 | 6, 0, sim::Rt27Packets(Rt27())));
    Write(framer, "rt27_split", FramerInput(0x80 | 11, 0x22, sim::Rt27Packets(Rt27(), 1)));
    Write(framer, "rt17_concise", FramerInput(0x80 | 2, 0, sim::Rt17Packets(Rt17(true))));
    Write(framer, "rt17_expanded", FramerInput(0x80 | 3, 0x31, sim::Rt17Packets(Rt17(false))));
    Write(framer, "position", FramerInput(0x80 | 7, 0, sim::PositionPackets(fix)));
    Write(framer, "waas", FramerInput(0x80 | 8, 0, Join(sim::WaasPackets(WaasRecord(0)),
                                                          sim::WaasPackets(WaasRecord(2), 1))));
    Write(framer, "met", FramerInput(0x80 | 9, 0x01, sim::MetPackets("345600|2|0.9,+21.5C,0.5H,1013.2P")));
    Write(framer, "mixed_noweek", FramerInput(1, 0x44, Join(Join(ident, satdata), sim::Rt27Packets(Rt27()))));

    const fs::path waas = root / "waas";
    for (std::uint8_t type : {0, 1, 2, 3, 6, 7, 24, 25, 63}) {
        const auto mask = WaasRecord(1);
        const auto rec = WaasRecord(type);
        Bytes in(mask.begin(), mask.end());
        in.insert(in.end(), rec.begin(), rec.end());
        Write(waas, "type" + std::to_string(type), in);
    }

    const fs::path met = root / "met";
    const std::vector<std::string> texts = {
        "345600|2|0.9,+21.5C,0.5H,1013.2P",
        "345600.5|x|*0001PR1=1013.25",
        "1|2|$WIXDR,C,21.5,C,0,H,45.0,P,0,P,1.0132,B,0*00",
        "12|3|$TIXDR,A,0.5,D,X,A,-0.3,D,Y*00",
        "7|7|21.5,45.0,1013.2",
        "no number|2|0.9,+21.5C",
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
        Bytes in{0x98, 0x08};
        in.insert(in.end(), texts[i].begin(), texts[i].end());
        Write(met, "text" + std::to_string(i), in);
    }
    return 0;
}
