// Decode throughput of the observation and satellite data paths: each stream
// through the framer and its record decoder into the host's clients, in MB/s
// and records per second, against the floor over the same bytes.
//
//   rt27        24 GPS satellites, L1 C/A + L2 (track 2) + L2C (track 4), Doppler
//   rt17c/rt17x 12 GPS satellites on L1 and L2, concise / expanded layout
//   eph         GPS ephemerides (55h data type 1) of 32 satellites
#include "bench_support.h"

namespace {

const bench::Stream& Rt27() {
    static const bench::Stream s = bench::Rt27Stream({.bytes = bench::kStreamBytes});
    return s;
}
const bench::Stream& Rt17Concise() {
    static const bench::Stream s = bench::Rt17Stream({.bytes = bench::kStreamBytes}, true);
    return s;
}
const bench::Stream& Rt17Expanded() {
    static const bench::Stream s = bench::Rt17Stream({.bytes = bench::kStreamBytes}, false);
    return s;
}
const bench::Stream& Ephemerides() {
    static const bench::Stream s = bench::EphemerisStream({.bytes = bench::kStreamBytes});
    return s;
}

// Pieces of 4096 bytes, as a file replay or a socket read delivers them.
constexpr int kChunk = 4096;

void BM_Decode(benchmark::State& state, bench::StreamFn stream) {
    bench::RunDecoder(state, stream(), static_cast<std::size_t>(state.range(0)));
}

using bench::BM_SumBytes;
BENCHMARK_CAPTURE(BM_SumBytes, rt27, &Rt27)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, rt27, &Rt27)->Arg(kChunk)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SumBytes, rt17c, &Rt17Concise)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, rt17c, &Rt17Concise)->Arg(kChunk)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SumBytes, rt17x, &Rt17Expanded)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, rt17x, &Rt17Expanded)->Arg(kChunk)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SumBytes, eph, &Ephemerides)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, eph, &Ephemerides)->Arg(kChunk)->Unit(benchmark::kMillisecond);

}  // namespace
