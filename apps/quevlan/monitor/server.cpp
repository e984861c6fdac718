/*
 * Serves the state of a registry of stations over HTTP: JSON, Prometheus text, server-sent events
 * and static files. Start checks the address against the token, registers the routes, binds, then
 * runs a listener thread and a publisher thread. The publisher polls the stations and puts changed
 * summaries into bounded queues, one per event client, which the streaming handler drains on its
 * own worker thread. The client list under its mutex and the stopping flag tie these threads
 * together. Stop raises the flag before it joins, since open streams end only when they see it.
 */
#include "monitor/server.h"

#include <arpa/inet.h>
#include <sys/resource.h>
#include <unistd.h>

#include <httplib.h>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>

namespace quevlan::monitor {

namespace fs = std::filesystem;

namespace {

constexpr const char* kJson = "application/json";
constexpr unsigned long kPollMs = 100;

// Uses the strict dump(), which throws on invalid UTF-8, so the text should be a literal as in the
// calls below. Text taken from stations goes through Dump instead.
std::string ErrorJson(const std::string& text) {
    Json j;
    j["schema"] = 1;
    j["error"] = text;
    return j.dump();
}

// Invalid UTF-8 in a string is replaced by U+FFFD instead of throwing. The indent of -1 keeps the
// result on one line, which the event stream relies on: a raw line break would end the data field
// early.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string NowIso() {
    return IsoTime(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

const char* ContentType(const fs::path& p) {
    // The keys carry the dot because extension() returns it, and the lookup is case-sensitive, so
    // ".HTML" falls to the octet-stream default. Responses also carry nosniff, so browsers go by
    // these types and refuse a script served under a wrong one.
    static const std::map<std::string, const char*> kTypes = {{".html", "text/html; charset=utf-8"},
                                                              {".js", "text/javascript; charset=utf-8"},
                                                              {".mjs", "text/javascript; charset=utf-8"},
                                                              {".css", "text/css; charset=utf-8"},
                                                              {".json", "application/json"},
                                                              {".svg", "image/svg+xml"},
                                                              {".png", "image/png"},
                                                              {".ico", "image/x-icon"},
                                                              {".woff2", "font/woff2"},
                                                              {".txt", "text/plain; charset=utf-8"},
                                                              {".map", "application/json"}};
    const auto it = kTypes.find(p.extension().string());
    return it == kTypes.end() ? "application/octet-stream" : it->second;
}

constexpr const char* kPlaceholder =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>quevlan monitor</title></head><body>"
    "<h1>quevlan monitor</h1><p>The monitor page is not installed here. The data is: "
    "<a href=\"/api/v1/stations\">/api/v1/stations</a>, <a href=\"/api/v1/events\">/api/v1/events</a>, "
    "<a href=\"/metrics\">/metrics</a>.</p></body></html>\n";

// A label value of the text exposition.
std::string Label(const std::string& v) {
    // One pass over the input, so a backslash added here is not escaped again: a"b becomes a\"b,
    // and a line feed becomes a backslash and an n. An unescaped quote or line feed would break
    // the sample line.
    std::string out;
    for (char c : v) {
        if (c == '\\' || c == '"')
            out += '\\', out += c;
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Fifteen significant digits keep a decimal such as 0.1 printing as 0.1 instead of its binary
// tail. NaN is spelled out because printf would write it in lower case or with a sign.
std::string Real(double v) {
    if (std::isnan(v)) return "NaN";
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", v);
    return text;
}

// A path segment of an id: everything but the unreserved characters encoded.
std::string PathSegment(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // The unsigned value is needed twice: isalnum is undefined for a negative char, and the
        // shifts below index kHex. A blank, 0x20, gives "%20", and the byte 0xC3 gives "%C3".
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~')
            out += c;
        else
            out += '%', out += kHex[u >> 4], out += kHex[u & 15];
    }
    return out;
}

// An absent header or another scheme gives an empty string, which SameToken cannot match with a
// configured token. The scheme is compared case-sensitively and with exactly one blank after it.
std::string BearerOf(const httplib::Request& req) {
    const std::string auth = req.get_header_value("Authorization");
    static const std::string kBearer = "Bearer ";
    if (auth.compare(0, kBearer.size(), kBearer) == 0) return auth.substr(kBearer.size());
    return {};
}

// Walks the header from one semicolon to the next and returns the first cookie of the name. For
// "a=1; quevlan_token=xyz" the first part is "a=1", at moves to 4, and the second part loses its
// leading blank before the compare. No match gives an empty string.
std::string CookieOf(const httplib::Request& req) {
    const std::string cookies = req.get_header_value("Cookie");
    std::size_t at = 0;
    while (at < cookies.size()) {
        std::size_t end = cookies.find(';', at);
        if (end == std::string::npos) end = cookies.size();
        std::string part = cookies.substr(at, end - at);
        const auto first = part.find_first_not_of(' ');
        part = first == std::string::npos ? "" : part.substr(first);
        static const std::string kName = "quevlan_token=";
        if (part.compare(0, kName.size(), kName) == 0) return part.substr(kName.size());
        at = end + 1;
    }
    return {};
}

}  // namespace

// One connected event stream. Push fills the queue and the stream's content provider empties it,
// both under this mutex. The client list and the stream's callbacks share ownership, so an entry
// removed from the list stays valid until the callbacks are gone. Where both locks are held,
// clients_mutex_ is taken first.
struct Server::EventClient {
    std::mutex mutex;
    std::deque<std::string> queue;
    std::uint64_t dropped = 0;  // not told yet
};

// Decides from the text alone, without resolving names, so a host name other than "localhost"
// counts as reachable from outside. Start then demands a token for it.
bool IsLoopback(const std::string& address) {
    if (address == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// Accepts PORT, ADDR:PORT and [IPv6]:PORT. A bare "8080" keeps the default host 127.0.0.1. On
// failure host may already be overwritten, while port is set only on success.
bool ParseAddress(const std::string& text, std::string& host, int& port, std::string* why) {
    std::string port_text = text;
    host = "127.0.0.1";
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            if (why) *why = "--monitor takes ADDR:PORT or [IPv6]:PORT, not " + text;
            return false;
        }
        host = text.substr(1, close - 1);
        port_text = text.substr(close + 2);
    } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        port_text = text.substr(colon + 1);
        // rfind split at the last colon, so a colon left in the host means an IPv6 address without
        // brackets. "::1:80" would otherwise be ambiguous between host "::1" with port 80 and a
        // plain address.
        if (host.find(':') != std::string::npos) {
            if (why) *why = "--monitor: write an IPv6 address in brackets, [ADDR]:PORT, not " + text;
            return false;
        }
    }
    // Five digits at most keep stol from throwing on overflow, and the digit check rules out signs
    // and blanks. "99999" passes here and is refused by the range test, which runs stol only after
    // this check holds.
    const bool digits =
        !port_text.empty() && port_text.size() <= 5 && port_text.find_first_not_of("0123456789") == std::string::npos;
    if (host.empty() || !digits || std::stol(port_text) > 65535) {
        if (why) *why = "--monitor takes ADDR:PORT with a port 0 to 65535 (0: any free one), not " + text;
        return false;
    }
    port = static_cast<int>(std::stol(port_text));
    return true;
}

bool SameToken(const std::string& a, const std::string& b) {
    // Every byte of the longer is looked at, whatever matched before.
    const std::size_t n = std::max(a.size(), b.size());
    // The length difference is kept from the start, because the shorter string is padded with
    // zeros below: a token and the same token followed by a NUL byte would otherwise compare
    // equal.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
        const unsigned y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
        diff |= x ^ y;
    }
    // Two empty strings do not match, so a request without a token cannot pass by comparing
    // nothing with nothing.
    return diff == 0 && n > 0;
}

// Turns 32 random bytes into 64 hex digits. An empty result is the failure sign, and a short read
// counts as a failure, so a partly filled buffer is not used.
std::string NewToken(std::string* why) {
    unsigned char bytes[32];
    std::ifstream in("/dev/urandom", std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) {
        if (why) *why = "cannot read /dev/urandom for the monitor's token: give one with --monitor-token-file";
        return {};
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) token += kHex[b >> 4], token += kHex[b & 15];
    return token;
}

// Reads the first line only and returns it trimmed, or an empty string with the reason in why. A
// carriage return is trimmed too, so a file with CRLF line ends works.
std::string ReadToken(const std::string& path, std::string* why) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        if (why) *why = "cannot read the monitor token from " + path + ": check the name and its rights";
        return {};
    }
    const auto first = line.find_first_not_of(" \t\r");
    const auto last = line.find_last_not_of(" \t\r");
    line = first == std::string::npos ? "" : line.substr(first, last - first + 1);
    // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above
    // 0x7F. Blanks inside the line fail here as well, and the length test below counts what is
    // left after trimming.
    const bool printable = std::all_of(line.begin(), line.end(), [](char c) { return c > 0x20 && c < 0x7F; });
    if (line.size() < 16 || !printable) {
        if (why)
            *why = "the monitor token in " + path + " must be one line of at least 16 printable characters, no blanks";
        return {};
    }
    return line;
}

