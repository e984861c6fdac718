/*
 * Turns the TOML station file into a ServiceConfig, or into a list of errors with their line and
 * column. LoadConfig reads the file, ParseConfig screens its characters, lets toml++ parse it and
 * walks the tables with a Parser, which collects errors instead of stopping at the first. The
 * [defaults] table fills a StationConfig that each [[station]] starts from, and checks across
 * stations follow the keys. The result is handed out only when no error was found. DescribeStation
 * and ProductNames put a loaded station back into words.
 */
#include "service/config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
// toml++ 3.3 asserts in parse_key on a table header that starts with a
// character no key starts with ("[\n"), then reports it as an error; the
// error is what the operator needs, so its debug assertion is left out.
#ifndef TOML_ASSERT
#define TOML_ASSERT(expr) static_assert(true)
#endif
#include <toml++/toml.h>

#include <unistd.h>

#include "app/cli.h"
#include "bus/claims.h"
#include "bus/link.h"
#include "bus/subjects.h"
#include "common/exit_codes.h"
#include "streams/uri.h"

namespace service {
namespace {

namespace cli = quevlan::cli;

// Shortest text of a number that reads back the same: 0.5, 30, 6378137.
std::string NumberText(double v) {
    // The shortest form of a double takes at most 24 characters, so the buffer cannot run out.
    // to_chars writes no terminating null, so the text is built from the end pointer it returns.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Edit distance (insert, delete, replace, each costing 1) kept in a single row. Two swapped
// letters cost 2: "layuot" is 2 away from "layout". An empty a gives the length of b.
std::size_t Distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // diag holds the previous row's value one column to the left, which row[j - 1] has already
        // overwritten by the time it is needed; up saves the next one before row[j] changes.
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

// "; did you mean 'x'?" for the nearest of the names, when near enough.
std::string Nearest(const std::string& key, const std::vector<std::string>& names) {
    std::string best;
    // Starting at 3 lets names at a distance of 2 or less through. Since the comparison below is
    // strict, the earlier name in the list wins a tie.
    std::size_t best_d = 3;
    for (const std::string& n : names) {
        std::size_t d = Distance(key, n);
        // A key cut short after three or more letters counts as one edit, however much is missing:
        // "elevation" is 5 edits from "elevation_mask" and would otherwise get no suggestion.
        if (n.rfind(key, 0) == 0 && key.size() >= 3) d = std::min<std::size_t>(d, 1);
        if (d < best_d) {
            best_d = d;
            best = n;
        }
    }
    return best.empty() ? std::string() : "; did you mean '" + best + "'?";
}

std::string Join(const std::vector<std::string>& v, const char* sep = ", ") {
    std::string out;
    for (const std::string& s : v) out += (out.empty() ? "" : sep) + s;
    return out;
}

// The words the error messages use for a value's type. Dates, times and date-times share the
// default case, as no key here takes one.
const char* TypeName(const toml::node& n) {
    switch (n.type()) {
        case toml::node_type::string: return "text";
        case toml::node_type::integer: return "whole number";
        case toml::node_type::floating_point: return "number";
        case toml::node_type::boolean: return "true/false";
        case toml::node_type::array: return "list";
        case toml::node_type::table: return "table";
        default: return "date or time";
    }
}

// One entry of products = [...]: the name in the file and its bit in ArchiveOptions::products.
struct Product {
    const char* name;
    unsigned bit;
};
// Read in both directions: the products key looks names up here, and ProductNames prints them in
// this order. The message for an unknown product spells the names out itself, so a new product has
// to be added there too.
constexpr Product kProducts[] = {{"hourly", archive::kHourly},
                                 {"daily", archive::kDaily},
                                 {"nav", archive::kNav},
                                 {"met", archive::kMet},
                                 {"raw", archive::kRaw}};

// Station keys, in the order the messages list them.
const std::vector<std::string>& StationKeys() {
    // StationTable passes on a key only when it is in this list, and StationKey then picks its
    // branch by name. A new key needs both: without an entry here it is reported as unknown, and
    // without a branch there it would be accepted and have no effect.
    static const std::vector<std::string> keys = {"name",
                                                  "source",
                                                  "enabled",
                                                  "receiver_type",
                                                  "line_speed",
                                                  "interval",
                                                  "elevation_mask",
                                                  "waas",
                                                  "enable_sats",
                                                  "disable_sats",
                                                  "tracking_modes",
                                                  "phase_smoothing",
                                                  "clock_steering",
                                                  "single_frequency",
                                                  "silence",
                                                  "met",
                                                  "rtcm",
                                                  "cmr",
                                                  "reference_position",
                                                  "antenna_code",
                                                  "antenna_height",
                                                  "marker_name",
                                                  "marker_number",
                                                  "marker_type",
                                                  "observer",
                                                  "agency",
                                                  "receiver_serial",
                                                  "receiver_model",
                                                  "receiver_firmware",
                                                  "antenna_type",
                                                  "antenna_serial",
                                                  "antenna_delta",
                                                  "approx_position",
                                                  "products",
                                                  "compress",
                                                  "daily_interval",
                                                  "retention_days",
                                                  "on_close",
                                                  "qc",
                                                  "publish"};
    return keys;
}

const std::vector<std::string>& ServiceKeys() {
    // The keys that Service, Bus and Claim look up by name. Those lookups do not notice a key they
    // don't ask for, so this list is what turns a misspelt one into an error; a new key needs its
    // entry here and its lookup there.
    static const std::vector<std::string> keys = {"archive",
                                                  "layout",
                                                  "log_file",
                                                  "log_max_mb",
                                                  "log_files",
                                                  "log_level",
                                                  "monitor",
                                                  "monitor_token_file",
                                                  "publish",
                                                  "bus_creds",
                                                  "bus_ca",
                                                  "bus_cert",
                                                  "bus_key",
                                                  "bus_stream",
                                                  "bus_max_age_days",
                                                  "bus_max_mb",
                                                  "bus_duplicate_window",
                                                  "spool",
                                                  "spool_max_mb",
                                                  "publish_kinds",
                                                  "claim",
                                                  "claim_server",
                                                  "claim_pool",
                                                  "claim_lease_s",
                                                  "qc_threads",
                                                  "qc_nav_wait"};
    return keys;
}

// The parse of one file: the errors in the order found.
class Parser {
public:
    // The folder of the configuration file is kept for Absolute. The error list is held by
    // reference and is filled when Flush runs, not before.
    Parser(const std::string& file, std::vector<std::string>& errors) : file_(file), errors_(errors) {
        base_ = std::filesystem::path(file).parent_path();
    }

    // Records the error and returns, so the parse goes on and one run can show the operator
    // several mistakes. The line and column are kept as numbers beside the finished text for the
    // sort in Flush.
    void Error(const toml::source_region& at, const std::string& text) {
        found_.push_back(
            {at.begin.line, at.begin.column,
             file_ + ":" + std::to_string(at.begin.line) + ":" + std::to_string(at.begin.column) + ": " + text});
    }
    // The errors in the order of the file.
    void Flush() {
        // Checks run in the order of the code, not of the file: a missing bus_key is found before
        // a bad name in a [[station]] written above [service]. The sort puts the messages in
        // reading order, and being stable it leaves two errors at one place in the order they were
        // found.
        std::stable_sort(found_.begin(), found_.end(), [](const Found& a, const Found& b) {
            return a.line != b.line ? a.line < b.line : a.column < b.column;
        });
        for (Found& f : found_) errors_.push_back(std::move(f.text));
        found_.clear();
    }
    // Has to be asked before Flush, which empties found_.
    bool Failed() const { return !found_.empty(); }

    // A path of the file, absolute.
    std::string Absolute(const std::string& p) const {
        // Relative paths count from the configuration file's folder and not from where the program
        // was started: in /etc/quevlan/stations.toml, "../data" becomes /etc/data. An empty path
        // stays empty, which the callers use as "not set".
        if (p.empty() || std::filesystem::path(p).is_absolute()) return p;
        std::error_code ec;
        std::filesystem::path full = std::filesystem::absolute(base_ / p, ec);
        return (ec ? base_ / p : full).lexically_normal().string();
    }

    // --- values of a type ---

    bool Text(const toml::node& n, const std::string& what, std::string& out) {
        // On a wrong type out keeps its value, here and in the other readers below, so a setting
        // holds its default while the error is reported.
        if (const auto* s = n.as_string()) {
            out = s->get();
            return true;
        }
        Error(n.source(),
              what + " takes a text in quotes, not a " + TypeName(n) + "; write " + Last(what) + " = \"...\"");
        return false;
    }
    bool Bool(const toml::node& n, const std::string& what, bool& out) {
        if (const auto* b = n.as_boolean()) {
            out = b->get();
            return true;
        }
        Error(n.source(),
              what + " takes true or false, not a " + std::string(TypeName(n)) + "; write " + Last(what) + " = true");
        return false;
    }
    // Goes by the TOML type and not by the value: 30.0 is a floating-point number in TOML and is
    // refused, though it is whole.
    bool Whole(const toml::node& n, const std::string& what, std::int64_t& out) {
        if (const auto* i = n.as_integer()) {
            out = i->get();
            return true;
        }
        Error(n.source(), what + " takes a whole number, not a " + std::string(TypeName(n)) + "; write it without " +
                              "quotes or a decimal point");
        return false;
    }
    // Takes both TOML number types, so interval = 30 and interval = 30.0 mean the same.
    bool Number(const toml::node& n, const std::string& what, double& out) {
        if (const auto* i = n.as_integer()) {
            out = static_cast<double>(i->get());
            return true;
        }
        if (const auto* f = n.as_floating_point()) {
            out = f->get();
            return true;
        }
        Error(n.source(), what + " takes a number, not a " + std::string(TypeName(n)) + "; write it without quotes");
        return false;
    }
    // The value's text as the command line would give it, for its check.
    bool ValueText(const toml::node& n, const std::string& what, std::string& out, bool whole) {
        // The text is made from the parsed value and not copied from the file, so TOML spellings
        // the command line may not know are gone: 1_000 becomes "1000" and 0x10 becomes "16".
        if (whole) {
            std::int64_t v = 0;
            if (!Whole(n, what, v)) return false;
            out = std::to_string(v);
            return true;
        }
        double v = 0;
        if (!Number(n, what, v)) return false;
        out = NumberText(v);
        return true;
    }
    // A check of the command line (cli::Check) on a value.
    bool Checked(const toml::node& n, const std::string& what, const std::string& option, const std::string& text) {
        // The check returns its complaint, and an empty text means the value passed. Using the
        // option's own check keeps the file and the command line to the same limits.
        const std::string bad = cli::Checked(option, text);
        if (bad.empty()) return true;
        Error(n.source(), what + ": " + bad);
        return false;
    }
    // Type first, then the option's check, then the store. The cast to T has no range test of its
    // own: it relies on the check having bounded the value, so an option used here needs limits
    // that fit T.
    template <class T>
    bool CheckedWhole(const toml::node& n, const std::string& what, const std::string& option, T& out) {
        std::string text;
        if (!ValueText(n, what, text, true) || !Checked(n, what, option, text)) return false;
        // as_integer() cannot be null here, because ValueText with whole set has already accepted
        // the node as an integer.
        out = static_cast<T>(n.as_integer()->get());
        return true;
    }
    bool CheckedNumber(const toml::node& n, const std::string& what, const std::string& option, double& out) {
        std::string text;
        if (!ValueText(n, what, text, false) || !Checked(n, what, option, text)) return false;
        // Read again from the node, so the double is stored as parsed and does not pass through
        // text.
        Number(n, what, out);
        return true;
    }
    bool CheckedText(const toml::node& n, const std::string& what, const std::string& option, std::string& out) {
        std::string text;
        if (!Text(n, what, text) || !Checked(n, what, option, text)) return false;
        out = text;
        return true;
    }
    // A list of numbers as "a,b,c" for the option's check; count 0: any.
    bool NumberList(const toml::node& n, const std::string& what, std::size_t count, bool whole, std::string& text,
                    std::vector<double>& values) {
        const auto* a = n.as_array();
        // count chooses the example shown in the messages; apart from that, 0 switches off the
        // length test below.
        const std::string example = count == 5 ? "[1, 1, 0, 0, 2]" : count == 3 ? "[X, Y, Z]" : "[1, 2, 3]";
        if (!a) {
            Error(n.source(), what + " takes a list such as " + example + ", not a " + TypeName(n));
            return false;
        }
        if (count && a->size() != count) {
            Error(n.source(), what + " takes " + std::to_string(count) + " values, not " + std::to_string(a->size()) +
                                  "; write " + Last(what) + " = " + example);
            return false;
        }
        // A bad element is reported and skipped, so one pass names the other bad ones too. After a
        // false return text and values may be partly filled and must not be used; the callers see
        // to that by testing the result first.
        bool ok = true;
        text.clear();
        values.clear();
        for (const toml::node& e : *a) {
            std::string t;
            if (!ValueText(e, what, t, whole)) {
                ok = false;
                continue;
            }
            // The values are gathered twice: [1, 0, 2] gives the text "1,0,2" for the option's
            // check and the numbers 1, 0 and 2 for storing.
            double v = 0;
            Number(e, what, v);
            values.push_back(v);
            text += (text.empty() ? "" : ",") + t;
        }
        return ok;
    }
    bool TextList(const toml::node& n, const std::string& what, std::vector<std::string>& out) {
        const auto* a = n.as_array();
        if (!a) {
            Error(n.source(),
                  what + " takes a list of texts such as [\"a\", \"b\"], not a " + std::string(TypeName(n)));
            return false;
        }
        // As with the numbers, a wrong element does not end the loop, and a false return leaves
        // out with the good texts alone.
        bool ok = true;
        out.clear();
        for (const toml::node& e : *a) {
            std::string t;
            if (Text(e, what, t))
                out.push_back(t);
            else
                ok = false;
        }
        return ok;
    }

    // Keys of a table not among the names, each an error.
    void UnknownKeys(const toml::table& t, const std::vector<std::string>& names, const std::string& where) {
        // The error points at the key itself, not at its value. The message lists the valid names
        // and, when one is near enough, a suggestion.
        for (auto&& [k, v] : t) {
            const std::string key(k.str());
            if (std::find(names.begin(), names.end(), key) != names.end()) continue;
            Error(k.source(),
                  "unknown key '" + key + "' in " + where + "; the keys are " + Join(names) + Nearest(key, names));
        }
    }

    // --- the tables ---

    void Service(const toml::table& t, ServiceSettings& s) {
        // The order of the keys below matters in two places: monitor needs monitor_token_file to
        // have been read, and Claim falls back on the server that Bus has read. A value out of
        // range leaves its setting at the default, but the error it records makes ParseConfig
        // refuse the file.
        UnknownKeys(t, ServiceKeys(), "[service]");
        std::string text;
        if (const toml::node* n = t.get("archive"); n && Text(*n, "archive in [service]", text)) {
            if (text.empty())
                Error(n->source(),
                      "archive in [service] is empty; write the archive's root folder, e.g. "
                      "archive = \"/var/lib/quevlan/archive\"");
            s.archive = Absolute(text);
        }
        if (const toml::node* n = t.get("layout"); n && Text(*n, "layout in [service]", text)) {
            if (const std::string bad = LayoutProblem(text); !bad.empty())
                Error(n->source(), "layout in [service]: " + bad);
            else
                s.layout = text;
        }
        if (const toml::node* n = t.get("log_file"); n && Text(*n, "log_file in [service]", text)) {
            if (text.empty()) Error(n->source(), "log_file in [service] is empty; leave it out for no log file");
            s.log_file = Absolute(text);
        }
        std::int64_t v = 0;
        if (const toml::node* n = t.get("log_max_mb"); n && Whole(*n, "log_max_mb in [service]", v)) {
            if (v < 1 || v > 4096)
                Error(n->source(), "log_max_mb in [service]: " + std::to_string(v) +
                                       " is not a whole number from 1 to 4096 megabytes");
            else
                s.log_max_mb = static_cast<int>(v);
        }
        if (const toml::node* n = t.get("log_files"); n && Whole(*n, "log_files in [service]", v)) {
            if (v < 1 || v > 1000)
                Error(n->source(),
                      "log_files in [service]: " + std::to_string(v) + " is not a whole number from 1 to 1000");
            else
                s.log_files = static_cast<int>(v);
        }
        if (const toml::node* n = t.get("qc_threads"); n && Whole(*n, "qc_threads in [service]", v)) {
            if (v < 0 || v > 256)
                Error(n->source(), "qc_threads in [service]: " + std::to_string(v) +
                                       " is not a whole number from 0 (half the cores) to 256");
            else
                s.qc_threads = static_cast<int>(v);
        }
        double seconds = 0.0;
        if (const toml::node* n = t.get("qc_nav_wait"); n && Number(*n, "qc_nav_wait in [service]", seconds)) {
            // Written as a negated comparison because TOML allows nan, for which seconds < 0 would
            // be false; inf fails the upper limit.
            if (!(seconds >= 0.0) || seconds > 86400.0)
                Error(n->source(), "qc_nav_wait in [service]: " + NumberText(seconds) +
                                       " is not a number of seconds from 0 to 86400");
            else
                s.qc_nav_wait_s = seconds;
        }
        if (const toml::node* n = t.get("log_level"); n && Text(*n, "log_level in [service]", text)) {
            static const char* const kLevels[] = {"info", "note", "warning", "error"};
            // The position in kLevels is the number stored: "info" is 0, "note" 1, "warning" 2 and
            // "error" 3. Reordering the names would change what the setting means.
            const auto* it = std::find(std::begin(kLevels), std::end(kLevels), text);
            if (it == std::end(kLevels))
                Error(n->source(), "log_level in [service]: '" + text +
                                       "' is not a level; write one of \"info\", \"note\", \"warning\", \"error\"");
            else
                s.log_level = static_cast<int>(it - std::begin(kLevels));
        }
        // Comes before Claim, which takes s.bus.url as its server when the file names none.
        Bus(t, s.bus);
        // Read ahead of monitor, whose check below asks whether a token file is set. An empty text
        // stays empty through Absolute and so counts as no token file.
        if (const toml::node* n = t.get("monitor_token_file"); n && Text(*n, "monitor_token_file in [service]", text))
            s.monitor_token_file = Absolute(text);
        if (const toml::node* n = t.get("monitor"); n && Text(*n, "monitor in [service]", text)) {
            bool loopback = false;
            if (const std::string bad = MonitorProblem(text, loopback); !bad.empty()) {
                Error(n->source(), "monitor in [service]: " + bad);
            } else {
                s.monitor = text;
                if (!loopback && s.monitor_token_file.empty())
                    Error(n->source(), "monitor in [service]: " + text +
                                           " is not a loopback address, so the monitor needs a token; add "
                                           "monitor_token_file = \"/etc/quevlan/monitor.token\" or listen on "
                                           "127.0.0.1");
            }
        }
        Claim(t, s);
    }

    void Claim(const toml::table& t, ServiceSettings& s) {
        std::string text, why;
        // A server that fails the check is not stored, so s.claim_server stays empty; the two
        // tests further down ask the table whether the key was there and so tell a refused server
        // from a missing one.
        if (const toml::node* n = t.get("claim_server"); n && Text(*n, "claim_server in [service]", text)) {
            if (!bus::ValidUrl(text, why))
                Error(n->source(), "claim_server in [service]: " + why);
            else
                s.claim_server = text;
        }
        if (const toml::node* n = t.get("claim_pool"); n && Text(*n, "claim_pool in [service]", text)) {
            // ClaimBucket is called for its verdict on the pool name; the bucket name it makes is
            // dropped.
            if (std::string bucket; !bus::ClaimBucket(text, bucket, why))
                Error(n->source(), "claim_pool in [service]: " + why);
            else
                s.claim_pool = text;
        }
        std::int64_t v = 0;
        if (const toml::node* n = t.get("claim_lease_s"); n && Whole(*n, "claim_lease_s in [service]", v)) {
            if (v < 3 || v > 3600)
                Error(n->source(), "claim_lease_s in [service]: " + std::to_string(v) +
                                       " is not a whole number of seconds from 3 to 3600");
            else
                s.claim_lease_s = static_cast<int>(v);
        }
        // Without a server of its own the pool is on the server published to.
        if (s.claim_server.empty() && !t.get("claim_server")) s.claim_server = s.bus.url;
        // The condition has a side effect: Bool stores the value in s.claim, and what follows
        // tests it. The error is for claim = true with neither claim_server nor publish to give a
        // server. When claim_server is there but was refused, it has its own error and no second
        // one is added.
        if (const toml::node* n = t.get("claim");
            n && Bool(*n, "claim in [service]", s.claim) && s.claim && s.claim_server.empty() && !t.get("claim_server"))
            Error(n->source(),
                  "claim in [service] takes its stations from a NATS server; add "
                  "claim_server = \"nats://HOST:4222\" (or publish = ...)");
    }

    // The bus keys of [service] (bus_ingest.cpp uses them).
    void Bus(const toml::table& t, BusSettings& b) {
        std::string text;
        // The node is kept as well as the text: the file checks below need to know whether publish
        // was given at all.
        const toml::node* url = t.get("publish");
        if (url && Text(*url, "publish in [service]", text)) {
            std::string why;
            if (!bus::ValidUrl(text, why))
                Error(url->source(), "publish in [service]: " + why + ", e.g. \"nats://127.0.0.1:4222\"");
            else
                b.url = text;
        }
        // Taken from the stored address, so a publish value that was refused does not count as
        // tls.
        const bool tls = b.url.rfind("tls://", 0) == 0;
        // Reads a key that names a file. It returns the node once the key holds a non-empty text,
        // even when the file is unreadable or the server is not tls, and null when the key is
        // missing, empty or of the wrong type. The certificate and key tests below rely on this.
        const auto file = [&](const char* key, std::string& out, bool tls_only) -> const toml::node* {
            const toml::node* n = t.get(key);
            const std::string what = std::string(key) + " in [service]";
            if (!n || !Text(*n, what, text)) return nullptr;
            if (text.empty()) {
                Error(n->source(), what + " is empty; leave it out or name the file");
                return nullptr;
            }
            out = Absolute(text);
            if (tls_only && url && !b.url.empty() && !tls)
                Error(n->source(), what + ": the server " + b.url + " is not tls://; write publish = \"tls://" +
                                       b.url.substr(b.url.find("://") + 3) + "\" or leave " + key + " out");
            else if (::access(out.c_str(), R_OK) != 0)
                Error(n->source(), what + ": " + out + " cannot be read (" + std::strerror(errno) +
                                       "); check its name and that the service's user may read it");
            return n;
        };
        // Credentials go with either kind of address, so this file has no tls condition; the three
        // below have.
        file("bus_creds", b.creds_file, false);
        file("bus_ca", b.ca_file, true);
        const toml::node* cert_node = file("bus_cert", b.cert_file, true);
        const toml::node* key_node = file("bus_key", b.key_file, true);
        // Certificate and key have to come as a pair. The partner is looked up in the table and
        // not through its node, so one that is there but faulty gets its own error and is not
        // called missing as well.
        if (cert_node && !t.get("bus_key"))
            Error(cert_node->source(), "bus_cert in [service] needs its key: add bus_key = \"...\"");
        if (key_node && !t.get("bus_cert"))
            Error(key_node->source(), "bus_key in [service] needs its certificate: add bus_cert = \"...\"");
        if (const toml::node* n = t.get("bus_stream"); n && Text(*n, "bus_stream in [service]", text)) {
            if (!bus::ValidName(text))
                Error(n->source(), "bus_stream in [service]: '" + text +
                                       "' is not a stream name; write 1 to 64 of A-Z a-z 0-9 _ -, e.g. \"QUEVLAN\"");
            else
                b.stream = text;
        }
        // Reads a whole number within lo and hi, both included; unit is the end of the message and
        // also says what 0 means where 0 is allowed. out changes only when the value is in range.
        const auto whole = [&](const char* key, std::int64_t lo, std::int64_t hi, const char* unit,
                               std::int64_t& out) -> const toml::node* {
            const toml::node* n = t.get(key);
            std::int64_t v = 0;
            const std::string what = std::string(key) + " in [service]";
            if (!n || !Whole(*n, what, v)) return nullptr;
            if (v < lo || v > hi) {
                Error(n->source(), what + ": " + std::to_string(v) + " is not a whole number from " +
                                       std::to_string(lo) + " to " + std::to_string(hi) + unit);
                return nullptr;
            }
            out = v;
            return n;
        };
        whole("bus_max_age_days", 0, 36500, " days (0: kept until bus_max_mb is reached)", b.max_age_days);
        // The upper limit of 2^30 megabytes is 2^50 bytes, which still fits a signed 64-bit number
        // with room to spare.
        whole("bus_max_mb", 0, 1LL << 30, " megabytes (0: no limit)", b.max_mb);
        // At most a day, the shortest max age: the server keeps no id longer
        // than its messages.
        whole("bus_duplicate_window", 1, 86400, " seconds", b.duplicate_window_s);
        if (const toml::node* n = t.get("spool"); n && Text(*n, "spool in [service]", text)) {
            if (text.empty())
                Error(n->source(),
                      "spool in [service] is empty; write a folder, e.g. spool = \"/var/lib/quevlan/spool\"");
            else
                b.spool = Absolute(text);
        }
        if (const toml::node* n = t.get("spool_max_mb")) {
            double v = 0;
            if (Number(*n, "spool_max_mb in [service]", v)) {
                // The negated form also refuses nan, which is neither above the lower limit nor
                // below the upper one.
                if (!(v >= 0.1 && v <= 1048576.0))
                    Error(n->source(), "spool_max_mb in [service]: " + NumberText(v) +
                                           " is not a number from 0.1 to 1048576 megabytes (a station's spool)");
                else
                    b.spool_max_mb = v;
            }
        }
        std::vector<std::string> kinds;
        if (const toml::node* n = t.get("publish_kinds"); n && TextList(*n, "publish_kinds in [service]", kinds)) {
            // One bit for each kind, at the position of its enum value. A kind named twice sets
            // the same bit again.
            unsigned mask = 0;
            for (const std::string& k : kinds) {
                if (const auto kind = bus::KindFromName(k))
                    mask |= 1u << static_cast<unsigned>(*kind);
                else
                    Error(n->source(), "publish_kinds in [service]: '" + k +
                                           "' is not a kind of the bus; write some of \"obs\", \"eph\", \"pos\", "
                                           "\"met\", \"waas\", \"report\", \"raw\"");
            }
            // An empty list is an error and does not mean "publish nothing". A list with unknown
            // names alone leaves the mask at 0, and b.kinds then keeps its earlier value.
            if (kinds.empty())
                Error(n->source(), "publish_kinds in [service] is empty; name at least one kind, e.g. [\"raw\"]");
            else if (mask != 0)
                b.kinds = mask;
        }
    }

    static std::string LayoutProblem(const std::string& layout) {
        // Returns what is wrong with the folder pattern, or an empty text when it can be used. The
        // set is the authority on field names; the two messages below repeat them by hand and have
        // to change with it.
        static const std::set<std::string> kFields = {"year", "yy", "doy", "station", "site", "hour"};
        if (layout.empty()) return "it is empty; write a folder pattern such as \"{year}/{doy}/{station}/\"";
        if (layout[0] == '/') return "'" + layout + "' is absolute; the layout is a folder under the archive root";
        // Goes through the text once and jumps over each known field. In "{year}/{doy}" the '{' at
        // 0 finds its '}' at 5, "year" is looked up, and the scan goes on at the '/' at 6. As the
        // jump passes the closing brace, a '}' met by the scan itself has no partner.
        for (std::size_t i = 0; i < layout.size(); ++i) {
            const char c = layout[i];
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "it holds a control character";
            if (c == '}') return "a '}' without its '{'; the fields are {year} {yy} {doy} {station} {site} {hour}";
            if (c != '{') continue;
            // The first '}' ends the field, so a nested "{ye{ar}" is looked up as "ye{ar" and
            // refused as unknown.
            const std::size_t end = layout.find('}', i);
            if (end == std::string::npos) return "a '{' without its '}'";
            const std::string field = layout.substr(i + 1, end - i - 1);
            if (!kFields.count(field))
                return "unknown field {" + field + "}; the fields are {year} {yy} {doy} {station} {site} {hour}";
            i = end;
        }
        // Compared folder by folder: "{year}/../x" is refused, while "a..b" is an ordinary name
        // and passes.
        std::stringstream parts(layout);
        for (std::string part; std::getline(parts, part, '/');)
            if (part == "..") return "'..' would leave the archive root; name folders under it only";
        return {};
    }

    static std::string MonitorProblem(const std::string& text, bool& loopback) {
        // The last colon separates the port, as an IPv6 host has colons of its own: "[::1]:8080"
        // splits into "[::1]" and "8080". A colon in first place leaves no host and is refused as
        // well.
        const std::size_t colon = text.rfind(':');
        const std::string example = "; write HOST:PORT, e.g. \"127.0.0.1:8080\"";
        if (colon == std::string::npos || colon == 0) return "'" + text + "' names no port" + example;
        std::string host = text.substr(0, colon);
        const std::string port = text.substr(colon + 1);
        long p = 0;
        // The tests stand in this order so that std::stol sees one to five digits and nothing
        // else; it can then neither throw nor overflow. Five digits reach 99999, so the limit of
        // 65535 still has to be tested.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            (p = std::stol(port)) < 0 || p > 65535)
            return "the port '" + port + "' is not a whole number from 0 (any free one) to 65535" + example;
        // An IPv6 host loses its brackets for the comparison below: "[::1]" becomes "::1". The
        // stored monitor address keeps them, as the caller saves the text as written.
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        // Decided from the text alone, with no name lookup. loopback is set just on the way to
        // success, so it means nothing after a returned problem.
        loopback = host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
        return {};
    }

    // One station key into a station (or the defaults).
    void StationKey(const std::string& key, const toml::node& n, const std::string& where, StationConfig& st,
                    std::set<std::string>& given) {
        // Called for [defaults] and then for the station on a copy of those defaults, so a
        // station's key replaces the default's value. Values go into the same DecoderOptions and
        // OutputOptions that the command line uses.
        const std::string what = key + " in " + where;
        quevlan::DecoderOptions& d = st.decoder;
        quevlan::OutputOptions& o = st.outputs;
        std::string text;
        std::vector<double> values;
        // Noted before the value is checked: a key with a bad value still counts as given, and
        // ParseConfig does not derive another value in its place.
        given.insert(key);
        // Station metadata: key, option of its check, field.
        static const std::map<std::string, std::pair<const char*, std::string quevlan::OutputOptions::*>> kMeta = {
            {"marker_name", {"marker", &quevlan::OutputOptions::marker}},
            {"marker_number", {"marker-number", &quevlan::OutputOptions::marker_number}},
            {"marker_type", {"marker-type", &quevlan::OutputOptions::marker_type}},
            {"observer", {"observer", &quevlan::OutputOptions::observer}},
            {"agency", {"agency", &quevlan::OutputOptions::agency}},
            {"receiver_serial", {"receiver-serial", &quevlan::OutputOptions::receiver_serial}},
            {"receiver_model", {"receiver-model", &quevlan::OutputOptions::receiver_model}},
            {"receiver_firmware", {"receiver-firmware", &quevlan::OutputOptions::receiver_firmware}},
            {"antenna_type", {"antenna", &quevlan::OutputOptions::antenna}},
            {"antenna_serial", {"antenna-number", &quevlan::OutputOptions::antenna_number}},
        };
        // The decoder's optional true/false settings, by key. Both tables hold pointers to
        // members, so a further key of the same sort takes one entry and no branch below.
        static const std::map<std::string, std::optional<bool> quevlan::DecoderOptions::*> kSwitches = {
            {"waas", &quevlan::DecoderOptions::waas},
            {"phase_smoothing", &quevlan::DecoderOptions::phase_smoothing},
            {"clock_steering", &quevlan::DecoderOptions::clock_steering},
        };
        if (auto m = kMeta.find(key); m != kMeta.end()) {
            CheckedText(n, what, m->second.first, o.*(m->second.second));
        } else if (auto sw = kSwitches.find(key); sw != kSwitches.end()) {
            // Parsed into a local first: the field is an optional, and a bad value must not turn
            // "not set" into a value. The optional numbers below go the same way.
            bool b = false;
            if (Bool(n, what, b)) d.*(sw->second) = b;
        } else if (key == "name") {
            // Just the type is checked here. The form of the name and its being unique are left to
            // ParseConfig, which knows the other stations.
            Text(n, what, st.name);
        } else if (key == "source") {
            if (Text(n, what, text)) {
                // The endpoint is parsed to find errors and then dropped; the station keeps the
                // text. After an error st.source stays empty, and ParseConfig takes an empty
                // source beside a source key as one already reported.
                streams::Endpoint e;
                if (const streams::Status s = streams::ParseUri(text, e); !s)
                    Error(n.source(), what + ": " + s.text);
                else
                    st.source = text;
            }
        } else if (key == "enabled") {
            Bool(n, what, st.enabled);
        } else if (key == "receiver_type") {
            CheckedWhole(n, what, "receiver-type", d.receiver_type);
        } else if (key == "line_speed") {
            unsigned long speed = 0;
            if (CheckedWhole(n, what, "line-speed", speed)) d.line_speed = speed;
        } else if (key == "interval") {
            double v = 0;
            if (CheckedNumber(n, what, "interval", v)) d.interval = v;
        } else if (key == "elevation_mask") {
            int v = 0;
            if (CheckedWhole(n, what, "elevation-mask", v)) d.elevation_mask = v;
        } else if (key == "enable_sats" || key == "disable_sats") {
            std::vector<int>& sats = key == "enable_sats" ? d.enable_sats : d.disable_sats;
            const std::string option = key == "enable_sats" ? "enable-sat" : "disable-sat";
            // A station's list replaces the one from [defaults] and is not added to it: defaults
            // of [3, 17] and a station's [5] give 5 alone.
            sats.clear();
            if (const auto* a = n.as_array()) {
                for (const toml::node& e : *a) {
                    int v = 0;
                    // Checked number by number, so one bad entry is reported and the others are
                    // still looked at.
                    if (CheckedWhole(e, what, option, v)) sats.push_back(v);
                }
            } else {
                Error(n.source(),
                      what + " takes a list of satellite numbers 1-64 such as [3, 17], not a " + TypeName(n));
            }
        } else if (key == "tracking_modes") {
            // NumberList has made sure of five whole numbers and the option's check has passed the
            // text before it is parsed into the array.
            if (NumberList(n, what, 5, true, text, values) && Checked(n, what, "tracking-modes", text)) {
                std::array<int, 5> modes{};
                std::string why;
                cli::ParseTrackingModes(text, modes, why);
                d.tracking_modes = modes;
            }
        } else if (key == "single_frequency") {
            Bool(n, what, d.single_frequency);
        } else if (key == "silence") {
            CheckedNumber(n, what, "silence", st.silence_s);
        } else if (key == "reference_position") {
            // NumberList insists on exactly three values, which is what makes the three indexes
            // below valid. antenna_delta and approx_position rest on the same rule.
            if (NumberList(n, what, 3, false, text, values) && Checked(n, what, "reference-position", text))
                d.reference_position = std::array<double, 3>{values[0], values[1], values[2]};
        } else if (key == "antenna_code") {
            int v = 0;
            if (CheckedWhole(n, what, "antenna-code", v)) d.antenna_code = v;
        } else if (key == "antenna_height") {
            double v = 0;
            if (CheckedNumber(n, what, "antenna-height", v)) d.antenna_height = v;
        } else if (key == "antenna_delta" || key == "approx_position") {
            const std::string option = key == "antenna_delta" ? "antenna-delta" : "approx-position";
            if (NumberList(n, what, 3, false, text, values) && Checked(n, what, option, text))
                (key == "antenna_delta" ? o.antenna_delta : o.approx_position) =
                    std::array<double, 3>{values[0], values[1], values[2]};
        } else if (key == "met") {
            Met(n, where, d);
        } else if (key == "rtcm") {
            Rtcm(n, where, d);
        } else if (key == "cmr") {
            Cmr(n, where, d);
        } else if (key == "products") {
            std::vector<std::string> names;
            // The bits are gathered apart and then replace the defaults' products as a whole.
            // products = [] therefore gives 0, a station that keeps nothing, and a name listed
            // twice changes nothing.
            if (TextList(n, what, names)) {
                unsigned bits = 0;
                for (const std::string& p : names) {
                    const auto* it = std::find_if(std::begin(kProducts), std::end(kProducts),
                                                  [&](const Product& k) { return p == k.name; });
                    if (it == std::end(kProducts))
                        Error(n.source(), what + ": unknown product '" + p +
                                              "'; the products are \"hourly\", \"daily\", \"nav\", \"met\", \"raw\"" +
                                              Nearest(p, {"hourly", "daily", "nav", "met", "raw"}));
                    else
                        bits |= it->bit;
                }
                st.archive.products = bits;
            }
        } else if (key == "compress") {
            Bool(n, what, st.archive.compress);
        } else if (key == "qc") {
            Bool(n, what, st.archive.qc);
        } else if (key == "publish") {
            // In [service] the same key holds the server's address, so a text here is a likely
            // mix-up and gets a message that says where the address goes, in place of the plain
            // type error.
            if (n.is_string())
                Error(n.source(), what +
                                      " is true or false; the server is named once, in [service]: "
                                      "publish = \"nats://HOST:PORT\"");
            else
                Bool(n, what, st.publish);
        } else if (key == "daily_interval") {
            double v = 0;
            // The limits of 1 to 3600 seconds are set here by a check made on the spot. It works
            // on text, so the number is written out for it, and the double from the file is what
            // gets stored.
            if (Number(n, what, v)) {
                std::string t = NumberText(v);
                if (const std::string bad = cli::Within(1.0, 3600.0, "seconds")(t); !bad.empty())
                    Error(n.source(), what + ": " + bad);
                else
                    st.archive.daily_interval = v;
            }
        } else if (key == "retention_days") {
            Retention(n, where, st.archive);
        } else if (key == "on_close") {
            std::vector<std::string> args;
            if (TextList(n, what, args)) {
                // The first entry is the program to run, so neither an empty list nor an empty
                // first text will do; later arguments may be empty.
                if (args.empty() || args[0].empty())
                    Error(n.source(), what +
                                          " names no program; write on_close = [\"/path/to/program\", \"{path}\"]"
                                          " or leave it out");
                // Each argument is checked, the program included, so a misspelt placeholder shows
                // up at load and not when a file is closed.
                for (const std::string& a : args)
                    if (const std::string bad = PlaceholderProblem(a); !bad.empty())
                        Error(n.source(), what + ": " + bad);
                st.archive.on_close = args;
            }
        }
    }

    // Looks at each '{' in turn: "{path}.gz" passes, "{file}" and an unclosed "{path" are refused.
    // A '}' with no '{' before it is plain text here, unlike in a layout.
    static std::string PlaceholderProblem(const std::string& arg) {
        for (std::size_t i = arg.find('{'); i != std::string::npos; i = arg.find('{', i + 1)) {
            const std::size_t end = arg.find('}', i);
            const std::string field = end == std::string::npos ? arg.substr(i) : arg.substr(i + 1, end - i - 1);
            if (end == std::string::npos || (field != "path" && field != "station" && field != "product"))
                return "'" + arg + "': the fields are {path}, {station} and {product}";
        }
        return {};
    }

    // A null result means the error has been recorded. The callers then return at once and leave
    // the settings as they were.
    const toml::table* SubTable(const toml::node& n, const std::string& what, const std::string& example) {
        const auto* t = n.as_table();
        if (!t) Error(n.source(), what + " takes a table, not a " + std::string(TypeName(n)) + "; write " + example);
        return t;
    }

    // port, text1 and text2 must all be there; the four line settings have defaults.
    void Met(const toml::node& n, const std::string& where, quevlan::DecoderOptions& d) {
        const std::string what = "met in " + where;
        const toml::table* t = SubTable(n, what, "met = { port = 1, text1 = \"...\", text2 = \"...\" }");
        if (!t) return;
        UnknownKeys(*t, {"port", "text1", "text2", "speed", "bits", "parity", "stop"}, what);
        // Cleared first, so a station's met table replaces the one from [defaults] whole. Without
        // this a station that left out speed would inherit the defaults' speed.
        d.met_port.reset();
        // Speed, bits, parity and stop bits, in the order of kLine below, since the loop uses one
        // index for both. A setting left out of the table stays at 9600, 8, 0 or 1.
        d.met_line = {9600, 8, 0, 1};
        d.met_text1.clear();
        d.met_text2.clear();
        static const char* const kLine[] = {"speed", "bits", "parity", "stop"};
        for (std::size_t i = 0; i < 4; ++i)
            if (const toml::node* v = t->get(kLine[i]))
                CheckedWhole(*v, what + " " + kLine[i], std::string("met-") + kLine[i], d.met_line[i]);
        const toml::node* port = t->get("port");
        // The else branch declares p in its condition, so the port is stored only after its check
        // has passed.
        if (!port)
            Error(n.source(), what + " names no port; write port = N (0-255) in it");
        else if (int p = 0; CheckedWhole(*port, what + " port", "met-port", p))
            d.met_port = p;
        // An empty text is accepted; it is the missing key that is an error.
        for (const char* k : {"text1", "text2"}) {
            const toml::node* v = t->get(k);
            std::string& out = std::string(k) == "text1" ? d.met_text1 : d.met_text2;
            if (!v)
                Error(n.source(), what + " has no " + k + "; write " + k + " = \"...\" in it");
            else
                Text(*v, what + " " + k, out);
        }
    }

    // Unlike met, this table demands none of its keys: what is left out stays unset after the
    // resets below, even when [defaults] had set it.
    void Rtcm(const toml::node& n, const std::string& where, quevlan::DecoderOptions& d) {
        const std::string what = "rtcm in " + where;
        const toml::table* t = SubTable(n, what, "rtcm = { port = 2, station = 12 }");
        if (!t) return;
        UnknownKeys(*t, {"port", "station", "version", "messages", "text"}, what);
        d.rtcm_port.reset();
        d.rtcm_station.reset();
        d.rtcm_version.reset();
        d.rtcm_messages.clear();
        d.rtcm_text.clear();
        // Scratch values shared by the keys below. They keep the last number read, so each is
        // copied out only behind a successful check.
        unsigned u = 0;
        int i = 0;
        if (const toml::node* v = t->get("port"); v && CheckedWhole(*v, what + " port", "rtcm-port", u))
            d.rtcm_port = u;
        if (const toml::node* v = t->get("station"); v && CheckedWhole(*v, what + " station", "rtcm-station", u))
            d.rtcm_station = u;
        if (const toml::node* v = t->get("version"); v && CheckedWhole(*v, what + " version", "rtcm-version", i))
            d.rtcm_version = i;
        if (const toml::node* v = t->get("text")) CheckedText(*v, what + " text", "rtcm-text", d.rtcm_text);
        if (const toml::node* v = t->get("messages")) {
            std::vector<std::string> list;
            if (TextList(*v, what + " messages", list))
                for (const std::string& m : list) {
                    // A message is parsed once the option's check has passed its text. One that
                    // fails is reported and skipped, and the rest still go in, in the order of the
                    // list.
                    std::pair<int, unsigned> message;
                    if (Checked(*v, what + " messages", "rtcm-message", m) && quevlan::ParseRtcmMessage(m, message))
                        d.rtcm_messages.push_back(message);
                }
        }
    }

    // Works like Rtcm: the earlier settings are cleared, then each key present is checked and
    // stored, and none is required.
    void Cmr(const toml::node& n, const std::string& where, quevlan::DecoderOptions& d) {
        const std::string what = "cmr in " + where;
        const toml::table* t = SubTable(n, what, "cmr = { port = 3, station = 5 }");
        if (!t) return;
        UnknownKeys(*t, {"port", "station", "version", "delay_ms"}, what);
        d.cmr_port.reset();
        d.cmr_station.reset();
        d.cmr_version.reset();
        d.cmr_delay_ms.reset();
        unsigned u = 0;
        int i = 0;
        if (const toml::node* v = t->get("port"); v && CheckedWhole(*v, what + " port", "cmr-port", u)) d.cmr_port = u;
        if (const toml::node* v = t->get("station"); v && CheckedWhole(*v, what + " station", "cmr-station", u))
            d.cmr_station = u;
        if (const toml::node* v = t->get("version"); v && CheckedWhole(*v, what + " version", "cmr-version", i))
            d.cmr_version = i;
        if (const toml::node* v = t->get("delay_ms"); v && CheckedWhole(*v, what + " delay_ms", "cmr-delay", u))
            d.cmr_delay_ms = u;
    }

    // Both periods go back to 0, kept for ever, before the table is read. With defaults of { raw =
    // 30, rinex = 365 }, a station that writes { raw = 7 } therefore gets raw 7 and rinex 0, not
    // 365.
    void Retention(const toml::node& n, const std::string& where, archive::ArchiveOptions& a) {
        const std::string what = "retention_days in " + where;
        const toml::table* t = SubTable(n, what, "retention_days = { raw = 30, rinex = 365 }");
        if (!t) return;
        UnknownKeys(*t, {"raw", "rinex"}, what);
        a.raw_retention_days = 0;
        a.rinex_retention_days = 0;
        for (const char* k : {"raw", "rinex"}) {
            const toml::node* v = t->get(k);
            std::int64_t days = 0;
            if (!v || !Whole(*v, what + " " + k, days)) continue;
            if (days < 0 || days > 36500) {
                Error(v->source(), what + " " + k + ": " + std::to_string(days) +
                                       " is not a whole number of days from 0 (kept for ever) to 36500");
                continue;
            }
            (std::string(k) == "raw" ? a.raw_retention_days : a.rinex_retention_days) = static_cast<int>(days);
        }
    }

    // The keys of a station table (or the defaults) into st.
    void StationTable(const toml::table& t, const std::string& where, StationConfig& st, std::set<std::string>& given,
                      bool defaults) {
        // Unknown keys get their errors here in one go; the loop below then passes over them
        // without a word, so none is reported twice.
        UnknownKeys(t, StationKeys(), where);
        for (auto&& [k, v] : t) {
            const std::string key(k.str());
            if (std::find(StationKeys().begin(), StationKeys().end(), key) == StationKeys().end()) continue;
            // Skipped as well as reported: a name or source from here would otherwise be copied
            // into each station that lacks its own.
            if (defaults && (key == "name" || key == "source")) {
                Error(k.source(), key + " belongs to each [[station]], not to [defaults]: every station has its own");
                continue;
            }
            StationKey(key, v, where, st, given);
        }
    }

    struct Found {
        toml::source_index line, column;
        std::string text;
    };
    std::vector<Found> found_;
    std::string file_;
    std::filesystem::path base_;
    std::vector<std::string>& errors_;

private:
    // Gives the text up to the first blank, the key to show in an example line: "layout in
    // [service]" gives "layout".
    static std::string Last(const std::string& what) { return what.substr(0, what.find(' ')); }
};

// Reduces a source to the receiver it names, so that two spellings of one receiver compare equal.
// A serial source keeps its device and drops the speed, as two stations cannot share a port at
// different speeds either. For a network source the host is put in lower case, because host names
// ignore case. A text that does not parse stands for itself.
std::string SourceKey(const std::string& source) {
    streams::Endpoint e;
    if (!streams::ParseUri(source, e)) return source;
    if (e.kind == streams::Endpoint::Kind::kSerial) return "serial:" + e.device;
    std::string host = e.host;
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return "tcp:" + host + ":" + std::to_string(e.port);
}

// What TOML refuses at the level of characters: a control character but
// tab and line ends anywhere, a character outside ASCII outside strings and
// comments. toml++ 3.3 is not handed either: its whitespace test is
// undefined for some characters outside ASCII, and it asserts on others.
std::optional<std::string> LexicalProblem(std::string_view text, const std::string& file) {
    // Follows just as much of TOML as is needed to tell code, comments and the four kinds of
    // string apart; whether the code makes sense is left to the parser. The first problem ends the
    // scan, since the file is not parsed after it.
    enum class In { kCode, kComment, kBasic, kLiteral, kMultiBasic, kMultiLiteral } in = In::kCode;
    std::size_t line = 1, column = 1;
    // Starts as a line end, so a quote as the very first character of the file opens a string.
    char last = '\n';  // the last character of code but blanks
    const auto at = [&](const std::string& what) {
        return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": not TOML: " + what;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Looks ahead without running past the end: beyond it the answer is a null character,
        // which equals none of the characters it is compared with.
        const auto next = [&](std::size_t k) { return i + k < text.size() ? text[i + k] : '\0'; };
        // Holds inside strings and comments too. It also means that last cannot become a null
        // character, which strchr below would find at the end of its list.
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "%02X", c);
            return at(std::string("control character U+00") + code +
                      " (TOML allows tab and line ends only); remove it, or write \\u00" + code + " in a string");
        }
        // Strings and comments may hold such characters, so the state decides. The byte is looked
        // at before the switch, while in still describes the text in front of it.
        if (c >= 0x80 && in == In::kCode)
            return at(
                "a character outside ASCII outside a string or comment; keys and values other than "
                "texts in quotes are ASCII");
        switch (in) {
            case In::kCode:
                // In a = "x" the last code character before the quote is '=', so a string starts.
                // In a"x" it is 'a', and the quote is left for the parser to complain about.
                if (c == '#') {
                    in = In::kComment;
                } else if ((c == '"' || c == '\'') && std::strchr("\n=[,{.", last)) {
                    // A quote starts a string only where a key or a value
                    // starts; glued to other text it is an error of its own.
                    const bool multi = next(1) == text[i] && next(2) == text[i];
                    in = c == '"' ? (multi ? In::kMultiBasic : In::kBasic) : (multi ? In::kMultiLiteral : In::kLiteral);
                    // Moves to the third opening quote; the loop's own step then goes past it. An
                    // empty string "" has two quotes in a row but not three, so it opens and
                    // closes as a plain one.
                    if (multi) i += 2, column += 2;
                }
                break;
            case In::kComment:
                if (c == '\n') in = In::kCode;
                break;
            case In::kBasic:
            case In::kMultiBasic:
                // The character after a backslash is stepped over, so that \" does not end the
                // string. A line end after a backslash is left for the next turn, where it is
                // counted as a new line.
                if (c == '\\' && next(1) != '\n' && next(1) != '\r') {
                    ++i;
                    ++column;
                } else if (c == '"' && (in == In::kBasic || (next(1) == '"' && next(2) == '"'))) {
                    // Closing a triple-quoted string uses up two further quotes, which would
                    // otherwise be seen as the start of something new.
                    if (in == In::kMultiBasic) i += 2, column += 2;
                    in = In::kCode;
                } else if (c == '\n' && in == In::kBasic) {
                    in = In::kCode;  // unterminated: the parser says so
                }
                break;
            case In::kLiteral:
            case In::kMultiLiteral:
                // Literal strings know no escapes, so a backslash is an ordinary character and the
                // next single quote ends the string.
                if (c == '\'' && (in == In::kLiteral || (next(1) == '\'' && next(2) == '\''))) {
                    if (in == In::kMultiLiteral) i += 2, column += 2;
                    in = In::kCode;
                } else if (c == '\n' && in == In::kLiteral) {
                    in = In::kCode;
                }
                break;
        }
        // Blanks are left out, so a string after "= " still sees the '='. Line ends count, since a
        // new line may begin with a quoted key.
        if (in == In::kCode && c != ' ' && c != '\t' && c != '\r') last = static_cast<char>(c);
        // Any text outside code puts a quote in last, which is not among the characters that may
        // stand before a string. After a comment the line end sets it anew.
        if (in != In::kCode) last = '"';
        // Reads text[i] and not c, because an escape or a triple quote has moved i on since c was
        // taken.
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the
            // column is in characters: a two-byte letter moves it by one.
            ++column;
        }
    }
    return std::nullopt;
}

}  // namespace

