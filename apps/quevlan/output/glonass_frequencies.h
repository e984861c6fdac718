#pragma once
// GLONASS frequency numbers by slot, as the host learns them from what the
// receiver sends (docs/obs-types.md): the signed frequency number byte of
// a GLONASS ephemeris (raw25) and the channel byte that an RT27 record
// gives for each GLONASS satellite. The later value wins.

#include <map>

#include "hostlib/obs_data.h"
#include "kernel/records.h"

namespace output {

class GlonassFrequencies {
public:
    static constexpr int kMin = -7;
    static constexpr int kMax = 13;

    // False when the value is no frequency number (outside -7..13) or the
    // slot is out of range.
    bool Set(int slot, int k);
    bool Learn(const GlonassEph& eph);
    // The GLONASS satellites of an epoch; the number learned.
    int Learn(const ObsData& epoch);

    const std::map<int, int>& Map() const { return slot_to_k_; }

private:
    std::map<int, int> slot_to_k_;
};

}  // namespace output
