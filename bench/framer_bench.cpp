// Framer throughput: a long stream of valid receiver packets of mixed types
// fed through an in-memory byte server into a receiver decoder, against the
// floor that only sums the same bytes. The ratio tells how far the framer
// and its type decoders are from touching each byte once.
#include <cstdint>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "sim/frame.h"
#include "sim/packets.h"
#include "sim/rt17.h"

namespace {

// One second of a reference station: a time packet, an RT17 epoch of twelve
// dual-frequency satellites in 57h pages, power status, a 40h and an A3h
// packet (its type lies above the accepted range: searched through, not
// dispatched), each followed by an acknowledge byte. A 15h time reply opens
// the stream, so that a repeated pass is no step back in time.
bench::Stream BuildStream() {
    bench::Stream stream;
    stream.bytes = sim::Packet15h(100000, 1500);
    stream.bytes.reserve(bench::kStreamBytes + 4096);
    std::uint8_t reply = 0;
    for (std::uint32_t second = 100000; stream.bytes.size() < bench::kStreamBytes; ++second) {
        sim::Rt17Epoch epoch;
        epoch.receiveTimeMs = second * 1000.0;
        epoch.concise = false;
        for (std::uint8_t prn = 1; prn <= 12; ++prn) {
            sim::Rt17Satellite sat;
            sat.prn = prn;
            sat.l2Present = true;
            sat.elevation = 10 + prn * 5;
            sat.l1.pseudorange = 20'000'000.0 + prn * 100'000.0 + second;
            sat.l1.phase = 105'000'000.0 + prn * 1000.0;
            sat.l1.doppler = -1500.0 + prn * 200.0;
            sat.l2.phase = 82'000'000.0 + prn * 900.0;
            sat.l2.rangeMinusL1 = 2.5;
            epoch.satellites.push_back(sat);
        }
        sim::PowerStatus power;
        power.value = 1200;
        power.temperature = 300;
        std::vector<std::vector<std::uint8_t>> packets = {sim::Packet0Ch(second, 1500)};
        for (auto& page : sim::Rt17Packets(epoch, reply++)) packets.push_back(std::move(page));
        packets.push_back(sim::Packet41h(power));
        packets.push_back(sim::Packet40h({0x01, 0x10, 0x20, 0x30}));
        packets.push_back(sim::PacketA3h({0x04, 0x05, 0x00}));
        for (const auto& p : packets) {
            stream.bytes.insert(stream.bytes.end(), p.begin(), p.end());
            stream.bytes.push_back(sim::kAck);
        }
        ++stream.records;
    }
    return stream;
}

const bench::Stream& Mixed() {
    static const bench::Stream stream = BuildStream();
    return stream;
}

using bench::BM_SumBytes;
BENCHMARK_CAPTURE(BM_SumBytes, mixed, &Mixed)->Unit(benchmark::kMillisecond);

// state.range(0) is the piece size.
void BM_Framer(benchmark::State& state, bench::StreamFn stream) {
    bench::RunDecoder(state, stream(), static_cast<std::size_t>(state.range(0)));
}
BENCHMARK_CAPTURE(BM_Framer, mixed, &Mixed)->Arg(64)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace
