#pragma once
// The state a WAAS client keeps across messages: the satellite mask, the
// fast corrections with their UDREIs, the degradation factor indicators and
// the time of each fast-correction block, read after RTCA DO-229 from the
// WAAS records the receiver relays.

#include <cstdint>

class WaasCorrections {
public:
    static constexpr int kMaskSize = 51;
    static constexpr int kRecordSize = 35;

    WaasCorrections();

    // Reads one record (35 bytes: seconds of week, week, sending satellite,
    // then the message from its type on). Returns the message type.
    int Decode(const unsigned char* record);

    // Data bits k..m (numbered from 1, k the most significant) of a record.
    static std::uint32_t Bits(const unsigned char* record, int k, int m);
    // Message time of a record: week * 604800 + seconds.
    static double MessageTime(const unsigned char* record);

    int Iodp() const { return iodp_; }
    int MaskSatellite(int i) const { return mask_[i]; }
    int FastCorrection(int i) const { return fast_[i]; }
    int Udrei(int i) const { return udrei_[i]; }
    int Degradation(int i) const { return degradation_[i]; }
    double* BlockTimes() { return block_time_; }
    // Leaves the position out of later blocks until new fast corrections.
    void DropUdrei(int i) { udrei_[i] = -1; }
    // Fast correction in metres (12-bit two's complement, 0.125 m per unit).
    static double CorrectionMetres(int raw) { return ((raw & 0x800) ? raw - 4096 : raw) * 0.125; }

private:
    void Mask(const unsigned char* r);
    void Fast(const unsigned char* r, int type, double time);
    void Degradations(const unsigned char* r);
    void Mixed(const unsigned char* r, double time);

    int iodp_ = -1;
    int mask_[kMaskSize];
    int fast_[kMaskSize];
    int udrei_[kMaskSize];
    int degradation_[kMaskSize];
    double block_time_[4];
};