// "ROOF00DNK" passes: positions 0 to 3 take capital letters or digits, 4 and 5 digits, 6 to 8
// capital letters. Lower case is refused, not converted.
bool IsStationName(std::string_view n) {
    if (n.size() != 9) return false;
    for (std::size_t i = 0; i < 9; ++i) {
        // The character functions are undefined for negative values, which a plain char can have
        // for bytes from 0x80 up.
        const auto c = static_cast<unsigned char>(n[i]);
        const bool ok = i < 4 ? std::isupper(c) || std::isdigit(c) : i < 6 ? std::isdigit(c) : std::isupper(c);
        if (!ok) return false;
    }
    return true;
}

// Screens the characters, parses the TOML, reads [service] and [defaults], then the stations in
// file order, and last runs the checks that need all of them. The first two steps end the parse on
// failure; later errors are gathered and reported together. False means that errors has grown and
// out is as it was.
bool ParseConfig(std::string_view text, const std::string& file, ServiceConfig& out, std::vector<std::string>& errors) {
    Parser p(file, errors);
    // Has to come before toml::parse, which must not be given such text. The message already
    // carries its place in the file, so it goes straight into errors and not through the Parser.
    if (const std::optional<std::string> bad = LexicalProblem(text, file)) {
        errors.push_back(*bad);
        return false;
    }
    toml::table doc;
    try {
        doc = toml::parse(text, file);
    } catch (const toml::parse_error& e) {
        p.Error(e.source(), "not TOML: " + std::string(e.description()) +
                                "; see quevlan-stations.toml(5) for the form of each line");
        p.Flush();
        return false;
    }
    // Filled on the side and moved to out at the very end, so a caller that still uses its old
    // configuration does not lose it to a faulty file.
    ServiceConfig cfg;
    p.UnknownKeys(doc, {"service", "defaults", "station"}, "the file");
    if (const toml::node* n = doc.get("service")) {
        if (const auto* t = n->as_table())
            p.Service(*t, cfg.service);
        else
            p.Error(n->source(), "service must be the table [service]");
    }
    // base_given goes along with the default values, so that a key set in [defaults] later counts
    // as given for the stations too.
    StationConfig base;
    std::set<std::string> base_given;
    if (const toml::node* n = doc.get("defaults")) {
        if (const auto* t = n->as_table())
            p.StationTable(*t, "[defaults]", base, base_given, true);
        else
            p.Error(n->source(), "defaults must be the table [defaults]");
    }
    // Stays null when station is missing or of the wrong form; the checks below then skip the
    // stations and still report on the rest.
    const toml::array* stations = nullptr;
    if (const toml::node* n = doc.get("station")) {
        stations = n->as_array();
        if (!stations || !stations->is_array_of_tables()) {
            p.Error(n->source(), "each station is a table of its own: write [[station]] (two brackets) before each");
            stations = nullptr;
        }
    }
    // There is no node to point at, so the error is placed at the start of the file.
    if (!doc.get("station") || (stations && stations->empty()))
        p.Error(toml::source_region{{1, 1}, {1, 1}, nullptr},
                "no station; add a [[station]] table with name = \"SSSSMRCCC\" and source = \"tcp:HOST:PORT\"");
    // Where each name and each source was first seen, so that the error for a repeat can give that
    // line.
    std::map<std::string, std::size_t> line_of_name, line_of_source;
    bool any_products = false;
    const toml::source_region* first_products = nullptr;
    if (stations) {
        std::size_t index = 0;
        for (const toml::node& node : *stations) {
            ++index;
            const toml::table& t = *node.as_table();
            const toml::node* name_node = t.get("name");
            // Messages call the station by its number, counted from 1, until a name is known, and
            // then by the name as written, even if that is not a valid one.
            std::string where = "[[station]] number " + std::to_string(index);
            if (name_node && name_node->is_string()) where = "[station " + name_node->as_string()->get() + "]";
            // Each station works on its own copy of the defaults, so nothing set for one reaches
            // the next.
            StationConfig st = base;
            std::set<std::string> given = base_given;
            p.StationTable(t, where, st, given, false);
            // A name that is there but is not a text falls through both branches, as StationTable
            // has reported it. A name of the wrong form does not enter the map of names, so it is
            // not called a repeat as well.
            if (!name_node) {
                p.Error(t.source(), where + " has no name; write name = \"SSSSMRCCC\" (e.g. \"ROOF00DNK\")");
            } else if (name_node->is_string()) {
                if (!IsStationName(st.name)) {
                    p.Error(name_node->source(),
                            "name '" + st.name +
                                "' is not a RINEX site id: write 9 characters SSSSMRCCC, 4 capital letters or digits, "
                                "2 digits (monument, receiver), 3 capital letters (country), e.g. \"ROOF00DNK\"");
                } else if (auto [it, fresh] = line_of_name.emplace(st.name, name_node->source().begin.line); !fresh) {
                    p.Error(name_node->source(), "station " + st.name + " is named already at line " +
                                                     std::to_string(it->second) + "; give each station its own name");
                }
            }
            const toml::node* source_node = t.get("source");
            // An empty st.source here means the key was present but refused, and that has been
            // reported.
            if (!source_node) {
                p.Error(t.source(), where +
                                        " has no source; write source = \"tcp:HOST:PORT\" or "
                                        "\"serial:/dev/ttyUSB0[:SPEED]\"");
            } else if (!st.source.empty()) {
                if (auto [it, fresh] = line_of_source.emplace(SourceKey(st.source), source_node->source().begin.line);
                    !fresh)
                    p.Error(source_node->source(), "source " + st.source + " is the source of the station at line " +
                                                       std::to_string(it->second) +
                                                       " already; two stations cannot share one receiver");
            }
            // What follows from the name and the other keys.
            if (IsStationName(st.name)) {
                // "ROOF00DNK" gives the marker "ROOF" and the country "DNK". A marker_name from
                // the station or from [defaults] is kept; the country is taken from the name in
                // each case.
                if (!given.count("marker_name")) st.outputs.marker = st.name.substr(0, 4);
                st.outputs.country = st.name.substr(6, 3);
            }
            // The type in the file may carry "L1 only" within its number, and it is split here
            // into the plain type and the flag. The flag can just be switched on: single_frequency
            // = true from the file survives a type that does not say so.
            if (st.decoder.receiver_type > 0) {
                const auto [id, l1_only] = cli::SplitReceiverType(st.decoder.receiver_type);
                st.decoder.receiver_type = id;
                if (l1_only) st.decoder.single_frequency = true;
            }
            // Comes after the marker has been settled above, since the reference position takes
            // its name from it.
            if (st.decoder.reference_position) st.decoder.reference_name = st.outputs.marker;
            // antenna_height is written once in the file and is needed both by the decoder and by
            // the output files.
            st.outputs.antenna_height = st.decoder.antenna_height;
            st.archive.station = st.name;
            // Just enabled stations count, so a file whose stations with products are all disabled
            // needs no archive folder. The first one's place is remembered for an error further
            // down.
            if (st.enabled && st.archive.products != 0 && !any_products) {
                any_products = true;
                first_products = &t.source();
            }
            cfg.stations.push_back(std::move(st));
        }
    }
    // A second pass over the stations. The loop above adds one entry for each table, with or
    // without errors, so index i means the same station here and in the TOML array used for the
    // error's place.
    for (std::size_t i = 0; i < cfg.stations.size(); ++i) {
        StationConfig& st = cfg.stations[i];
        st.archive.root = cfg.service.archive;
        st.archive.layout = cfg.service.layout;
        // The archive's own check, on what the keys above let through.
        std::string why;
        // Stations without products, without an archive root or with a bad name are passed over:
        // the first have nothing to check, and the other two get their own errors.
        if (st.archive.products != 0 && !st.archive.root.empty() && IsStationName(st.name) &&
            !archive::ValidOptions(st.archive, &why))
            p.Error((*stations)[i].source(), "[station " + st.name + "]: " + why);
    }
    // The table of defaults is asked first, then the stations in order, and the first publish =
    // true found gets the error; repeating it for each station would say nothing new. A text in
    // its place reads as false here, as it has been reported already.
    if (cfg.service.bus.url.empty() && stations) {
        // publish = true says something only with a server to publish to.
        const auto asks = [](const toml::table& t) -> const toml::node* {
            const toml::node* n = t.get("publish");
            return n && n->value_or(false) ? n : nullptr;
        };
        const toml::node* d = doc.get("defaults");
        const toml::node* n = d && d->as_table() ? asks(*d->as_table()) : nullptr;
        for (std::size_t i = 0; !n && i < stations->size(); ++i) n = asks(*(*stations)[i].as_table());
        if (n) p.Error(n->source(), "publish = true needs the server in [service]: publish = \"nats://HOST:PORT\"");
    }
    // Points at [service], where the line is to be added, or at the first station with products
    // when there is no such table.
    if (any_products && cfg.service.archive.empty()) {
        const toml::node* service = doc.get("service");
        p.Error(service ? service->source() : *first_products,
                "the stations' products need a folder: write archive = \"/var/lib/quevlan/archive\" in [service] "
                "(or products = [] for stations that keep nothing)");
    }
    if (p.Failed()) {
        p.Flush();
        return false;
    }
    out = std::move(cfg);
    return true;
}

