// A station left alone: the built programs run as an operator runs them,
// against a simulated receiver that floods the line with noise, falls silent
// (stopped with SIGSTOP, or a peer that never sends) or comes back with an
// earlier clock. What reaches the terminal, the log file and the JSON lines
// stays bounded and says what happened, and the run goes on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "streams/link_test_support.h"
#include "support/program_run.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testsupport::ReadAll;
using namespace std::chrono_literals;

#if defined(QUEVLAN_PROGRAM) && defined(QUEVLAN_SIM_PROGRAM)

constexpr int kCodeSilent = 711;
constexpr int kCodeTimeBack = 712;

// Polls on the project's clock until pred holds or the bound is over.
bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds bound) {
    platform::Clock& clock = platform::CurrentClock();
    const std::uint64_t end = clock.NowMs() + static_cast<std::uint64_t>(bound.count());
    while (!pred()) {
        if (clock.NowMs() >= end) return false;
        clock.SleepMs(50);
    }
    return true;
}

// A program started as from a shell: no terminal, its output into files.
class Program {
public:
    Program(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0 && !code_) {
            ::kill(pid_, SIGCONT);
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Started() const { return pid_ > 0; }
    bool Signal(int sig) const { return pid_ > 0 && ::kill(pid_, sig) == 0; }
    // Its exit code (128 + the signal when killed) once it has ended.
    std::optional<int> Ended() {
        if (code_ || pid_ <= 0) return code_;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_)
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
    }
    std::optional<int> Wait(std::chrono::milliseconds bound) {
        Eventually([this] { return Ended().has_value(); }, bound);
        return Ended();
    }

private:
    pid_t pid_ = -1;
    std::optional<int> code_;
};

class Unattended : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(::testing::TempDir()) /
               ("quevlan_unattended_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir_);
    }

    // quevlan-sim serving TCP on the loopback; its address once it listens.
    std::string StartSimulator(std::vector<std::string> extra, const std::string& name = "sim",
                               const std::string& where = "127.0.0.1:0") {
        std::vector<std::string> args = {QUEVLAN_SIM_PROGRAM, "--tcp", where};
        args.insert(args.end(), extra.begin(), extra.end());
        sims_.push_back(std::make_unique<Program>(args, dir_ / (name + ".out"), dir_ / (name + ".err")));
        std::string address;
        Eventually(
            [&] {
                std::istringstream in(ReadAll(dir_ / (name + ".out")));
                return static_cast<bool>(std::getline(in, address)) && !address.empty();
            },
            10s);
        return address;
    }

    // quevlan connect with JSON lines, a log file and every report shown.
    void StartHost(const std::string& uri, std::vector<std::string> extra) {
        std::vector<std::string> args = {QUEVLAN_PROGRAM,
                                         "connect",
                                         uri,
                                         "--jsonl",
                                         (dir_ / "live.jsonl").string(),
                                         "--log-file",
                                         (dir_ / "live.log").string(),
                                         "--log-level",
                                         "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        host_ = std::make_unique<Program>(args, dir_ / "host.out", dir_ / "host.err");
        ASSERT_TRUE(host_->Started());
    }

    // Ctrl-C, then its exit code.
    std::optional<int> StopHost() {
        host_->Signal(SIGINT);
        return host_->Wait(120s);
    }

    std::vector<nlohmann::json> Lines(const char* type) {
        std::vector<nlohmann::json> out;
        std::istringstream in(ReadAll(dir_ / "live.jsonl"));
        for (std::string line; std::getline(in, line);) {
            const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
            if (!j.is_discarded() && j.value("type", "") == type) out.push_back(j);
        }
        return out;
    }
    long Epochs() { return static_cast<long>(Lines("obs").size()); }
    bool Reported(int code) {
        for (const auto& r : Lines("report"))
            if (r.value("code", -1) == code) return true;
        return false;
    }
    std::string HostOutput() { return ReadAll(dir_ / "host.out") + ReadAll(dir_ / "host.err"); }

    fs::path dir_;
    std::vector<std::unique_ptr<Program>> sims_;
    std::unique_ptr<Program> host_;
};

