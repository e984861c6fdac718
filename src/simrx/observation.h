#pragma once
// One epoch of observations as the simulator means them, before they are
// cut into record fields: the truth a test compares decoded values with.
//
// Phases are in cycles with the usual sign (they grow with the range:
// range / wavelength + ambiguity); the records carry their negative, as the
// receiver does. Dopplers are positive for an approaching satellite:
// -range rate / wavelength.

#include <cstdint>
#include <vector>

#include "simrx/constellation.h"
#include "simrx/geodesy.h"
#include "simrx/gps_time.h"

namespace simrx {

enum class Signal : std::uint8_t {
    kL1CA,  // GPS and GLONASS L1 C/A
    kL2P,   // GPS L2 P(Y), semi-codeless
    kL2C,   // GPS L2C (M, L or both: SignalTruth::l2cTrack)
    kL2CA,  // GLONASS L2 C/A
};

const char* SignalName(Signal s);
bool IsL1(Signal s);

struct SignalTruth {
    Signal signal = Signal::kL1CA;
    double frequency = kL1;  // Hz
    double pseudorange = 0.0;  // m
    bool rangeValid = true;
    double phase = 0.0;  // cycles
    bool phaseValid = true;
    double doppler = 0.0;  // Hz
    bool dopplerValid = true;
    double snr = 0.0;  // dB-Hz
    std::uint8_t slipCounter = 0;  // counts the slips of this signal, modulo 256
    // Which code an L2C signal tracks, as the record's track type: 3 M, 4 L,
    // 5 M+L (a RINEX file may have any of them).
    std::uint8_t l2cTrack = 4;
    // Model parts, for tests: geometric range, integer ambiguity (cycles).
    double geometricRange = 0.0;
    double ambiguity = 0.0;
};

struct SatelliteTruth {
    SatId id;
    int glonassChannel = 0;
    double elevation = 0.0;  // degrees
    double azimuth = 0.0;  // degrees
    Vec3 position{};  // at transmission, in the Earth-fixed frame of reception
    double clockOffset = 0.0;  // satellite clock minus GPS time, s
    std::vector<SignalTruth> signals;
    const SignalTruth* Find(Signal s) const;
};

struct EpochTruth {
    GpsTime time;  // the receiver's epoch tag (receiver clock)
    double clockOffset = 0.0;  // receiver clock minus GPS time, s
    double clockDrift = 0.0;  // s/s
    std::vector<SatelliteTruth> satellites;
    const SatelliteTruth* Find(SatId id) const;
};

}  // namespace simrx
