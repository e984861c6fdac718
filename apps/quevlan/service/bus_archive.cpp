#include "service/bus_archive.h"

#include <nats/nats.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include "app/daily_qc.h"
#include "app/session.h"
#include "archive/qc_worker.h"
#include "archive/station_archive.h"
#include "blocks/clients.h"
#include "bus/consumer.h"
#include "bus/link.h"
#include "bus/subjects.h"
#include "common/exit_codes.h"
#include "host/time_servers.h"
#include "hostlib/select_decoder_type.h"
#include "kernel/error_handler.h"
#include "kernel/simulator_file_server.h"
#include "platform/clock.h"
#include "service/bus_feed.h"
#include "service/config.h"
#include "service/log.h"

namespace service {

namespace fs = std::filesystem;
namespace exit_code = quevlan::exit_code;

struct BusArchiveCommand {
    CLI::App* app = nullptr;
    bus::LinkSettings link;
    std::string durable = "archive";
    std::string stations = "*";
    std::string config;
    archive::ArchiveOptions archive;  // root, layout, products from the command line
    std::string products = "hourly,daily,nav,met,raw";
    bool no_compress = false;
    bool no_qc = false;
    int receiver_type = -1;
    double idle_exit_s = 0.0;
    int ack_wait_s = 30;
    int log_level = 1;
};

std::shared_ptr<BusArchiveCommand> AddBusArchiveCommand(CLI::App& app) {
    auto c = std::make_shared<BusArchiveCommand>();
    CLI::App* a = app.add_subcommand(
        "archive", "write the stations' archives from the bus (the receiver bytes, through the plug-in)");
    c->app = a;
    a->add_option("--from", c->link.url, "the bus: nats://HOST:PORT or tls://HOST:PORT (several: comma-separated)")
        ->required()
        ->check([](const std::string& v) {
            std::string why;
            return bus::ValidUrl(v, why) ? std::string() : why;
        });
    a->add_option("--stations", c->stations, "shell pattern of the station names to archive ('ROOF*')")
        ->capture_default_str();
    a->add_option("--durable", c->durable,
                  "the consumer's name on the server: a restart under it goes on where it stopped")
        ->capture_default_str()
        ->check([](const std::string& v) {
            return bus::ValidName(v) ? std::string() : std::string("a consumer name is 1 to 64 of A-Z a-z 0-9 _ -");
        });
    a->add_option("--creds", c->link.creds_file, "NATS credentials file (.creds)");
    a->add_option("--stream", c->link.stream.name, "JetStream stream name")
        ->capture_default_str()
        ->check([](const std::string& v) {
            return bus::ValidName(v) ? std::string() : std::string("a stream name is 1 to 64 of A-Z a-z 0-9 _ -");
        });
    a->add_option("--config", c->config,
                  "a station configuration (quevlan run's): its [service] archive and layout and each "
                  "[[station]]'s products and header settings")
        ->check(CLI::ExistingFile);
    a->add_option("--root", c->archive.root, "the archive's root folder (without --config)");
    a->add_option("--layout", c->archive.layout, "folder pattern under the root")->capture_default_str();
    a->add_option("--products", c->products, "comma-separated: hourly, daily, nav, met, raw")->capture_default_str();
    a->add_flag("--no-compress", c->no_compress, "keep the RINEX files plain (.rnx) instead of .crx.gz/.rnx.gz");
    a->add_option("--daily-interval", c->archive.daily_interval, "seconds between the daily file's epochs")
        ->capture_default_str()
        ->check(CLI::Range(0.001, 86400.0));
    a->add_flag("--no-qc", c->no_qc, "no quality check of the daily files");
    a->add_option("--receiver-type", c->receiver_type,
                  "receiver type id of the stations (default: what their bytes name)")
        ->check(CLI::Range(0, 9999));
    a->add_option("--idle-exit", c->idle_exit_s, "stop once no message came for SECONDS (0: run until SIGTERM)")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 86400.0 * 365));
    a->add_option("--ack-wait", c->ack_wait_s,
                  "seconds after which a message taken and not acknowledged (a killed run's) comes again")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600));
    a->add_option("--log-level", c->log_level, "log events of this level and above (0 info to 3 error)")
        ->capture_default_str()
        ->check(CLI::Range(0, 3));
    a->footer(exit_code::kTable);
    return c;
}

