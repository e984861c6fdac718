// Text and JSON forms of a quality check.
#include <cmath>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "qc/qc.h"

namespace quevlan::qc {

namespace {

// The format f must consume exactly one double, as v is its only argument. snprintf cuts anything
// beyond 63 characters instead of overrunning buf.
std::string Fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// Zero points give a dash, so a table cell can tell "nothing measured" from a true 0.000 and rms()
// is not asked about an empty sum.
std::string Rms(const MpSums& m) { return m.n ? Fmt("%.3f", m.rms()) : "-"; }

// The n test also keeps the division from running with a zero count.
std::string Mean(double sum, long n) { return n ? Fmt("%.1f", sum / static_cast<double>(n)) : "-"; }

// Only '/' separates: "data/a.rnx" gives "a.rnx", a bare name comes back whole, and a path ending
// in '/' gives an empty string.
std::string Base(const std::string& path) {
    const auto p = path.find_last_of('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

const char* SystemName(char s) {
    switch (s) {
        case 'G': return "GPS";
        case 'R': return "GLONASS";
        case 'E': return "Galileo";
        case 'C': return "BeiDou";
        case 'J': return "QZSS";
        case 'S': return "SBAS";
        case 'I': return "NavIC";
        default: return "?";
    }
}

// Null stands for no points, the JSON counterpart of the dash in Rms, so a reader never mistakes
// missing data for zero multipath.
nlohmann::json Json(const MpSums& m) {
    if (!m.n) return nullptr;
    return m.rms();
}

}  // namespace

// Builds the text by appending to o. The fixed buffer line is reused for formatted rows, while
// text of unknown length, such as the marker, receiver and elevation note, goes straight into o
// and so cannot be cut at 255 characters.
std::string TextSummary(const Report& r) {
    std::string o;
    char line[256];
    o += "quevlan qc  " + Base(r.file) + "  RINEX " + r.version;
    if (!r.marker.empty()) o += "  " + r.marker;
    if (!r.receiver.empty()) o += "  " + r.receiver;
    o += "\n";
    std::snprintf(line, sizeof line, "Time       %s to %s GPST, interval %g s%s\n", SecondsToText(r.first).c_str(),
                  SecondsToText(r.last).c_str(), r.interval, r.interval_from_header ? "" : " (from the epochs)");
    o += line;
    std::snprintf(line, sizeof line, "Epochs     %ld of %ld expected (%.2f %%), %zu gap%s", r.epochs_present,
                  r.epochs_expected, r.completeness(), r.gaps.size(), r.gaps.size() == 1 ? "" : "s");
    o += line;
    long gap_s = 0;
    // Each gap is rounded to whole seconds before it is added, so two gaps of 0.5 s count as 2 s
    // here. The JSON keeps the unrounded lengths.
    for (const Gap& g : r.gaps) gap_s += std::lround(g.length);
    // gaps[0] is read only when the list has an entry. substr(11) drops the date and its space,
    // turning "2020-06-25 00:59:30" into "00:59:30", so it depends on the layout SecondsToText
    // returns.
    if (!r.gaps.empty())
        o += " (" + std::to_string(gap_s) + " s, first at " + SecondsToText(r.gaps[0].start).substr(11) + ")";
    o += "\nFlags     ";
    for (const auto& [f, n] : r.epoch_flags) o += " " + std::to_string(f) + ":" + std::to_string(n);
    o += "\nClock      ";
    if (r.clock_jumps.empty()) {
        o += "no millisecond jumps";
    } else {
        long code = 0;
        // Counts the jumps the phase did not share: three jumps, one of them with phase, read "3
        // millisecond jumps (2 of code only)".
        for (const auto& j : r.clock_jumps) code += j.phase ? 0 : 1;
        o += std::to_string(r.clock_jumps.size()) + " millisecond jumps (" + std::to_string(code) + " of code only)";
    }
    o += "\nElevation  ";
    if (r.elevations) {
        std::string sys;
        // "GR" becomes "GPS, GLONASS". The std::string around the separator is needed because two
        // C strings cannot be joined with +.
        for (const char c : r.elevation_systems) sys += std::string(sys.empty() ? "" : ", ") + SystemName(c);
        o += sys + " from " + r.orbit_source + Fmt(", mask %g deg", r.mask_deg);
        if (r.position_from_code) o += ", position from the code";
    } else {
        o += r.elevation_note;
    }
    // The leading newline ends the Elevation line, which neither branch above closes.
    std::snprintf(
        line, sizeof line,
        "\nSlips      GF jump > max(%.3f m, %g sigma), MW jump > max(%g cycles, %g sigma); arcs >= %d points\n",
        r.thresholds.gf_m, r.thresholds.gf_sigmas, r.thresholds.mw_cycles, r.thresholds.mw_sigmas,
        r.thresholds.min_arc);
    o += line;
    o += "\nSys      Sats     Obs  Exp>mask  Obs>mask  Compl   MP1 m   MP2 m   LLI   GF   MW  SNR1  SNR2  Bands\n";
    long sats = 0, obs = 0, lli = 0, gf = 0, mw = 0;
    for (const auto& [c, s] : r.systems) {
        // A negative count means no elevations and puts dashes in the mask columns. Zero is a real
        // count and is printed, but Compl then stays a dash to avoid dividing by it; 450 of 500
        // gives 90.0.
        const bool el = s.expected_above_mask >= 0;
        // The temporary strings behind the c_str() calls live until this whole statement ends, so
        // they must stay inside the call. The widths are minimums that match the heading above by
        // hand; change both together.
        std::snprintf(line, sizeof line, "%-8s %4ld %7ld  %8s  %8s  %5s  %6s  %6s  %4ld %4ld %4ld  %4s  %4s  %s\n",
                      SystemName(c), s.satellites, s.observations,
                      el ? std::to_string(s.expected_above_mask).c_str() : "-",
                      el ? std::to_string(s.present_above_mask).c_str() : "-",
                      el && s.expected_above_mask > 0 ? Fmt("%.1f", 100.0 * static_cast<double>(s.present_above_mask) /
                                                                        static_cast<double>(s.expected_above_mask))
                                                            .c_str()
                                                      : "-",
                      Rms(s.mp1).c_str(), Rms(s.mp2).c_str(), s.lli_slips, s.gf_slips, s.mw_slips,
                      Mean(s.snr1_sum, s.snr1_n).c_str(), Mean(s.snr2_sum, s.snr2_n).c_str(),
                      s.band1.empty() ? "-" : (s.band1 + "/" + (s.band2.empty() ? "-" : s.band2)).c_str());
        o += line;
        sats += s.satellites, obs += s.observations, lli += s.lli_slips, gf += s.gf_slips, mw += s.mw_slips;
    }
    // The RMS values come from the report's own sums over every system, because the RMS figures of
    // the rows cannot be added up like the counts. The mask columns stay blank.
    std::snprintf(line, sizeof line, "%-8s %4ld %7ld  %8s  %8s  %5s  %6s  %6s  %4ld %4ld %4ld\n", "All", sats, obs, "",
                  "", "", Rms(r.mp1).c_str(), Rms(r.mp2).c_str(), lli, gf, mw);
    o += line;
    // The worst satellites, where an operator looks first.
    std::vector<const SatelliteStats*> worst;
    for (const auto& [id, s] : r.satellites) {
        // Satellites without MP1 points have no RMS to rank. The pointers refer to entries of
        // r.satellites, which stays unchanged while they are used.
        if (s.mp1.n) worst.push_back(&s);
    }
    // Largest first. The comparison must stay strict, as std::sort requires; equal values come in
    // no fixed order.
    std::sort(worst.begin(), worst.end(), [](auto* a, auto* b) { return a->mp1.rms() > b->mp1.rms(); });
    if (!worst.empty()) {
        o += "\nHighest MP1:";
        for (std::size_t i = 0; i < worst.size() && i < 5; ++i) {
            o += " " + worst[i]->id + " " + Fmt("%.3f", worst[i]->mp1.rms());
        }
        o += " m\n";
    }
    return o;
}

// Fills one JSON tree and prints it at the end. Unlike the text form it keeps numbers unrounded,
// names systems by letter, and uses null where the text has a dash.
std::string JsonReport(const Report& r) {
    using nlohmann::json;
    json j;
    j["schema"] = "quevlan-qc";
    j["schema_version"] = Report::kSchemaVersion;
    j["file"] = r.file;
    j["rinex_version"] = r.version;
    j["marker"] = r.marker;
    j["receiver"] = r.receiver;
    j["first_epoch"] = SecondsToText(r.first);
    j["last_epoch"] = SecondsToText(r.last);
    j["interval_s"] = r.interval;
    j["interval_from_header"] = r.interval_from_header;
    j["epochs"] = {
        {"present", r.epochs_present}, {"expected", r.epochs_expected}, {"completeness_pct", r.completeness()}};
    // Starting from an explicit object makes an empty result print as {} instead of null; the
    // arrays below do the same for []. The flags become strings because JSON keys must be.
    json flags = json::object();
    for (const auto& [f, n] : r.epoch_flags) flags[std::to_string(f)] = n;
    j["epoch_flags"] = flags;
    j["gaps"] = json::array();
    for (const Gap& g : r.gaps)
        j["gaps"].push_back({{"start", SecondsToText(g.start)}, {"length_s", g.length}, {"epochs", g.epochs}});
    j["clock_jumps"] = json::array();
    for (const auto& c : r.clock_jumps) {
        j["clock_jumps"].push_back(
            {{"time", SecondsToText(c.time)}, {"ms", c.ms}, {"kind", c.phase ? "code and phase" : "code"}});
    }
    j["elevations"] = r.elevations;
    if (!r.elevations) j["elevation_note"] = r.elevation_note;
    if (r.elevations) {
        j["elevation_systems"] = json::array();
        // A bare char would be stored as a number, 'G' as 71, hence the one-letter string.
        for (const char c : r.elevation_systems) j["elevation_systems"].push_back(std::string(1, c));
        j["orbit_source"] = r.orbit_source;
    }
    // Both position keys are absent without a position, so readers must test for them.
    if (r.have_position) {
        j["position"] = {r.position[0], r.position[1], r.position[2]};
        j["position_source"] = r.position_from_code ? "code" : "header";
    }
    j["mask_deg"] = r.mask_deg;
    j["thresholds"] = {{"gf_m", r.thresholds.gf_m},
                       {"gf_sigmas", r.thresholds.gf_sigmas},
                       {"mw_cycles", r.thresholds.mw_cycles},
                       {"mw_sigmas", r.thresholds.mw_sigmas},
                       {"gap_factor", r.thresholds.gap_factor},
                       {"min_arc", r.thresholds.min_arc}};
    j["mp1_rms_m"] = Json(r.mp1);
    j["mp2_rms_m"] = Json(r.mp2);
    j["systems"] = json::object();
    for (const auto& [c, s] : r.systems) {
        // Both branches of each choice are wrapped in json because ?: needs a common type. The
        // mask test is the one the text table uses: -1 gives null, 0 stays 0.
        json o = {{"satellites", s.satellites},
                  {"observations", s.observations},
                  {"expected_above_mask", s.expected_above_mask >= 0 ? json(s.expected_above_mask) : json(nullptr)},
                  {"present_above_mask", s.expected_above_mask >= 0 ? json(s.present_above_mask) : json(nullptr)},
                  {"mp1_rms_m", Json(s.mp1)},
                  {"mp2_rms_m", Json(s.mp2)},
                  {"mp_points", s.mp1.n},
                  {"band1", s.band1},
                  {"band2", s.band2},
                  {"snr1_mean", s.snr1_n ? json(s.snr1_sum / static_cast<double>(s.snr1_n)) : json(nullptr)},
                  {"snr2_mean", s.snr2_n ? json(s.snr2_sum / static_cast<double>(s.snr2_n)) : json(nullptr)},
                  {"slips", {{"lli", s.lli_slips}, {"gf", s.gf_slips}, {"mw", s.mw_slips}}}};
        j["systems"][std::string(1, c)] = o;
    }
    j["satellites"] = json::object();
    for (const auto& [id, s] : r.satellites) {
        json sig = json::object();
        for (const auto& [t, g] : s.signals) {
            // The first letter of the observation code picks the extra figures: L1C gets lli, S1C
            // gets snr_mean, C1C neither. An S signal with no values reports a mean of 0.0, not
            // null.
            json x = {{"present", g.present}};
            if (r.elevations) x["above_mask"] = g.above_mask, x["below_mask"] = g.below_mask;
            if (t[0] == 'L') x["lli"] = g.lli;
            if (t[0] == 'S') x["snr_mean"] = g.snr_mean();
            sig[t] = x;
        }
        // Without epochs the times are null, since their default of 0 would read as the GPS epoch
        // in 1980. mp_pair is an array in the order code1, phase1, code2, phase2, and null unless
        // both codes are set.
        json o = {{"epochs", s.epochs},
                  {"first", s.epochs ? json(SecondsToText(s.first)) : json(nullptr)},
                  {"last", s.epochs ? json(SecondsToText(s.last)) : json(nullptr)},
                  {"expected_above_mask", s.expected_above_mask >= 0 ? json(s.expected_above_mask) : json(nullptr)},
                  {"present_above_mask", s.expected_above_mask >= 0 ? json(s.present_above_mask) : json(nullptr)},
                  {"mp_pair",
                   s.code1.empty() || s.code2.empty() ? json(nullptr) : json({s.code1, s.phase1, s.code2, s.phase2})},
                  {"mp1_rms_m", Json(s.mp1)},
                  {"mp2_rms_m", Json(s.mp2)},
                  {"mp_points", s.mp1.n},
                  {"arcs", s.arcs},
                  {"slips", {{"lli", s.lli_slips}, {"gf", s.gf_slips}, {"mw", s.mw_slips}}},
                  {"signals", sig}};
        j["satellites"][id] = o;
    }
    j["slips"] = json::array();
    for (const Slip& s : r.slips)
        j["slips"].push_back(
            {{"time", SecondsToText(s.time)}, {"satellite", s.satellite}, {"kind", s.kind}, {"signal", s.signal}});
    return j.dump(1) + "\n";
}

}  // namespace quevlan::qc
