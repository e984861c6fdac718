#pragma once
// The kernel's epoch record: a GPS time, per-epoch values by epoch type and
// per-satellite values by observation type and satellite index.
//
// Every value reads -1 until it is stored. Stores and reads outside the
// record's types or satellite slots are refused (false / -1): a damaged
// record can never write outside the epoch.

#include <cstdint>
#include <limits>

class EPO_DATA {
public:
    static constexpr int kMaxSats = 255;     // the satellite count is one byte
    static constexpr int kObsTypes = 37;     // observation types 0..36
    static constexpr int kEpoTypes = 9;      // epoch types 0..8
    static constexpr int kListEnd = 37;      // ends the list of is_ava_obs

    EPO_DATA() { Clear(); }

    // Forgets everything stored (cost proportional to what was stored).
    void Clear();

    void StoreGPSTime(unsigned short week, double seconds);
    void ReadGPSTime(unsigned short& week, double& seconds) const;
    bool HasGPSTime() const { return has_time_; }

    bool StoreUint8Epo(int type, unsigned char v) { return StoreEpo(type, v); }
    bool StoreDoubleEpo(int type, double v) { return StoreEpo(type, v); }
    unsigned char ReadUint8Epo(int type) const { return AsByte(ReadEpo(type)); }
    double ReadDoubleEpo(int type) const { return ReadEpo(type); }

    bool StoreUint8Obs(int type, int sat, unsigned char v) { return StoreObs(type, sat, v); }
    bool StoreDoubleObs(int type, int sat, double v) { return StoreObs(type, sat, v); }
    bool StoreFloatObs(int type, int sat, float v) { return StoreObs(type, sat, v); }
    unsigned char ReadUint8Obs(int type, int sat) const { return AsByte(ReadObs(type, sat)); }
    double ReadDoubleObs(int type, int sat) const { return ReadObs(type, sat); }
    float ReadFloatObs(int type, int sat) const { return AsFloat(ReadObs(type, sat)); }

    // True when every type of the list (ended by 37) has been stored for at
    // least one satellite.
    bool is_ava_obs(int type, ...) const;
    bool HasObsType(int type) const {
        return type >= 0 && type < kObsTypes && (types_stored_ >> type) & 1u;
    }
    // True when the value was stored for that satellite.
    bool IsStored(int type, int sat) const {
        return type >= 0 && type < kObsTypes && sat >= 0 && sat < used_ &&
               ((stored_[sat] >> type) & 1u);
    }
    // Highest satellite index stored plus one.
    int SlotsUsed() const { return used_; }

private:
    // A value as the byte it was stored from: unset (-1) reads 255. Values
    // no int holds (a double type read as a byte) read 255 too, rather than
    // converting out of range.
    static unsigned char AsByte(double v) {
        if (!(v > -2147483648.0 && v < 2147483648.0)) return 0xFF;
        return static_cast<unsigned char>(static_cast<int>(v));
    }
    // Beyond float range (a double type read as float) gives infinity.
    static float AsFloat(double v) {
        if (v > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
        if (v < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
        return static_cast<float>(v);
    }
    bool StoreEpo(int type, double v);
    double ReadEpo(int type) const;
    bool StoreObs(int type, int sat, double v);
    double ReadObs(int type, int sat) const;

    unsigned short week_ = 0;
    double seconds_ = 0;
    bool has_time_ = false;
    double epo_[kEpoTypes];
    std::uint64_t types_stored_ = 0;
    int used_ = 0;
    std::uint64_t stored_[kMaxSats];
    double obs_[kMaxSats][kObsTypes];
};
