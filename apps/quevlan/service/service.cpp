#include "service/service.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/daily_qc.h"
#include "archive/qc_worker.h"
#include "archive/station_archive.h"
#include "common/exit_codes.h"
#include "common/malloc_arenas.h"
#include "host/time_servers.h"
#include "hostlib/select_decoder_type.h"
#include "kernel/error_handler.h"
#include "monitor/service.h"
#include "platform/clock.h"
#include "service/bus_ingest.h"
#include "service/claim_source.h"
#include "streams/link.h"

namespace service {

std::string Lasting(std::uint64_t ms) {
    const std::uint64_t s = (ms + 500) / 1000;
    const auto two = [](std::uint64_t a, const char* ua, std::uint64_t b, const char* ub) {
        return std::to_string(a) + " " + ua + (b ? " " + std::to_string(b) + " " + ub : std::string());
    };
    if (s < 60) return std::to_string(s) + " s";
    if (s < 3600) return two(s / 60, "min", s % 60, "s");
    if (s < 86400) return two(s / 3600, "h", s % 3600 / 60, "min");
    return two(s / 86400, "d", s % 86400 / 3600, "h");
}

namespace {

// The station whose thread this is (its pump thread or its link's I/O
// thread); null on the service's own threads.
thread_local StationRunner* t_station = nullptr;

// Start-ups, and the first seconds after them, leave much freed memory that
// glibc keeps resident: it is handed back once no station has started for a
// while (each start-up moves the time on; a pump thread does it).
std::atomic<std::uint64_t> g_release_at{0};  // project clock; 0: none due
constexpr std::uint64_t kReleaseAfterMs = 10000;

std::uint64_t NowMs() { return platform::CurrentClock().NowMs(); }

void ReleaseLater() { g_release_at = NowMs() + kReleaseAfterMs; }
void ReleaseIfDue() {
    std::uint64_t due = g_release_at.load();
    if (due != 0 && NowMs() >= due && g_release_at.compare_exchange_strong(due, 0)) quevlan::ReleaseFreedMemory();
}

std::string ReportText(const Report& r) {
    std::string text = r.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (r.code) text += " [code " + std::to_string(r.code) + "]";
    return text;
}

}  // namespace

// One station: its thread, its session, its link and its archive.
class StationRunner {
public:
    StationRunner(StationConfig config, Log& log, const std::string& plugin, archive::Finisher& finisher,
                  quevlan::monitor::Registry* monitor, BusIngest* bus)
        : config_(std::move(config)), log_(log), plugin_(plugin), finisher_(finisher), monitor_(monitor), bus_(bus) {}
    ~StationRunner() {
        RequestStop(false);
        Join();
    }

    const StationConfig& config() const { return config_; }
    bool OutputFailed() const { return output_failed_.load(); }

    void Start() {
        thread_ = std::thread([this] { Main(); });
    }
    // final_files: the station is removed for good, its open files are
    // finished rather than left for the next run to continue.
    void RequestStop(bool final_files) {
        if (!stop_) final_files_ = final_files;
        stop_ = true;
    }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }

    // A kernel report made on one of this station's threads.
    void OnReport(const Report& r) {
        std::lock_guard<std::mutex> lock(session_mutex_);
        if (session_)
            session_->Note(r);
        else
            Write(r.level, ReportText(r));
    }

private:
    void Write(int level, const std::string& text) { log_.Write(level, config_.name, text); }

    // Waits ms of the project clock, or less when asked to stop.
    void Wait(std::uint64_t ms) {
        const std::uint64_t until = NowMs() + ms;
        for (std::uint64_t now = NowMs(); now < until && !stop_; now = NowMs())
            platform::CurrentClock().SleepMs(static_cast<unsigned long>(std::min<std::uint64_t>(until - now, 100)));
    }

    void Main() {
        t_station = this;
        // A stop does not wait for the receiver's start-up to run its course.
        platform::StopSleepsOn stop_sleeps(stop_);
        // The archive outlives the connections: a receiver that drops and
        // comes back goes on in the same files.
        if (config_.archive.products != 0) {
            finisher_.Recover(config_.archive);
            archive_ = std::make_unique<archive::StationArchive>(config_.archive, finisher_);
        }
        std::uint64_t backoff = 1000;
        while (!stop_) {
            if (RunOnce()) backoff = 1000;
            if (stop_) break;
            Wait(backoff);
            backoff = std::min<std::uint64_t>(backoff * 2, 60000);
        }
        if (archive_) archive_->Finish(final_files_);
        archive_.reset();
        t_station = nullptr;
    }

