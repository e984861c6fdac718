// The host end to end over a real TCP loopback: the plug-in loaded by a
// Session, a streams link to an in-process simulated receiver, RINEX written
// and read back. The link's timers and the socket run on real time, so the
// simulator does too; waits are bounded by real-time limits only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/session.h"
#include "host/time_servers.h"
#include "kernel/error_handler.h"
#include "simrx/model.h"
#include "simrx/records.h"
#include "simrx/serve.h"
#include "streams/link.h"
#include "support/rinex_obs_reader.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kReceiverId = 44;  // a multi-system model: RT27 with GLONASS
constexpr std::uint64_t kSeed = 7;

simrx::ModelConfig Model() {
    simrx::ModelConfig mc;
    mc.seed = kSeed;
    mc.slipsPerHour = 0.0;
    return mc;
}

// What the simulator, the link and the reports told, for the test to wait on.
class Events {
public:
    void Add(std::vector<std::string>& list, const std::string& text) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            list.push_back(text);
        }
        changed_.notify_all();
    }
    void Link(const streams::LinkEvent& e) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (e.kind == streams::LinkEvent::Kind::kLost) ++lost_events;
            if (e.kind == streams::LinkEvent::Kind::kRestored) ++restored_events;
        }
        changed_.notify_all();
    }
    void Count(int code) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (code == streams::kCodeLinkLost) ++lost_reports;
            if (code == streams::kCodeLinkBack) ++back_reports;
        }
        changed_.notify_all();
    }
    // Waits (real time, bounded) until pred holds; pump runs between looks.
    // pred runs unlocked (it may read the lists); a change wakes the wait.
    bool WaitFor(const std::function<bool()>& pred, const std::function<void()>& pump,
                 std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            pump();
            if (pred()) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait_until(lock, std::min(end, std::chrono::steady_clock::now() + 20ms));
        }
    }
    std::vector<std::string> Copy(const std::vector<std::string>& list) {
        std::lock_guard<std::mutex> lock(mutex_);
        return list;
    }

    std::vector<std::string> sim_log;
    std::atomic<int> lost_events{0};
    std::atomic<int> restored_events{0};
    std::atomic<int> lost_reports{0};
    std::atomic<int> back_reports{0};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// Simulator on 127.0.0.1:0, a session connected over tcp: to it; or the
// simulator on a pseudo-terminal at 9600 bit/s and the session on serial:.
enum class Line { kTcp, kPty };

