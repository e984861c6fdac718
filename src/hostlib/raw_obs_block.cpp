/*
 * Stores one epoch as a growing list of satellites, each with a small in-place array of signals
 * and a map for the overflow. Setters go through At and SignalAt, which create what is missing;
 * getters go through Find and FindSignal, which create nothing and lead to 0 for absent data.
 * SignalIn decides where a signal lives, and FindSignal must search the same two places. Pointers
 * to satellites or signals are good only until the satellite list grows, so methods here use them
 * at once and do not keep them.
 */
#include "hostlib/raw_obs_block.h"
#include "time/gps_time.h"

template class HostBlock<RawObsBlock, ARawObsBlock>;

// The interface only declares its destructor, yet destroying a derived object calls it, so it
// needs this one definition.
ObsData::~ObsData() = default;

RawObsBlock::RawObsBlock() : RefCount(kClassName) {}
RawObsBlock::~RawObsBlock() = default;

// The three L2C variants share index 3, so they cannot be told apart by index.
int RawObsBlock::GetFreqTypeFromObsType(ObsType type) {
    switch (type) {
    case OBS_L1_CA: return 0;
    case OBS_L1_P: return 1;
    case OBS_L2_P: return 2;
    case OBS_L2C_M:
    case OBS_L2C_L:
    case OBS_L2C_ML: return 3;
    case OBS_L5: return 4;
    default: return -1;
    }
}

int RawObsBlock::Serialize(SOArchive&) { return 0; }
long RawObsBlock::BinarySize() const { return 0; }
double RawObsBlock::Sec() const { return seconds_; }
// Week 2 with 100 seconds gives 1209700. The seconds are added as set, without being reduced to
// one week.
double RawObsBlock::RSec() const { return week_ * Gps_Time::kSecondsPerWeek + seconds_; }

// Positions below the requested one are created too: asking for 5 in an empty block makes 0 to 5,
// with 0 to 4 at their defaults. Growth may move the satellites, so a pointer from an earlier call
// may no longer hold.
RawObsBlock::Satellite* RawObsBlock::At(int sat) {
    if (sat < 0 || sat >= kMaxSats) return nullptr;
    if (static_cast<std::size_t>(sat) >= sats_.size()) {
        // An epoch's satellites come one by one: room for a sky's worth at once.
        if (sats_.capacity() == 0) sats_.reserve(kTypicalSats);
        // One by one rather than resize: the next position is the usual
        // case, and a plain emplace costs a fraction of resize's call.
        while (sats_.size() <= static_cast<std::size_t>(sat)) sats_.emplace_back();
    }
    return &sats_[static_cast<std::size_t>(sat)];
}

// Reading past the last satellite made gives null instead of adding one, so getters leave the
// block unchanged.
const RawObsBlock::Satellite* RawObsBlock::Find(int sat) const {
    if (sat < 0 || static_cast<std::size_t>(sat) >= sats_.size()) return nullptr;
    return &sats_[static_cast<std::size_t>(sat)];
}

// Inline: SetSignals calls it for every signal of an epoch. A new slot is
// left unwritten (made true): SetSignals writes every value.
inline RawObsBlock::Signal* RawObsBlock::SignalIn(Satellite& s, ObsType type, bool& made) {
    // made tells the caller that the slot holds indeterminate values and must be filled before
    // anything reads it.
    made = false;
    for (int i = 0; i < s.inline_count; ++i)
        if (s.inline_signals[static_cast<std::size_t>(i)].type == type)
            return &s.inline_signals[static_cast<std::size_t>(i)].value;
    // The map comes into use only once all eight slots are taken, and signals are not removed, so
    // a type is never in both places. The ninth distinct type is the first to go to the map.
    if (s.inline_count < Satellite::kInlineSignals) {
        auto& slot = s.inline_signals[static_cast<std::size_t>(s.inline_count++)];
        slot.type = type;
        made = true;
        return &slot.value;
    }
    // operator[] value-initializes a new map entry to zeros, so made can stay false here.
    return &s.more_signals[type];
}

