/*
 * Serves the station monitor from receiver bytes read off the bus. The run opens an ephemeral
 * consumer of raw messages and the monitor's server, then polls until a signal sets g_stop. Each
 * message goes to the Watcher, which finds or makes the station's own decoder session, pumps the
 * bytes through it and ticks the feed the monitor shows. The Watcher also keeps which session is
 * being fed, so that the kernel's report sink can hand a report to the right one. When the bus
 * keeps failing or the consumer is gone, the loop makes a new consumer from just after the newest
 * message.
 */
#include "service/bus_monitor.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "app/session.h"
#include "blocks/clients.h"
#include "bus/consumer.h"
#include "bus/link.h"
#include "bus/subjects.h"
#include "common/exit_codes.h"
#include "host/time_servers.h"
#include "hostlib/select_decoder_type.h"
#include "kernel/error_handler.h"
#include "kernel/simulator_file_server.h"
#include "monitor/service.h"
#include "platform/clock.h"
#include "service/bus_feed.h"
#include "service/log.h"

namespace service {

namespace exit_code = quevlan::exit_code;

// The options are bound to these fields by reference, so the object has to outlive the parsing;
// app tells later whether the command was chosen.
struct BusMonitorCommand {
    CLI::App* app = nullptr;
    bus::LinkSettings link;
    std::string stations = "*";
    std::string listen = "127.0.0.1:8470";
    std::string token_file;
    double since_s = 300.0;
    int receiver_type = -1;
    int log_level = 1;
};

std::shared_ptr<BusMonitorCommand> AddBusMonitorCommand(CLI::App& app) {
    auto c = std::make_shared<BusMonitorCommand>();
    CLI::App* a = app.add_subcommand(
        "monitor", "serve the station monitor of every station on the bus (the receiver bytes, through the plug-in)");
    c->app = a;
    a->add_option("--from", c->link.url, "the bus: nats://HOST:PORT or tls://HOST:PORT (several: comma-separated)")
        ->required()
        ->check([](const std::string& v) {
            // CLI11 takes an empty string as accepted and any other as the error text.
            std::string why;
            return bus::ValidUrl(v, why) ? std::string() : why;
        });
    a->add_option("--stations", c->stations, "shell pattern of the station names to show ('ROOF*')")
        ->capture_default_str();
    a->add_option("--listen", c->listen,
                  "serve on ADDR:PORT (port 0: any free one); an address other than loopback needs a token "
                  "(docs/monitor-api.md)")
        ->capture_default_str();
    a->add_option("--token-file", c->token_file,
                  "the monitor's token, the first line of FILE (default: one made at start-up and shown once)")
        ->check(CLI::ExistingFile);
    a->add_option("--creds", c->link.creds_file, "NATS credentials file (.creds)");
    a->add_option("--stream", c->link.stream.name, "JetStream stream name")
        ->capture_default_str()
        ->check([](const std::string& v) {
            return bus::ValidName(v) ? std::string() : std::string("a stream name is 1 to 64 of A-Z a-z 0-9 _ -");
        });
    a->add_option("--since", c->since_s, "start with the messages of the last SECONDS (0: new ones only)")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 86400.0));
    a->add_option("--receiver-type", c->receiver_type,
                  "receiver type id of the stations (default: what their bytes name)")
        ->check(CLI::Range(0, 9999));
    a->add_option("--log-level", c->log_level, "log events of this level and above (0 info to 3 error)")
        ->capture_default_str()
        ->check(CLI::Range(0, 3));
    a->footer(exit_code::kTable);
    return c;
}

namespace {

std::atomic<bool> g_stop{false};
// A handler may do little more than set a flag; the loop sees it after the poll or sleep in
// progress.
void OnStop(int) { g_stop = true; }

// One station: the decoder its bytes go through, shown in the monitor.
struct Station {
    // Members are destroyed in reverse order: the feed before the session it shows, the session
    // before the line, input and time it was given.
    FixedTimeServer time;
    std::unique_ptr<Simulator_File_Server> input;
    std::unique_ptr<Collecting_Byte_Client> line;
    std::unique_ptr<quevlan::Session> session;
    std::unique_ptr<quevlan::monitor::Feed> feed;
};

class Watcher {
public:
    Watcher(const BusMonitorCommand& c, std::string plugin, quevlan::monitor::Registry& registry, Log& log)
        : command_(c), plugin_(std::move(plugin)), registry_(registry), log_(log) {}