// Noise on the line makes hundreds of framing reports a second. Per kind at
// most five reach each place reports go, then one summary with the count;
// the run's own summary still counts every report.
TEST_F(Unattended, AFloodOfReportsIsSummarised) {
    const std::string address = StartSimulator({"--garbage-rate", "0.02", "--seed", "5", "--quiet"});
    ASSERT_FALSE(address.empty()) << ReadAll(dir_ / "sim.err");
    StartHost("tcp:" + address, {"--receiver-type", "44"});
    ASSERT_TRUE(Eventually([&] { return Lines("report").size() >= 20; }, 30s)) << HostOutput();
    platform::CurrentClock().SleepMs(3000);  // a few thousand more reports
    ASSERT_TRUE(StopHost().has_value());

    using Kind = std::tuple<int, int, std::string, int>;
    std::map<Kind, int> shown;
    long summarised = 0, held = 0;
    for (const auto& r : Lines("report")) {
        const Kind k{r.value("level", -1), r.value("code", -1), r.value("file", ""), r.value("line", -1)};
        if (r.contains("suppressed")) {
            ++summarised;
            held += r["suppressed"].get<long>();
        } else {
            ++shown[k];
        }
    }
    ASSERT_GT(summarised, 0) << "the noise made no flood: " << HostOutput();
    for (const auto& [kind, n] : shown)
        EXPECT_LE(n, 5) << "code " << std::get<1>(kind) << " at " << std::get<2>(kind) << ":" << std::get<3>(kind);
    // The log file and the terminal get the same lines as the JSON lines.
    const std::string log = ReadAll(dir_ / "live.log");
    const long log_lines = static_cast<long>(std::count(log.begin(), log.end(), '\n'));
    EXPECT_EQ(log_lines, static_cast<long>(Lines("report").size()));
    EXPECT_NE(log.find("more reports like this"), std::string::npos);
    const std::string err = ReadAll(dir_ / "host.err");
    EXPECT_LE(static_cast<long>(std::count(err.begin(), err.end(), '\n')), log_lines + 10);
    // "quevlan: N reports (...)" counts the held ones too.
    const std::string all = HostOutput();
    const auto at = all.find(" reports (");
    ASSERT_NE(at, std::string::npos) << all;
    const auto start = all.rfind("quevlan: ", at);
    const long total = std::stol(all.substr(start + 9, at - start - 9));
    EXPECT_EQ(total, static_cast<long>(Lines("report").size()) - summarised + held) << all;
    EXPECT_NE(all.find(std::to_string(held) + " repeated reports were counted and summarised"), std::string::npos)
        << all;
}

// A receiver that stops mid-run (SIGSTOP of the simulator) is reported once,
// its start-up runs again, and when it goes on (SIGCONT) epochs flow again;
// the summary counts the silence.
TEST_F(Unattended, StoppedReceiverIsReportedAndEpochsResume) {
    const std::string address = StartSimulator({"--quiet"});
    ASSERT_FALSE(address.empty()) << ReadAll(dir_ / "sim.err");
    StartHost("tcp:" + address, {"--silence", "2"});
    ASSERT_TRUE(Eventually([&] { return Epochs() >= 2; }, 30s)) << HostOutput();
    ASSERT_TRUE(sims_.front()->Signal(SIGSTOP));
    ASSERT_TRUE(Eventually([&] { return Reported(kCodeSilent); }, 30s)) << HostOutput();
    const long before = Epochs();
    // Stopped a while longer: still one report.
    platform::CurrentClock().SleepMs(5000);
    ASSERT_TRUE(sims_.front()->Signal(SIGCONT));
    EXPECT_TRUE(Eventually([&] { return Epochs() >= before + 3; }, 60s)) << "no epochs after SIGCONT: " << HostOutput();
    ASSERT_TRUE(StopHost().has_value());
    int silent = 0;
    for (const auto& r : Lines("report"))
        if (r.value("code", -1) == kCodeSilent && r.value("level", -1) == 2) ++silent;
    EXPECT_EQ(silent, 1) << HostOutput();
    EXPECT_NE(HostOutput().find("the receiver fell silent 1 time;"), std::string::npos) << HostOutput();
}

// A peer that takes the connection and never sends (a pseudo-terminal with
// nobody on the other side, a port server whose receiver is off) does not
// leave the run waiting without a word: the silence is reported (or the
// connection is refused as unanswered, with the link error's exit code).
class SilentPeer : public Unattended, public ::testing::WithParamInterface<const char*> {};

