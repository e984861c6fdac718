/*
 * Serialises one epoch of observations into a contiguous byte record and hands it to the pager. A
 * single writer runs through the epoch header, then each satellite's header followed by its
 * blocks, in the order given. Each of these three parts begins with a zero placeholder for its
 * length, patched once that part's fields and padding are written, so a length must be closed
 * before the next part starts.
 */
#include "sim/rt27.h"

#include <stdexcept>
#include <string>

#include "sim/paging.h"

namespace sim {

namespace {

// Writes the length byte at start: the override, or what was written since.
void CloseLength(ByteWriter& w, std::size_t start, const std::optional<std::uint8_t>& declared, const char* what) {
    // The placeholder is counted too, since start is its own position: an epoch header with
    // neither drift nor extra byte closes at 12. The limit below applies to the real size even
    // when a length is declared.
    const std::size_t n = w.size() - start;
    if (n > 255) throw std::length_error(std::string(what) + " of " + std::to_string(n) + " bytes exceeds 255");
    w.Patch8(start, declared ? *declared : static_cast<std::uint8_t>(n));
}

void EncodeBlock(ByteWriter& w, const Rt27Block& b) {
    const std::size_t start = w.size();
    w.U8(0).U8(b.blockType).U8(b.trackType);
    w.Units(b.snr, 0.1, 2, Sign::kUnsigned);
    if (b.blockType == kBlockL1 && b.trackType == 0) {
        w.Scaled(b.range, 7, 4, Sign::kUnsigned);
    } else {
        w.Scaled(b.range, 8, 2, Sign::kSigned);
    }
    if (b.blockType == kBlockL5) {
        // The L5 fields end after 7 bytes (length, two types, 2 for SNR, 2 for range), so 8 zeros
        // are added to reach 15.
        if (w.size() - start < kRt27MinBlockLength) w.Fill(kRt27MinBlockLength - (w.size() - start));
    } else {
        w.Scaled(b.phase, 15, 6, Sign::kSigned);
        w.U8(b.slipCounter).U8(b.flags);
        if (b.flags & kDopplerPresent) w.Scaled(b.doppler, 8, 3, Sign::kSigned);
    }
    w.Fill(b.padding);
    CloseLength(w, start, b.length, "block");
}

void EncodeSatellite(ByteWriter& w, const Rt27Satellite& s) {
    const std::size_t start = w.size();
    w.U8(0).U8(s.satelliteId).U8(s.satelliteType).U8(s.channel);
    w.U8(s.blockCount ? *s.blockCount : s.blocks.size());
    w.I8(s.elevation);
    // One byte cannot hold 360, hence the halving: 180 degrees is written as 90.
    w.Scaled(s.azimuth, -1, 1, Sign::kUnsigned);
    w.U8(s.flags);
    w.Fill(s.headerPadding);
    // Closed before the blocks are written, so the header length leaves them out.
    CloseLength(w, start, s.headerLength, "measurement header");
    for (const Rt27Block& b : s.blocks) EncodeBlock(w, b);
}

}  // namespace

std::uint8_t Rt27EpochFlags(const Rt27Epoch& epoch) {
    std::uint8_t f = epoch.otherFlags;
    if (epoch.clockDrift) f |= kEpochClockDrift;
    if (epoch.extraByte) f |= kEpochExtraByte;
    return f;
}

Bytes EncodeRT27(const Rt27Epoch& epoch) {
    ByteWriter w;
    w.U8(0).U16(epoch.week).U32(epoch.receiveTimeMs);
    w.Scaled(epoch.clockOffsetMs, 19, 3, Sign::kSigned);
    w.U8(epoch.satelliteCount ? *epoch.satelliteCount : epoch.satellites.size());
    w.U8(Rt27EpochFlags(epoch));
    if (epoch.clockDrift) w.Scaled(*epoch.clockDrift, 22, 3, Sign::kSigned);
    if (epoch.extraByte) w.U8(*epoch.extraByte);
    w.Fill(epoch.headerPadding);
    CloseLength(w, 0, epoch.headerLength, "epoch header");
    for (const Rt27Satellite& s : epoch.satellites) EncodeSatellite(w, s);
    return w.Take();
}

std::vector<Bytes> Rt27Packets(const Rt27Epoch& epoch, std::uint8_t replyNumber, std::uint8_t recordFlags,
                               std::uint8_t status) {
    return PageRecord(kRecordRt27, replyNumber, recordFlags, EncodeRT27(epoch), status);
}

}  // namespace sim
