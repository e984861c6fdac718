#pragma once
// How the host's observation types and satellite numbers become RINEX 3
// signals and satellite identifiers (docs/obs-types.md).

#include <string>
#include <vector>

#include "host/obs_type.h"

namespace output {

// A satellite of an observation block: 'G' with the PRN for numbers 1-37,
// 'R' with the slot (number - 37) for 38-64; system 0 for anything else.
struct SatelliteId {
    char system = 0;
    int prn = 0;
};
SatelliteId SatelliteOf(int number);

// Band and attribute ("1C", "2W", ...) of an observation type in a system;
// null when the system has no such signal.
const char* RinexSignal(char system, ObsType type);

// One RINEX signal of a system with the host type whose values it carries.
struct SignalColumn {
    std::string signal;  // "1C"
    ObsType type;
    // Further types that give the same signal, taken in turn for a
    // satellite that lacks the first.
    std::vector<ObsType> alternatives;
};

// The signals of a system for a list of host types, in the list's order;
// a signal that several types map to (GLONASS 13-15 all give 2C) is one
// column, filled per satellite from the first of them it has.
std::vector<SignalColumn> SignalsOf(char system, const std::vector<ObsType>& types);

// The observation codes of those signals: C, L, D, S of each signal in turn.
std::vector<std::string> ObservationCodes(const std::vector<SignalColumn>& signals);

}  // namespace output