namespace {

std::atomic<bool> g_stop{false};
void OnStop(int) { g_stop = true; }

unsigned ProductBits(const std::string& list, std::string& why) {
    static const std::pair<const char*, unsigned> kNames[] = {{"hourly", archive::kHourly},
                                                              {"daily", archive::kDaily},
                                                              {"nav", archive::kNav},
                                                              {"met", archive::kMet},
                                                              {"raw", archive::kRaw}};
    unsigned bits = 0;
    std::stringstream in(list);
    for (std::string p; std::getline(in, p, ',');) {
        bool found = false;
        for (const auto& [name, bit] : kNames)
            if (p == name) {
                bits |= bit;
                found = true;
            }
        if (!found) {
            why = "--products: '" + p + "' is no product; the products are hourly, daily, nav, met, raw";
            return 0;
        }
    }
    if (bits == 0) why = "--products: name at least one of hourly, daily, nav, met, raw";
    return bits;
}

// What the archive of a station remembers of the bus, beside its working
// folders: the ingest run the decoder's state is from, where that run
// starts in the stream, and the last of its raw messages written.
struct BusState {
    std::string run;
    std::uint64_t run_first = 0;  // stream sequence of the run's first message taken
    std::uint64_t last_n = 0;  // the run's message number, last written
    std::uint64_t last_seq = 0;  // its stream sequence
};

bool ReadState(const fs::path& path, BusState& s) {
    std::ifstream in(path);
    if (!in) return false;
    std::string key;
    BusState r;
    while (in >> key) {
        if (key == "run")
            in >> r.run;
        else if (key == "first")
            in >> r.run_first;
        else if (key == "n")
            in >> r.last_n;
        else if (key == "seq")
            in >> r.last_seq;
        else
            return false;
    }
    if (r.run.empty() || r.run_first == 0) return false;
    s = r;
    return true;
}

// Seconds past a period's end before the session closes a quiet file
// (docs/archive.md).
constexpr double kGrace = 60.0;

// Whole or not at all: a temporary, then renamed over the old one.
bool WriteState(const fs::path& path, const BusState& s, std::string& why) {
    const fs::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << "run " << s.run << "\nfirst " << s.run_first << "\nn " << s.last_n << "\nseq " << s.last_seq << "\n";
        out.flush();
        if (!out) {
            why = "cannot write " + tmp.string() + ": check the disk's free space and the folder's rights";
            return false;
        }
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        why = "cannot rename " + tmp.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// GPS seconds of the last epoch of the RINEX observation files in a
// working folder (the last "> " line), or of the last met reading; -1 for
// none.
double LastRecordTime(const std::string& folder, bool met) {
    double latest = -1.0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::ifstream in(it->path());
        bool data = false;
        for (std::string l; std::getline(in, l);) {
            if (!data) {
                data = l.find("END OF HEADER") != std::string::npos;
                continue;
            }
            int y = 0, mo = 0, d = 0, h = 0, mi = 0;
            double s = 0.0;
            if (met) {
                if (std::sscanf(l.c_str(), " %d %d %d %d %d %lf", &y, &mo, &d, &h, &mi, &s) != 6) continue;
            } else {
                if (l.size() < 2 || l[0] != '>' ||
                    std::sscanf(l.c_str() + 1, " %d %d %d %d %d %lf", &y, &mo, &d, &h, &mi, &s) != 6)
                    continue;
            }
            if (met && y < 100) y += y < 80 ? 2000 : 1900;
            latest = std::max(latest, output::GpsSecondsOf(y, mo, d, h, mi, s));
        }
    }
    return latest;
}

void LogArchiveEvent(Log& log, const archive::ArchiveEvent& e) {
    using Kind = archive::ArchiveEvent::Kind;
    const std::string station = e.station.empty() ? "quevlan" : e.station;
    switch (e.kind) {
        case Kind::kFileDone:
            log.Write(1, station, "archived " + e.path + (e.text.empty() ? "" : ": " + e.text));
            break;
        case Kind::kFileFailed: log.Write(3, station, "not archived: " + e.path + ": " + e.text); break;
        case Kind::kCommandDone: log.Write(0, station, "on-close command done for " + e.path); break;
        case Kind::kCommandFailed:
            log.Write(3, station, "on-close command failed for " + e.path + ": " + e.text);
            break;
        case Kind::kRemoved: log.Write(0, station, "removed " + e.path); break;
    }
}

// One station: its archive, and the decoder the bus's bytes go through as
// a recording's go through quevlan replay.
struct Station {
    StationConfig config;
    std::unique_ptr<archive::StationArchive> archive;
    FixedTimeServer time;
    std::unique_ptr<Simulator_File_Server> input;
    std::unique_ptr<Collecting_Byte_Client> line;
    std::unique_ptr<quevlan::Session> session;
    BusState state;
    bool have_state = false;
    long swept_minute = -1;  // data time (minutes) of the last sweep
    std::optional<std::uint64_t> gap_since;  // wall clock, ms: a message before this one missing
    bool first_after_start = true;
    fs::path state_path;
};

class Archiver {
public:
    using Make = std::function<bool(const std::string&, StationConfig&)>;
    Archiver(const BusArchiveCommand& c, std::map<std::string, StationConfig> stations, Make make, std::string plugin,
             Log& log)
        : command_(c),
          configs_(std::move(stations)),
          make_(std::move(make)),
          plugin_(std::move(plugin)),
          log_(log),
          finisher_([this](const archive::ArchiveEvent& e) { OnEvent(e); }) {}