// A new signal's values are 0 here: the setters write one value each.
RawObsBlock::Signal* RawObsBlock::SignalAt(int sat, ObsType type) {
    // Range checking is left to At, whose null is passed on so that the setters can return false.
    Satellite* s = At(sat);
    if (!s) return nullptr;
    bool made = false;
    Signal* g = SignalIn(*s, type, made);
    if (made) *g = Signal{};
    return g;
}

const RawObsBlock::Signal* RawObsBlock::FindSignal(int sat, ObsType type) const {
    const Satellite* s = Find(sat);
    if (!s) return nullptr;
    for (int i = 0; i < s->inline_count; ++i)
        if (s->inline_signals[static_cast<std::size_t>(i)].type == type)
            return &s->inline_signals[static_cast<std::size_t>(i)].value;
    // Satellites with eight signals or fewer end here without a map search.
    if (s->more_signals.empty()) return nullptr;
    auto it = s->more_signals.find(type);
    return it == s->more_signals.end() ? nullptr : &it->second;
}

ObsType RawObsBlock::GetObsType(int index) const {
    if (index < 0 || index >= GetObsTypeCount()) return OBS_NONE;
    return types_[static_cast<std::size_t>(index)];
}

// A result of 0 does not show whether the position exists: one never made and one made but not
// numbered read the same.
int RawObsBlock::GetSatNumber(int sat) const {
    const Satellite* s = Find(sat);
    return s ? s->number : 0;
}
double RawObsBlock::GetElevation(int sat) const {
    const Satellite* s = Find(sat);
    return s ? s->elevation : 0.0;
}
double RawObsBlock::GetAzimuth(int sat) const {
    const Satellite* s = Find(sat);
    return s ? s->azimuth : 0.0;
}
unsigned char RawObsBlock::GetSatFlags(int sat) const {
    const Satellite* s = Find(sat);
    return s ? s->flags : 0;
}
unsigned char RawObsBlock::GetChannel(int sat) const {
    const Satellite* s = Find(sat);
    return s ? s->channel : 0;
}
// Tells a signal whose values are 0 from one that was never set, which the single-value getters
// cannot do.
bool RawObsBlock::HasSignal(int sat, ObsType type) const { return FindSignal(sat, type) != nullptr; }
unsigned char RawObsBlock::GetSignalStatus(int sat, ObsType type) const {
    const Signal* g = FindSignal(sat, type);
    return g ? g->status : 0;
}
float RawObsBlock::GetSNR(int sat, ObsType type) const {
    const Signal* g = FindSignal(sat, type);
    return g ? g->snr : 0.0f;
}
double RawObsBlock::GetPseudorange(int sat, ObsType type) const {
    const Signal* g = FindSignal(sat, type);
    return g ? g->pseudorange : 0.0;
}
double RawObsBlock::GetPhase(int sat, ObsType type) const {
    const Signal* g = FindSignal(sat, type);
    return g ? g->phase : 0.0;
}
double RawObsBlock::GetDoppler(int sat, ObsType type) const {
    const Signal* g = FindSignal(sat, type);
    return g ? g->doppler : 0.0;
}

bool RawObsBlock::GetSignal(int sat, ObsType type, SignalValues& out) const {
    const Signal* g = FindSignal(sat, type);
    if (!g) return false;
    // The values are matched by position, so this order must follow the fields of SignalValues.
    out = {g->status, g->snr, g->pseudorange, g->phase, g->doppler};
    return true;
}

bool RawObsBlock::SetFlag(bool flag) {
    flag_ = flag;
    return true;
}
bool RawObsBlock::SetSeconds(double secondsOfWeek) {
    seconds_ = secondsOfWeek;
    return true;
}
bool RawObsBlock::SetLeapSeconds(int leapSeconds) {
    leap_seconds_ = leapSeconds;
    return true;
}
bool RawObsBlock::SetClockOffset(double offset) {
    clock_offset_ = offset;
    return true;
}
bool RawObsBlock::SetWeek(int week) {
    week_ = week;
    return true;
}
bool RawObsBlock::SetClockDrift(double drift) {
    clock_drift_ = drift;
    return true;
}
bool RawObsBlock::SetExtraByte(unsigned char value) {
    extra_byte_ = value;
    return true;
}
bool RawObsBlock::SetEpochFlags(unsigned char flags) {
    epoch_flags_ = flags;
    return true;
}