// Maps a request path to an existing regular file below root, or gives nullopt. The text checks
// come first, then canonical() resolves symbolic links, and the prefix test is made on the
// resolved path.
std::optional<fs::path> ResolveStatic(const fs::path& root, const std::string& path) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos || path.find('\\') != std::string::npos)
        return std::nullopt;
    std::string rel = path.substr(1);
    // No ".." at all: a segment of it could climb, a name with it is not the page's.
    if (rel.find("..") != std::string::npos) return std::nullopt;
    if (rel.empty() || rel.back() == '/') rel += "index.html";
    std::error_code ec;
    const fs::path base = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    // canonical() fails on a missing file, which ends as nullopt. A path such as "//etc/x" leaves
    // rel absolute, and operator/ then drops base altogether; the prefix test below refuses the
    // result.
    fs::path file = fs::canonical(base / rel, ec);
    if (ec) return std::nullopt;
    // A directory asked for without a final slash gets its index page too. The index is resolved
    // again because it may itself be a link that leads elsewhere.
    if (fs::is_directory(file, ec)) {
        file = fs::canonical(file / "index.html", ec);
        if (ec) return std::nullopt;
    }
    // The slash at the end matters: with base /srv/web, the file /srv/web2/a would pass a bare
    // prefix compare. The test must stay after the last canonical() call.
    const std::string b = base.string() + "/";
    if (file.string().compare(0, b.size(), b) != 0) return std::nullopt;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    return file;
}

