// The station configuration of quevlan run and check from text of any
// bytes: parsing ends in errors, each naming its place, or in stations whose
// values are all within the ranges the connect options take, their names
// and sources unique.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "app/cli.h"
#include "service/config.h"

namespace {

// A trap stops the run even in a build with NDEBUG, where an assert would vanish.
void Require(bool ok) {
    if (!ok) __builtin_trap();
}

void CheckStation(const service::StationConfig& st) {
    Require(service::IsStationName(st.name));
    Require(!st.source.empty());
    const quevlan::DecoderOptions& d = st.decoder;
    // An optional value is tested only when the text set it. A NaN fails both comparisons, so it
    // trips the check too.
    if (d.interval) Require(*d.interval >= quevlan::cli::kMinInterval && *d.interval <= quevlan::cli::kMaxInterval);
    if (d.elevation_mask) Require(*d.elevation_mask >= 0 && *d.elevation_mask <= 90);
    for (int s : d.enable_sats) Require(s >= 1 && s <= 64);
    for (int s : d.disable_sats) Require(s >= 1 && s <= 64);
    if (d.tracking_modes)
        for (int m : *d.tracking_modes) Require(m >= 0 && m <= 2);
    if (d.antenna_height) Require(*d.antenna_height >= 0.0 && *d.antenna_height <= 8.0);
    if (d.reference_position) {
        const auto& p = *d.reference_position;
        // The length of the vector from the Earth's centre, so the direction does not matter:
        // (6378137, 0, 0) gives about 6.378e6 and passes, (0, 0, 0) does not.
        const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        Require(r >= 6.3e6 && r <= 6.4e6);
    }
    if (d.cmr_delay_ms) Require(*d.cmr_delay_ms <= 950);
    // Zero stands apart from the range: 0 passes, 0.5 traps.
    Require(st.silence_s == 0.0 || (st.silence_s >= 1.0 && st.silence_s <= 3600.0));
    Require(st.archive.daily_interval >= 1.0 && st.archive.daily_interval <= 3600.0);
    Require(st.archive.raw_retention_days >= 0 && st.archive.rinex_retention_days >= 0);
    for (const std::string* text : {&st.outputs.observer, &st.outputs.agency, &st.outputs.marker})
        for (char c : *text) Require(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F);
    // Products is a bit set; a bit outside kAllProducts would survive the mask and trap.
    Require((st.archive.products & ~unsigned(archive::kAllProducts)) == 0);
    Require(st.archive.products == 0 || !st.archive.root.empty());
    (void)service::DescribeStation(st, 1.4e9);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    service::ServiceConfig cfg;
    std::vector<std::string> errors;
    const bool ok = service::ParseConfig(text, "fuzz.toml", cfg, errors);
    // The return value and the error list must tell the same story: success with errors, or
    // failure without one, traps.
    Require(ok == errors.empty());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    for (const std::string& e : errors) Require(e.rfind("fuzz.toml:", 0) == 0);
    if (!ok) return 0;
    std::set<std::string> names, sources;
    for (const service::StationConfig& st : cfg.stations) {
        CheckStation(st);
        // The second member is false when the name was already in the set, which makes a duplicate
        // trap.
        Require(names.insert(st.name).second);
        Require(sources.insert(st.source).second);
    }
    return 0;
}
