// The receiver's byte stream into a decoder through the framer, wired as the
// host wires it. Input: byte 0 picks the receiver ID (low bits) and whether
// the GPS week is known (bit 7); byte 1 seeds the chunk sizes (low nibble,
// 0 = all at once) and how often an idle tick comes between chunks (high
// nibble, 0 = never); the rest is the stream.
#include <cstddef>
#include <cstdint>

#include "support/quevlan_harness.h"

namespace {

constexpr int kReceiverIds[] = {0, 17, 19, 24, 26, 29, 31, 34, 37, 38, 44, 45, 63, 68};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t pick = data[0];
    const std::uint8_t split = data[1];
    data += 2;
    size -= 2;

    testsupport::QuevlanHarness h;
    h.SetReceiverId(kReceiverIds[(pick & 0x7f) % std::size(kReceiverIds)]);
    h.SetPort(1);
    if (pick & 0x80) {
        h.SetWeek(2200);
        Quevlan::SetLastKnownWeek(2200);
    }

    const unsigned max_chunk = split & 0x0f;
    const unsigned tick_every = split >> 4;
    if (max_chunk == 0) {
        h.input().Feed(data, size);
        if (tick_every) h.Tick();
        return 0;
    }
    // Sizes from 1 to 16 * max_chunk, varied by a small generator seeded
    // from the input, so splits fall inside headers, data and trailers.
    std::uint32_t state = 0x9e3779b9u ^ split ^ (static_cast<std::uint32_t>(size) << 8);
    std::size_t at = 0;
    unsigned chunks = 0;
    while (at < size) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        std::size_t n = 1 + state % (16u * max_chunk);
        if (n > size - at) n = size - at;
        h.input().Feed(data + at, n);
        at += n;
        if (tick_every && ++chunks % tick_every == 0) h.Tick();
    }
    return 0;
}