// Takes the figures of the stations once and then writes family by family, because the text format
// wants the samples of one metric together under its HELP and TYPE lines. Reading once also makes
// a station's samples agree with each other in one scrape.
std::string FormatMetrics(const Registry& registry) {
    const auto stations = registry.All();
    std::vector<std::pair<std::string, MetricFigures>> figures;
    figures.reserve(stations.size());
    // The id is escaped here, so the loops below put it between quotes as it is. Escaping it a
    // second time would double its backslashes.
    for (const auto& s : stations) figures.emplace_back(Label(s->id()), s->Metrics());
    std::string out;
    out.reserve(256 + figures.size() * 1200);
    const auto family = [&out](const char* name, const char* type, const char* help) {
        out += "# HELP ";
        out += name;
        out += ' ';
        out += help;
        out += "\n# TYPE ";
        out += name;
        out += ' ';
        out += type;
        out += '\n';
    };
    // Labels come without braces and already escaped. An empty string leaves the braces out, as
    // for the process figures.
    const auto sample = [&out](const char* name, const std::string& labels, const std::string& value) {
        out += name;
        if (!labels.empty()) out += "{" + labels + "}";
        out += ' ';
        out += value;
        out += '\n';
    };
    const auto station = [](const std::string& id) { return "station=\"" + id + "\""; };
    family("quevlan_stations", "gauge", "Stations the monitor shows.");
    sample("quevlan_stations", "", std::to_string(figures.size()));
    family("quevlan_station_link_up", "gauge", "1 while the station's link is up.");
    for (const auto& [id, m] : figures) sample("quevlan_station_link_up", station(id), m.link_up ? "1" : "0");
    family("quevlan_station_epochs_total", "counter", "Observation epochs decoded.");
    for (const auto& [id, m] : figures)
        sample("quevlan_station_epochs_total", station(id), std::to_string(m.epochs_total));
    family("quevlan_station_gaps_total", "counter", "Gaps between epochs longer than one and a half intervals.");
    for (const auto& [id, m] : figures) sample("quevlan_station_gaps_total", station(id), std::to_string(m.gaps_total));
    family("quevlan_station_seconds_since_last_epoch", "gauge", "Seconds since the last epoch was decoded.");
    for (const auto& [id, m] : figures)
        if (m.seconds_since_last_epoch)
            sample("quevlan_station_seconds_since_last_epoch", station(id), Real(*m.seconds_since_last_epoch));
    family("quevlan_station_satellites_tracked", "gauge", "Satellites in the last epoch, by system.");
    for (const auto& [id, m] : figures)
        for (const auto& [system, n] : m.satellites)
            sample("quevlan_station_satellites_tracked",
                   station(id) + ",system=\"" + Label(std::string(1, system)) + "\"", std::to_string(n));
    family("quevlan_station_snr_mean_dbhz", "gauge", "Mean signal-to-noise ratio of the last epoch, by signal.");
    for (const auto& [id, m] : figures)
        for (const auto& [signal, v] : m.snr_mean)
            sample("quevlan_station_snr_mean_dbhz", station(id) + ",signal=\"" + Label(signal) + "\"", Real(v));
    family("quevlan_station_reports_total", "counter", "Reports of the decoder and the host, by level.");
    // The position is the index into reports_by_level, so the order and the count of five must
    // stay in step with that array and the loop below.
    static const char* const kLevels[] = {"info", "note", "warning", "error", "fatal"};
    for (const auto& [id, m] : figures)
        for (std::size_t i = 0; i < 5; ++i)
            sample("quevlan_station_reports_total", station(id) + ",level=\"" + kLevels[i] + "\"",
                   std::to_string(m.reports_by_level[i]));
    family("quevlan_station_received_bytes_total", "counter", "Bytes received from the receiver.");
    for (const auto& [id, m] : figures)
        sample("quevlan_station_received_bytes_total", station(id), std::to_string(m.received_bytes));
    family("quevlan_station_reconnects_total", "counter", "Times the link was opened again after a loss.");
    for (const auto& [id, m] : figures)
        sample("quevlan_station_reconnects_total", station(id), std::to_string(m.reconnects));
    // The bus, for the stations published to one.
    const auto bus = [&](const char* name, const char* type, const char* help, auto value) {
        family(name, type, help);
        for (const auto& [id, m] : figures)
            if (m.bus) sample(name, station(id), std::to_string(value(*m.bus)));
    };
    bus("quevlan_station_bus_connected", "gauge", "1 while the bus's server is connected.",
        [](const BusFigures& b) { return b.connected ? 1 : 0; });
    bus("quevlan_station_bus_published_total", "counter", "Messages the bus's server acknowledged.",
        [](const BusFigures& b) { return b.published; });
    bus("quevlan_station_bus_spooled_total", "counter", "Messages written to the station's spool for the bus.",
        [](const BusFigures& b) { return b.spooled; });
    bus("quevlan_station_bus_dropped_total", "counter", "Messages not published: the station's spool was full.",
        [](const BusFigures& b) { return b.dropped; });
    bus("quevlan_station_bus_pending_bytes", "gauge", "Bytes in the station's spool not yet acknowledged.",
        [](const BusFigures& b) { return b.pending_bytes; });
    // The last daily quality check; a station without one has no sample.
    const auto qc = [&](const char* name, const char* help, auto value) {
        family(name, "gauge", help);
        // A sample can be absent for two reasons: the station has no check yet, or the check holds
        // no such figure, as with an MP1 value that could not be given. Both leave the line out
        // instead of writing 0.
        for (const auto& [id, m] : figures)
            if (m.qc)
                if (const std::optional<double> v = value(*m.qc)) sample(name, station(id), Real(*v));
    };
    qc("quevlan_station_qc_completeness_ratio", "Epochs present of those expected in the last daily file, 0 to 1.",
       [](const quevlan::QcFigures& f) { return std::optional<double>(f.completeness_pct / 100.0); });
    qc("quevlan_station_qc_slips", "Cycle slips found in the last daily file.",
       [](const quevlan::QcFigures& f) { return std::optional<double>(static_cast<double>(f.slips)); });
    qc("quevlan_station_qc_mp1_rms_meters", "RMS of the MP1 multipath combination in the last daily file, metres.",
       [](const quevlan::QcFigures& f) { return f.mp1_rms_m; });
    qc("quevlan_station_qc_mp2_rms_meters", "RMS of the MP2 multipath combination in the last daily file, metres.",
       [](const quevlan::QcFigures& f) { return f.mp2_rms_m; });
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds are added apart and then joined: 2 s + 600000 us of user time and 1
    // s + 700000 us of system time give 3 + 1.3 = 4.3.
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    family("process_cpu_seconds_total", "counter", "User and system CPU time, seconds.");
    sample("process_cpu_seconds_total", "", Real(cpu));
    // The second field of statm is the resident size in pages, hence the product with the page
    // size below: 5000 pages of 4096 bytes are 20480000. If the file cannot be opened or parsed,
    // the sample is 0.
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    family("process_resident_memory_bytes", "gauge", "Resident memory, bytes.");
    sample("process_resident_memory_bytes", "", std::to_string(resident * sysconf(_SC_PAGESIZE)));
    return out;
}

