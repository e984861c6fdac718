/*
 * Connects running stations to one bus publisher and reports how that link fares. Start builds the
 * publisher and then a watch thread; from then on the stations' JSON lines go in through Lines and
 * receiver bytes through Raw, while the watch compares the publisher's counters every 200 ms with
 * what it last saw, logs the changes and fills the monitor's figures. Stop joins the watch before
 * it takes the streams and the publisher down, so Lines and Raw belong between a successful Start
 * and Stop. The map of streams is shared between callers and the watch under lines_mutex_.
 */
#include "service/bus_ingest.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/exit_codes.h"
#include "monitor/station_monitor.h"
#include "service/service.h"

namespace service {

namespace {

constexpr const char* kWho = "bus";
constexpr unsigned long kLookMs = 200;
// Longer than the link's connect timeout: a server that has not answered by
// then is told once as not reachable.
constexpr std::uint64_t kFirstAnswerMs = 3000;
// A station's growing drop count is told at most this often.
constexpr std::uint64_t kDropTellMs = 10000;
// At Stop, what is queued gets this long to be acknowledged.
constexpr unsigned long kStopFlushMs = 3000;

std::string Mb(double mb) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g MB", mb);
    return buf;
}

}  // namespace

bus::PublisherOptions PublisherOptionsOf(const BusSettings& b) {
    bus::PublisherOptions o;
    o.link.url = b.url;
    o.link.creds_file = b.creds_file;
    o.link.tls_ca_file = b.ca_file;
    o.link.tls_cert_file = b.cert_file;
    o.link.tls_key_file = b.key_file;
    o.link.name = "quevlan run";
    o.link.stream.name = b.stream;
    o.link.stream.max_age_s = b.max_age_days * 86400;
    // Zero or less means no limit on the stream's size, which JetStream writes as -1; 512 gives
    // 536870912 bytes.
    o.link.stream.max_bytes = b.max_mb > 0 ? b.max_mb * 1024 * 1024 : -1;
    o.link.stream.duplicate_window_s = b.duplicate_window_s;
    o.spool_dir = b.spool;
    o.spool_bytes = static_cast<std::uint64_t>(std::llround(b.spool_max_mb * 1024.0 * 1024.0));
    o.kinds = b.kinds;
    return o;
}

std::string DescribeBus(const ServiceConfig& config) {
    const BusSettings& b = config.service.bus;
    if (b.url.empty()) return {};
    std::string stations;
    int off = 0;
    for (const StationConfig& st : config.stations) {
        if (!st.enabled) continue;
        // With A and B published and C enabled but not published, the names are "A B" and off is
        // 1.
        if (st.publish)
            stations += (stations.empty() ? "" : " ") + st.name;
        else
            ++off;
    }
    std::string line = "bus: " + (stations.empty() ? std::string("no station") : stations) + " to " + b.url +
                       ", stream " + b.stream + ", spool " + b.spool + " (" + Mb(b.spool_max_mb) + " a station)";
    if (off) line += ", " + std::to_string(off) + (off == 1 ? " station" : " stations") + " not published";
    if (!b.creds_file.empty()) line += ", credentials " + b.creds_file;
    if (!b.ca_file.empty()) line += ", CA " + b.ca_file;
    if (!b.cert_file.empty()) line += ", client certificate " + b.cert_file;
    return line;
}

BusIngest::BusIngest(Log& log, const BusSettings& settings, quevlan::monitor::Registry* monitor)
    : log_(log), settings_(settings), monitor_(monitor) {}

BusIngest::~BusIngest() { Stop(); }

int BusIngest::Start() {
    bus::PublisherOptions o = PublisherOptionsOf(settings_);
    o.clock = &clock_;
    // The publisher's own "gone" line is left out: the watch tells the drop
    // once and the return with how long it lasted, as for the links.
    o.on_problem = [this](const std::string& text) {
        // Known by its opening words, so this test has to follow the publisher's wording; with
        // another text the loss would be told twice, here and by the watch.
        if (text.rfind("the NATS server is gone", 0) == 0) return;
        log_.Write(2, kWho, text);
    };
    // Which of the files cannot be read, said before the publisher says it
    // in words of its own (never anything of their content).
    for (const std::string* f : {&settings_.creds_file, &settings_.ca_file, &settings_.cert_file, &settings_.key_file})
        if (!f->empty() && ::access(f->c_str(), R_OK) != 0) {
            log_.Write(3, kWho,
                       "cannot read " + *f + " (" + std::strerror(errno) +
                           "); check its name and that the service's user may read it");
            return quevlan::exit_code::kInput;
        }
    publisher_ = std::make_unique<bus::Publisher>(std::move(o));
    std::string why;
    if (!publisher_->Start(why)) {
        log_.Write(3, kWho, "cannot publish to " + settings_.url + ": " + why);
        // Stop takes a null publisher as never started, so a failed start must leave none behind.
        publisher_.reset();
        return quevlan::exit_code::kOutput;
    }
    log_.Write(1, kWho,
               "publishing to " + settings_.url + ", stream " + settings_.stream + ", spool " + settings_.spool);
    // Cleared before the thread starts: an earlier Stop leaves it true and Watch would return at
    // once.
    stop_ = false;
    watch_ = std::thread([this] { Watch(); });
    return quevlan::exit_code::kSuccess;
}