    ~Archiver() { Stop(); }

    // The station's message; false when it cannot be written (it comes again).
    bool Take(const bus::BusMessage& m) {
        Station* st = Find(m.station);
        if (!st) return true;
        std::string run;
        std::uint64_t n = 0;
        if (!ParseRawId(m.id, run, n)) {
            Note(m.station, "a raw message without a run and number (" + m.id + "): left out");
            return true;
        }
        if (st->have_state && run == st->state.run && n <= st->state.last_n) {
            ++duplicates_;
            return true;  // written before: a copy, or a redelivery
        }
        // Bytes go through the decoder in the run's order: a message after a
        // gap waits for the ones before it, which a killed run left
        // unacknowledged (they come again after the acknowledgement wait).
        // A gap that stays (the publisher's spool was full) is passed.
        if (st->have_state && run == st->state.run && n > st->state.last_n + 1) {
            const std::uint64_t now = wall_.NowMs();
            if (!st->gap_since) st->gap_since = now;
            const std::uint64_t patience = static_cast<std::uint64_t>(command_.ack_wait_s) * 2000 + 5000;
            // Left unacknowledged rather than handed back: handed-back ones
            // would come again at once, ahead of the missing ones.
            if (now - *st->gap_since < patience) throw WaitForEarlier{};
            log_.Write(2, st->config.name,
                       "messages " + std::to_string(st->state.last_n + 1) + " to " + std::to_string(n - 1) +
                           " of run " + run +
                           " are not in the stream (a publisher's full spool drops the newest): going on "
                           "without them");
        }
        st->gap_since.reset();
        if (!st->session || run != st->state.run) {
            if (st->have_state && run == st->state.run) {
                // A restart of this program: the decoder's state is made
                // again from the run's bytes already written.
                if (!Rebuild(*st, m.stream_sequence)) return false;
            } else {
                // A new ingest run (the station's process started again, or
                // another took it over): a new decoder, as quevlan run's own
                // restart makes one.
                if (st->session) EndSession(*st);
                if (!StartSession(*st)) return false;
                st->state = BusState{run, m.stream_sequence, 0, 0};
                st->have_state = true;
            }
        }
        // The message after the last recorded may have been written by a run
        // killed before it recorded it: its bytes then end the raw file.
        const bool maybe_written = std::exchange(st->first_after_start, false) && n == st->state.last_n + 1;
        if (st->archive && !(maybe_written && RawEndsWith(*st, m.data))) st->archive->Raw(m.data.data(), m.data.size());
        Feed(*st, m.data);
        st->state.last_n = n;
        st->state.last_seq = m.stream_sequence;
        std::string why;
        if (!WriteState(st->state_path, st->state, why)) {
            log_.Write(3, st->config.name, why);
            output_failed_ = true;
            return false;
        }
        ++written_;
        return true;
    }