    // One connection from start to stop; false when it failed before the
    // receiver answered (the caller waits longer before the next).
    bool RunOnce() {
        quevlan::Session session;
        SystemTimeServer time;
        if (!session.Load(plugin_, &time)) {
            Write(3, session.error());
            return false;
        }
        // The link's own lost and back reports are left out: the link
        // observer logs each once, with how long the link was gone.
        session.SetReportOutlet([this](const Report& r) {
            if (r.code == streams::kCodeLinkLost || r.code == streams::kCodeLinkBack) return;
            Write(r.level, ReportText(r));
        });
        // Shown in the monitor from the start, "never seen" until an epoch.
        std::optional<int> type;
        if (config_.decoder.receiver_type >= 0) type = config_.decoder.receiver_type;
        quevlan::monitor::Feed feed(monitor_, session, config_.name, config_.source, type, config_.outputs.antenna);
        quevlan::OutputOptions outputs = config_.outputs;
        outputs.archive = archive_.get();
        // No JSON lines are made when only the raw bytes are published.
        if (bus_ && (bus_->settings().kinds & ~(1u << static_cast<unsigned>(bus::Kind::kRaw))))
            outputs.jsonl_also = &bus_->Lines(config_.name);
        if (!session.OpenOutputs(outputs)) {
            Write(3, session.error());
            output_failed_ = true;
            return false;
        }
        streams::LinkOptions lo;
        lo.on_thread_start = [this] { t_station = this; };
        if (archive::StationArchive* a = archive_.get())
            lo.on_bytes = [a](const std::uint8_t* bytes, std::size_t n) { a->Raw(bytes, n); };
        if (BusIngest* bus = bus_)
            lo.on_bytes = [bus, a = archive_.get(), name = config_.name](const std::uint8_t* bytes, std::size_t n) {
                if (a) a->Raw(bytes, n);
                bus->Raw(name, bytes, n);
            };
        lo.observer = [this, &session](const streams::LinkEvent& e) { OnLinkEvent(e, session); };
        std::unique_ptr<streams::Link> link;
        for (;;) {
            const streams::Status st = streams::OpenLink(config_.source, lo, link);
            if (st) break;
            if (!down_since_) {
                down_since_ = NowMs();
                Write(2, "cannot open " + config_.source + ": " + st.text + "; trying again");
            }
            if (stop_) return false;
            Wait(open_backoff_);
            open_backoff_ = std::min<std::uint64_t>(open_backoff_ * 2, 30000);
        }
        open_backoff_ = 1000;
        {
            std::lock_guard<std::mutex> lock(session_mutex_);
            session_ = &session;
        }
        quevlan::DecoderOptions decoder = config_.decoder;
        // A live receiver sends observations once asked for an interval.
        if (!decoder.interval) decoder.interval = 1.0;
        bool answered = false;
        bool ok = session.Connect(&link->Input(), &link->Output(), decoder, link->Describe());
        ReleaseLater();
        if (!ok) {
            Write(3, session.error() + ": check the receiver's power and cable; trying again");
        } else {
            for (const std::string& w : session.warnings()) Write(2, w);
            session.WatchForSilence(std::chrono::milliseconds(std::llround(config_.silence_s * 1000.0)));
            while (!stop_) {
                session.Pump();
                feed.Tick(link.get());
                ReleaseIfDue();
                if (!answered && session.Answered()) {
                    answered = true;
                    Write(1, "receiver " + session.ReceiverName() + " answered on " + link->Describe());
                }
                if (session.OutputFailed() && !output_failed_) {
                    output_failed_ = true;
                    Write(3, "an output failed (reported above); the station goes on with the others");
                }
                platform::CurrentClock().SleepMs(50);
            }
        }
        session.Finish();
        link->Close();
        {
            std::lock_guard<std::mutex> lock(session_mutex_);
            session_ = nullptr;
        }
        if (session.OutputFailed()) output_failed_ = true;
        if (stop_)
            Write(1, "stopped after " + std::to_string(session.stats().epochs) + " epochs" +
                         (final_files_ ? ", its files finished" : ""));
        return ok;
    }