// The clock is chosen from options_, not from the parameter, which has been moved from by then.
// Members are initialised in the order of their declaration, so options_ must stay declared before
// clock_. A clock passed in must outlive the server.
Server::Server(Registry& registry, Options options)
    : registry_(registry), options_(std::move(options)), clock_(options_.clock ? *options_.clock : system_clock_) {}

// Destroying a std::thread that is still joinable ends the program, so the threads are joined here
// if the owner did not call Stop.
Server::~Server() { Stop(); }

std::string Server::Url() const {
    const bool v6 = options_.address.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + options_.address + "]" : options_.address) + ":" + std::to_string(port_) + "/";
}

std::size_t Server::event_clients() const {
    std::lock_guard<std::mutex> lock(clients_mutex_);
    return clients_.size();
}

// Calling it again while running does nothing and returns true. On failure started_ stays false
// and no thread is left behind, so the call can be repeated.
bool Server::Start(std::string* error) {
    if (started_) return true;
    if (!IsLoopback(options_.address) && options_.token.empty()) {
        if (error)
            *error = "the monitor on " + options_.address + " is reachable from other machines and needs a token";
        return false;
    }
    http_ = std::make_unique<httplib::Server>();
    // Each event client holds a thread while it is connected; the rest
    // serve the other requests.
    const std::size_t threads = options_.max_event_clients + 8;
    http_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    http_->set_write_timeout(options_.write_timeout);
    http_->set_read_timeout(std::chrono::seconds(5));
    http_->set_keep_alive_max_count(100);
    http_->set_payload_max_length(64 * 1024);
    Routes();
    // bind_to_any_port returns the port chosen, or a negative value on failure; bind_to_port
    // returns only a bool. Both are brought to one form, so port_ <= 0 means failure.
    port_ = options_.port == 0 ? http_->bind_to_any_port(options_.address)
                               : (http_->bind_to_port(options_.address, options_.port) ? options_.port : -1);
    if (port_ <= 0) {
        if (error)
            *error = "the monitor cannot listen on " + options_.address + ":" + std::to_string(options_.port) +
                     ": the address is not this machine's or the port is taken; choose another";
        http_.reset();
        return false;
    }
    // Must be cleared before the threads start: the publisher and the streams leave their loops at
    // once when it is set, and an earlier Stop leaves it set.
    stopping_ = false;
    listener_ = std::thread([this] { http_->listen_after_bind(); });
    // Serving before Start returns: a Stop that came before the listener
    // ran would find nothing to stop, and the listener would never end.
    for (int i = 0; i < 5000 && !http_->is_running(); ++i) clock_.SleepMs(1);
    publisher_ = std::thread([this] { Publish(); });
    started_ = true;
    return true;
}

