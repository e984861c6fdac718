/*
 * Fills the map from GLONASS slot to frequency number: both Learn overloads go through Set, which
 * checks the ranges and overwrites, so a slot holds its latest accepted value.
 */
#include "output/glonass_frequencies.h"

#include "output/obs_type_table.h"

namespace output {

namespace {
constexpr int kMaxSlot = 27;
}

bool GlonassFrequencies::Set(int slot, int k) {
    if (slot < 1 || slot > kMaxSlot || k < kMin || k > kMax) return false;
    slot_to_k_[slot] = k;
    return true;
}

bool GlonassFrequencies::Learn(const GlonassEph& eph) { return Set(eph.prn, eph.raw25); }

int GlonassFrequencies::Learn(const ObsData& epoch) {
    int learned = 0;
    for (int i = 0; i < epoch.GetSatCount(); ++i) {
        const SatelliteId id = SatelliteOf(epoch.GetSatNumber(i));
        if (id.system != 'R') continue;
        // The channel byte holds the frequency number as a signed byte.
        const int k = static_cast<signed char>(epoch.GetChannel(i));
        // Counts accepted values, not changes: a repeated number counts again. A channel byte of
        // 0xF9, for instance, gives -7.
        if (Set(id.prn, k)) ++learned;
    }
    return learned;
}

}  // namespace output
