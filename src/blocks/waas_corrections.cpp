/*
 * Unpacks relayed WAAS records into arrays indexed by mask position, so the same index gives a
 * satellite, its fast correction, its UDREI and its degradation indicator. Decode picks the reader
 * by message type. A mask message sets the current IODP, and the correction and degradation
 * readers leave the state alone when their own IODP differs, because their positions would then
 * refer to another mask.
 */
#include "blocks/waas_corrections.h"
#include "time/gps_time.h"

#include <algorithm>
#include <iterator>

// Here -1 means not received. As iodp_ also starts at -1 and a two-bit IODP is 0 to 3, corrections
// are ignored until a mask has arrived.
WaasCorrections::WaasCorrections() {
    std::fill(std::begin(mask_), std::end(mask_), -1);
    std::fill(std::begin(fast_), std::end(fast_), -1);
    std::fill(std::begin(udrei_), std::end(udrei_), -1);
    std::fill(std::begin(degradation_), std::end(degradation_), -1);
    std::fill(std::begin(block_time_), std::end(block_time_), -1.0);
}

// For k = 3 and m = 4, pos is 8 and 9, which selects the top two bits of r[8].
std::uint32_t WaasCorrections::Bits(const unsigned char* r, int k, int m) {
    std::uint32_t v = 0;
    for (int b = k; b <= m; ++b) {
        const int pos = b + 5;  // data bit 1 follows the 6-bit message type
        const int byte = 7 + pos / 8;
        if (byte >= kRecordSize) return v;  // past the message: nothing more
        v = (v << 1) | ((r[byte] >> (7 - pos % 8)) & 1u);
    }
    return v;
}

// Both numbers are stored high byte first: week 1 and second 10 give 604810.
double WaasCorrections::MessageTime(const unsigned char* r) {
    const std::uint32_t sec = (std::uint32_t{r[0]} << 24) | (std::uint32_t{r[1]} << 16) |
                              (std::uint32_t{r[2]} << 8) | r[3];
    const std::uint32_t week = (std::uint32_t{r[4]} << 8) | r[5];
    return week * Gps_Time::kSecondsPerWeek + sec;
}

int WaasCorrections::Decode(const unsigned char* r) {
    // The type is the top six bits of the byte; the low two are data bits 1 and 2.
    const int type = r[7] >> 2;
    const double time = MessageTime(r);
    switch (type) {
        case 1: Mask(r); break;
        case 2: case 3: case 4: case 5: Fast(r, type, time); break;
        case 7: Degradations(r); break;
        case 24: Mixed(r, time); break;
        default: break;  // 6 and the rest change nothing kept here
    }
    return type;
}

void WaasCorrections::Mask(const unsigned char* r) {
    // A mask may set more bits than the 51 positions the corrections use;
    // the first 51 satellites are kept.
    int n = 0;
    auto add_range = [&](int first, int last) {
        for (int bit = first; bit <= last && n < kMaskSize; ++bit)
            if (Bits(r, bit, bit)) mask_[n++] = bit;
    };
    add_range(1, 32);
    add_range(38, 61);
    add_range(120, 138);
    // The client stops at the first -1, so the unused tail must be reset when the new mask is
    // shorter.
    std::fill(mask_ + n, mask_ + kMaskSize, -1);
    const int iodp = static_cast<int>(Bits(r, 211, 212));
    // The old UDREIs belong to positions of the previous mask; clearing them keeps those positions
    // out of blocks until new corrections come.
    if (iodp != iodp_) std::fill(std::begin(udrei_), std::end(udrei_), -1);
    iodp_ = iodp;
}

void WaasCorrections::Fast(const unsigned char* r, int type, double time) {
    if (static_cast<int>(Bits(r, 3, 4)) != iodp_) return;
    const int j = type - 2;
    // Three blocks of 13 fill positions 0 to 38, so type 5 has only 39 to 50 left. For type 3 and
    // n = 2, slot 15 takes bits 29 to 40 and 169 to 172.
    const int count = type == 5 ? 12 : 13;
    block_time_[j] = time;
    for (int n = 0; n < count; ++n) {
        fast_[13 * j + n] = static_cast<int>(Bits(r, 5 + 12 * n, 16 + 12 * n));
        udrei_[13 * j + n] = static_cast<int>(Bits(r, 161 + 4 * n, 164 + 4 * n));
    }
}

void WaasCorrections::Degradations(const unsigned char* r) {
    if (static_cast<int>(Bits(r, 5, 6)) != iodp_) return;
    for (int i = 0; i < kMaskSize; ++i)
        degradation_[i] = static_cast<int>(Bits(r, 9 + 4 * i, 12 + 4 * i));
}

void WaasCorrections::Mixed(const unsigned char* r, double time) {
    if (static_cast<int>(Bits(r, 97, 98)) != iodp_) return;
    const int h = static_cast<int>(Bits(r, 99, 100));
    for (int n = 0; n < 6; ++n) {
        fast_[6 * h + n] = static_cast<int>(Bits(r, 1 + 12 * n, 12 + 12 * n));
        udrei_[6 * h + n] = static_cast<int>(Bits(r, 73 + 4 * n, 76 + 4 * n));
    }
    block_time_[h] = time;
}