void BusIngest::Stop() {
    if (!publisher_) return;
    stop_ = true;
    // The watch reads the publisher and the streams, so it ends first; that can take one 200 ms
    // sleep.
    if (watch_.joinable()) watch_.join();
    if (publisher_->stats().connected && !publisher_->Flush(kStopFlushMs))
        log_.Write(1, kWho, "stopping with messages not yet acknowledged: the spool publishes them at the next start");
    publisher_->Stop();
    const bus::PublisherStats s = publisher_->stats();
    log_.Write(
        1, kWho,
        "stopped: " + std::to_string(s.acked) + " messages acknowledged (" + std::to_string(s.duplicates) +
            " of them copies the server had), " + std::to_string(s.spool_dropped) + " dropped" +
            (s.pending_bytes ? ", " + std::to_string(s.pending_bytes) + " bytes left in the spool" : std::string()));
    {
        // Each stream was made on *publisher_, so the streams go before it; references handed out
        // by Lines end here.
        std::lock_guard<std::mutex> lock(lines_mutex_);
        lines_.clear();
    }
    publisher_.reset();
}

std::ostream& BusIngest::Lines(const std::string& station) {
    std::lock_guard<std::mutex> lock(lines_mutex_);
    // One stream a station, made at the first call; the map holds pointers, so later stations do
    // not move it.
    auto& s = lines_[station];
    if (!s) s = std::make_unique<bus::RecordStream>(*publisher_, station);
    return *s;
}

void BusIngest::Raw(const std::string& station, const std::uint8_t* bytes, std::size_t n) {
    // kinds is a bit set indexed by bus::Kind: raw bytes are left out unless the bit at kRaw is
    // set.
    if (!(settings_.kinds >> static_cast<unsigned>(bus::Kind::kRaw) & 1u)) return;
    publisher_->Raw(station, std::string_view(reinterpret_cast<const char*>(bytes), n));
}

void BusIngest::Watch() {
    const std::uint64_t started = clock_.NowMs();
    while (!stop_) {
        Look(clock_.NowMs(), started);
        clock_.SleepMs(kLookMs);
    }
}

void BusIngest::Look(std::uint64_t now, std::uint64_t started) {
    const bus::PublisherStats s = publisher_->stats();
    // connected_ is empty until the first look, and value_or then gives the opposite of the
    // present state, so the first look always counts as a change. If the server is not there yet,
    // that change logs nothing and the wait below tells it.
    if (s.connected != connected_.value_or(!s.connected)) {
        if (s.connected) {
            if (!ever_connected_)
                log_.Write(
                    1, kWho,
                    "connected to " + settings_.url + (told_unreachable_ ? " after " + Lasting(now - started) : ""));
            else
                log_.Write(1, kWho,
                           "server back after " + Lasting(now - down_since_) + "; " +
                               std::to_string(s.spooled - spooled_at_drop_) +
                               " messages spooled meanwhile are published in order");
            ever_connected_ = true;
        } else if (ever_connected_) {
            // Kept for the return message: spooled going from 40 at the drop to 65 at the return
            // is told as 25 messages.
            down_since_ = now;
            spooled_at_drop_ = s.spooled;
            log_.Write(2, kWho, "lost the server at " + settings_.url + ": spooling until it is back");
        }
        connected_ = s.connected;
    }
    if (!ever_connected_ && !told_unreachable_ && now - started >= kFirstAnswerMs) {
        told_unreachable_ = true;
        log_.Write(2, kWho,
                   "the server at " + settings_.url +
                       " does not answer: spooling until it does (is nats-server running with -js?)");
    }
    std::lock_guard<std::mutex> lock(lines_mutex_);
    for (const auto& [station, stream] : lines_) {
        const bus::StationBusStats st = publisher_->stats(station);
        Seen& seen = seen_[station];
        // Drops in between are gathered, not lost: told at 5, with 12 reached three seconds later,
        // the log waits out the ten seconds and then says 12 in all, 7 since the last count.
        if (st.dropped > seen.dropped && now >= seen.told_ms + kDropTellMs) {
            log_.Write(2, station,
                       "bus: " + std::to_string(st.dropped) + " messages not published in all, " +
                           std::to_string(st.dropped - seen.dropped) + " since the last count: its spool (" +
                           Mb(settings_.spool_max_mb) +
                           ") is full; the oldest are kept for the server, the archive here has everything");
            seen.dropped = st.dropped;
            seen.told_ms = now;
        }
        // The monitor may be absent, and a station it does not know is skipped; the figures are
        // set at each look, logged or not.
        if (monitor_)
            if (auto m = monitor_->Find(station)) {
                quevlan::monitor::BusFigures f;
                f.connected = s.connected;
                f.published = st.acked;
                f.spooled = st.spooled;
                f.dropped = st.dropped;
                f.pending_bytes = st.pending_bytes;
                m->SetBus(f);
            }
    }
}

}  // namespace service