// Separates the two ways to fail by exit code: kInput when the file cannot be read, kUsage when
// its content is wrong.
int LoadConfig(const std::string& path, ServiceConfig& out, std::vector<std::string>& errors) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        errors.push_back(path + ": cannot be read (" + std::strerror(errno) + "); check the name and its rights");
        return quevlan::exit_code::kInput;
    }
    std::ostringstream text;
    // An empty file reaches ParseConfig as an empty text and is refused there because it has no
    // station.
    text << in.rdbuf();
    if (in.bad()) {
        errors.push_back(path + ": cannot be read; check the name and its rights");
        return quevlan::exit_code::kInput;
    }
    return ParseConfig(text.str(), path, out, errors) ? quevlan::exit_code::kSuccess : quevlan::exit_code::kUsage;
}

// The names come in the order of kProducts, whatever the order in the file: products = ["raw",
// "hourly"] prints as "hourly raw". No bits give "none".
std::string ProductNames(unsigned products) {
    std::vector<std::string> names;
    for (const Product& p : kProducts)
        if (products & p.bit) names.push_back(p.name);
    return names.empty() ? "none" : Join(names, " ");
}

// One line of text for quevlan check. It expects a station that ParseConfig has completed, as it
// reads the archive root and layout and the split receiver type. The time is passed in, so that
// lines printed together speak of the same moment.
std::string DescribeStation(const StationConfig& st, double gps_now) {
    std::string line = st.name + ": " + (st.enabled ? "" : "disabled, ") + st.source;
    // After the split in ParseConfig the number is the plain type, so "L1 only" comes from
    // single_frequency. A number not in the table is printed without a name.
    if (st.decoder.receiver_type > 0) {
        line += ", receiver type " + std::to_string(st.decoder.receiver_type);
        for (const auto& [id, name] : cli::ReceiverTypes())
            if (id == st.decoder.receiver_type)
                line += " (" + name + (st.decoder.single_frequency ? ", L1 only" : "") + ")";
    } else {
        line += ", receiver type as the receiver reports it";
    }
    // An interval that was not set is shown as 1 s.
    line += ", interval " + NumberText(st.decoder.interval.value_or(1.0)) + " s";
    line += ", products " + ProductNames(st.archive.products);
    if (st.archive.products) {
        // The first files are of the period now: the hour's, or the day's
        // when the station keeps only daily products.
        const double period = st.archive.products & (archive::kHourly | archive::kRaw) ? 3600.0 : 86400.0;
        // Rounds down to the start of the running period: at 7300 s the hour began at 2 * 3600 =
        // 7200 and the day at 0.
        const double start = std::floor(gps_now / period) * period;
        line += ", first files in " +
                (std::filesystem::path(st.archive.root) / archive::ExpandLayout(st.archive.layout, st.name, start))
                    .string();
        // A layout may be written with or without its final slash; the line shows a folder either
        // way.
        if (line.back() != '/') line += '/';
    }
    return line;
}

}  // namespace service