void Server::Stop() {
    if (!started_) return;
    started_ = false;
    // Set before the joins. The listener ends only after its workers do, and a worker inside an
    // event stream leaves its loop only on this flag; joining first would hang while a client is
    // connected. The HTTP server is destroyed last, when no thread uses it any more.
    stopping_ = true;
    http_->stop();
    if (listener_.joinable()) listener_.join();
    if (publisher_.joinable()) publisher_.join();
    http_.reset();
}

void Server::Routes() {
    httplib::Server& s = *http_;
    const std::string token = options_.token;
    // Runs before the routes: Handled ends the request here, Unhandled passes it on to them.
    // Without a configured token every request passes, and /login is then an ordinary path. With
    // one, /login is the only path judged by its query parameter; the others need the header or
    // the cookie.
    s.set_pre_routing_handler([token](const httplib::Request& req, httplib::Response& res) {
        res.set_header("X-Content-Type-Options", "nosniff");
        if (token.empty()) return httplib::Server::HandlerResponse::Unhandled;
        if (req.path == "/login") {
            if (SameToken(req.get_param_value("token"), token)) {
                // The cookie is what lets a browser page use the API and the event stream, as
                // EventSource cannot set an Authorization header. The redirect then moves the
                // browser off the address that holds the token.
                res.set_header("Set-Cookie", "quevlan_token=" + token + "; Path=/; HttpOnly; SameSite=Strict");
                res.set_redirect("/", 303);
                return httplib::Server::HandlerResponse::Handled;
            }
        } else if (SameToken(BearerOf(req), token) || SameToken(CookieOf(req), token)) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        res.status = 401;
        res.set_header("WWW-Authenticate", "Bearer realm=\"quevlan\"");
        res.set_content(ErrorJson("a token is needed: Authorization: Bearer TOKEN, or open /login?token=TOKEN"), kJson);
        return httplib::Server::HandlerResponse::Handled;
    });
    s.Get("/api/v1/stations", [this](const httplib::Request&, httplib::Response& res) {
        Json j;
        j["schema"] = 1;
        j["generated"] = NowIso();
        Json list = Json::array();
        for (const auto& station : registry_.All()) list.push_back(station->Summary());
        j["stations"] = std::move(list);
        res.set_header("Cache-Control", "no-store");
        res.set_content(Dump(j), kJson);
    });
    // The id pattern excludes slashes and the whole path must match, so the qc.html path below
    // does not end up here.
    s.Get(R"(/api/v1/stations/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        // The id is only ever looked up.
        const auto station = registry_.Find(req.matches[1].str());
        if (!station) {
            res.status = 404;
            res.set_content(ErrorJson("no station of that id: GET /api/v1/stations lists them"), kJson);
            return;
        }
        Json j;
        j["schema"] = 1;
        j["generated"] = NowIso();
        Json detail = station->Detail();
        // The station's fields are laid over schema and generated, so a field of the same name in
        // the detail would win.
        for (auto it = detail.begin(); it != detail.end(); ++it) j[it.key()] = std::move(it.value());
        // For a missing key operator[] inserts null, so a station without a check is answered with
        // "qc": null. Only an object gets the report link, and the link is null when the file is
        // not recorded or no longer there.
        if (j["qc"].is_object()) {
            const auto report = station->QcReportPath();
            std::error_code ec;
            j["qc"]["report"] = report && fs::is_regular_file(*report, ec)
                                    ? Json("/api/v1/stations/" + PathSegment(station->id()) + "/qc.html")
                                    : Json(nullptr);
        }
        res.set_content(Dump(j), kJson);
    });
    // The HTML report of the station's last daily check. The id is only
    // looked up; the file is the one the check recorded, nothing of the
    // request names it.
    s.Get(R"(/api/v1/stations/([^/]+)/qc\.html)", [this](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        const auto station = registry_.Find(req.matches[1].str());
        const auto report = station ? station->QcReportPath() : std::nullopt;
        std::error_code ec;
        std::ifstream in;
        if (report && fs::is_regular_file(*report, ec)) in.open(*report, std::ios::binary);
        std::ostringstream body;
        if (in.is_open()) body << in.rdbuf();
        // An empty report sets the fail bit on body, not on in, and so is still sent as an empty
        // page. The message below is chosen in the order of the causes: no station, no check, no
        // readable file.
        if (!in.is_open() || in.bad()) {
            res.status = 404;
            res.set_content(ErrorJson(!station  ? "no station of that id: GET /api/v1/stations lists them"
                                      : !report ? "no daily quality check of this station yet"
                                                : "the report of the last check is not there any more (or not "
                                                  "readable): see the archive"),
                            kJson);
            return;
        }
        // The report has no script and fetches nothing; keep it so.
        res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; img-src data:");
        res.set_content(body.str(), "text/html; charset=utf-8");
    });
    s.Get("/api/v1/events", [this](const httplib::Request&, httplib::Response& res) {
        auto client = std::make_shared<EventClient>();
        {
            // The count and the insertion share one lock, so two requests at once cannot both take
            // the last place.
            std::lock_guard<std::mutex> lock(clients_mutex_);
            if (clients_.size() >= options_.max_event_clients) {
                res.status = 503;
                res.set_header("Retry-After", "10");
                res.set_content(ErrorJson("too many event clients: try again later"), kJson);
                return;
            }
            clients_.push_back(client);
        }
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Accel-Buffering", "no");
        // Held by pointer because the provider is called many times and its captures are const,
        // while the idle time must carry over between calls.
        auto idle_ms = std::make_shared<std::uint64_t>(0);
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, client, idle_ms](std::size_t offset, httplib::DataSink& sink) {
                // The offset is the number of bytes sent so far, so it is 0 only until this
                // greeting is out. It asks the browser to wait 5 s before it reconnects, and it
                // opens the stream at once even if no station changes.
                if (offset == 0) {
                    const std::string hello = "retry: 5000\n\n";
                    if (!sink.write(hello.data(), hello.size())) return false;
                }
                while (!stopping_) {
                    std::deque<std::string> batch;
                    std::uint64_t dropped = 0;
                    {
                        // The queue is swapped out under the lock and written after it is
                        // released. A slow client then blocks only its own thread, not Push, which
                        // holds the client list's lock while it waits for this one.
                        std::lock_guard<std::mutex> lock(client->mutex);
                        batch.swap(client->queue);
                        std::swap(dropped, client->dropped);
                    }
                    // Told before the batch because Push discards from the front: what was lost is
                    // older than what is still queued.
                    if (dropped > 0) {
                        const std::string e =
                            "event: dropped\ndata: {\"schema\":1,\"dropped\":" + std::to_string(dropped) + "}\n\n";
                        if (!sink.write(e.data(), e.size())) return false;
                    }
                    for (const std::string& e : batch)
                        if (!sink.write(e.data(), e.size())) return false;
                    if (dropped > 0 || !batch.empty()) {
                        *idle_ms = 0;
                        // Returning true hands control back to the library, which calls the
                        // provider again; false ends the stream as failed.
                        return true;
                    }
                    clock_.SleepMs(kPollMs);
                    *idle_ms += kPollMs;
                    // Idle time is counted in polls: a keep-alive of 15000 ms takes 150 rounds of
                    // 100 ms. A line that starts with a colon is a comment to the browser, and
                    // writing it also shows up a connection that has gone.
                    if (*idle_ms >= static_cast<std::uint64_t>(options_.event_keepalive.count())) {
                        *idle_ms = 0;
                        static const std::string kAlive = ": keep-alive\n\n";
                        if (!sink.write(kAlive.data(), kAlive.size())) return false;
                        return true;
                    }
                }
                sink.done();
                return true;
            },
            [this, client](bool) {
                std::lock_guard<std::mutex> lock(clients_mutex_);
                clients_.remove(client);
            });
    });
    s.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(FormatMetrics(registry_), "text/plain; version=0.0.4; charset=utf-8");
    });
    // Matches every GET path, and routes are tried in the order they were added, so it must stay
    // the last one. Unknown API paths also arrive here and are answered in JSON before the static
    // files are considered.
    s.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
        if (req.path.compare(0, 5, "/api/") == 0) {
            res.status = 404;
            res.set_content(ErrorJson("no such resource: see /api/v1/stations"), kJson);
            return;
        }
        std::error_code ec;
        if (options_.web_root.empty() || !fs::is_directory(options_.web_root, ec)) {
            if (req.path == "/" || req.path == "/index.html") {
                res.set_content(kPlaceholder, "text/html; charset=utf-8");
            } else {
                res.status = 404;
                res.set_content("not found\n", "text/plain; charset=utf-8");
            }
            return;
        }
        const auto file = ResolveStatic(options_.web_root, req.path);
        std::ifstream in;
        if (file) in.open(*file, std::ios::binary);
        if (!file || !in) {
            res.status = 404;
            res.set_content("not found\n", "text/plain; charset=utf-8");
            return;
        }
        std::ostringstream body;
        body << in.rdbuf();
        res.set_content(body.str(), ContentType(*file));
    });
    // Called for error statuses. The test for an empty body keeps the more precise messages the
    // handlers above have set and fills in only the library's own refusals.
    s.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (req.path.compare(0, 5, "/api/") == 0 && res.body.empty())
            res.set_content(ErrorJson(res.status == 404 ? "no such resource" : "request refused"), kJson);
    });
}