bool RawObsBlock::SetObsTypes(int count, const ObsType* types) {
    // Checked before the assignment, so a refused list leaves the earlier one in place. A count of
    // 0 is accepted even with a null pointer and clears the list.
    if (count < 0 || count > kMaxObsTypes || (count > 0 && !types)) return false;
    types_.assign(types, types + count);
    return true;
}

// Records the announced count and reserves room, but creates no satellites. The count is
// independent of the positions filled: setters neither raise it nor are limited by it.
bool RawObsBlock::SetSatCount(int count) {
    if (count < 0 || count > kMaxSats) return false;
    sat_count_ = count;
    sats_.reserve(static_cast<std::size_t>(count));
    return true;
}

bool RawObsBlock::SetSatNumber(int sat, int number) {
    Satellite* s = At(sat);
    if (!s) return false;
    s->number = number;
    return true;
}
bool RawObsBlock::SetElevation(int sat, double degrees) {
    Satellite* s = At(sat);
    if (!s) return false;
    s->elevation = degrees;
    return true;
}
bool RawObsBlock::SetAzimuth(int sat, double degrees) {
    Satellite* s = At(sat);
    if (!s) return false;
    s->azimuth = degrees;
    return true;
}
bool RawObsBlock::SetSatFlags(int sat, unsigned char flags) {
    Satellite* s = At(sat);
    if (!s) return false;
    s->flags = flags;
    return true;
}
bool RawObsBlock::SetChannel(int sat, unsigned char channel) {
    Satellite* s = At(sat);
    if (!s) return false;
    s->channel = channel;
    return true;
}

// Signals already stored for the position are left as they are.
bool RawObsBlock::SetSatellite(int sat, int number, unsigned char flags, double elevation, double azimuth,
                               unsigned char channel) {
    Satellite* s = At(sat);
    if (!s) return false;
    s->number = number;
    s->flags = flags;
    s->elevation = elevation;
    s->azimuth = azimuth;
    s->channel = channel;
    return true;
}

// Setting a type again overwrites its values in place, with no second entry.
bool RawObsBlock::SetSignal(int sat, ObsType type, unsigned char status, float snr, double metres, double cycles,
                            double hertz) {
    Signal* g = SignalAt(sat, type);
    if (!g) return false;
    g->status = status;
    g->snr = snr;
    g->pseudorange = metres;
    g->phase = cycles;
    g->doppler = hertz;
    return true;
}

// types and values must each hold count elements. With a count of 0 neither is read, but the
// satellite is still created. A type listed twice keeps its last values.
bool RawObsBlock::SetSignals(int sat, int count, const ObsType* types, const SignalValues* values) {
    Satellite* s = At(sat);
    if (!s) return false;
    for (int i = 0; i < count; ++i) {
        bool made = false;
        Signal& g = *SignalIn(*s, types[i], made);
        const SignalValues& v = values[i];
        // All five fields must be written, because a slot just made is not zeroed on this path. A
        // field added to Signal needs its assignment here too.
        g.status = v.status;
        g.snr = v.snr;
        g.pseudorange = v.pseudorange;
        g.phase = v.phase;
        g.doppler = v.doppler;
    }
    return true;
}

// The first single-value setter called for a type creates the signal, so HasSignal turns true
// while the other four values read 0.
bool RawObsBlock::SetSignalStatus(int sat, ObsType type, unsigned char status) {
    Signal* g = SignalAt(sat, type);
    if (!g) return false;
    g->status = status;
    return true;
}
bool RawObsBlock::SetSNR(int sat, ObsType type, float snr) {
    Signal* g = SignalAt(sat, type);
    if (!g) return false;
    g->snr = snr;
    return true;
}
bool RawObsBlock::SetPseudorange(int sat, ObsType type, double metres) {
    Signal* g = SignalAt(sat, type);
    if (!g) return false;
    g->pseudorange = metres;
    return true;
}
bool RawObsBlock::SetPhase(int sat, ObsType type, double cycles) {
    Signal* g = SignalAt(sat, type);
    if (!g) return false;
    g->phase = cycles;
    return true;
}
bool RawObsBlock::SetDoppler(int sat, ObsType type, double hertz) {
    Signal* g = SignalAt(sat, type);
    if (!g) return false;
    g->doppler = hertz;
    return true;
}