    // On the link's I/O thread.
    void OnLinkEvent(const streams::LinkEvent& e, quevlan::Session& session) {
        using Kind = streams::LinkEvent::Kind;
        if (e.kind == Kind::kOpened) {
            if (down_since_) {
                Write(1, "link to " + config_.source + " up after " + Lasting(NowMs() - *down_since_));
                down_since_.reset();
            } else {
                Write(1, "link to " + config_.source + " up");
            }
        } else if (e.kind == Kind::kLost) {
            down_since_ = NowMs();
            session.NoteLinkLost();
            Write(2, "link lost: " + e.text);
        } else if (e.kind == Kind::kRestored) {
            session.NoteLinkRestored();
            Write(1, "link back after " + (down_since_ ? Lasting(NowMs() - *down_since_) : std::string("a while")));
            down_since_.reset();
        }
    }

    StationConfig config_;
    Log& log_;
    std::string plugin_;
    archive::Finisher& finisher_;
    quevlan::monitor::Registry* monitor_;  // null: no monitor
    BusIngest* bus_;  // null: not published
    std::unique_ptr<archive::StationArchive> archive_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> final_files_{false};
    std::atomic<bool> output_failed_{false};
    std::mutex session_mutex_;
    quevlan::Session* session_ = nullptr;
    // Since when the link is down (project clock); set on the station's
    // thread while no link exists, on the I/O thread while one does.
    std::optional<std::uint64_t> down_since_;
    std::uint64_t open_backoff_ = 1000;
};

namespace {

void LogArchiveEvent(Log& log, const archive::ArchiveEvent& e) {
    using Kind = archive::ArchiveEvent::Kind;
    const std::string station = e.station.empty() ? "quevlan" : e.station;
    switch (e.kind) {
        case Kind::kFileDone:
            log.Write(1, station, "archived " + e.path + (e.text.empty() ? "" : ": " + e.text));
            break;
        case Kind::kFileFailed: log.Write(3, station, "not archived: " + e.path + ": " + e.text); break;
        case Kind::kCommandDone:
            log.Write(0, station, "on-close command done for " + e.path + (e.text.empty() ? "" : ": " + e.text));
            break;
        case Kind::kCommandFailed:
            log.Write(3, station, "on-close command failed for " + e.path + ": " + e.text);
            break;
        case Kind::kRemoved: log.Write(0, station, "removed " + e.path + (e.text.empty() ? "" : ": " + e.text)); break;
    }
}

// On a thread of the checks' pool, once the file and (if it came in time)
// the day's navigation file are final: the check reads a day of data, and
// neither the stations' threads nor the finisher wait for it.
void CheckDaily(Log& log, quevlan::monitor::Registry* monitor, const archive::QcJob& job) {
    quevlan::QcFigures figures;
    std::string error;
    if (!quevlan::CheckDailyFile(job.path, job.nav_path, job.nav_note, figures, error)) {
        log.Write(3, job.station, "quality check of " + job.path + " failed: " + error);
        return;
    }
    log.Write(1, job.station, quevlan::QcLogLine(figures));
    if (monitor)
        if (auto station = monitor->Find(job.station)) station->SetQc(figures);
}

}  // namespace

Service::Service(Log& log, std::string plugin, quevlan::monitor::Registry* monitor, const archive::QcWorkerOptions* qc)
    : log_(log),
      plugin_(std::move(plugin)),
      monitor_(monitor),
      qc_(std::make_unique<archive::QcWorker>(
          qc ? *qc : archive::QcWorkerOptions{},
          [&log, monitor](const archive::QcJob& job) { CheckDaily(log, monitor, job); },
          [&log](const std::string& station, const std::string& text) { log.Write(2, station, text); })),
      finisher_(std::make_unique<archive::Finisher>([&log, q = qc_.get()](const archive::ArchiveEvent& e) {
          LogArchiveEvent(log, e);
          q->OnArchiveEvent(e);
      })) {}

Service::~Service() {
    StopAll(false);
    finisher_.reset();  // finishes its queue first
    qc_->Stop();
}

