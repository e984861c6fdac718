// Decodes N epochs of a 24-satellite RT27 stream through the framer into an
// observation client, then exits: a fixed piece of work for an instruction
// counter. Only DecodeStream does the work measured; the stream is built
// before it. Run for two N and subtract, and construction and the first
// epoch's set-up cancel.
//
//   quevlan_rt27_epochs N [chunk]     chunk: piece size, 4096 unless given
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "DECODE/QUEVLAN/quevlan.h"
#include "kernel/error_handler.h"
#include "kernel/memory_byte_server.h"
#include "platform/clock.h"
#include "streams.h"

namespace {

std::uint64_t g_reports = 0;

// Not inlined: the instruction counter is switched on by this name.
__attribute__((noinline)) std::uint64_t DecodeStream(const bench::Bytes& bytes, std::size_t chunk) {
    Quevlan* q = Quevlan::Construct(false, true, nullptr);
    if (!q) return 0;
    bench::Counting_Obs_Client epochs;
    q->Connect(&epochs);
    Memory_Byte_Server input;
    input.Switch(q);
    input.Feed(bytes.data(), bytes.size(), chunk);
    input.Switch(nullptr);
    Object::Destruct(q);
    return epochs.count;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s N [chunk]\n", argv[0]);
        return 2;
    }
    const std::uint64_t n = std::strtoull(argv[1], nullptr, 10);
    const std::size_t chunk = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 4096;
    Error_Handler::SetSink([](const Report&) { ++g_reports; });
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);

    const bench::Stream stream = bench::Rt27Stream({.records = n});
    const std::uint64_t epochs = DecodeStream(stream.bytes, chunk);
    std::printf("%llu epochs of %llu, %zu bytes, %llu reports\n", static_cast<unsigned long long>(epochs),
                static_cast<unsigned long long>(n), stream.bytes.size(),
                static_cast<unsigned long long>(g_reports));
    return epochs == n && g_reports == 0 ? 0 : 1;
}
