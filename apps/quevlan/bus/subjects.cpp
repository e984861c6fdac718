/*
 * Turns stations and records into the names used on the bus, and subjects back into station and
 * kind. One table, kTypes, decides both the kind of a JSON line and the fields of its key; kNames
 * ties a kind to its subject token. The result of KeyOfLine feeds Subject and MessageId, in the
 * numbered form when the key is empty. For readers, FilterFor narrows what the server sends and
 * StationMatches does the rest. Nothing here keeps state between calls.
 */
#include "bus/subjects.h"

#include <fnmatch.h>

#include <array>
#include <nlohmann/json.hpp>

namespace bus {

namespace {

// Indexed by the value of Kind, so the order must be that of the enum; KindFromName turns a
// position back into a kind.
constexpr std::array<const char*, kKindCount> kNames = {"obs", "eph", "pos", "met", "waas", "report", "raw"};

struct TypeEntry {
    const char* type;
    Kind kind;
    // Fields that name the record, in this order; empty: no key.
    std::array<const char*, 4> fields;
};

// Schema 1 types (docs/jsonl.md). Navigation data shares "eph"; the
// station's sensors (met sensor, tilt meter, receiver voltage) share "met".
constexpr TypeEntry kTypes[] = {
    {"obs", Kind::kObs, {"week", "sow", nullptr, nullptr}},
    {"gps_eph", Kind::kEph, {"prn", "week", "toe", "IODE"}},
    {"glo_eph", Kind::kEph, {"prn", "day_number", "ref_time", nullptr}},
    {"alm", Kind::kEph, {"system", "prn", "week", "toa"}},
    {"iono", Kind::kEph, {"receipt_time", nullptr, nullptr, nullptr}},
    {"utc", Kind::kEph, {"WNt", "tot", "receipt_time", nullptr}},
    {"position", Kind::kPos, {"week", "sec", nullptr, nullptr}},
    {"weather", Kind::kMet, {"time", nullptr, nullptr, nullptr}},
    {"met_text", Kind::kMet, {"time", "source", nullptr, nullptr}},
    {"tilt", Kind::kMet, {"time", nullptr, nullptr, nullptr}},
    {"voltage", Kind::kMet, {nullptr, nullptr, nullptr, nullptr}},
    {"waas", Kind::kWaas, {"time", "satellite", "message", nullptr}},
    {"report", Kind::kReport, {nullptr, nullptr, nullptr, nullptr}},
};

// Leaves out '.', '*' and '>', which NATS takes as separator and wildcards, and '/', as a station
// also names its spool file.
bool TokenChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool HasGlob(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

}  // namespace

const char* KindName(Kind kind) { return kNames[static_cast<std::size_t>(kind)]; }

std::optional<Kind> KindFromName(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (name == kNames[i]) return static_cast<Kind>(i);
    return std::nullopt;
}

std::optional<Kind> KindOfType(std::string_view type) {
    for (const TypeEntry& t : kTypes)
        if (type == t.type) return t.kind;
    return std::nullopt;
}

bool ValidName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!TokenChar(c)) return false;
    return true;
}

bool ValidStation(std::string_view station) { return ValidName(station); }

std::string Subject(std::string_view station, Kind kind) {
    std::string s = kSubjectRoot;
    s += '.';
    s += station;
    s += '.';
    s += KindName(kind);
    return s;
}

// For "quevlan.ST01.obs" the root and its dot go, and the next dot splits "ST01" from "obs". A
// further token would stay in the kind part and match no name. The outputs are set only on
// success.
bool ParseSubject(std::string_view subject, std::string& station, Kind& kind) {
    const std::string_view root = kSubjectRoot;
    if (subject.size() <= root.size() + 1 || subject.substr(0, root.size()) != root || subject[root.size()] != '.')
        return false;
    subject.remove_prefix(root.size() + 1);
    const std::size_t dot = subject.find('.');
    if (dot == std::string_view::npos) return false;
    const std::optional<Kind> k = KindFromName(subject.substr(dot + 1));
    if (!k || !ValidStation(subject.substr(0, dot))) return false;
    station.assign(subject.substr(0, dot));
    kind = *k;
    return true;
}

// {"type":"obs","week":2210,"sow":345600} gives kObs and "obs:2210:345600". Numbers enter the key
// as their JSON text, so 345600 and 345600.0 make different keys.
bool KeyOfLine(std::string_view line, RecordKey& out, std::string& why) {
    const nlohmann::json j = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        why = "not a JSON object";
        return false;
    }
    const auto type = j.find("type");
    if (type == j.end() || !type->is_string()) {
        why = "no \"type\"";
        return false;
    }
    const std::string& name = type->get_ref<const std::string&>();
    for (const TypeEntry& t : kTypes) {
        if (name != t.type) continue;
        out.kind = t.kind;
        out.key.clear();
        if (!t.fields[0]) return true;
        // Built aside, so that a missing later field leaves out.key empty and not half made.
        std::string key = name;
        for (const char* f : t.fields) {
            if (!f) break;
            const auto v = j.find(f);
            // A record without its time is numbered instead.
            if (v == j.end() || v->is_null() || v->is_structured()) return true;
            key += ':';
            key += v->is_string() ? v->get_ref<const std::string&>() : v->dump();
        }
        out.key = std::move(key);
        return true;
    }
    why = "type \"" + name + "\" is not carried on the bus";
    return false;
}

std::string MessageId(std::string_view station, Kind kind, std::string_view key) {
    std::string id(station);
    id += ':';
    id += KindName(kind);
    id += ':';
    id += key;
    return id;
}

// Run and sequence take the key's place: run "RUN" and 17 give "ST01:report:RUN:17".
std::string MessageId(std::string_view station, Kind kind, std::string_view run, std::uint64_t sequence) {
    std::string key(run);
    key += ':';
    key += std::to_string(sequence);
    return MessageId(station, kind, key);
}

// "ST01" with kObs gives quevlan.ST01.obs; "ST0?" gives quevlan.*.obs with client_side set. A
// pattern that is neither a glob nor a valid name also takes the wide form, so its characters do
// not reach the subject.
StationFilter FilterFor(std::string_view pattern, std::optional<Kind> only_kind) {
    StationFilter f;
    const std::string tail = only_kind ? std::string(".") + KindName(*only_kind) : std::string(".>");
    if (pattern.empty() || pattern == "*") {
        f.subject = std::string(kSubjectRoot) + ".*" + tail;
    } else if (!HasGlob(pattern) && ValidStation(pattern)) {
        f.subject = std::string(kSubjectRoot) + "." + std::string(pattern) + tail;
    } else {
        f.subject = std::string(kSubjectRoot) + ".*" + tail;
        f.client_side = true;
    }
    return f;
}

bool StationMatches(const std::string& pattern, const std::string& station) {
    if (pattern.empty()) return true;
    return ::fnmatch(pattern.c_str(), station.c_str(), 0) == 0;
}

}  // namespace bus
