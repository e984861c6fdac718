#pragma once
// Subjects and message ids of the bus (docs/bus.md): every message of a
// station goes to quevlan.<station>.<kind>; its id names the record so that
// JetStream's duplicate window drops a second copy of it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bus {

enum class Kind : std::uint8_t { kObs, kEph, kPos, kMet, kWaas, kReport, kRaw };
inline constexpr int kKindCount = 7;

inline constexpr const char* kSubjectRoot = "quevlan";

const char* KindName(Kind kind);
std::optional<Kind> KindFromName(std::string_view name);
// The kind of a JSON line's "type" (schema 1); nothing for a type the bus
// does not carry.
std::optional<Kind> KindOfType(std::string_view type);

// A station name is one subject token: 1 to 64 of A-Z a-z 0-9 _ -.
bool ValidStation(std::string_view station);
// Consumer names, stream names: the same letters.
bool ValidName(std::string_view name);

std::string Subject(std::string_view station, Kind kind);

// Station and kind of a subject of the bus; false for any other subject.
bool ParseSubject(std::string_view subject, std::string& station, Kind& kind);

// What a record line publishes as: its kind and the record's own key
// (type and time fields, e.g. "obs:2210:345600"), or no key when the
// record has no time of its own. False when the line is not a JSON object
// of a known type; why says what is wrong.
struct RecordKey {
    Kind kind = Kind::kReport;
    std::string key;  // empty: the publisher numbers the record
};
bool KeyOfLine(std::string_view line, RecordKey& out, std::string& why);

// Message id: "<station>:<kind>:<key>" for a keyed record, otherwise
// "<station>:<kind>:<run>:<sequence>" (run: the publisher's random run id).
std::string MessageId(std::string_view station, Kind kind, std::string_view key);
std::string MessageId(std::string_view station, Kind kind, std::string_view run, std::uint64_t sequence);

// A station pattern with shell wildcards (* ? [...]): the subject filter
// the server applies, and whether the client must still match each
// station itself (NATS wildcards take whole tokens only).
struct StationFilter {
    std::string subject;
    bool client_side = false;
};
StationFilter FilterFor(std::string_view pattern, std::optional<Kind> only_kind);
bool StationMatches(const std::string& pattern, const std::string& station);

}  // namespace bus
