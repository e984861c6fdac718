/*
 * Turns option texts into pass or fail: a check returns an empty string for a value that passes
 * and the wording of the refusal for one that does not. The builders make single checks, a table
 * built once keys them by option name, and Check and Checked look them up there, so a new option
 * checked by name needs an entry in that table. For a replay, MarkLiveOnly has to run after the
 * options are declared and before the command line is parsed, and LiveOnlyGiven after the parse.
 */
#include "app/cli.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "app/session.h"
#include "host/host_app.h"

namespace quevlan::cli {
namespace {

// Shortest form of a limit: 0.02, 65535, 8.
std::string Text(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

std::string Range(const std::string& min, const std::string& max, const std::string& unit) {
    return "a number from " + min + " to " + max + (unit.empty() ? "" : " " + unit);
}

// The whole text as one number; false for anything else.
bool ToDouble(const std::string& text, double& out) {
    // strtod reads nothing from an empty text and leaves end at its start, which is also its end,
    // so the test below would pass it as 0.
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text.c_str(), &end);
    // A rest such as the m of 5m leaves end short of the text's end. strtod itself takes nan and
    // inf, so the caller has to test for finite values.
    return end == text.c_str() + text.size();
}

bool ToWhole(const std::string& text, long& out) {
    // At most 18 characters keep the value inside a 64-bit long, so strtol below cannot overflow
    // there.
    if (text.empty() || text.size() > 18) return false;
    std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (i == text.size()) return false;
    for (std::size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9') return false;
    out = std::strtol(text.c_str(), nullptr, 10);
    return true;
}

}  // namespace

CLI::Validator Within(double min, double max, const std::string& unit) {
    const std::string range = Range(Text(min), Text(max), unit);
    return CLI::Validator(
        [min, max, range](std::string& input) {
            double v = 0;
            // NaN compares false with both limits and would slip through without the isfinite
            // test.
            if (!ToDouble(input, v) || !std::isfinite(v) || v < min || v > max) return input + " is not " + range;
            return std::string();
        },
        Text(min) + "-" + Text(max));
}

CLI::Validator WholeWithin(long min, long max, const std::string& unit) {
    const std::string range =
        "a whole number from " + std::to_string(min) + " to " + std::to_string(max) + (unit.empty() ? "" : " " + unit);
    return CLI::Validator(
        [min, max, range](std::string& input) {
            long v = 0;
            if (!ToWhole(input, v) || v < min || v > max) return input + " is not " + range;
            return std::string();
        },
        std::to_string(min) + "-" + std::to_string(max));
}

CLI::Validator WholeOneOf(std::vector<long> values, const std::string& unit) {
    std::string list;
    for (long v : values) list += (list.empty() ? "" : ", ") + std::to_string(v);
    const std::string what = "one of " + list + (unit.empty() ? "" : " " + unit);
    return CLI::Validator(
        [values, what](std::string& input) {
            long v = 0;
            if (!ToWhole(input, v) || std::find(values.begin(), values.end(), v) == values.end())
                return input + " is not " + what;
            return std::string();
        },
        "{" + list + "}");
}

std::vector<std::pair<int, std::string>> ReceiverTypes() {
    // Built on the first call and kept, since it sets up a HostApp and asks its catalogue for each
    // id from 0 to 254. Ids without an entry are left out, and the list comes out in rising order
    // of id.
    static const std::vector<std::pair<int, std::string>> types = [] {
        HostApp host;
        std::vector<std::pair<int, std::string>> list;
        for (int id = 0; id < kSingleFrequencyOffset; ++id)
            if (const ReceiverTypeEntry* e = host.Catalogue().Find(id)) list.emplace_back(id, "Quevlan " + e->Name());
        return list;
    }();
    return types;
}

std::string ReceiverTypeList() {
    std::string list;
    for (const auto& [id, name] : ReceiverTypes()) list += (list.empty() ? "" : ", ") + std::to_string(id) + " " + name;
    return list + "; " + std::to_string(kSingleFrequencyOffset) + " more for the model on L1 only (e.g. " +
           std::to_string(26 + kSingleFrequencyOffset) + ")";
}

std::pair<int, bool> SplitReceiverType(int id) {
    // 281 gives 26 on L1 only, and 256 gives 1. 255 itself is not above the offset and stays 255,
    // an id that ReceiverTypes never lists, so ReceiverType refuses it.
    if (id > kSingleFrequencyOffset) return {id - kSingleFrequencyOffset, true};
    return {id, false};
}

CLI::Validator ReceiverType() {
    return CLI::Validator(
        [](std::string& input) {
            long v = 0;
            if (ToWhole(input, v) && v > 0 && v <= 2L * kSingleFrequencyOffset) {
                const int id = SplitReceiverType(static_cast<int>(v)).first;
                for (const auto& type : ReceiverTypes())
                    if (type.first == id) return std::string();
            }
            return input + " is not a receiver type offered; the types are " + ReceiverTypeList();
        },
        "ID");
}

bool ParseTrackingModes(const std::string& text, std::array<int, 5>& out, std::string& why) {
    // Set before parsing so that each false return below carries it; cleared only on success.
    why = text + " is not five whole numbers 0-2, a,b,c,d,e";
    std::stringstream in(text);
    std::string item;
    std::size_t n = 0;
    while (std::getline(in, item, ',')) {
        long v = 0;
        // The count is tested first, so a sixth item is refused before it could be written past
        // the array. An empty item, as in 1,,1, fails ToWhole. On a refusal out may already hold
        // the earlier items.
        if (n >= out.size() || !ToWhole(item, v) || v < 0 || v > 2) return false;
        out[n++] = static_cast<int>(v);
    }
    // getline gives no last empty item after a closing comma, so 0,1,2,1,0, would count as five;
    // the last character is tested for that.
    if (n != out.size() || (!text.empty() && text.back() == ',')) return false;
    why.clear();
    return true;
}

CLI::Validator TrackingModes() {
    return CLI::Validator(
        [](std::string& input) {
            std::array<int, 5> modes{};
            std::string why;
            return ParseTrackingModes(input, modes, why) ? std::string() : why;
        },
        "a,b,c,d,e");
}

// RINEX header texts are ASCII in fixed columns: a byte outside printable
// ASCII (a UTF-8 letter, a newline) would move the labels or end the line,
// and a text longer than its field would be cut.
CLI::Validator HeaderText(std::size_t width) {
    return CLI::Validator(
        [width](std::string& v) -> std::string {
            for (std::size_t i = 0; i < v.size(); ++i) {
                // Unsigned, because where char is signed a byte such as 0xC3 would be negative and
                // be printed as 0xFFFFFFC3. A text starting with a UTF-8 é (C3 A9) is refused as
                // byte 0xC3 at position 1.
                const auto ch = static_cast<unsigned char>(v[i]);
                if (ch < 0x20 || ch > 0x7E) {
                    char buf[128];
                    std::snprintf(buf, sizeof buf,
                                  "byte 0x%02X at position %zu is not printable ASCII, which RINEX headers take only",
                                  ch, i + 1);
                    return buf;
                }
            }
            if (v.size() > width)
                return "at most " + std::to_string(width) + " characters fit its RINEX field, not " +
                       std::to_string(v.size());
            return {};
        },
        "ASCII TEXT[" + std::to_string(width) + "]");
}

CLI::Validator Triple(double limit) {
    return CLI::Validator(
        [limit](std::string& v) -> std::string {
            std::vector<double> n;
            if (!ParseNumbers(v, n) || n.size() != 3) return "takes three numbers A,B,C";
            // NaN is not greater than any limit, hence the separate test for finite values. The
            // limit is cast to long for the message, so 1.0e8 reads 100000000 without decimals.
            for (double x : n)
                if (!std::isfinite(x) || std::fabs(x) > limit)
                    return "each number must be finite and within +-" + std::to_string(static_cast<long>(limit));
            return {};
        },
        "A,B,C");
}

CLI::Validator ReferencePosition() {
    return CLI::Validator(
        [](std::string& v) -> std::string {
            std::vector<double> p;
            // A station on the ground: a few kilometres either side of the ellipsoid.
            if (ParseNumbers(v, p) && p.size() == 3) {
                // The distance from the Earth's centre. The ellipsoid lies between about 6357 km
                // (poles) and 6378 km (equator), so 0,0,0 and a ground position given in
                // kilometres both fall outside the 6300 to 6400 km shell.
                const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
                if (std::isfinite(r) && r >= 6.3e6 && r <= 6.4e6) return {};
            }
            return "takes three numbers X,Y,Z in metres (ECEF), 6300 to 6400 km from the Earth's centre, not " + v;
        },
        "X,Y,Z");
}

namespace {

// Printable ASCII of at most width characters, for texts the receiver keeps.
CLI::Validator ReceiverText(std::size_t width) {
    return CLI::Validator(
        [width](std::string& v) -> std::string {
            for (char ch : v)
                if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7E)
                    return "takes printable ASCII only";
            if (v.size() > width)
                return "takes up to " + std::to_string(width) + " characters, not " + std::to_string(v.size());
            return {};
        },
        "TEXT[" + std::to_string(width) + "]");
}

const std::map<std::string, CLI::Validator>& Checks() {
    // Filled on first use and not changed afterwards, so the references that Check hands out stay
    // valid. The keys are long option names without dashes; emplace keeps the first entry of a
    // name, so a second one for the same option would have no effect.
    static const std::map<std::string, CLI::Validator> checks = [] {
        std::map<std::string, CLI::Validator> c;
        c.emplace("interval", Within(kMinInterval, kMaxInterval, "seconds"));
        c.emplace("elevation-mask", WholeWithin(0, 90, "degrees"));
        c.emplace("enable-sat", CLI::Range(1, 64));
        c.emplace("disable-sat", CLI::Range(1, 64));
        c.emplace("tracking-modes", TrackingModes());
        c.emplace("rtcm-port", CLI::Range(0, 255));
        c.emplace("rtcm-station", CLI::Range(0, 1023));
        c.emplace("rtcm-version", CLI::Range(2, 20));
        c.emplace("rtcm-text", ReceiverText(63));
        c.emplace("rtcm-message", CLI::Validator(
                                      [](std::string& v) -> std::string {
                                          std::pair<int, unsigned> m;
                                          return ParseRtcmMessage(v, m)
                                                     ? std::string()
                                                     : "takes TYPE:RATE, a type 1-21 and a rate 0-255, not " + v;
                                      },
                                      "TYPE:RATE"));
        c.emplace("cmr-port", CLI::Range(0, 255));
        c.emplace("cmr-station", CLI::Range(0, 31));
        c.emplace("cmr-version", CLI::Range(0, 255));
        c.emplace("cmr-delay", CLI::Range(0, 950));
        c.emplace("antenna-height", Within(0.0, 8.0, "metres"));
        c.emplace("antenna-code", CLI::Range(0, 255));
        c.emplace("antenna-serial", ReceiverText(31));
        c.emplace("reference-position", ReferencePosition());
        c.emplace("receiver-type", ReceiverType());
        c.emplace("line-speed", CLI::IsMember({2400, 4800, 9600, 19200, 38400, 57600, 115200}));
        c.emplace("silence", CLI::Validator(
                                 [](std::string& v) -> std::string {
                                     double x = 0.0;
                                     // false for NaN
                                     const bool ok = CLI::detail::lexical_cast(v, x) && x >= 1.0 && x <= 3600.0;
                                     return ok ? std::string() : "--silence takes 1 to 3600 seconds, not " + v;
                                 },
                                 "SECONDS"));
        c.emplace("country",
                  CLI::Validator(
                      [](std::string& v) -> std::string {
                          // Upper and lower case both pass, and the text is not changed: dnk stays
                          // dnk. The unsigned char parameter keeps isalpha defined for bytes above
                          // 0x7F.
                          const bool ok = v.size() == 3 && std::all_of(v.begin(), v.end(), [](unsigned char ch) {
                                              return std::isalpha(ch) != 0;
                                          });
                          return ok ? std::string() : std::string("a country code is three letters, e.g. DNK");
                      },
                      "CCC"));
        // The widths are those of the RINEX header fields: a header line has 60 columns before its
        // label, which the marker name fills alone and observer (20) and agency (40) share.
        c.emplace("marker", HeaderText(60));
        c.emplace("observer", HeaderText(20));
        c.emplace("agency", HeaderText(40));
        c.emplace("antenna", HeaderText(20));
        for (const char* name : {"marker-number", "marker-type", "receiver-serial", "receiver-model",
                                 "receiver-firmware", "antenna-number"})
            c.emplace(name, HeaderText(20));
        c.emplace("antenna-delta", Triple(1000.0));
        c.emplace("approx-position", Triple(1.0e8));
        // The settings of --met after its two texts.
        c.emplace("met-port", WholeWithin(0, 255));
        c.emplace("met-speed", WholeOneOf({300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200}, "bit/s"));
        c.emplace("met-bits", WholeWithin(7, 8));
        c.emplace("met-parity", WholeWithin(0, 2));
        c.emplace("met-stop", WholeWithin(1, 2));
        return c;
    }();
    return checks;
}

}  // namespace

const CLI::Validator& Check(const std::string& option) { return Checks().at(option); }

std::string Checked(const std::string& option, std::string value) { return Check(option)(value); }

const std::vector<std::string>& LiveOnlyOptions() {
    // Each of these is a command to the receiver or its line; the decoder
    // does nothing with them itself. (--antenna-height is not: it is also
    // the observation header's delta H.)
    static const std::vector<std::string> names = {
        "--elevation-mask",  "--enable-sat",     "--disable-sat",  "--waas",           "--tracking-modes",
        "--phase-smoothing", "--clock-steering", "--met",          "--rtcm-port",      "--rtcm-station",
        "--rtcm-message",    "--rtcm-version",   "--rtcm-text",    "--cmr-port",       "--cmr-station",
        "--cmr-version",     "--cmr-delay",      "--antenna-code", "--antenna-serial", "--reference-position",
        "--line-speed",      "--record",         "--silence"};
    return names;
}

void MarkLiveOnly(CLI::App& replay) {
    // Each is taken again as any text, hidden and unchecked, so that the
    // refusal names it whatever value it was given.
    for (const std::string& name : LiveOnlyOptions()) {
        CLI::Option* o = replay.get_option_no_throw(name);
        if (!o) continue;
        // Read before remove_option, which destroys the option that o points to. An option taking
        // no value (at most 0 items) is a flag and has to come back as one, or it would swallow
        // the next argument.
        const bool flag = o->get_items_expected_max() == 0;
        replay.remove_option(o);
        // The new option is bound to no variable, so the parse no longer fills the setting behind
        // the old one. Pointers kept to the old option are no longer valid.
        CLI::Option* again = flag ? replay.add_flag(name) : replay.add_option(name);
        // An empty group hides the option from the help; TakeLast lets it be repeated without a
        // parse error, which would come before the refusal.
        again->group("")->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
}

std::string LiveOnlyGiven(const CLI::App& replay) {
    // The counts are filled by the parse. With several given, the first in the list's order is
    // named, not the first typed.
    for (const std::string& name : LiveOnlyOptions())
        if (const CLI::Option* o = replay.get_option_no_throw(name); o && o->count() > 0) return name;
    return "";
}

}  // namespace quevlan::cli