    // Every station's files closed, left in the working folders to be
    // continued by the next run.
    void Stop() {
        for (auto& [name, st] : stations_) {
            if (st->session) EndSession(*st);
            if (st->archive) st->archive->Finish(false);
            st->archive.reset();
        }
        stations_.clear();
        finisher_.Drain();
        RunChecks();
    }

    bool OutputFailed() const { return output_failed_; }
    // Thrown out of the consumer's poll: the message and the rest of its
    // batch stay unacknowledged and come again after the acknowledgement
    // wait, in order, after the messages before them.
    struct WaitForEarlier {};
    std::uint64_t written() const { return written_; }
    std::uint64_t duplicates() const { return duplicates_; }

private:
    void Note(const std::string& station, const std::string& text) {
        if (noted_.insert(station + "\n" + text).second) log_.Write(2, station, text);
    }

    void OnEvent(const archive::ArchiveEvent& e) {
        LogArchiveEvent(log_, e);
        if (e.kind == archive::ArchiveEvent::Kind::kFileFailed) output_failed_ = true;
        if (e.kind != archive::ArchiveEvent::Kind::kFileDone || !e.check) return;
        // Checked once the data's time is a grace past the day: the day's
        // navigation file is final by then, also one an earlier run of this
        // program left (finished by the sweep).
        std::lock_guard<std::mutex> lock(checks_mutex_);
        checks_.push_back(e);
    }

