/*
 * Encodes an epoch of satellite measurements as a record and cuts it into pages. EncodeRT17 writes
 * a 17-byte header and then one variable-length entry per satellite. The concise and extension
 * settings of the epoch choose the layout and also go into the record flags on each page, so the
 * two agree. The flag bytes of a satellite are computed first, because their bits decide which
 * measurement blocks follow.
 */
#include "sim/rt17.h"

#include "sim/paging.h"

namespace sim {

namespace {

constexpr std::uint8_t Bit(bool set, int n) { return set ? static_cast<std::uint8_t>(1u << n) : std::uint8_t{0}; }

void EncodeSatellite(ByteWriter& w, const Rt17Satellite& sat, bool concise, bool withExtension) {
    const std::uint8_t f1 = Rt17Flags1(sat);
    const std::uint8_t f2 = Rt17Flags2(sat);
    const std::uint8_t f3 = Rt17Flags3(sat);
    w.U8(sat.prn).U8(f1).U8(f2);
    if (!concise) w.U8(f3);
    if (concise) {
        w.I8(sat.elevation);
    } else {
        w.I16(sat.elevation);
    }
    w.U16(sat.azimuth);

    // The concise form has no third flag byte, so there the blocks depend on f1 alone. Testing the
    // flag bytes instead of the present fields keeps the layout matched to the bytes sent, even
    // when flags1 or flags3 is overridden.
    const bool blocks = concise || (f3 & 0x01) != 0;
    if (blocks && (f1 & 0x40) != 0) {
        if (concise) {
            // SNR is stored in quarters: 45.25 becomes 181. The byte ends at 63.75, and a value
            // that rounds to 256 quarters throws.
            w.Scaled(sat.l1.snr, 2, 1, Sign::kUnsigned);
            w.F64(sat.l1.pseudorange).F64(sat.l1.phase).F32(static_cast<float>(sat.l1.doppler));
        } else {
            w.F64(sat.l1.snr).F64(sat.l1.pseudorange).F64(sat.l1.phase).F64(sat.l1.doppler).Fill(8);
        }
    }
    if (blocks && (f1 & 0x01) != 0) {
        if (concise) {
            w.Scaled(sat.l2.snr, 2, 1, Sign::kUnsigned);
            w.F64(sat.l2.phase).F32(static_cast<float>(sat.l2.rangeMinusL1));
        } else {
            w.F64(sat.l2.snr).F64(sat.l2.phase).F64(sat.l2.rangeMinusL1);
        }
    }
    // Written whether or not the blocks are: 3 bytes in concise form, 12 otherwise.
    if (withExtension) {
        const Rt17Extension& x = sat.extension;
        w.U8(x.ignored).U8(x.l1SlipCounter).U8(x.l2SlipCounter);
        if (!concise) w.U8(x.reserved).F64(x.l2Doppler);
    }
}

}  // namespace

std::uint8_t Rt17RecordFlags(const Rt17Epoch& epoch) {
    return static_cast<std::uint8_t>(Bit(epoch.concise, 0) | Bit(epoch.extension, 1));
}

std::uint8_t Rt17Flags1(const Rt17Satellite& sat) {
    // An override replaces the whole byte, so it also decides which blocks EncodeSatellite writes.
    if (sat.flags1) return *sat.flags1;
    // Both bands present with nothing else set gives 41h; bits 3 and 7 can be set only through the
    // override.
    return static_cast<std::uint8_t>(Bit(sat.l2Present, 0) | Bit(sat.l1Slip, 1) | Bit(sat.l2Slip, 2) |
                                     Bit(sat.l1PhaseValid, 4) | Bit(sat.l2RangeValid, 5) | Bit(sat.l1Present, 6));
}

std::uint8_t Rt17Flags2(const Rt17Satellite& sat) {
    if (sat.flags2) return *sat.flags2;
    return static_cast<std::uint8_t>(Bit(sat.l2TrackingBit, 1) | Bit(sat.l2SignalIndexBit, 2));
}

std::uint8_t Rt17Flags3(const Rt17Satellite& sat) {
    if (sat.flags3) return *sat.flags3;
    return Bit(sat.blocksPresent, 0);
}

Bytes EncodeRT17(const Rt17Epoch& epoch) {
    ByteWriter w;
    w.F64(epoch.receiveTimeMs).F64(epoch.clockOffsetMs);
    // An explicit count changes this byte alone; the loop still writes each satellite in the list.
    w.U8(epoch.satelliteCount ? *epoch.satelliteCount : epoch.satellites.size());
    for (const Rt17Satellite& sat : epoch.satellites) EncodeSatellite(w, sat, epoch.concise, epoch.extension);
    return w.Take();
}

std::vector<Bytes> Rt17Packets(const Rt17Epoch& epoch, std::uint8_t replyNumber, std::uint8_t status) {
    return PageRecord(kRecordRt17, replyNumber, Rt17RecordFlags(epoch), EncodeRT17(epoch), status);
}

}  // namespace sim