class E2eRig {
public:
    explicit E2eRig(const std::string& name, double disconnect_after_s = 0.0, Line line = Line::kTcp)
        : model_(Model()), line_(line) {
        // Per process: other checkouts may run the same tests at the same time.
        dir_ = fs::path(::testing::TempDir()) / ("quevlan_e2e_" + name + "_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        simrx::ServeConfig sc;
        sc.receiver.receiverId = kReceiverId;
        sc.receiver.stream.receiverId = kReceiverId;
        sc.receiver.stream.seed = kSeed;
        sc.disconnectAfterS = disconnect_after_s;
        sc.log = [this](const std::string& s) { events_.Add(events_.sim_log, s); };
        sc.receiver.log = sc.log;
        sc_ = sc;
        server_ = std::make_unique<simrx::Server>(sc, model_);
        std::string error;
        sc.receiver.speed = 9600;
        listening_ = line == Line::kPty ? server_->OpenPty(&error) : server_->ListenTcp("127.0.0.1", 0, &error);
        EXPECT_TRUE(listening_) << error;
        if (listening_) serving_ = std::thread([this] { server_->Run(); });
        old_sink_ = Error_Handler::SetSink([this](const Report& r) {
            session_.Note(r);
            events_.Count(r.code);
        });
    }
    ~E2eRig() {
        session_.Finish();
        if (link_) link_->Close();
        Error_Handler::SetSink(old_sink_);
        server_->Stop();
        if (serving_.joinable()) serving_.join();
        fs::remove_all(dir_);
    }

    bool Start(const quevlan::DecoderOptions& options) {
        if (!listening_) return false;
        const std::string plugin = quevlan::FindPlugin("");
        EXPECT_FALSE(plugin.empty());
        if (!session_.Load(plugin, &time_)) {
            ADD_FAILURE() << session_.error();
            return false;
        }
        quevlan::OutputOptions oo;
        oo.rinex_dir = dir_.string();
        fs::create_directories(dir_);
        if (with_jsonl_) oo.jsonl = (dir_ / "live.jsonl").string();
        if (!session_.OpenOutputs(oo)) {
            ADD_FAILURE() << session_.error();
            return false;
        }
        streams::LinkOptions lo;
        lo.first_retry = 20ms;
        lo.max_retry = 100ms;
        lo.connect_timeout = 2000ms;
        if (with_record_) lo.record_path = (dir_ / "archive.qvl").string();
        lo.observer = [this](const streams::LinkEvent& e) {
            events_.Link(e);
            if (e.kind == streams::LinkEvent::Kind::kRestored) session_.NoteLinkRestored();
        };
        const std::string uri = line_ == Line::kPty ? "serial:" + server_->PtyPath() + ":9600"
                                                    : "tcp:127.0.0.1:" + std::to_string(server_->TcpPort());
        const streams::Status st = streams::OpenLink(uri, lo, link_);
        if (!st) {
            ADD_FAILURE() << st.text;
            return false;
        }
        if (!session_.Connect(&link_->Input(), &link_->Output(), options, link_->Describe())) {
            ADD_FAILURE() << session_.error();
            return false;
        }
        return true;
    }

    // The receiver powers off and on: a new one on the same TCP port, which
    // knows nothing of what the host asked for before.
    bool RestartReceiver() {
        const std::uint16_t port = server_->TcpPort();
        server_->Stop();
        if (serving_.joinable()) serving_.join();
        server_ = std::make_unique<simrx::Server>(sc_, model_);
        std::string error;
        if (!server_->ListenTcp("127.0.0.1", port, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        serving_ = std::thread([this] { server_->Run(); });
        return true;
    }

    bool Wait(const std::function<bool()>& pred, std::chrono::milliseconds limit = 8000ms) {
        return events_.WaitFor(pred, [&] { session_.Pump(); }, limit);
    }
    bool WaitEpochs(long n, std::chrono::milliseconds limit = 8000ms) {
        return events_.WaitFor([&] { return session_.stats().epochs >= n; }, [&] { session_.Pump(); }, limit);
    }

    // The session finished: its observation file (the observation files
    // are listed first, and the run makes one).
    std::string ObsFile() {
        session_.Finish();
        const std::vector<std::string> files = session_.Files();
        return files.empty() ? "" : files.front();
    }

    // Whether the simulator logged a line holding text (or, whole, equal to it).
    bool SimLogged(const std::string& text, bool whole = false) {
        for (const std::string& line : events_.Copy(events_.sim_log))
            if (whole ? line == text : line.find(text) != std::string::npos) return true;
        return false;
    }

    // The simulator's last "logging settings" line (interval code, mask).
    bool LoggingSettings(int* interval_code, int* mask) {
        const std::vector<std::string> log = events_.Copy(events_.sim_log);
        for (auto it = log.rbegin(); it != log.rend(); ++it)
            if (std::sscanf(it->c_str(), "logging settings: interval code %d, elevation mask %d deg", interval_code,
                            mask) == 2)
                return true;
        return false;
    }

    bool with_jsonl_ = false;   // JSON lines into live.jsonl
    bool with_record_ = false;  // the raw stream into archive.qvl
    simrx::ObservationModel model_;
    simrx::ServeConfig sc_;
    Line line_;
    fs::path dir_;
    Events events_;
    FixedTimeServer time_{Model().start.week};
    quevlan::Session session_;
    std::unique_ptr<simrx::Server> server_;
    std::unique_ptr<streams::Link> link_;
    std::thread serving_;
    bool listening_ = false;
    Error_Handler::Sink old_sink_;
};

quevlan::DecoderOptions Options() {
    quevlan::DecoderOptions o;
    o.interval = 1.0;
    return o;
}

// Half a step of each record field, plus the half of the last F14.3 digit.
constexpr double kF143 = 0.0005;
constexpr double kRangeTol = 1.0 / 256 + kF143;     // L1 range in 2^-7 m
constexpr double kPhaseTol = 1.0 / 65536 + kF143;   // 2^-15 cycles
constexpr double kDopplerTol = 1.0 / 512 + kF143;  // 2^-8 Hz
constexpr double kSnrTol = 0.05 + kF143;            // 0.1 dB-Hz

struct SignalCase {
    char system;
    simrx::Signal signal;
    const char* code;  // RINEX band and attribute: C, L, D and S prefix it
    // The record carries the L1 Doppler only: others are it times this.
    double doppler_per_l1;
};

const std::vector<SignalCase>& Signals() {
    static const std::vector<SignalCase> cases = {
        {'G', simrx::Signal::kL1CA, "1C", 1.0},
        {'G', simrx::Signal::kL2P, "2W", 60.0 / 77.0},
        {'G', simrx::Signal::kL2C, "2L", 60.0 / 77.0},
        {'R', simrx::Signal::kL1CA, "1C", 1.0},
        {'R', simrx::Signal::kL2CA, "2P", 7.0 / 9.0},
    };
    return cases;
}

// The epochs of a finished session against the simulator's truth for the
// same tags at the mask the receiver was given.
struct Comparison {
    std::map<std::string, int> compared;  // values compared per signal
    std::vector<std::string> doppler_misses;
};

void CompareWithTruth(const testsupport::RinexObsFile& rinex, double mask, bool glonass_l2_doppler, Comparison& out) {
    simrx::ObservationModel truth_model(Model());
    simrx::StreamOptions so;
    so.receiverId = kReceiverId;
    so.seed = kSeed;
    simrx::EpochStream truth_stream(so, truth_model);
    for (const testsupport::RinexObsEpoch& epoch : rinex.epochs) {
        const simrx::GpsTime tag{epoch.gps_week, epoch.seconds_of_week};
        const simrx::EpochTruth truth = truth_stream.Truth(tag, mask);
        EXPECT_EQ(epoch.satellites.size(), truth.satellites.size()) << epoch.seconds_of_week;
        for (const testsupport::RinexSatObs& sat : epoch.satellites) {
            const simrx::SatId id{sat.system == 'G' ? simrx::System::kGps : simrx::System::kGlonass, sat.prn};
            const simrx::SatelliteTruth* st = truth.Find(id);
            if (!st) {
                ADD_FAILURE() << sat.system << sat.prn << " is not in the simulator's epoch";
                continue;
            }
            const simrx::SignalTruth* l1 = st->Find(simrx::Signal::kL1CA);
            for (const SignalCase& c : Signals()) {
                if (c.system != sat.system) continue;
                const simrx::SignalTruth* sig = st->Find(c.signal);
                const std::string code = c.code;
                SCOPED_TRACE(std::string(1, sat.system) + std::to_string(sat.prn) + " " + code + " at " +
                             std::to_string(epoch.seconds_of_week));
                const testsupport::RinexObsValue& pr = rinex.Value(sat, "C" + code);
                const testsupport::RinexObsValue& ph = rinex.Value(sat, "L" + code);
                const testsupport::RinexObsValue& dp = rinex.Value(sat, "D" + code);
                const testsupport::RinexObsValue& sn = rinex.Value(sat, "S" + code);
                EXPECT_EQ(pr.present, sig != nullptr);
                if (!sig || !pr.present) continue;
                ++out.compared[std::string(1, c.system) + code];
                EXPECT_NEAR(pr.value, sig->pseudorange, kRangeTol);
                ASSERT_TRUE(ph.present && dp.present && sn.present);
                EXPECT_NEAR(ph.value, sig->phase, kPhaseTol);
                EXPECT_NEAR(sn.value, sig->snr, kSnrTol);
                ASSERT_NE(l1, nullptr);
                const double doppler = l1->doppler * c.doppler_per_l1;
                if (c.system == 'R' && c.signal != simrx::Signal::kL1CA && !glonass_l2_doppler) continue;
                if (std::abs(dp.value - doppler) > kDopplerTol * c.doppler_per_l1 + kF143)
                    out.doppler_misses.push_back(std::string(1, c.system) + std::to_string(sat.prn) + " " + code +
                                                 ": " + std::to_string(dp.value) + " for " +
                                                 std::to_string(doppler));
            }
        }
    }
}

// RINEX Doppler is minus the phase rate: the phase step between two epochs
// one second apart against the mean of their Dopplers.
void ExpectDopplerIsMinusPhaseRate(const testsupport::RinexObsFile& rinex) {
    ASSERT_GE(rinex.epochs.size(), 2u);
    const testsupport::RinexObsEpoch& a = rinex.epochs[0];
    const testsupport::RinexObsEpoch& b = rinex.epochs[1];
    ASSERT_NEAR(b.seconds_of_week - a.seconds_of_week, 1.0, 1e-9);
    int checked = 0;
    for (const testsupport::RinexSatObs& sa : a.satellites)
        for (const testsupport::RinexSatObs& sb : b.satellites) {
            if (sa.system != sb.system || sa.prn != sb.prn) continue;
            const auto& la = rinex.Value(sa, "L1C");
            const auto& lb = rinex.Value(sb, "L1C");
            const auto& da = rinex.Value(sa, "D1C");
            const auto& db = rinex.Value(sb, "D1C");
            if (!la.present || !lb.present || !da.present || !db.present) continue;
            EXPECT_NEAR(-(lb.value - la.value), (da.value + db.value) / 2, 1.0) << sa.system << sa.prn;
            ++checked;
        }
    EXPECT_GT(checked, 0);
}

bool ReadObs(const std::string& path, testsupport::RinexObsFile& rinex) {
    std::string error;
    const bool ok = rinex.Read(path, &error);
    EXPECT_TRUE(ok) << path << ": " << error;
    return ok;
}

// The receiver type line of the header: identification ran at start-up.
std::string ReceiverTypeOf(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line) && line.find("END OF HEADER") == std::string::npos)
        if (line.find("REC # / TYPE / VERS") != std::string::npos && line.size() >= 40) {
            std::string type = line.substr(20, 20);
            type.erase(type.find_last_not_of(' ') + 1);
            return type;
        }
    return "";
}

TEST(QuevlanE2e, LiveTcpRinexMatchesTruth) {
    E2eRig rig("live");
    ASSERT_TRUE(rig.Start(Options()));
    ASSERT_TRUE(rig.WaitEpochs(2));
    EXPECT_EQ(rig.session_.ReceiverName(), "Quevlan QVLN44");
    int interval_code = 0, mask = 0;
    ASSERT_TRUE(rig.LoggingSettings(&interval_code, &mask));
    const std::string path = rig.ObsFile();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(ReceiverTypeOf(path), "Quevlan QVLN44");

    testsupport::RinexObsFile rinex;
    ASSERT_TRUE(ReadObs(path, rinex));
    ASSERT_GE(rinex.epochs.size(), 2u);
    Comparison c;
    CompareWithTruth(rinex, mask, false, c);
    for (const SignalCase& s : Signals()) EXPECT_GT(c.compared.at(std::string(1, s.system) + s.code), 0) << s.code;
    EXPECT_TRUE(c.doppler_misses.empty())
        << c.doppler_misses.size() << " Dopplers off, first " << c.doppler_misses.front();
    ExpectDopplerIsMinusPhaseRate(rinex);
}

// The simulator hangs up after a while: the link reopens after its short
// back-off, epochs go on, and each drop and return is reported once.
TEST(QuevlanE2e, DroppedTcpLinkRecovers) {
    E2eRig rig("drop", 1.2);
    ASSERT_TRUE(rig.Start(Options()));
    ASSERT_TRUE(rig.Wait([&] { return rig.events_.restored_events >= 1; }));
    const long at_restore = rig.session_.stats().epochs;
    ASSERT_TRUE(rig.WaitEpochs(at_restore + 1));
    rig.link_->Close();  // no more line events from here on
    rig.session_.Pump();
    const std::vector<std::string> log = rig.events_.Copy(rig.events_.sim_log);
    int hang_ups = 0;
    for (const std::string& line : log) hang_ups += line.find("hanging up on the host") != std::string::npos;
    EXPECT_GE(rig.events_.lost_events, 1);
    EXPECT_GE(hang_ups, rig.events_.lost_events);
    EXPECT_EQ(rig.events_.lost_reports, rig.events_.lost_events);
    EXPECT_EQ(rig.events_.back_reports, rig.events_.restored_events);
}

// The raw archive of a live run replays to the same epochs: the same RINEX
// epoch records and JSON observation lines. The live session can miss the
// first epochs (they come before its data target is set), so the replay is
// compared from the live run's first epoch on.
TEST(QuevlanE2e, RecordedStreamReplaysToTheSameOutput) {
#ifndef QUEVLAN_PROGRAM
    GTEST_SKIP() << "the quevlan program is not built in this tree";
#else
    E2eRig rig("record");
    rig.with_jsonl_ = true;
    rig.with_record_ = true;
    quevlan::DecoderOptions o;
    o.interval = 1.0;
    ASSERT_TRUE(rig.Start(o));
    ASSERT_TRUE(rig.WaitEpochs(4));
    rig.link_->Close();  // every byte archived has been decoded
    const std::string live_obs = rig.ObsFile();
    const fs::path dir = rig.dir_;
    const std::string replay = std::string("'") + QUEVLAN_PROGRAM + "' replay '" + (dir / "archive.qvl").string() +
                               "' --receiver-type 44 --quiet --rinex '" + (dir / "replay").string() +
                               "' --jsonl '" + (dir / "replay.jsonl").string() + "' </dev/null >/dev/null 2>&1";
    ASSERT_EQ(std::system(replay.c_str()), 0) << replay;
    std::string replay_obs;
    for (const auto& e : fs::directory_iterator(dir / "replay"))
        if (e.path().string().ends_with("_MO.rnx")) replay_obs = e.path().string();
    ASSERT_FALSE(replay_obs.empty());

    auto lines = [](const std::string& path, auto keep) {
        std::vector<std::string> out;
        std::ifstream in(path);
        bool body = false;
        for (std::string line; std::getline(in, line);)
            if (keep(line, body)) out.push_back(line);
        return out;
    };
    auto rinex_body = [](const std::string& line, bool& body) {
        if (body) return true;
        body = line.find("END OF HEADER") != std::string::npos;
        return false;
    };
    auto obs_json = [](const std::string& line, bool&) { return line.find("\"type\":\"obs\"") != std::string::npos; };
    struct Pair {
        const char* what;
        std::vector<std::string> live, replayed;
        const char* first;  // how the first compared line starts
    };
    std::vector<Pair> pairs = {
        {"RINEX epochs", lines(live_obs, rinex_body), lines(replay_obs, rinex_body), "> "},
        {"JSON observation lines", lines((dir / "live.jsonl").string(), obs_json),
         lines((dir / "replay.jsonl").string(), obs_json), "{"},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.what);
        ASSERT_FALSE(p.live.empty());
        ASSERT_TRUE(p.live.front().starts_with(p.first));
        const auto at = std::find(p.replayed.begin(), p.replayed.end(), p.live.front());
        ASSERT_NE(at, p.replayed.end()) << "the live run's first epoch is not in the replay";
        const std::vector<std::string> tail(at, p.replayed.end());
        EXPECT_EQ(tail, p.live);
    }
#endif
}

