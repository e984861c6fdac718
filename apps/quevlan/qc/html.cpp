// The HTML report: one page, inline SVG and CSS, nothing fetched, no script.
//
// Every point of a scatter plot is one "M x y h0" step of a path whose round
// line caps draw it as a dot: a day of 1 Hz data stays a few megabytes. A
// plot with more points than kMaxPoints draws every n-th epoch and says so.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "qc/qc.h"

namespace quevlan::qc {

namespace {

// The limit holds for a whole plot, all its satellites together. MpPlot counts only MP1 values
// against it and draws two dots for each, so its page share can be twice as large.
constexpr std::size_t kMaxPoints = 60000;

// Makes text fit for element content and for attributes in double quotes. Single quotes pass
// unchanged, so an attribute written with them must not take its result.
std::string Esc(const std::string& s) {
    std::string o;
    for (char c : s) {
        switch (c) {
            case '<': o += "&lt;"; break;
            case '>': o += "&gt;"; break;
            case '&': o += "&amp;"; break;
            case '"': o += "&quot;"; break;
            default: o += c;
        }
    }
    return o;
}

// The format must hold exactly one conversion for a double; results past 63 characters are cut
// off.
std::string F(const char* f, double a) {
    char b[64];
    std::snprintf(b, sizeof b, f, a);
    return b;
}

// The dots of one colour and legend entry, gathered into a single path. The class goes into the
// page as it is, so it has to be a plain CSS name known to the style sheet in HtmlReport.
struct Series {
    std::string cls;  // CSS class: colour
    std::string label;
    std::string d;  // path data
    long n = 0;
};

// Takes page coordinates, already converted by Frame or SkyPlot, and rounds them to a tenth of a
// unit to keep the path short: 55.04 and 28.96 become "M55.0 29.0h0".
void AddPoint(Series& s, double x, double y) {
    char b[48];
    std::snprintf(b, sizeof b, "M%.1f %.1fh0", x, y);
    s.d += b;
    ++s.n;
}

// A series without dots gets no element; the data-points attribute records how many were drawn
// after thinning.
std::string Paths(const std::vector<Series>& series) {
    std::string o;
    for (const auto& s : series) {
        if (s.n)
            o += "<path class=\"pts " + s.cls + "\" data-points=\"" + std::to_string(s.n) + "\" d=\"" + s.d + "\"/>\n";
    }
    return o;
}

// Places the entries from left to right, reckoning 7 units per character since the real text width
// is not known here: after "MP1" the next key stands 12 + 21 + 14 = 47 units on. Series without
// dots are listed as well.
std::string Legend(const std::vector<Series>& series, double x, double y) {
    std::string o;
    for (const auto& s : series) {
        o += "<path class=\"key " + s.cls + "\" d=\"M" + F("%.0f", x) + " " + F("%.0f", y) + "h0\"/><text x=\"" +
             F("%.0f", x + 8) + "\" y=\"" + F("%.0f", y + 4) + "\">" + Esc(s.label) + "</text>\n";
        x += 12 + 7.0 * static_cast<double>(s.label.size()) + 14;
    }
    return o;
}

// A frame with axes for x in [x0, x1] and y in [y0, y1].
struct Frame {
    // Sizes are in SVG units. The defaults leave a plot area of 690 by 162 between the margins.
    double w = 760, h = 220, left = 55, right = 15, top = 28, bottom = 30;
    // X and Y divide by the spans, so x1 must differ from x0 and y1 from y0 before either is
    // called.
    double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
    // With x from 0 to 90, the value 45 lands at 55 + 0.5 * 690 = 400.
    double X(double x) const { return left + (x - x0) / (x1 - x0) * (w - left - right); }
    // SVG counts y downwards, hence the subtraction: with the default sizes y0 lies at 190 and y1
    // at 28.
    double Y(double y) const { return h - bottom - (y - y0) / (y1 - y0) * (h - top - bottom); }
    // Leaves the svg element open, so that the caller can add its dots and legend on top of the
    // frame and must then write the closing tag. The argument first matters only for a time axis,
    // where x counts seconds from it.
    std::string Open(const std::string& title, const std::string& xlabel, const std::string& ylabel, int xticks,
                     int yticks, bool time_axis, double first) const {
        std::string o = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + F("%.0f", w) + "\" height=\"" +
                        F("%.0f", h) + "\" viewBox=\"0 0 " + F("%.0f", w) + " " + F("%.0f", h) + "\">\n";
        o += "<text class=\"title\" x=\"" + F("%.0f", left) + "\" y=\"16\">" + Esc(title) + "</text>\n";
        o += "<rect class=\"frame\" x=\"" + F("%.1f", left) + "\" y=\"" + F("%.1f", top) + "\" width=\"" +
             F("%.1f", w - left - right) + "\" height=\"" + F("%.1f", h - top - bottom) + "\"/>\n";
        for (int i = 0; i <= yticks; ++i) {
            const double v = y0 + (y1 - y0) * i / yticks;
            // The shift by 4 centres the text on its value, as y gives the baseline. Spans under 5
            // get a decimal: an axis from -1 to 1 in four parts reads -1.0, -0.5, 0.0, 0.5, 1.0.
            o += "<text class=\"tick\" x=\"" + F("%.0f", left - 4) + "\" y=\"" + F("%.1f", Y(v) + 4) +
                 "\" text-anchor=\"end\">" + F(std::fabs(y1 - y0) < 5 ? "%.1f" : "%.0f", v) + "</text>\n";
        }
        for (int i = 0; i <= xticks; ++i) {
            const double v = x0 + (x1 - x0) * i / xticks;
            // Cuts hours and minutes out of the date and time text, so it depends on SecondsToText
            // putting them at character 11.
            const std::string label = time_axis ? SecondsToText(first + v).substr(11, 5) : F("%.0f", v);
            o += "<text class=\"tick\" x=\"" + F("%.1f", X(v)) + "\" y=\"" + F("%.0f", h - bottom + 14) +
                 "\" text-anchor=\"middle\">" + label + "</text>\n";
        }
        o += "<text class=\"tick\" x=\"" + F("%.0f", w - right) + "\" y=\"" + F("%.0f", h - 2) +
             "\" text-anchor=\"end\">" + Esc(xlabel) + "</text>\n";
        o += "<text class=\"tick\" x=\"4\" y=\"" + F("%.0f", top - 4) + "\">" + Esc(ylabel) + "</text>\n";
        return o;
    }
};

const char* SysName(char s) {
    switch (s) {
        case 'G': return "GPS";
        case 'R': return "GLONASS";
        case 'E': return "Galileo";
        case 'C': return "BeiDou";
        case 'J': return "QZSS";
        case 'S': return "SBAS";
        default: return "other";
    }
}

// Every n-th point of the plots when there are too many.
std::size_t Stride(std::size_t n) { return n > kMaxPoints ? (n + kMaxPoints - 1) / kMaxPoints : 1; }

std::string StrideNote(std::size_t stride) {
    return stride > 1 ? " (every " + std::to_string(stride) + "th epoch)" : "";
}

std::string MpPlot(const Report& r, char sys) {
    std::size_t total = 0;
    // The scan only raises this value, and rounding up then gives an axis of at least 1 m to
    // either side.
    double peak = 0.5;
    for (const auto& [id, s] : r.satellites) {
        if (id[0] != sys) continue;
        for (const Point& p : s.points) {
            if (p.mp1 > Point::kNone) ++total, peak = std::max(peak, std::fabs(static_cast<double>(p.mp1)));
            if (p.mp2 > Point::kNone) peak = std::max(peak, std::fabs(static_cast<double>(p.mp2)));
        }
    }
    if (total == 0) return "";
    // The step is rounded up so that the limit is kept: 150000 values give 3, and 50000 are drawn.
    const std::size_t stride = Stride(total);
    Frame f;
    // A file with a single epoch has no length; one second keeps Frame::X from dividing by zero.
    f.x1 = std::max(1.0, r.last - r.first);
    // Whole metres, at most 5: a peak of 2.3 gives an axis to 3, one of 7.8 an axis to 5 with
    // larger values drawn on its edge.
    peak = std::min(std::ceil(peak), 5.0);
    f.y0 = -peak, f.y1 = peak;
    std::vector<Series> series{{"c1", "MP1", "", 0}, {"c2", "MP2", "", 0}};
    std::size_t k = 0;
    for (const auto& [id, s] : r.satellites) {
        if (id[0] != sys) continue;
        for (const Point& p : s.points) {
            // The counter moves only for points that have an MP1 value, the same ones the total
            // counted, and runs on from one satellite to the next.
            if (p.mp1 <= Point::kNone || k++ % stride) continue;
            AddPoint(series[0], f.X(p.t), f.Y(std::clamp(static_cast<double>(p.mp1), -peak, peak)));
            AddPoint(series[1], f.X(p.t), f.Y(std::clamp(static_cast<double>(p.mp2), -peak, peak)));
        }
    }
    std::string o = f.Open(std::string(SysName(sys)) + " multipath MP1 and MP2, arc means removed" + StrideNote(stride),
                           "GPST", "m", 6, 4, true, r.first);
    o += Paths(series) + Legend(series, f.w - 160, 14) + "</svg>\n";
    return o;
}

std::string SnrPlot(const Report& r, char sys) {
    // Keyed by observation code, so satellites tracked on different codes get separate legend
    // entries, sorted by code.
    std::map<std::string, Series> by;
    std::size_t total = 0;
    for (const auto& [id, s] : r.satellites) {
        if (id[0] != sys) continue;
        for (const Point& p : s.points) {
            if (p.elevation <= -90.f) continue;
            // Each comparison adds 0 or 1, so a point counts once for each band that has a value.
            total += (p.snr1 > Point::kNone) + (p.snr2 > Point::kNone);
        }
    }
    if (total == 0) return "";
    const std::size_t stride = Stride(total);
    Frame f;
    // The axes are fixed whatever the data, which lets plots of different systems and files be
    // compared directly; values beyond them are drawn on the edge.
    f.x0 = 0, f.x1 = 90, f.y0 = 10, f.y1 = 60;
    std::size_t k = 0;
    for (const auto& [id, s] : r.satellites) {
        if (id[0] != sys) continue;
        for (const Point& p : s.points) {
            if (p.elevation <= -90.f) continue;
            const float v[2] = {p.snr1, p.snr2};
            const std::string* code[2] = {&s.snr1, &s.snr2};
            for (int b = 0; b < 2; ++b) {
                if (v[b] <= Point::kNone || k++ % stride) continue;
                Series& se = by[*code[b]];
                // The colour tells the band and the legend text the code, so several codes of one
                // band share a colour.
                se.cls = b == 0 ? "c1" : "c2";
                se.label = *code[b];
                AddPoint(se, f.X(std::clamp(static_cast<double>(p.elevation), 0.0, 90.0)),
                         f.Y(std::clamp(static_cast<double>(v[b]), 10.0, 60.0)));
            }
        }
    }
    std::vector<Series> series;
    for (auto& [c, s] : by) series.push_back(std::move(s));
    std::string o = f.Open(std::string(SysName(sys)) + " SNR against elevation" + StrideNote(stride),
                           "elevation, degrees", "dB-Hz", 9, 5, false, 0);
    o += Paths(series) + Legend(series, f.w - 160, 14) + "</svg>\n";
    return o;
}

// Polar plot of the satellites' tracks, coloured by a value in five classes.
std::string SkyPlot(const Report& r, bool snr) {
    // The zenith is at the centre and the horizon on the circle of radius 170.
    const double cx = 190, cy = 200, rad = 170;
    // Class 0 is the best and class 4 the worst for both values, so one set of colours serves both
    // plots.
    std::vector<Series> series(5);
    const char* mp_labels[5] = {"< 0.25 m", "< 0.5 m", "< 1 m", "< 2 m", ">= 2 m"};
    const char* snr_labels[5] = {">= 45", "40-45", "35-40", "30-35", "< 30 dB-Hz"};
    for (int i = 0; i < 5; ++i) {
        series[static_cast<std::size_t>(i)].cls = "q" + std::to_string(i);
        series[static_cast<std::size_t>(i)].label = snr ? snr_labels[i] : mp_labels[i];
    }
    std::size_t total = 0;
    for (const auto& [id, s] : r.satellites) {
        // The same conditions as in the drawing loop below; they must stay alike, or the step no
        // longer fits the number of points.
        for (const Point& p : s.points) total += p.elevation > -90.f && (snr ? p.snr1 : p.mp1) > Point::kNone;
    }
    if (total == 0) return "";
    const std::size_t stride = Stride(total);
    std::size_t k = 0;
    for (const auto& [id, s] : r.satellites) {
        for (const Point& p : s.points) {
            const float v = snr ? p.snr1 : p.mp1;
            if (p.elevation <= -90.f || v <= Point::kNone || k++ % stride) continue;
            int q;
            if (snr) {
                // The lower limit belongs to the better class: 45.0 falls in class 0, 44.9 in
                // class 1.
                q = v >= 45 ? 0 : v >= 40 ? 1 : v >= 35 ? 2 : v >= 30 ? 3 : 4;
            } else {
                // Multipath swings to both sides of zero once the arc means are removed, so its
                // size alone is classed.
                const float a = std::fabs(v);
                q = a < 0.25f ? 0 : a < 0.5f ? 1 : a < 1.f ? 2 : a < 2.f ? 3 : 4;
            }
            // The distance from the centre grows evenly with the zenith angle: elevation 30 gives
            // 170 * 60 / 90 = 113.3. Satellites below the horizon are drawn on the outer circle.
            const double rr = rad * (90.0 - std::clamp(static_cast<double>(p.elevation), 0.0, 90.0)) / 90.0;
            const double az = static_cast<double>(p.azimuth) * 3.14159265358979323846 / 180.0;
            // North is up and east to the right, as on a map; the cosine is subtracted because y
            // grows downwards. Elevation 30 at azimuth 90 lands at x 303.3, y 200.
            AddPoint(series[static_cast<std::size_t>(q)], cx + rr * std::sin(az), cy - rr * std::cos(az));
        }
    }
    std::string o = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"380\" height=\"430\" viewBox=\"0 0 380 430\">\n";
    o += "<text class=\"title\" x=\"10\" y=\"16\">Sky plot of " + std::string(snr ? "SNR (band 1)" : "MP1") +
         StrideNote(stride) + "</text>\n";
    // Circles for elevations 0, 30 and 60, with radii 170, 113.3 and 56.7.
    for (int e = 0; e < 90; e += 30) {
        o += "<circle class=\"grid\" cx=\"" + F("%.0f", cx) + "\" cy=\"" + F("%.0f", cy) + "\" r=\"" +
             F("%.1f", rad * (90 - e) / 90.0) + "\"/>\n";
    }
    o += "<text class=\"tick\" x=\"" + F("%.0f", cx) + "\" y=\"26\" text-anchor=\"middle\">N</text>\n";
    o += Paths(series);
    // Three entries go into the first column and two into the second: the last one stands at x
    // 200, y 404.
    for (std::size_t i = 0; i < 5; ++i) {
        const double y = 390 + 14.0 * static_cast<double>(i % 3);
        const double x = 20 + 180.0 * static_cast<double>(i / 3);
        o += "<path class=\"key " + series[i].cls + "\" d=\"M" + F("%.0f", x) + " " + F("%.0f", y) +
             "h0\"/><text x=\"" + F("%.0f", x + 8) + "\" y=\"" + F("%.0f", y + 4) + "\">" + series[i].label +
             "</text>\n";
    }
    o += "</svg>\n";
    return o;
}

// One row per satellite: runs of epochs as bars, gaps of the file shaded,
// slips as ticks.
std::string Timeline(const Report& r) {
    std::vector<const SatelliteStats*> sats;
    for (const auto& [id, s] : r.satellites) {
        if (s.epochs) sats.push_back(&s);
    }
    const double row = 11;
    Frame f;
    f.left = 40;
    // The picture grows with the number of rows: 30 satellites make it 28 + 30 + 330 + 4 = 392
    // units high.
    f.h = f.top + f.bottom + row * static_cast<double>(sats.size()) + 4;
    // One interval more than the time from first to last epoch, since the last epoch's bar also
    // has a width: 86370 s at 30 s sampling gives a full day.
    f.x1 = std::max(r.interval, r.last - r.first + r.interval);
    f.y0 = 0, f.y1 = 1;
    std::string o = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + F("%.0f", f.w) + "\" height=\"" +
                    F("%.0f", f.h) + "\" viewBox=\"0 0 " + F("%.0f", f.w) + " " + F("%.0f", f.h) + "\">\n";
    o += "<text class=\"title\" x=\"" + F("%.0f", f.left) +
         "\" y=\"16\">Satellites tracked: slips LLI (black), GF (red), MW (blue); file gaps shaded</text>\n";
    const double top = f.top, bottom = f.top + row * static_cast<double>(sats.size());
    for (const Gap& g : r.gaps) {
        // Half a unit is the least width that stays visible. Over a day one unit is about 123 s,
        // so a 30 s gap would otherwise shrink to a quarter unit. The gaps are drawn before the
        // bars and so lie beneath them.
        o += "<rect class=\"gap\" x=\"" + F("%.1f", f.X(g.start - r.first)) + "\" y=\"" + F("%.1f", top) +
             "\" width=\"" + F("%.2f", std::max(0.5, f.X(g.start - r.first + g.length) - f.X(g.start - r.first))) +
             "\" height=\"" + F("%.1f", bottom - top) + "\"/>\n";
    }
    // Remembers each satellite's row, so that the slips, which are listed apart from the
    // satellites, find their place.
    std::map<std::string, double> row_y;
    for (std::size_t i = 0; i < sats.size(); ++i) {
        const SatelliteStats& s = *sats[i];
        const double y = top + row * static_cast<double>(i);
        row_y[s.id] = y;
        o += "<text class=\"tick\" x=\"" + F("%.0f", f.left - 4) + "\" y=\"" + F("%.1f", y + row - 2) +
             "\" text-anchor=\"end\">" + s.id + "</text>\n";
        std::size_t a = 0;
        // Runs one past the last point so that the final run is closed too; the bounds test must
        // come first in the condition below. A satellite without points keeps its name but gets no
        // bar.
        for (std::size_t j = 1; j <= s.points.size(); ++j) {
            // Points no further apart than the gap limit stay in one bar: with a factor of 1.5 and
            // 30 s sampling, 30 s continues it and 60 s starts a new one.
            if (j < s.points.size() && s.points[j].t - s.points[j - 1].t <= r.thresholds.gap_factor * r.interval)
                continue;
            // The bar reaches one interval past its last point, so a single epoch has a width as
            // well.
            const double x0 = f.X(s.points[a].t), x1 = f.X(s.points[j - 1].t + r.interval);
            o += "<rect class=\"run\" x=\"" + F("%.1f", x0) + "\" y=\"" + F("%.1f", y + 2) + "\" width=\"" +
                 F("%.2f", std::max(0.5, x1 - x0)) + "\" height=\"" + F("%.1f", row - 4) + "\"/>\n";
            a = j;
        }
    }
    for (const Slip& s : r.slips) {
        const auto it = row_y.find(s.satellite);
        // Slips of satellites without a row are left out.
        if (it == row_y.end()) continue;
        // Kinds other than LLI and GF take the MW colour.
        const std::string cls = s.kind == "LLI" ? "slip lli" : s.kind == "GF" ? "slip gf" : "slip mw";
        o += "<path class=\"" + cls + "\" d=\"M" + F("%.1f", f.X(s.time - r.first)) + " " + F("%.1f", it->second) +
             "v" + F("%.0f", row) + "\"/>\n";
    }
    for (int i = 0; i <= 6; ++i) {
        const double v = f.x1 * i / 6;
        o += "<text class=\"tick\" x=\"" + F("%.1f", f.X(v)) + "\" y=\"" + F("%.0f", bottom + 14) +
             "\" text-anchor=\"middle\">" + SecondsToText(r.first + v).substr(11, 5) + "</text>\n";
    }
    o += "</svg>\n";
    return o;
}

// Shows a dash where nothing was summed, which keeps rms() from being asked for an empty sum.
std::string Cell(const MpSums& m) { return m.n ? F("%.3f", m.rms()) : "-"; }

std::string CompletenessTable(const Report& r) {
    std::string o =
        "<table><tr><th>Satellite</th><th>Epochs</th><th>Expected above mask</th><th>Present above mask</th>"
        "<th>%</th><th>MP pair</th><th>MP1 m</th><th>MP2 m</th><th>LLI</th><th>GF</th><th>MW</th></tr>\n";
    for (const auto& [id, s] : r.satellites) {
        // A negative count means that no expectation could be made, and both mask columns then
        // show a dash. An expectation of 0 is shown as such, but its percentage is a dash, as it
        // would divide by zero.
        const bool el = s.expected_above_mask >= 0;
        o += "<tr><td>" + id + "</td><td>" + std::to_string(s.epochs) + "</td><td>" +
             (el ? std::to_string(s.expected_above_mask) : "-") + "</td><td>" +
             (el ? std::to_string(s.present_above_mask) : "-") + "</td><td>" +
             (el && s.expected_above_mask > 0 ? F("%.1f", 100.0 * static_cast<double>(s.present_above_mask) /
                                                              static_cast<double>(s.expected_above_mask))
                                              : "-") +
             "</td><td>" + (s.code2.empty() ? "-" : Esc(s.code1 + "/" + s.phase1 + " " + s.code2 + "/" + s.phase2)) +
             "</td><td>" + Cell(s.mp1) + "</td><td>" + Cell(s.mp2) + "</td><td>" + std::to_string(s.lli_slips) +
             "</td><td>" + std::to_string(s.gf_slips) + "</td><td>" + std::to_string(s.mw_slips) + "</td></tr>\n";
    }
    return o + "</table>\n";
}

}  // namespace

// Puts the page together from strings, section by section. The plots depend on the class names in
// the style sheet here: without the round line caps of .pts and .key, the zero-length steps of
// their paths would draw nothing.
std::string HtmlReport(const Report& r) {
    std::string o =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>QC " + Esc(r.marker) + " " +
        SecondsToText(r.first) +
        "</title>\n<style>\n"
        "body{font:14px sans-serif;margin:20px;color:#222;max-width:1200px}"
        "pre{background:#f4f4f4;padding:10px;font-size:12px;overflow:auto}"
        "table{border-collapse:collapse;font-size:12px}td,th{border:1px solid #ccc;padding:2px 6px;text-align:right}"
        "svg{display:block;margin:10px 0}svg text{font:11px sans-serif}text.title{font-weight:bold}"
        ".frame{fill:none;stroke:#999}.grid{fill:none;stroke:#bbb}"
        ".pts,.key{fill:none;stroke-width:3;stroke-linecap:round}.key{stroke-width:7}"
        ".c1{stroke:#1f77b4}.c2{stroke:#ff7f0e}"
        ".q0{stroke:#1a9850}.q1{stroke:#91cf60}.q2{stroke:#fee08b}.q3{stroke:#fc8d59}.q4{stroke:#d73027}"
        ".run{fill:#7fb3d5}.gap{fill:#f2d7d5}.slip{stroke-width:2}.lli{stroke:#000}.gf{stroke:#d62728}"
        ".mw{stroke:#1f3fbf}.sky{display:flex;flex-wrap:wrap;gap:20px}\n"
        "</style></head><body>\n";
    // The file name stands in for a missing marker name.
    o += "<h1>Quality check: " + Esc(r.marker.empty() ? r.file : r.marker) + "</h1>\n";
    o += "<pre>" + Esc(TextSummary(r)) + "</pre>\n";
    o += "<h2>Completeness</h2>\n" + CompletenessTable(r);
    o += "<h2>Sky plots</h2>\n";
    // Sky plots need elevations; without them the report's note explains why the section has none.
    if (r.elevations) {
        o += "<div class=\"sky\">" + SkyPlot(r, false) + SkyPlot(r, true) + "</div>\n";
    } else {
        o += "<p>" + Esc(r.elevation_note) + "</p>\n";
    }
    o += "<h2>Availability</h2>\n" + Timeline(r);
    o += "<h2>Multipath</h2>\n";
    // MpPlot returns an empty string for a system without MP1 values, so such systems leave no
    // trace in the page.
    for (const auto& [c, s] : r.systems) o += MpPlot(r, c);
    o += "<h2>SNR against elevation</h2>\n";
    // SnrPlot skips points without an elevation, so the note accounts for a section that may stay
    // empty.
    if (!r.elevations) o += "<p>" + Esc(r.elevation_note) + "</p>\n";
    for (const auto& [c, s] : r.systems) o += SnrPlot(r, c);
    o += "</body></html>\n";
    return o;
}

}  // namespace quevlan::qc