    // The daily files whose day ended a grace before the data's time t
    // (every one when t is not given).
    void RunChecks(double t = -1.0) {
        std::vector<archive::ArchiveEvent> due;
        {
            std::lock_guard<std::mutex> lock(checks_mutex_);
            for (auto it = checks_.begin(); it != checks_.end();) {
                double start = 0.0, length = 0.0;
                const bool named = archive::PeriodOfName(fs::path(it->path).filename().string(), start, length);
                if (t < 0.0 || !named || start + length + kGrace <= t) {
                    due.push_back(*it);
                    it = checks_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const archive::ArchiveEvent& e : due) Check(e);
    }

    void Check(const archive::ArchiveEvent& e) {
        quevlan::QcFigures figures;
        std::string error;
        // The data are a minute past the day by now: the day's navigation
        // file, if the station archives one, is final.
        std::string nav, note = "no navigation file of the day is final";
        for (const std::string& candidate : archive::NavigationPartners(e.path))
            if (nav.empty() && fs::exists(candidate)) nav = candidate;
        if (!nav.empty()) note.clear();
        if (quevlan::CheckDailyFile(e.path, nav, note, figures, error))
            log_.Write(1, e.station, quevlan::QcLogLine(figures));
        else
            log_.Write(3, e.station, "quality check of " + e.path + " failed: " + error);
    }

    Station* Find(const std::string& name) {
        if (auto it = stations_.find(name); it != stations_.end()) return it->second.get();
        auto c = configs_.find(name);
        if (c == configs_.end() && make_) {
            StationConfig made;
            if (make_(name, made)) c = configs_.emplace(name, made).first;
        }
        if (c == configs_.end()) {
            if (!command_.config.empty())
                Note(name, "not a station of " + command_.config + " (or not enabled, or without products): left out");
            else
                Note(name,
                     "a station archived from the bus is named by its 9-character site id (SSSSMRCCC, as "
                     "quevlan run names it): left out");
            return nullptr;
        }
        auto st = std::make_unique<Station>();
        st->config = c->second;
        // The bus holds data the system's time may have passed long ago (a
        // consumer catching up): only the data's time closes the open
        // periods' files, not the recovery's look at the clock.
        finisher_.SetTimeSource([] { return 0.0; });
        finisher_.Recover(st->config.archive);
        finisher_.SetTimeSource(archive::SystemGpsNow);
        st->archive = std::make_unique<archive::StationArchive>(st->config.archive, finisher_);
        st->state_path = fs::path(st->archive->WorkingDirectory(archive::kHourly)).parent_path() / "bus.state";
        st->have_state = ReadState(st->state_path, st->state);
        log_.Write(
            1, name,
            "archiving into " + st->config.archive.root + ", products " + ProductNames(st->config.archive.products) +
                (st->have_state
                     ? ", going on after message " + std::to_string(st->state.last_n) + " of run " + st->state.run
                     : std::string()));
        Station* raw = st.get();
        stations_.emplace(name, std::move(st));
        return raw;
    }

    bool StartSession(Station& st) {
        auto session = std::make_unique<quevlan::Session>();
        if (!session->Load(plugin_, &st.time)) {
            log_.Write(3, st.config.name, session->error());
            return false;
        }
        quevlan::OutputOptions outputs = st.config.outputs;
        outputs.archive = st.archive.get();
        if (!session->OpenOutputs(outputs)) {
            log_.Write(3, st.config.name, session->error());
            output_failed_ = true;
            return false;
        }
        session->SetReportOutlet([this, name = st.config.name](const Report& r) {
            std::string text = r.text;
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            log_.Write(r.level, name, text + (r.code ? " [code " + std::to_string(r.code) + "]" : ""));
        });
        // The bytes are fed as a replay's file gives them: the session takes
        // them for a recording (no receiver to ask, its own time the epochs').
        auto input = std::make_unique<Simulator_File_Server>("/dev/null");
        auto line = std::make_unique<Collecting_Byte_Client>("bus line");
        quevlan::DecoderOptions decoder = st.config.decoder;
        if (command_.receiver_type >= 0) decoder.receiver_type = command_.receiver_type;
        // As quevlan run connects a station: the type it is configured
        // with goes to the decoder, no selection is preset.
        decoder.interval.reset();
        current_ = session.get();
        if (!session->Connect(input.get(), line.get(), decoder, "nats:" + st.config.name)) {
            log_.Write(3, st.config.name, session->error());
            return false;
        }
        quevlan::Session::ArchiveFloor floor;
        const archive::StationArchive& a = *st.archive;
        floor.hourly = LastRecordTime(a.WorkingDirectory(archive::kHourly), false);
        floor.daily = LastRecordTime(a.WorkingDirectory(archive::kDaily), false);
        floor.met = LastRecordTime(a.WorkingDirectory(archive::kMet), true);
        session->SetArchiveFloor(floor);
        st.session = std::move(session);
        st.swept_minute = -1;
        st.input = std::move(input);
        st.line = std::move(line);
        return true;
    }

    void EndSession(Station& st) {
        current_ = st.session.get();
        st.session->Finish();
        if (st.session->OutputFailed()) output_failed_ = true;
        st.session.reset();
        st.input.reset();
        st.line.reset();
        current_ = nullptr;
    }

    // The bytes through the decoder, pumped as quevlan replay pumps a
    // recording: the replay holds itself at each epoch and is let go at once.
    void Feed(Station& st, const std::string& bytes) {
        current_ = st.session.get();
        PumpBytes(*st.input, *st.session, *st.line, bytes);
        if (st.session->OutputFailed()) output_failed_ = true;
        if (held_) return;
        if (Sweep(st)) RunChecks(st.session->stats().last_epoch);
    }

    // Working files an earlier session left (this program stopped, or the
    // ingest run changed) are closed by nobody: once the data's time is past
    // their period and its grace, as the session closes its own, they are
    // finished.
    // Whether the newest raw file (writing, or handed over and not finished
    // yet) ends with these bytes.
    static bool RawEndsWith(const Station& st, const std::string& bytes) {
        if (!(st.config.archive.products & archive::kRaw) || bytes.empty()) return false;
        const fs::path working = st.archive->WorkingDirectory(archive::kRaw);
        fs::path newest;
        std::error_code ec;
        for (const fs::path& dir : {working, working.parent_path() / "done"})
            for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
                if (it->path().extension() == ".qvl" && it->path().filename() > newest.filename()) newest = it->path();
        if (newest.empty()) return false;
        const auto size = fs::file_size(newest, ec);
        if (ec || size < bytes.size()) return false;
        std::ifstream in(newest, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(size - bytes.size()));
        std::string tail(bytes.size(), '\0');
        in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
        return in && tail == bytes;
    }

    // True when it swept.
    bool Sweep(Station& st) {
        const double t = st.session->stats().last_epoch;
        if (t <= 0.0) return false;
        const long minute = static_cast<long>(t / 60.0);
        if (minute == st.swept_minute) return false;
        st.swept_minute = minute;
        // What was handed over is finished first: Recover takes up every
        // file still in the done folder.
        finisher_.Drain();
        // A hair past the session's own limit: what it closed at this time, an
        // earlier run's file of the same period is finished with.
        finisher_.SetTimeSource([t] { return t - kGrace + 0.001; });
        finisher_.Recover(st.config.archive);
        finisher_.SetTimeSource(archive::SystemGpsNow);
        finisher_.Drain();
        return true;
    }

    // The run's raw messages up to the last written, from the stream, through
    // a held session: the decoder and the writers' state as they were, no
    // record written twice.
    bool Rebuild(Station& st, std::uint64_t before_seq) {
        if (!StartSession(st)) return false;
        st.session->HoldArchive(true);
        held_ = true;
        log_.Write(1, st.config.name,
                   "making the decoder's state again from the stream (sequence " + std::to_string(st.state.run_first) +
                       " to " + std::to_string(st.state.last_seq) + ")");
        std::string why;
        bus::Link link;
        bus::LinkSettings ls = command_.link;
        ls.name = "quevlan-archive-rebuild";
        if (link.Open(ls, false, bus::LinkEvents{}, why) != bus::LinkStatus::kOk) {
            log_.Write(3, st.config.name, why);
            return false;
        }
        jsCtx* js = link.NewContext(nullptr, nullptr, 0, why);
        if (!js) {
            log_.Write(3, st.config.name, why);
            return false;
        }
        jsSubOptions so;
        jsSubOptions_Init(&so);
        so.Stream = ls.stream.name.c_str();
        so.Ordered = true;
        so.Config.DeliverPolicy = js_DeliverByStartSequence;
        so.Config.OptStartSeq = st.state.run_first;
        natsSubscription* sub = nullptr;
        jsErrCode jerr = static_cast<jsErrCode>(0);
        const std::string subject = bus::Subject(st.config.name, bus::Kind::kRaw);
        natsStatus s = js_SubscribeSync(&sub, js, subject.c_str(), nullptr, &so, &jerr);
        bool ok = s == NATS_OK;
        if (!ok) log_.Write(3, st.config.name, std::string("cannot read the stream again: ") + natsStatus_GetText(s));
        std::uint64_t fed = 0;
        bool first = true;
        while (ok) {
            natsMsg* msg = nullptr;
            s = natsSubscription_NextMsg(&msg, sub, 10000);
            if (s != NATS_OK) {
                log_.Write(3, st.config.name,
                           std::string("reading the stream again stopped: ") + natsStatus_GetText(s));
                ok = false;
                break;
            }
            std::uint64_t seq = 0;
            jsMsgMetaData* meta = nullptr;
            if (natsMsg_GetMetaData(&meta, msg) == NATS_OK) {
                seq = meta->Sequence.Stream;
                jsMsgMetaData_Destroy(meta);
            }
            const char* id = nullptr;
            std::string run;
            std::uint64_t n = 0;
            const bool ours = natsMsgHeader_Get(msg, "Nats-Msg-Id", &id) == NATS_OK && id && ParseRawId(id, run, n) &&
                              run == st.state.run && n <= st.state.last_n;
            if (first && seq != st.state.run_first)
                log_.Write(2, st.config.name,
                           "the stream no longer holds the run's start (sequence " +
                               std::to_string(st.state.run_first) + "): the decoder starts from " +
                               std::to_string(seq) + ", so files begun now may lack what came before");
            first = false;
            if (ours && seq <= st.state.last_seq) {
                std::string bytes;
                if (const char* d = natsMsg_GetData(msg))
                    bytes.assign(d, static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
                Feed(st, bytes);
                ++fed;
            }
            natsMsg_Destroy(msg);
            if (seq >= st.state.last_seq || seq + 1 >= before_seq) break;
        }
        if (sub) {
            natsSubscription_Unsubscribe(sub);
            natsSubscription_Destroy(sub);
        }
        jsCtx_Destroy(js);
        link.Close();
        st.session->HoldArchive(false);
        held_ = false;
        if (!ok) {
            EndSession(st);
            return false;
        }
        log_.Write(1, st.config.name, "decoder state made again from " + std::to_string(fed) + " messages");
        return true;
    }

public:
    // The session whose thread this is: the kernel's reports go to it.
    quevlan::Session* current() const { return current_; }

private:
    const BusArchiveCommand& command_;
    std::map<std::string, StationConfig> configs_;
    Make make_;  // a station's settings from its name (without a configuration)
    std::string plugin_;
    Log& log_;
    archive::Finisher finisher_;
    std::map<std::string, std::unique_ptr<Station>> stations_;
    std::set<std::string> noted_;
    quevlan::Session* current_ = nullptr;
    bool held_ = false;  // rebuilding: nothing of the archive is touched
    platform::Clock& wall_ = platform::CurrentClock();
    std::mutex checks_mutex_;
    std::vector<archive::ArchiveEvent> checks_;  // daily files a sweep finished
    std::atomic<bool> output_failed_{false};
    std::uint64_t written_ = 0;
    std::uint64_t duplicates_ = 0;
};

// The station names a station pattern takes: from the configuration, or
// (without one) every valid site id, with the command line's products.
class Configs {
public:
    static bool Make(const BusArchiveCommand& c, std::map<std::string, StationConfig>& out,
                     std::function<bool(const std::string&, StationConfig&)>& make, std::string& why) {
        if (!c.config.empty()) {
            ServiceConfig config;
            std::vector<std::string> errors;
            if (LoadConfig(c.config, config, errors) != exit_code::kSuccess) {
                for (const std::string& e : errors) why += e + "\n";
                why += "quevlan: the configuration " + c.config + " is refused";
                return false;
            }
            for (const StationConfig& st : config.stations)
                if (st.enabled && st.archive.products != 0 && bus::StationMatches(c.stations, st.name))
                    out.emplace(st.name, st);
            if (out.empty()) {
                why = "no enabled station of " + c.config + " with products matches " + c.stations;
                return false;
            }
            return true;
        }
        if (c.archive.root.empty()) {
            why = "give the archive's folder (--root DIR) or a station configuration (--config FILE)";
            return false;
        }
        archive::ArchiveOptions base = c.archive;
        base.products = ProductBits(c.products, why);
        if (!base.products) return false;
        base.compress = !c.no_compress;
        base.qc = !c.no_qc;
        base.root = fs::absolute(base.root).lexically_normal().string();
        base.station = "ROOF00DNK";
        if (!archive::ValidOptions(base, &why)) return false;
        make = [base](const std::string& name, StationConfig& st) {
            if (!IsStationName(name)) return false;
            st.name = name;
            st.archive = base;
            st.archive.station = name;
            st.outputs.marker = name.substr(0, 4);
            st.outputs.country = name.substr(6, 3);
            return true;
        };
        return true;
    }
};

}  // namespace

int RunBusArchiveCommand(const BusArchiveCommand& c, const std::string& plugin) {
    if (!*c.app) return -1;
    if (!c.config.empty() && (!c.archive.root.empty() || c.app->count("--products") || c.app->count("--layout") ||
                              c.no_compress || c.no_qc || c.app->count("--daily-interval"))) {
        std::cerr << "quevlan: --config gives the archive's settings: leave out --root, --layout, --products, "
                     "--no-compress, --no-qc and --daily-interval\n";
        return exit_code::kUsage;
    }
    std::map<std::string, StationConfig> configs;
    std::function<bool(const std::string&, StationConfig&)> make;
    std::string why;
    if (!Configs::Make(c, configs, make, why)) {
        std::cerr << "quevlan: " << why << "\n";
        return exit_code::kUsage;
    }
    if (plugin.empty()) {
        std::cerr << "quevlan: the decoder plug-in libquevlan-plugin.so was not found; set QUEVLAN_PLUGIN to its "
                     "path or reinstall quevlan\n";
        return exit_code::kInput;
    }
    Log log;
    log.SetJournal(std::getenv("JOURNAL_STREAM") != nullptr);
    log.SetLevel(c.log_level);
    static std::istringstream no_terminal;
    CSelectDecoderType::SetConsole(&no_terminal, &std::cerr, false);
    std::signal(SIGTERM, OnStop);
    std::signal(SIGINT, OnStop);
    std::signal(SIGPIPE, SIG_IGN);

    bus::ConsumerOptions co;
    co.link = c.link;
    co.link.name = "quevlan-archive";
    co.durable = c.durable;
    co.stations = c.stations;
    co.kinds = {bus::Kind::kRaw};
    co.ack_wait_s = c.ack_wait_s;
    bus::Consumer consumer(co);
    if (const int rc = OpenConsumer(consumer, c.link.stream.name, std::cerr); rc >= 0) return rc;
    int rc = exit_code::kSuccess;
    {
        auto archiver = std::make_unique<Archiver>(c, configs, std::move(make), plugin, log);
        Archiver* archiver_ptr = archiver.get();
        // Reports of the kernel belong to the session being fed.
        Error_Handler::Sink old_sink = Error_Handler::SetSink([archiver_ptr, &log](const Report& r) {
            if (quevlan::Session* s = archiver_ptr->current())
                s->Note(r);
            else
                log.Write(r.level, "quevlan", r.text);
        });
        log.Write(1, "quevlan",
                  "archiving stations " + c.stations + " from " + c.link.url + " as consumer " + c.durable);
        platform::Clock& wall = platform::CurrentClock();
        std::uint64_t last_message = wall.NowMs();
        bool link_down = false;
        while (!g_stop) {
            int n = 0;
            try {
                bool failed = false;
                n = consumer.Poll(
                    [archiver_ptr, &failed](const bus::BusMessage& m) {
                        if (archiver_ptr->Take(m)) return bus::Consumer::Handled::kDone;
                        failed = true;  // said in the log; handed back, tried again
                        return bus::Consumer::Handled::kRetry;
                    },
                    1000, why);
                if (failed) wall.SleepMs(1000);
            } catch (const Archiver::WaitForEarlier&) {
                // Messages came: they wait for one before them.
                last_message = wall.NowMs();
                wall.SleepMs(100);
                continue;
            }
            if (n < 0) {
                if (!link_down) log.Write(2, "quevlan", why + "; trying again");
                link_down = true;
                wall.SleepMs(1000);
                continue;
            }
            if (link_down) log.Write(1, "quevlan", "the bus answers again");
            link_down = false;
            if (n > 0) last_message = wall.NowMs();
            if (c.idle_exit_s > 0 && static_cast<double>(wall.NowMs() - last_message) >= c.idle_exit_s * 1000.0) break;
        }
        if (g_stop) log.Write(1, "quevlan", "stopping: the open files stay to be continued by the next run");
        archiver->Stop();
        if (archiver->OutputFailed()) rc = exit_code::kOutput;
        log.Write(1, "quevlan",
                  std::to_string(archiver->written()) + " messages written, " + std::to_string(archiver->duplicates()) +
                      " copies left out");
        Error_Handler::SetSink(old_sink);
    }
    consumer.Close();
    bus::ShutdownLibrary();
    return rc;
}

}  // namespace service
