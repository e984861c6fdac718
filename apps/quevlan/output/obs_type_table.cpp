#include "output/obs_type_table.h"

#include <algorithm>

namespace output {

namespace {

constexpr int kLastGps = 37;
constexpr int kGlonassOffset = 37;
constexpr int kLastNumber = 64;

struct Entry {
    char system;
    ObsType type;
    const char* signal;
};

// L1 P and L2 P of GPS are the receiver's semi-codeless P(Y) tracking,
// which RINEX calls W; GLONASS has an open P code. The three L2C types of
// GPS are RT27 track types 3 (M), 4 (L) and 5 (M+L); a GLONASS L2 block of
// those track types is its L2 C/A. A GLONASS L2 block of track type 1 or 2
// arrives as L2 P: the block does not say which code it was.
constexpr Entry kTable[] = {
    {'G', OBS_L1_CA, "1C"}, {'G', OBS_L1_P, "1W"},    {'G', OBS_L2_P, "2W"},    {'G', OBS_L2C_M, "2S"},
    {'G', OBS_L2C_L, "2L"}, {'G', OBS_L2C_ML, "2X"},  {'G', OBS_L5, "5Q"},      {'R', OBS_L1_CA, "1C"},
    {'R', OBS_L1_P, "1P"},  {'R', OBS_L2_P, "2P"},    {'R', OBS_L2C_M, "2C"},   {'R', OBS_L2C_L, "2C"},
    {'R', OBS_L2C_ML, "2C"},
};

}  // namespace

SatelliteId SatelliteOf(int number) {
    if (number >= 1 && number <= kLastGps) return {'G', number};
    if (number > kLastGps && number <= kLastNumber) return {'R', number - kGlonassOffset};
    return {};
}

const char* RinexSignal(char system, ObsType type) {
    for (const Entry& e : kTable)
        if (e.system == system && e.type == type) return e.signal;
    return nullptr;
}

std::vector<SignalColumn> SignalsOf(char system, const std::vector<ObsType>& types) {
    std::vector<SignalColumn> out;
    for (ObsType t : types) {
        const char* s = RinexSignal(system, t);
        if (!s) continue;
        SignalColumn* seen = nullptr;
        for (SignalColumn& c : out)
            if (c.signal == s) seen = &c;
        if (!seen) {
            out.push_back({s, t, {}});
        } else if (seen->type != t &&
                   std::find(seen->alternatives.begin(), seen->alternatives.end(), t) == seen->alternatives.end()) {
            seen->alternatives.push_back(t);
        }
    }
    return out;
}

std::vector<std::string> ObservationCodes(const std::vector<SignalColumn>& signals) {
    std::vector<std::string> codes;
    for (const SignalColumn& c : signals)
        for (char kind : {'C', 'L', 'D', 'S'}) codes.push_back(kind + c.signal);
    return codes;
}

}  // namespace output
