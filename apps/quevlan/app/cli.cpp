#include "app/cli.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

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
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

bool ToWhole(const std::string& text, long& out) {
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
    why = text + " is not five whole numbers 0-2, a,b,c,d,e";
    std::stringstream in(text);
    std::string item;
    std::size_t n = 0;
    while (std::getline(in, item, ',')) {
        long v = 0;
        if (n >= out.size() || !ToWhole(item, v) || v < 0 || v > 2) return false;
        out[n++] = static_cast<int>(v);
    }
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
        const bool flag = o->get_items_expected_max() == 0;
        replay.remove_option(o);
        CLI::Option* again = flag ? replay.add_flag(name) : replay.add_option(name);
        again->group("")->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
}

std::string LiveOnlyGiven(const CLI::App& replay) {
    for (const std::string& name : LiveOnlyOptions())
        if (const CLI::Option* o = replay.get_option_no_throw(name); o && o->count() > 0) return name;
    return "";
}

}  // namespace quevlan::cli