void Service::Apply(const ServiceConfig& config, const std::string& gone) {
    std::map<std::string, const StationConfig*> wanted;
    for (const StationConfig& st : config.stations)
        if (st.enabled) wanted[st.name] = &st;
    // Stopped side by side: a station slow to stop delays no other.
    std::vector<std::unique_ptr<StationRunner>> stopping;
    for (auto it = stations_.begin(); it != stations_.end();) {
        auto w = wanted.find(it->first);
        if (w != wanted.end() && *w->second == it->second->config()) {
            ++it;
            continue;
        }
        const bool removed = w == wanted.end();
        log_.Write(1, it->first, removed ? gone + ": stopping" : "settings changed: starting again");
        it->second->RequestStop(removed);
        stopping.push_back(std::move(it->second));
        it = stations_.erase(it);
    }
    for (auto& runner : stopping) {
        runner->Join();
        if (runner->OutputFailed()) output_failed_ = true;
    }
    for (const auto& [name, st] : wanted) {
        if (stations_.count(name)) continue;
        log_.Write(1, name, "starting on " + st->source + ", products " + ProductNames(st->archive.products));
        auto runner =
            std::make_unique<StationRunner>(*st, log_, plugin_, *finisher_, monitor_, st->publish ? bus_ : nullptr);
        runner->Start();
        stations_.emplace(name, std::move(runner));
    }
}

void Service::StopAll(bool final_files) {
    for (auto& [name, runner] : stations_) runner->RequestStop(final_files);
    for (auto& [name, runner] : stations_) {
        runner->Join();
        if (runner->OutputFailed()) output_failed_ = true;
    }
    stations_.clear();
}

std::vector<std::string> Service::Running() const {
    std::vector<std::string> names;
    for (const auto& [name, runner] : stations_) names.push_back(name);
    return names;
}

bool Service::OutputFailed() const {
    if (output_failed_) return true;
    for (const auto& [name, runner] : stations_)
        if (runner->OutputFailed()) return true;
    return false;
}

void BlockServiceSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

