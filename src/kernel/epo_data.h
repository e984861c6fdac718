#pragma once
// The kernel's epoch record: a GPS time, per-epoch values by epoch type and
// per-satellite values by observation type and satellite index.
//
// Every value reads -1 until it is stored. Stores and reads outside the
// record's types or satellite slots are refused (false / -1): a damaged
// record can never write outside the epoch. Stores and reads are inline:
// they are the inner loop of every observation decoder and client.

#include <cstdint>
#include <limits>

class EPO_DATA {
public:
    static constexpr int kMaxSats = 255;     // the satellite count is one byte
    static constexpr int kObsTypes = 37;     // observation types 0..36
    static constexpr int kEpoTypes = 9;      // epoch types 0..8
    static constexpr int kListEnd = 37;      // ends the list of is_ava_obs

    EPO_DATA() { Clear(); }
    // A copy carries the satellite slots in use only.
    EPO_DATA(const EPO_DATA& other) { CopyFrom(other); }
    EPO_DATA& operator=(const EPO_DATA& other) {
        if (this != &other) CopyFrom(other);
        return *this;
    }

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

    // One satellite's values, written straight into its slot by Set and
    // marked stored together by Commit: a decoder filling a satellite pays
    // a plain store per value. Until Commit a type not stored before still
    // reads -1 (one stored before already reads the new value). Types
    // outside the record are ignored; a row of a satellite outside the
    // record stores nothing.
    class ObsRow {
    public:
        void Set(int type, double v) {
            if (static_cast<unsigned>(type) >= kObsTypes) return;
            values_[type] = v;
            stored_ |= std::uint64_t{1} << type;
        }
        // As StoreDoubleObs of every value set; false outside the record.
        bool Commit() { return epoch_ && epoch_->MarkStored(sat_, stored_); }

    private:
        friend class EPO_DATA;
        ObsRow(EPO_DATA* epoch, double* values, int sat) : epoch_(epoch), values_(values), sat_(sat) {}
        EPO_DATA* epoch_;
        double* values_;
        int sat_;
        std::uint64_t stored_ = 0;
    };
    ObsRow Row(int sat) {
        if (static_cast<unsigned>(sat) >= kMaxSats) return ObsRow(nullptr, spare_, 0);
        if (sat >= zeroed_) ZeroSlotsTo(sat);
        return ObsRow(this, obs_[sat], sat);
    }

    // One satellite's values for reading: what ReadUint8Obs, ReadDoubleObs
    // and ReadFloatObs give for that satellite, with the satellite checked
    // once rather than per value (a client reads every value of the epoch).
    class ObsView {
    public:
        double Double(int type) const {
            return static_cast<unsigned>(type) < kObsTypes && ((stored_ >> type) & 1u) ? values_[type] : -1.0;
        }
        float Float(int type) const { return AsFloat(Double(type)); }
        unsigned char Uint8(int type) const { return AsByte(Double(type)); }
        // True when every type whose bit is in the mask was stored; those
        // are then read by the Stored… forms, without a check per value.
        bool HasAll(std::uint64_t types) const { return (stored_ & types) == types; }
        double StoredDouble(int type) const { return values_[type]; }
        float StoredFloat(int type) const { return AsFloat(values_[type]); }
        unsigned char StoredUint8(int type) const { return AsByte(values_[type]); }

    private:
        friend class EPO_DATA;
        ObsView(const double* values, std::uint64_t stored) : values_(values), stored_(stored) {}
        const double* values_;
        std::uint64_t stored_;
    };
    // A satellite outside the slots used reads -1 everywhere.
    ObsView View(int sat) const {
        return sat >= 0 && sat < used_ ? ObsView(obs_[sat], stored_[sat]) : ObsView(spare_, 0);
    }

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
    bool StoreEpo(int type, double v) {
        if (static_cast<unsigned>(type) >= kEpoTypes) return false;
        epo_[type] = v;
        return true;
    }
    double ReadEpo(int type) const {
        return static_cast<unsigned>(type) < kEpoTypes ? epo_[type] : -1.0;
    }
    // Decoders store a few hundred values per epoch: a store is a bounds
    // check, the value and two bits, with no slot filled in advance.
    bool StoreObs(int type, int sat, double v) {
        if (static_cast<unsigned>(type) >= kObsTypes || static_cast<unsigned>(sat) >= kMaxSats)
            return false;
        if (sat >= used_) {
            if (sat >= zeroed_) ZeroSlotsTo(sat);
            used_ = sat + 1;
        }
        obs_[sat][type] = v;
        const std::uint64_t bit = std::uint64_t{1} << type;
        stored_[sat] |= bit;
        types_stored_ |= bit;
        return true;
    }
    bool MarkStored(int sat, std::uint64_t types) {
        if (types == 0) return true;
        if (sat >= used_) used_ = sat + 1;
        stored_[sat] |= types;
        types_stored_ |= types;
        return true;
    }
    // A value not stored reads -1 whatever obs_ still holds from an earlier
    // epoch: the stored bits, not the values, are what Clear resets.
    double ReadObs(int type, int sat) const { return IsStored(type, sat) ? obs_[sat][type] : -1.0; }
    // Zeroes the slots from zeroed_ up to and including sat.
    void ZeroSlotsTo(int sat);
    void CopyFrom(const EPO_DATA& other);

    unsigned short week_ = 0;
    double seconds_ = 0;
    bool has_time_ = false;
    double epo_[kEpoTypes];
    std::uint64_t types_stored_ = 0;
    int used_ = 0;
    // Zero from used_ on; Clear zeroes the slots below it.
    std::uint64_t stored_[kMaxSats] = {};
    // Slots below zeroed_ have been zeroed once, when first used, so that a
    // copy never reads an indeterminate value; after that only stored_ tells
    // what is valid. Clear keeps zeroed_: a record holds the ~75 kB of every
    // slot, but only the few dozen slots a receiver tracks are ever touched
    // and so resident. Invariant: used_ <= zeroed_.
    int zeroed_ = 0;
    double obs_[kMaxSats][kObsTypes];
    // Where a row of a satellite outside the record writes; never read.
    double spare_[kObsTypes] = {};
};