// Adds the event to each client's queue without waiting for the network. Past the limit the oldest
// goes first: with event_queue 3, a fourth event pushes out the first. The client's count is reset
// once told to it, while dropped_ keeps adding up.
void Server::Push(const std::string& event) {
    std::lock_guard<std::mutex> lock(clients_mutex_);
    for (const auto& c : clients_) {
        std::lock_guard<std::mutex> client_lock(c->mutex);
        c->queue.push_back(event);
        while (c->queue.size() > options_.event_queue) {
            c->queue.pop_front();
            ++c->dropped;
            ++dropped_;
        }
    }
}

// Every changed station once per period, from one thread: decoding only
// moves the stations' version counters.
void Server::Publish() {
    // What was last sent for one station. While any is false, nothing has been sent and the
    // station is due at once, whatever the period.
    struct Sent {
        std::uint64_t version = ~0ull;
        std::string state;
        std::uint64_t ms = 0;
        bool any = false;
    };
    std::map<std::string, Sent> sent;
    while (!stopping_) {
        clock_.SleepMs(kPollMs * 2);
        if (event_clients() == 0) {
            // Forgetting what was sent makes the next client to arrive after a quiet time receive
            // a first event for every station.
            sent.clear();
            continue;
        }
        const std::uint64_t now = clock_.NowMs();
        // Built anew from the registry in each round, so stations that are gone drop out and do
        // not pile up in the map.
        std::map<std::string, Sent> next;
        for (const auto& station : registry_.All()) {
            Sent s = sent.count(station->id()) ? sent[station->id()] : Sent();
            // Read before Summary. A change that comes in between leaves the stored version behind
            // the real one and is sent again later; read afterwards, it could be taken as sent and
            // lost.
            const std::uint64_t version = station->version();
            const std::string state = station->State();
            // With a period of 1000 ms and a last event at 5000, a change seen at 5400 is held
            // back. The stored version stays old, so the difference is still there and goes out in
            // the first round at 6000 or later, with the summary of that moment.
            const bool due = !s.any || now - s.ms >= static_cast<std::uint64_t>(options_.event_period.count());
            if ((version != s.version || state != s.state) && due) {
                Json j = station->Summary();
                Push("event: station\ndata: " + Dump(j) + "\n\n");
                s = {version, state, now, true};
            }
            next[station->id()] = s;
        }
        sent.swap(next);
    }
}

}  // namespace quevlan::monitor