int RunService(const std::string& config_path, const ServiceConfig& first, const std::string& plugin) {
    Log log;
    log.SetJournal(std::getenv("JOURNAL_STREAM") != nullptr);
    log.SetLevel(first.service.log_level);
    std::string why;
    if (!log.OpenFile(first.service.log_file, first.service.log_max_mb, first.service.log_files, why)) {
        log.Write(3, "quevlan", why);
        return quevlan::exit_code::kOutput;
    }
    if (plugin.empty()) {
        log.Write(3, "quevlan",
                  "the decoder plug-in libquevlan-plugin.so was not found; set QUEVLAN_PLUGIN to its path or "
                  "reinstall quevlan");
        return quevlan::exit_code::kInput;
    }
    // Held for the whole run: the stations' sessions load and unload it as
    // they come and go, and its statics stay put meanwhile.
    void* keep_plugin = ::dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    // No terminal to choose a receiver type on: a station without one takes
    // what its receiver reports.
    static std::istringstream no_terminal;
    CSelectDecoderType::SetConsole(&no_terminal, &std::cerr, false);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    const int sfd = signalfd(-1, &set, SFD_CLOEXEC);
    if (sfd < 0) {
        log.Write(3, "quevlan", std::string("cannot take signals: ") + std::strerror(errno));
        return quevlan::exit_code::kOutput;
    }
    // Reports of a thread of no station are the service's own.
    Error_Handler::Sink old_sink = Error_Handler::SetSink([&log](const Report& r) {
        if (StationRunner* s = t_station)
            s->OnReport(r);
        else
            log.Write(r.level, "quevlan", ReportText(r));
    });
    ServiceConfig config = first;
    int stations = 0;
    for (const StationConfig& st : config.stations) stations += st.enabled ? 1 : 0;
    log.Write(1, "quevlan",
              (config.service.claim ? "claiming from a pool of " + std::to_string(stations) + " stations of "
                                    : "running " + std::to_string(stations) + " of " +
                                          std::to_string(config.stations.size()) + " stations of ") +
                  config_path + (config.service.archive.empty() ? "" : " into " + config.service.archive));
    // The monitor's address is read once: a reload that changes it is
    // logged and takes effect at the next start.
    std::unique_ptr<quevlan::monitor::Service> monitor;
    if (!config.service.monitor.empty()) {
        std::ostringstream said;
        monitor =
            quevlan::monitor::StartService({config.service.monitor, config.service.monitor_token_file, ""}, said, &why);
        if (!monitor) {
            log.Write(3, "quevlan", "the monitor cannot start: " + why);
            Error_Handler::SetSink(old_sink);
            ::close(sfd);
            if (keep_plugin) ::dlclose(keep_plugin);
            return quevlan::exit_code::kUsage;
        }
        // Its address, and a token made at start-up, on the terminal only:
        // never in the log file.
        std::cerr << said.str() << std::flush;
    }
    // Read once, as the monitor's address: the stations' lines go to it from
    // their first epoch on.
    std::unique_ptr<BusIngest> bus;
    if (!config.service.bus.url.empty()) {
        bus = std::make_unique<BusIngest>(log, config.service.bus, monitor ? &monitor->registry() : nullptr);
        if (const int brc = bus->Start(); brc != quevlan::exit_code::kSuccess) {
            bus.reset();
            bus::ShutdownLibrary();
            Error_Handler::SetSink(old_sink);
            ::close(sfd);
            if (keep_plugin) ::dlclose(keep_plugin);
            return brc;
        }
    }
    int rc = quevlan::exit_code::kSuccess;
    {
        archive::QcWorkerOptions qc;
        qc.threads = static_cast<unsigned>(config.service.qc_threads);
        qc.nav_wait_s = config.service.qc_nav_wait_s;
        Service service(log, plugin, monitor ? &monitor->registry() : nullptr, &qc);
        service.SetBus(bus.get());
        // claim = true: the stations run are those whose leases this process holds.
        std::unique_ptr<ClaimSource> claims;
        if (config.service.claim) {
            claims = std::make_unique<ClaimSource>(log, service, config);
            if (!claims->Start(why)) {
                log.Write(3, "quevlan", "cannot claim stations: " + why);
                claims.reset();
                rc = quevlan::exit_code::kLink;
            }
        } else {
            service.Apply(config);
        }
        for (; rc == quevlan::exit_code::kSuccess;) {
            signalfd_siginfo info{};
            const ssize_t n = ::read(sfd, &info, sizeof info);
            if (n < 0 && errno == EINTR) continue;
            if (n != static_cast<ssize_t>(sizeof info)) {
                log.Write(3, "quevlan", std::string("signal read failed: ") + std::strerror(errno) + "; stopping");
                break;
            }
            if (info.ssi_signo == SIGHUP) {
                ServiceConfig next;
                std::vector<std::string> errors;
                const int lrc = LoadConfig(config_path, next, errors);
                if (!log.OpenFile(config.service.log_file, config.service.log_max_mb, config.service.log_files, why))
                    log.Write(3, "quevlan", why);
                if (lrc != quevlan::exit_code::kSuccess) {
                    for (const std::string& e : errors) log.Write(3, "quevlan", e);
                    log.Write(3, "quevlan",
                              "the new configuration is refused (" + std::to_string(errors.size()) +
                                  (errors.size() == 1 ? " error" : " errors") + "); the running one goes on");
                    continue;
                }
                log.Write(1, "quevlan", "configuration read again");
                log.SetLevel(next.service.log_level);
                if (next.service.log_file != config.service.log_file ||
                    next.service.log_max_mb != config.service.log_max_mb ||
                    next.service.log_files != config.service.log_files) {
                    if (!log.OpenFile(next.service.log_file, next.service.log_max_mb, next.service.log_files, why))
                        log.Write(3, "quevlan", why);
                }
                if (next.service.monitor != config.service.monitor)
                    log.Write(2, "quevlan", "the monitor's address changes at the next start, not on a reload");
                if (next.service.qc_threads != config.service.qc_threads ||
                    next.service.qc_nav_wait_s != config.service.qc_nav_wait_s)
                    log.Write(2, "quevlan", "qc_threads and qc_nav_wait change at the next start, not on a reload");
                if (next.service.bus != config.service.bus)
                    log.Write(2, "quevlan",
                              "the bus settings ([service] publish, bus_*, spool*) change at the next "
                              "start, not on a reload");
                config = std::move(next);
                if (claims)
                    claims->Reload(config);
                else
                    service.Apply(config);
                continue;
            }
            log.Write(1, "quevlan",
                      std::string(info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM") + ": stopping every station");
            break;
        }
        if (claims) claims->Stop();
        service.StopAll(false);
        if (service.OutputFailed()) rc = quevlan::exit_code::kOutput;
    }
    // After the stations: their last lines are handed over by now.
    if (bus) {
        bus->Stop();
        bus.reset();
        bus::ShutdownLibrary();
    }
    Error_Handler::SetSink(old_sink);
    ::close(sfd);
    if (keep_plugin) ::dlclose(keep_plugin);
    if (first.service.claim) bus::ShutdownLibrary();
    log.Write(1, "quevlan",
              rc == quevlan::exit_code::kSuccess ? "stopped, every file closed whole"
              : rc == quevlan::exit_code::kLink  ? "stopped; no station ran (reported above)"
                                                 : "stopped; an output failed (reported above)");
    return rc;
}

}  // namespace service