    ~Watcher() {
        for (auto& [name, st] : stations_) {
            current_ = st->session.get();
            // The feed is dropped before its session is finished, since it was made on that
            // session.
            st->feed.reset();
            st->session->Finish();
        }
        current_ = nullptr;
    }

    // current_ is set only while this station's bytes are decoded; a refused station's message is
    // passed over.
    void Take(const bus::BusMessage& m) {
        Station* st = Find(m.station);
        if (!st) return;
        current_ = st->session.get();
        PumpBytes(*st->input, *st->session, *st->line, m.data);
        st->feed->Tick(nullptr);
        current_ = nullptr;
    }

    // The stage and the identity kept up between messages.
    void Tick() {
        for (auto& [name, st] : stations_) st->feed->Tick(nullptr);
    }

    quevlan::Session* current() const { return current_; }

private:
    // Gives the station, making it at its first message, or null when it was refused. A failure at
    // any step is logged once and the name put in refused_, so later messages neither load the
    // plug-in again nor fill the log.
    Station* Find(const std::string& name) {
        if (auto it = stations_.find(name); it != stations_.end()) return it->second.get();
        if (refused_.count(name)) return nullptr;
        auto st = std::make_unique<Station>();
        auto session = std::make_unique<quevlan::Session>();
        if (!session->Load(plugin_, &st->time)) {
            log_.Write(3, name, session->error());
            refused_.insert(name);
            return nullptr;
        }
        // name is captured by copy: the outlet is called long after this call's reference has
        // ended.
        session->SetReportOutlet([this, name](const Report& r) {
            std::string text = r.text;
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            log_.Write(r.level, name, text + (r.code ? " [code " + std::to_string(r.code) + "]" : ""));
        });
        // No recording stands behind the input: /dev/null gives nothing, and the bytes are
        // appended by PumpBytes.
        st->input = std::make_unique<Simulator_File_Server>("/dev/null");
        st->line = std::make_unique<Collecting_Byte_Client>("bus line");
        quevlan::DecoderOptions decoder;
        // Below zero means not given; 0 is a valid id and is passed on.
        if (command_.receiver_type >= 0) decoder.receiver_type = command_.receiver_type;
        // Reports raised while connecting already belong to this session, though it is not in the
        // map yet.
        current_ = session.get();
        const bool connected = session->Connect(st->input.get(), st->line.get(), decoder, "nats:" + name);
        current_ = nullptr;
        if (!connected) {
            log_.Write(3, name, session->error());
            refused_.insert(name);
            return nullptr;
        }
        st->session = std::move(session);
        // Shown under its name on the bus, its source the bus.
        st->feed = std::make_unique<quevlan::monitor::Feed>(
            &registry_, *st->session, name, "nats:" + name,
            command_.receiver_type >= 0 ? std::optional<int>(command_.receiver_type) : std::nullopt);
        if (!st->feed->ok()) {
            log_.Write(3, name, "a station of this name is shown already: left out");
            st->feed.reset();
            st->session->Finish();
            refused_.insert(name);
            return nullptr;
        }
        log_.Write(1, name, "shown from the bus");
        // Taken before the move empties st; the object itself stays where it is in the map.
        Station* raw = st.get();
        stations_.emplace(name, std::move(st));
        return raw;
    }

    const BusMonitorCommand& command_;
    std::string plugin_;
    quevlan::monitor::Registry& registry_;
    Log& log_;
    std::map<std::string, std::unique_ptr<Station>> stations_;
    std::set<std::string> refused_;
    quevlan::Session* current_ = nullptr;
};

}  // namespace

