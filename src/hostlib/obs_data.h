#pragma once
// The host's observation-data interface: one epoch of observations, per
// satellite position in the block (counted from 0) and per observation
// type. The reading side comes first; the filling side follows in the order
// an epoch is filled. Setters are false, storing nothing, for a satellite
// position or a type list out of range.

#include "host/obs_type.h"

class ObsData {
public:
    // Reading. Values never set read 0 (types: OBS_NONE).
    virtual bool GetFlag() const = 0;
    virtual double GetSeconds() const = 0;
    virtual int GetLeapSeconds() const = 0;
    virtual double GetClockOffset() const = 0;
    virtual int GetWeek() const = 0;
    virtual double GetClockDrift() const = 0;
    virtual unsigned char GetExtraByte() const = 0;
    virtual unsigned char GetEpochFlags() const = 0;
    virtual int GetObsTypeCount() const = 0;
    virtual ObsType GetObsType(int index) const = 0;
    virtual int GetSatCount() const = 0;
    virtual int GetSatNumber(int sat) const = 0;
    virtual double GetElevation(int sat) const = 0;
    virtual double GetAzimuth(int sat) const = 0;
    virtual unsigned char GetSatFlags(int sat) const = 0;
    // True once any value of the signal was set.
    virtual bool HasSignal(int sat, ObsType type) const = 0;
    virtual unsigned char GetSignalStatus(int sat, ObsType type) const = 0;
    virtual float GetSNR(int sat, ObsType type) const = 0;
    virtual double GetPseudorange(int sat, ObsType type) const = 0;
    virtual double GetPhase(int sat, ObsType type) const = 0;
    virtual double GetDoppler(int sat, ObsType type) const = 0;
    virtual unsigned char GetChannel(int sat) const = 0;
    // The five values of a signal with one look-up, for readers that take
    // them all (the output writers); false, leaving out untouched, where
    // HasSignal is false.
    struct SignalValues {
        unsigned char status;
        float snr;
        double pseudorange;
        double phase;
        double doppler;
    };
    virtual bool GetSignal(int sat, ObsType type, SignalValues& out) const = 0;

    // Filling.
    virtual bool SetFlag(bool flag) = 0;
    virtual bool SetSeconds(double secondsOfWeek) = 0;
    virtual bool SetLeapSeconds(int leapSeconds) = 0;
    virtual bool SetClockOffset(double offset) = 0;
    virtual bool SetWeek(int week) = 0;
    virtual bool SetClockDrift(double drift) = 0;
    virtual bool SetExtraByte(unsigned char value) = 0;
    virtual bool SetEpochFlags(unsigned char flags) = 0;
    virtual bool SetObsTypes(int count, const ObsType* types) = 0;
    virtual bool SetSatCount(int count) = 0;
    virtual bool SetSatNumber(int sat, int number) = 0;
    virtual bool SetElevation(int sat, double degrees) = 0;
    virtual bool SetAzimuth(int sat, double degrees) = 0;
    virtual bool SetSatFlags(int sat, unsigned char flags) = 0;
    virtual bool SetSignalStatus(int sat, ObsType type, unsigned char status) = 0;
    virtual bool SetSNR(int sat, ObsType type, float snr) = 0;
    virtual bool SetPseudorange(int sat, ObsType type, double metres) = 0;
    virtual bool SetPhase(int sat, ObsType type, double cycles) = 0;
    virtual bool SetDoppler(int sat, ObsType type, double hertz) = 0;
    virtual bool SetChannel(int sat, unsigned char channel) = 0;

    virtual ~ObsData();
};
