/*
 * Loads a file through the simulator's reader, moves its epochs out with GPS week and seconds
 * added, and keeps the header for lookups by system, slot and type.
 */
#include "support/rinex_obs_reader.h"

#include <utility>

namespace testsupport {

namespace {

// Static, so that Value can return a reference to it.
const RinexObsValue kMissing{};
const std::vector<std::string> kNoTypes;

}  // namespace

bool RinexObsFile::Read(const std::string& path, std::string* error) {
    obs_ = {};
    // Cleared first, so a failed read leaves no epochs of an earlier file.
    epochs.clear();
    if (!simrx::ReadRinexObs(path, obs_, error)) return false;
    version = obs_.version;
    epochs.reserve(obs_.epochs.size());
    for (simrx::RinexEpoch& e : obs_.epochs) {
        RinexObsEpoch t;
        // Moves only the base part; the two added fields are filled in below.
        static_cast<simrx::RinexEpoch&>(t) = std::move(e);
        const simrx::GpsTime gps = t.time.Normalised();
        t.gps_week = gps.week;
        t.seconds_of_week = gps.sow;
        epochs.push_back(std::move(t));
    }
    obs_.epochs.clear();
    return true;
}

const std::vector<std::string>& RinexObsFile::Types(char system) const {
    const auto it = obs_.types.find(system);
    return it == obs_.types.end() ? kNoTypes : it->second;
}

bool RinexObsFile::GlonassFrequency(int slot, int* k) const {
    const auto it = obs_.glonassChannels.find(slot);
    if (it == obs_.glonassChannels.end()) return false;
    *k = it->second;
    return true;
}

const RinexObsValue& RinexObsFile::Value(const RinexSatObs& sat, const std::string& type) const {
    const int i = TypeIndex(sat.system, type);
    // A satellite may hold fewer values than its system has types.
    if (i < 0 || static_cast<std::size_t>(i) >= sat.values.size()) return kMissing;
    return sat.values[static_cast<std::size_t>(i)];
}

}  // namespace testsupport