TEST_P(SilentPeer, IsReportedNotWaitedOnForever) {
    const std::string kind = GetParam();
    std::unique_ptr<streamtest::LoopbackListener> listener;
    std::unique_ptr<streamtest::PtyPair> pty;
    std::string uri;
    if (kind == "tcp") {
        listener = std::make_unique<streamtest::LoopbackListener>();
        ASSERT_TRUE(listener->Listening());
        uri = "tcp:127.0.0.1:" + std::to_string(listener->Port());
    } else {
        pty = std::make_unique<streamtest::PtyPair>();
        ASSERT_TRUE(pty->Ok());
        uri = "serial:" + pty->SlavePath() + ":9600";
    }
    StartHost(uri, {"--silence", "1", "--receiver-type", "44"});
    if (listener) {
        ASSERT_TRUE(listener->Accept());
    }
    const bool said = Eventually([&] { return Reported(kCodeSilent) || host_->Ended().has_value(); }, 120s);
    ASSERT_TRUE(said) << "nothing said about a silent receiver: " << HostOutput();
    if (host_->Ended()) {
        EXPECT_EQ(*host_->Ended(), 4) << HostOutput();
        return;
    }
    // On the terminal too; the summary's count is the stopped receiver's
    // case (a start-up run again on a silent line takes long to give up).
    EXPECT_TRUE(Eventually([&] { return HostOutput().find("no data from the receiver on") != std::string::npos; }, 10s))
        << HostOutput();
}

INSTANTIATE_TEST_SUITE_P(Lines, SilentPeer, ::testing::Values("tcp", "pty"),
                         [](const auto& param) { return std::string(param.param); });

// The receiver restarts with a clock 20 s earlier than the last epoch: the
// epochs up to that time cannot go into the RINEX file; they are counted,
// reported once with the count, and named in the summary; the file's epochs
// stay in order.
TEST_F(Unattended, ReceiverBackWithAnEarlierClockIsCounted) {
    // A port of our own, so that the second receiver takes the same one.
    std::uint16_t port = 0;
    {
        streamtest::LoopbackListener probe;
        port = probe.Port();
    }
    const std::string where = "127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(StartSimulator({"--quiet", "--start-tow", "345600"}, "sim1", where), where);
    StartHost("tcp:" + where, {"--rinex", (dir_ / "rinex").string()});
    ASSERT_TRUE(Eventually([&] { return Epochs() >= 8; }, 30s)) << HostOutput();
    sims_.front()->Signal(SIGTERM);
    ASSERT_TRUE(sims_.front()->Wait(10s).has_value());
    const long before = Epochs();
    ASSERT_EQ(StartSimulator({"--quiet", "--start-tow", std::to_string(345600 + before - 20)}, "sim2", where), where)
        << ReadAll(dir_ / "sim2.err");
    // Epochs of the earlier clock, then later than the last before the restart.
    ASSERT_TRUE(Eventually([&] { return Epochs() >= before + 25; }, 90s)) << HostOutput();
    ASSERT_TRUE(StopHost().has_value());

    int reports = 0;
    long left_out = -1;
    for (const auto& r : Lines("report"))
        if (r.value("code", -1) == kCodeTimeBack) {
            ++reports;
            const std::string text = r.value("text", "");
            const auto at = text.find(" epochs left out");
            if (at != std::string::npos) left_out = std::stol(text.substr(text.rfind(' ', at - 1) + 1));
        }
    EXPECT_EQ(reports, 1) << HostOutput();
    EXPECT_GT(left_out, 0);
    EXPECT_NE(HostOutput().find(std::to_string(left_out) + " epochs not later than one before them"), std::string::npos)
        << HostOutput();
    // The observation file's epochs go forward only.
    fs::path obs;
    for (const auto& e : fs::directory_iterator(dir_ / "rinex"))
        if (e.path().string().ends_with("_MO.rnx")) obs = e.path();
    ASSERT_FALSE(obs.empty());
    std::istringstream in(ReadAll(obs));
    std::string last;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("> ", 0) == 0) {
            const std::string when = line.substr(2, 27);
            EXPECT_LT(last, when) << "epoch out of order in " << obs;
            last = when;
        }
}

// An interval no receiver can take is refused with a message: no run that
// sends no logging request and records nothing, no silent clamping.
TEST_F(Unattended, AnIntervalTheReceiverCannotTakeIsRefused) {
    const std::string address = StartSimulator({"--quiet"});
    ASSERT_FALSE(address.empty());
    for (const char* interval : {"nan", "1e-300", "1e308", "-1", "inf"}) {
        StartHost("tcp:" + address, {"--interval", interval});
        const std::optional<int> code = host_->Wait(60s);
        ASSERT_TRUE(code.has_value()) << interval << ": still running";
        EXPECT_NE(*code, 0) << interval;
        const std::string out = HostOutput();
        EXPECT_NE(out.find("interval"), std::string::npos) << interval << ": " << out;
        EXPECT_EQ(out.find("connected; Ctrl-C ends"), std::string::npos) << interval << ": " << out;
        EXPECT_EQ(Epochs(), 0) << interval;
    }
}

#else
TEST(Unattended, Programs) { GTEST_SKIP() << "the quevlan and quevlan-sim programs are not built in this tree"; }
#endif

}  // namespace