// A receiver that restarts has forgotten the output it was asked for: the
// link comes back but stays silent, so the host starts the receiver again,
// once, and epochs flow.
TEST(QuevlanE2e, RestartedReceiverIsStartedAgain) {
    E2eRig rig("restart");
    rig.session_.SetQuietAfterRestore(300ms);
    quevlan::DecoderOptions o;
    o.interval = 1.0;
    ASSERT_TRUE(rig.Start(o));
    ASSERT_TRUE(rig.WaitEpochs(1));
    ASSERT_TRUE(rig.RestartReceiver());
    ASSERT_TRUE(rig.Wait([&] { return rig.events_.restored_events >= 1; }));
    const long before = rig.session_.stats().epochs;
    EXPECT_TRUE(rig.WaitEpochs(before + 2)) << "no epochs from the restarted receiver";
    EXPECT_EQ(rig.session_.restarts(), 1);
}

// --elevation-mask and --interval reach the receiver's logging settings and
// output rate, and the epochs written follow the mask.
TEST(QuevlanE2e, SettingsReachTheReceiver) {
    E2eRig rig("settings");
    quevlan::DecoderOptions o;
    o.interval = 2.0;
    o.elevation_mask = 15;
    ASSERT_TRUE(rig.Start(o));
    ASSERT_TRUE(rig.Wait([&] { return rig.SimLogged("observations on, every 2000 ms", true); }));
    int interval_code = 0, mask = 0;
    ASSERT_TRUE(rig.LoggingSettings(&interval_code, &mask));
    EXPECT_EQ(mask, 15);  // the rate goes by the output request above, not the interval code
    ASSERT_TRUE(rig.WaitEpochs(1));
    testsupport::RinexObsFile rinex;
    ASSERT_TRUE(ReadObs(rig.ObsFile(), rinex));
    ASSERT_FALSE(rinex.epochs.empty());
    EXPECT_EQ(std::fmod(rinex.epochs[0].seconds_of_week, 2.0), 0.0);
    Comparison c;
    CompareWithTruth(rinex, 15.0, false, c);
}