int RunBusMonitorCommand(const BusMonitorCommand& c, const std::string& plugin) {
    if (!*c.app) return -1;
    if (plugin.empty()) {
        std::cerr << "quevlan: the decoder plug-in libquevlan-plugin.so was not found; set QUEVLAN_PLUGIN to its "
                     "path or reinstall quevlan\n";
        return exit_code::kInput;
    }
    Log log;
    // systemd sets JOURNAL_STREAM when the output goes to the journal.
    log.SetJournal(std::getenv("JOURNAL_STREAM") != nullptr);
    log.SetLevel(c.log_level);
    static std::istringstream no_terminal;
    CSelectDecoderType::SetConsole(&no_terminal, &std::cerr, false);
    std::signal(SIGTERM, OnStop);
    std::signal(SIGINT, OnStop);
    // A peer closing its connection then gives a failed write, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);

    bus::ConsumerOptions co;
    co.link = c.link;
    co.link.name = "quevlan-monitor";
    co.ephemeral = true;
    co.stations = c.stations;
    co.kinds = {bus::Kind::kRaw};
    // The message's time is the server's (UTC), so the start is the system's
    // time, not the clock tests may replace.
    const auto now_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
    // Seconds to nanoseconds: 300 starts five minutes back, 0 at this moment.
    co.start_time_ns = now_ns.count() - static_cast<std::int64_t>(c.since_s * 1e9);
    auto consumer = std::make_unique<bus::Consumer>(co);
    if (const int rc = OpenConsumer(*consumer, c.link.stream.name, std::cerr); rc >= 0) return rc;

    std::string why;
    std::unique_ptr<quevlan::monitor::Service> monitor =
        quevlan::monitor::StartService({c.listen, c.token_file, ""}, std::cerr, &why);
    if (!monitor) {
        std::cerr << "quevlan: " << why << "\n";
        consumer->Close();
        bus::ShutdownLibrary();
        return exit_code::kUsage;
    }
    {
        // The inner block ends the Watcher, whose feeds use the registry, while the monitor that
        // gives it is still there.
        Watcher watcher(c, plugin, monitor->registry(), log);
        Watcher* watcher_ptr = &watcher;
        // Reports of the kernel belong to the session being fed.
        Error_Handler::Sink old_sink = Error_Handler::SetSink([watcher_ptr, &log](const Report& r) {
            if (quevlan::Session* s = watcher_ptr->current())
                s->Note(r);
            else
                log.Write(r.level, "quevlan", r.text);
        });
        log.Write(1, "quevlan", "showing stations " + c.stations + " from " + c.link.url);
        platform::Clock& wall = platform::CurrentClock();
        bool link_down = false;
        int failures = 0, quiet = 0;
        std::int64_t last_ns = 0;  // the newest message's time
        while (!g_stop) {
            const int n = consumer->Poll(
                [watcher_ptr, &last_ns](const bus::BusMessage& m) {
                    watcher_ptr->Take(m);
                    // Kept as a maximum, so an older message does not move the restart point back.
                    last_ns = std::max(last_ns, m.timestamp_ns);
                    return bus::Consumer::Handled::kDone;
                },
                1000, why);
            watcher.Tick();
            // Entered for a failed poll, or with failures at 10 when the quiet check below found
            // the consumer gone; there n may be 0 or more, and the increment to 11 makes the new
            // consumer at once.
            if (n < 0 || failures >= 10) {
                if (n < 0 && !link_down) log.Write(2, "quevlan", why + "; trying again");
                link_down = n < 0;
                // The server forgets an unnamed consumer unused for minutes
                // (a long outage): after ten failures in a row it is made
                // again, from just after the last message shown.
                if (++failures >= 10) {
                    // One nanosecond on, so the last message is not shown twice; with none seen
                    // the first start time stays.
                    co.start_time_ns = last_ns > 0 ? last_ns + 1 : co.start_time_ns;
                    auto fresh = std::make_unique<bus::Consumer>(co);
                    std::string reopen_why;
                    // The old consumer is closed only when the new one is open, so a failed try
                    // leaves it in use.
                    if (fresh->Open(reopen_why) == bus::LinkStatus::kOk) {
                        consumer->Close();
                        consumer = std::move(fresh);
                        log.Write(1, "quevlan", "consumer made again on " + c.link.url);
                    }
                    // Counted anew even if the opening failed, so tries are spaced out rather than
                    // made at each pass.
                    failures = 0;
                }
                wall.SleepMs(1000);
                continue;
            }
            if (link_down) log.Write(1, "quevlan", "the bus answers again");
            link_down = false;
            // Quiet for ten polls: the consumer may be gone with a server
            // that came back without it.
            quiet = n == 0 ? quiet + 1 : 0;
            if (quiet >= 10) {
                quiet = 0;
                std::string gone;
                if (!consumer->Exists(gone)) {
                    log.Write(2, "quevlan", gone);
                    // Ten sends the next pass into the branch above, whatever its poll returns.
                    failures = 10;
                    continue;
                }
            }
            failures = 0;
        }
        log.Write(1, "quevlan", "stopping");
        // The sink points at the Watcher and the log, so it is put back before either goes.
        Error_Handler::SetSink(old_sink);
    }
    monitor->server().Stop();
    consumer->Close();
    bus::ShutdownLibrary();
    return exit_code::kSuccess;
}

}  // namespace service
