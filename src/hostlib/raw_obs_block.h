#pragma once
// One epoch of observations for the host, stored per satellite position in
// the block and per observation type.

#include <array>
#include <map>
#include <vector>

#include "hostlib/host_block.h"

class RawObsBlock : public HostBlock<RawObsBlock, ARawObsBlock> {
public:
    static constexpr const char* kClassName = "RawObsBlock";
    // Satellite positions 0 .. kMaxSats - 1; observation types per epoch.
    static constexpr int kMaxSats = 255;
    static constexpr int kMaxObsTypes = 32;
    static constexpr int kTypicalSats = 32;

    RawObsBlock();
    ~RawObsBlock() override;

    // The signal index (0 L1 C/A, 1 L1 P, 2 L2 P, 3 L2C, 4 L5) of an
    // observation type; -1 for a type that has none, which a caller must
    // not use as an index.
    static int GetFreqTypeFromObsType(ObsType type);

    // Not stored.
    int Serialize(SOArchive& archive) override;
    long BinarySize() const override;
    double Sec() const override;   // seconds of week
    double RSec() const override;  // week * 604800 + seconds

    bool GetFlag() const override { return flag_; }
    double GetSeconds() const override { return seconds_; }
    int GetLeapSeconds() const override { return leap_seconds_; }
    double GetClockOffset() const override { return clock_offset_; }
    int GetWeek() const override { return week_; }
    double GetClockDrift() const override { return clock_drift_; }
    unsigned char GetExtraByte() const override { return extra_byte_; }
    unsigned char GetEpochFlags() const override { return epoch_flags_; }
    int GetObsTypeCount() const override { return static_cast<int>(types_.size()); }
    ObsType GetObsType(int index) const override;
    int GetSatCount() const override { return sat_count_; }
    int GetSatNumber(int sat) const override;
    double GetElevation(int sat) const override;
    double GetAzimuth(int sat) const override;
    unsigned char GetSatFlags(int sat) const override;
    bool HasSignal(int sat, ObsType type) const override;
    unsigned char GetSignalStatus(int sat, ObsType type) const override;
    float GetSNR(int sat, ObsType type) const override;
    double GetPseudorange(int sat, ObsType type) const override;
    double GetPhase(int sat, ObsType type) const override;
    double GetDoppler(int sat, ObsType type) const override;
    unsigned char GetChannel(int sat) const override;
    bool GetSignal(int sat, ObsType type, SignalValues& out) const override;

    bool SetFlag(bool flag) override;
    bool SetSeconds(double secondsOfWeek) override;
    bool SetLeapSeconds(int leapSeconds) override;
    bool SetClockOffset(double offset) override;
    bool SetWeek(int week) override;
    bool SetClockDrift(double drift) override;
    bool SetExtraByte(unsigned char value) override;
    bool SetEpochFlags(unsigned char flags) override;
    bool SetObsTypes(int count, const ObsType* types) override;
    bool SetSatCount(int count) override;
    bool SetSatNumber(int sat, int number) override;
    bool SetElevation(int sat, double degrees) override;
    bool SetAzimuth(int sat, double degrees) override;
    bool SetSatFlags(int sat, unsigned char flags) override;
    bool SetSignalStatus(int sat, ObsType type, unsigned char status) override;
    bool SetSNR(int sat, ObsType type, float snr) override;
    bool SetPseudorange(int sat, ObsType type, double metres) override;
    bool SetPhase(int sat, ObsType type, double cycles) override;
    bool SetDoppler(int sat, ObsType type, double hertz) override;
    bool SetChannel(int sat, unsigned char channel) override;
    // A satellite's number, flags, elevation, azimuth and channel at once:
    // what the five setters do, with one look-up.
    bool SetSatellite(int sat, int number, unsigned char flags, double elevation, double azimuth,
                      unsigned char channel);
    // All values of one signal at once: what the six setters above do, with
    // one look-up.
    bool SetSignal(int sat, ObsType type, unsigned char status, float snr, double metres, double cycles,
                   double hertz);
    // Several signals of one satellite: SetSignal for each of the count
    // types with its values, with one look-up of the satellite.
    bool SetSignals(int sat, int count, const ObsType* types, const SignalValues* values);

private:
    // No member initializers: a satellite's unused slots stay unwritten;
    // a signal made in a slot or in the map is value-initialized (zeros).
    struct Signal {
        unsigned char status;
        float snr;
        double pseudorange;
        double phase;
        double doppler;
    };
    struct Satellite {
        // Provided, so that a new satellite leaves its unused signal slots
        // unwritten (only the first inline_count are read).
        Satellite() {}
        int number = 0;
        double elevation = 0;
        double azimuth = 0;
        unsigned char flags = 0;
        unsigned char channel = 0;
        // A satellite has a handful of signals: kept in place, searched in
        // order, so an epoch's block costs no allocation per signal; any
        // beyond go to the map.
        static constexpr int kInlineSignals = 8;
        struct Entry {
            int type;
            Signal value;
        };
        int inline_count = 0;
        std::array<Entry, kInlineSignals> inline_signals;
        std::map<int, Signal> more_signals;
    };

    // The satellite at a position, made on first use; null out of range.
    Satellite* At(int sat);
    const Satellite* Find(int sat) const;
    Signal* SignalAt(int sat, ObsType type);
    static Signal* SignalIn(Satellite& s, ObsType type, bool& made);
    const Signal* FindSignal(int sat, ObsType type) const;

    bool flag_ = false;
    double seconds_ = 0;
    int leap_seconds_ = 0;
    double clock_offset_ = 0;
    int week_ = 0;
    double clock_drift_ = 0;
    unsigned char extra_byte_ = 0;
    unsigned char epoch_flags_ = 0;
    std::vector<ObsType> types_;
    int sat_count_ = 0;
    std::vector<Satellite> sats_;
};
extern template class HostBlock<RawObsBlock, ARawObsBlock>;