// Start-up over a real serial line, then the receiver's port and the host's
// line switch speed together and epochs keep coming at the new speed.
TEST(QuevlanE2e, SerialStartUpThenSpeedChange) {
    E2eRig rig("speed", 0.0, Line::kPty);
    quevlan::DecoderOptions o;
    o.interval = 1.0;
    o.line_speed = 38400;
    ASSERT_TRUE(rig.Start(o));
    EXPECT_TRUE(rig.session_.warnings().empty()) << rig.session_.warnings().front();
    ASSERT_TRUE(rig.Wait([&] { return rig.SimLogged("port 1 now at 38400 bit/s"); }));
    const long before = rig.session_.stats().epochs;
    EXPECT_TRUE(rig.WaitEpochs(before + 2)) << "no epochs at the new speed";
    EXPECT_EQ(rig.link_->Get_Speed(), 38400u);
}

// The correction output options reach the receiver: antenna first, the
// settings packets, then the starts; port 0 is the default output port.
TEST(QuevlanE2e, CorrectionOutputReachesTheReceiver) {
    E2eRig rig("corrections");
    quevlan::DecoderOptions o;
    o.antenna_height = 1.5;
    o.antenna_code = 3;
    o.antenna_serial = "AB12";
    o.rtcm_station = 12;
    o.rtcm_messages = {{1, 5}};
    o.rtcm_port = 0;
    o.cmr_station = 7;
    o.cmr_delay_ms = 100;
    o.cmr_port = 3;
    ASSERT_TRUE(rig.Start(o));
    EXPECT_TRUE(rig.session_.warnings().empty()) << rig.session_.warnings().front();
    const std::vector<std::string> wanted = {
        "RTCM settings: station 12, version", "message 1 rate 5, antenna height 1.500 m",
        "RTCM output started on port 2",
        "CMR settings: station 7, version 0, antenna height 1.500 m, antenna type 3, delay 100 ms",
        "CMR output started on port 3"};
    for (const std::string& text : wanted) EXPECT_TRUE(rig.Wait([&] { return rig.SimLogged(text); })) << text;
}

// GLONASS L2 Doppler derived from L1 needs the GLONASS ratio 7/9, not GPS's
// 60/77.
TEST(QuevlanE2e, GlonassL2DopplerUsesGlonassRatio) {
    E2eRig rig("glonass_l2");
    ASSERT_TRUE(rig.Start(Options()));
    ASSERT_TRUE(rig.WaitEpochs(1));
    int interval_code = 0, mask = 0;
    ASSERT_TRUE(rig.LoggingSettings(&interval_code, &mask));
    testsupport::RinexObsFile rinex;
    ASSERT_TRUE(ReadObs(rig.ObsFile(), rinex));
    Comparison c;
    CompareWithTruth(rinex, mask, true, c);
    EXPECT_TRUE(c.doppler_misses.empty())
        << c.doppler_misses.size() << " Dopplers off, first " << c.doppler_misses.front();
}

}  // namespace
