// A pool of three `quevlan run` processes with claim = true sharing six
// simulated receivers through a real nats-server: one killed hard, its
// stations go on in the others within the lease and two rounds. A simulator
// serves one host at a time and says so when a second one knocks: no
// station was run by two processes at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bus/nats_server.h"
#include "platform/clock.h"
#include "support/labels.h"
#include "support/program_run.h"

// Passed on to posix_spawn below, so each child starts with the environment of the test itself.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using testsupport::ReadAll;

#if defined(QUEVLAN_PROGRAM) && defined(QUEVLAN_SIM_PROGRAM)

QUEVLAN_LABEL_THREADS(ClaimRun, *);

// Asks pred, then the clock, then sleeps 100 ms. The condition is tested at least once even with a
// bound of 0, and once more after the last sleep. The call can outlast bound_ms by one sleep and
// the time pred takes, and pred must bear being called many times.
bool Eventually(const std::function<bool()>& pred, std::uint64_t bound_ms) {
    platform::Clock& clock = platform::CurrentClock();
    const std::uint64_t end = clock.NowMs() + bound_ms;
    while (!pred()) {
        if (clock.NowMs() >= end) return false;
        clock.SleepMs(100);
    }
    return true;
}

// Owns one child process from its start until its exit status is collected. Once code_ holds a
// value the child has been reaped and the system may give its pid to another process, so nothing
// signals or waits on pid_ after that. Copying is deleted because two owners would kill and reap
// the same child.
class Program {
public:
    // The file actions run in the child in the order added: out and err are opened before the
    // change of folder, so relative ones would be taken from the test's folder and not from cwd.
    // The first element of args must be the program's path, since posix_spawn does not search
    // PATH.
    Program(const std::vector<std::string>& args, const fs::path& out, const fs::path& err, const fs::path& cwd) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        std::vector<char*> argv;
        // posix_spawn wants pointers to non-const char but does not write through them. They point
        // into args, which outlives the call, and the list must end with a null pointer.
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // The error comes back as the return value, and pid_ is not specified then, so it is set
        // back to -1, the mark of a child that never started.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // A child still running is killed hard and then waited for without a bound, which SIGKILL
    // keeps short. Without the wait it would stay as a zombie until the test program ends.
    ~Program() {
        if (pid_ > 0 && !code_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    bool Started() const { return pid_ > 0; }
    // True means that the signal was sent, not that the child was still running: one that has
    // exited but was not yet collected by Ended() takes signals too.
    bool Signal(int sig) const { return pid_ > 0 && !code_ && ::kill(pid_, sig) == 0; }
    // Does not block. waitpid hands out a child's status once, so it is kept in code_ for later
    // calls. A death by signal is told as the shell does it: SIGKILL, number 9, gives 137. Empty
    // means still running or never started.
    std::optional<int> Ended() {
        if (code_ || pid_ <= 0) return code_;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_)
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
    }
    // Whether the time ran out is seen from the result: it is empty then, and so unequal to any
    // exit code a caller compares it with.
    std::optional<int> Wait(std::uint64_t bound_ms) {
        Eventually([this] { return Ended().has_value(); }, bound_ms);
        return Ended();
    }

private:
    pid_t pid_ = -1;
    std::optional<int> code_;
};

// Takes a RINEX epoch line, whose first two characters the caller has checked to be "> ". "> 2025
// 12 26 00 00 12.0000000" gives 1766707212. Fractions of a second are cut off. The time is read as
// if it were UTC, which does no harm as the results are only compared with each other.
std::optional<std::int64_t> EpochSecond(const std::string& line) {
    std::tm tm{};
    double sec = 0;
    std::istringstream in(line.substr(2));
    if (!(in >> tm.tm_year >> tm.tm_mon >> tm.tm_mday >> tm.tm_hour >> tm.tm_min >> sec)) return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_sec = static_cast<int>(sec);
    return static_cast<std::int64_t>(timegm(&tm));
}

// The names serve three times: in the configuration, to find a station's lines in the logs, and to
// find its files in an archive. Six stations over three processes make two each.
const std::vector<std::string> kStations = {"POOL10DNK", "POOL11DNK", "POOL12DNK",
                                            "POOL13DNK", "POOL14DNK", "POOL15DNK"};
// The shortest claim_lease_s the configuration accepts. The bound on the gap at the end of the
// first test is built from it.
constexpr int kLeaseS = 3;

class ClaimRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (bustest::NatsServerProgram().empty())
            GTEST_SKIP() << "nats-server is not installed (Debian package nats-server): claims need a real server";
        // The pid keeps test programs running side by side apart. The folder is emptied first
        // because the tests of one program share the name.
        dir_ = fs::path(::testing::TempDir()) / ("quevlan_claim_run_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        server_ = std::make_unique<bustest::NatsServer>(dir_ / "nats");
        ASSERT_TRUE(server_->Start()) << ReadAll(server_->log());
    }
    void TearDown() override {
        // The claiming processes go first, while their receivers and server are still there. The
        // files stay for inspection after a failure, or when the variable is set to anything at
        // all.
        runs_.clear();
        sims_.clear();
        server_.reset();
        if (!HasFailure() && !std::getenv("QUEVLAN_KEEP_TEST_FILES")) fs::remove_all(dir_);
    }

    // Port 0 lets the system pick a free port, and the simulator's first line of output is taken
    // as the address it listens on. The result is empty if none came within 10 s, which callers
    // must check.
    std::string StartSimulator(const std::string& name) {
        const fs::path out = dir_ / (name + ".sim.out");
        sims_.push_back(
            std::make_unique<Program>(std::vector<std::string>{QUEVLAN_SIM_PROGRAM, "--tcp", "127.0.0.1:0", "--now"},
                                      out, dir_ / (name + ".sim.err"), dir_));
        std::string address;
        Eventually(
            [&] {
                std::istringstream in(ReadAll(out));
                return static_cast<bool>(std::getline(in, address)) && !address.empty();
            },
            10000);
        return address;
    }

    // The stations a process runs now, as its log tells.
    std::set<std::string> Running(int p) {
        std::set<std::string> run;
        std::istringstream in(ReadAll(dir_ / ("p" + std::to_string(p) + ".err")));
        // Replays the log from its start, so the last event of a station decides. A process killed
        // hard writes no stopping line: its stations stay in this set for good, and callers must
        // leave it out after the kill.
        for (std::string line; std::getline(in, line);) {
            for (const std::string& s : kStations) {
                if (line.find(" " + s + ": starting on ") != std::string::npos) run.insert(s);
                // ": stopping" is 10 characters and must end the line. The size check keeps the
                // subtraction from wrapping around on a short line.
                if (line.find(" " + s + ": ") != std::string::npos && line.size() > 10 &&
                    line.compare(line.size() - 10, 10, ": stopping") == 0)
                    run.erase(s);
            }
        }
        return run;
    }
    std::string Logs() {
        std::string all;
        for (int p = 1; p <= 3; ++p)
            all += "--- p" + std::to_string(p) + "\n" + ReadAll(dir_ / ("p" + std::to_string(p) + ".err"));
        return all;
    }
    // The epoch seconds of a station in one process's archive.
    std::vector<std::int64_t> Epochs(int p, const std::string& station) {
        std::vector<std::int64_t> out;
        const fs::path root = dir_ / ("archive-" + std::to_string(p));
        // A process that has written nothing may have no folder yet, and the directory iterator
        // would throw on it.
        if (!fs::exists(root)) return out;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            const std::string file = e.path().filename().string();
            // "_MO" marks mixed observation files in RINEX long names. They are read as plain
            // text, which is why the pool is configured with compress = false.
            if (!e.is_regular_file() || file.find(station) == std::string::npos ||
                file.find("_MO") == std::string::npos)
                continue;
            std::istringstream in(ReadAll(e.path()));
            for (std::string line; std::getline(in, line);)
                if (line.rfind("> ", 0) == 0)
                    if (auto t = EpochSecond(line)) out.push_back(*t);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path dir_;
    std::unique_ptr<bustest::NatsServer> server_;
    std::vector<std::unique_ptr<Program>> sims_;
    // Keyed by the process number, 1 to 3, which also names its p1.toml, p1.err and archive-1.
    std::map<int, std::unique_ptr<Program>> runs_;
};

TEST_F(ClaimRun, AKilledProcessesStationsGoOnElsewhereAndNoneRunsTwice) {
    std::string stations;
    for (const std::string& name : kStations) {
        const std::string address = StartSimulator(name);
        ASSERT_FALSE(address.empty()) << name;
        stations += "[[station]]\nname = \"" + name + "\"\nsource = \"tcp:" + address + "\"\n";
    }
    // Every process lists the whole pool; each has an archive of its own.
    // The first runs them all until the others come and take their shares.
    for (int p = 1; p <= 3; ++p) {
        if (p == 2) {
            // The first process must hold all six before the others start, so that they can get
            // their shares only by its giving leases back, which the log is searched for below.
            ASSERT_TRUE(Eventually([&] { return Running(1).size() == kStations.size(); }, 30000)) << Logs();
            platform::CurrentClock().SleepMs(3000);
        }
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before the process starts. The station tables come last, after the [service] and
        // [defaults] keys.
        std::ofstream(dir_ / ("p" + std::to_string(p) + ".toml"))
            << "[service]\narchive = \"archive-" << p << "\"\nlog_level = \"info\"\nclaim = true\nclaim_server = \""
            << server_->url() << "\"\nclaim_pool = \"systest\"\nclaim_lease_s = " << kLeaseS
            << "\n[defaults]\nreceiver_type = 44\ncompress = false\nproducts = [\"hourly\"]\n"
            << stations;
        runs_[p] = std::make_unique<Program>(
            std::vector<std::string>{QUEVLAN_PROGRAM, "run", (dir_ / ("p" + std::to_string(p) + ".toml")).string()},
            dir_ / ("p" + std::to_string(p) + ".out"), dir_ / ("p" + std::to_string(p) + ".err"), dir_);
        ASSERT_TRUE(runs_[p]->Started());
    }
    // Spread two by two.
    ASSERT_TRUE(Eventually(
        [&] {
            // Two in each of three processes and six different names together leave no room for a
            // station in two of them.
            std::set<std::string> all;
            for (int p = 1; p <= 3; ++p) {
                const auto r = Running(p);
                if (r.size() != 2) return false;
                all.insert(r.begin(), r.end());
            }
            return all.size() == kStations.size();
        },
        60000))
        << Logs();
    platform::Clock& clock = platform::CurrentClock();
    clock.SleepMs(5000);
    // SIGKILL cannot be caught, so the process gives no lease back and its stations must wait for
    // the lease to run out. What it held is noted first, to tell its stations apart in the gaps.
    const std::set<std::string> orphans = Running(3);
    ASSERT_TRUE(runs_[3]->Signal(SIGKILL));
    ASSERT_EQ(runs_[3]->Wait(10000), 128 + SIGKILL);
    // Taken over: the documented bound is the lease and two rounds (of a
    // fifth of the lease each), plus the station's own start.
    const std::uint64_t killed = clock.NowMs();
    ASSERT_TRUE(Eventually(
        [&] {
            std::set<std::string> all;
            // Only the two survivors count, as the log of the third still shows its stations as
            // running. They held four and must come to six.
            for (int p = 1; p <= 2; ++p) {
                const auto r = Running(p);
                all.insert(r.begin(), r.end());
            }
            return all.size() == kStations.size();
        },
        30000))
        << Logs();
    const std::uint64_t moved_ms = clock.NowMs() - killed;
    // Gives the stations taken over time to write epochs, without which the gap across the kill
    // would not show in the files.
    clock.SleepMs(5000);
    for (int p = 1; p <= 2; ++p) {
        ASSERT_TRUE(runs_[p]->Signal(SIGTERM));
        EXPECT_EQ(runs_[p]->Wait(60000), 0) << Logs();
    }
    const std::string logs = Logs();
    EXPECT_NE(logs.find("over from "), std::string::npos) << logs;
    EXPECT_NE(logs.find("lease given back: 3 processes share 6 stations, 2 each at most"), std::string::npos) << logs;
    EXPECT_NE(logs.find("every lease given back"), std::string::npos) << logs;

    // No simulator saw a second host while it served one.
    for (const std::string& name : kStations) {
        const std::string err = ReadAll(dir_ / (name + ".sim.err"));
        EXPECT_EQ(err.find("a second client was refused"), std::string::npos) << name << ":\n" << err << logs;
    }
    // No epoch in two archives, and the gap in the pool's files per station.
    std::ostringstream gaps;
    gaps << "taken over within " << moved_ms << " ms of the kill (lease " << kLeaseS << " s); gaps:";
    for (const std::string& name : kStations) {
        std::map<std::int64_t, int> seen;
        // Each epoch is entered under the process it was first found in, and a second entry for
        // the same second fails the test. The map is ordered by time, whatever archive an epoch
        // came from, so the walk below sees the station's data as one series.
        for (int p = 1; p <= 3; ++p)
            for (std::int64_t t : Epochs(p, name))
                if (!seen.emplace(t, p).second) ADD_FAILURE() << name << ": epoch " << t << " in two archives";
        ASSERT_GE(seen.size(), 2u) << name << logs;
        std::int64_t gap = 0, last = seen.begin()->first;
        // The largest step between neighbours: seconds 10, 11 and 24 give 13. The first step is 0
        // because last starts at the first epoch.
        for (const auto& [t, p] : seen) {
            gap = std::max(gap, t - last);
            last = t;
        }
        gaps << " " << name << (orphans.count(name) ? " (killed's)" : "") << " " << gap << " s";
        // The lease, two rounds, the receiver's start.
        if (orphans.count(name)) {
            // 3 + 2 + 10 = 15 s. Two rounds of a fifth of the lease are 1.2 s, rounded up to 2.
            // The gaps of other stations are reported but have no bound.
            EXPECT_LE(gap, kLeaseS + 2 + 10) << name;
        }
    }
    std::printf("%s\n", gaps.str().c_str());
    RecordProperty("gaps", gaps.str());
}

// One process: a server not there yet holds every station back; once it
// answers they run; a reload that drops a station gives its lease back;
// SIGTERM gives back the rest.
TEST_F(ClaimRun, NothingRunsWithoutTheServerAndAReloadGivesADroppedStationBack) {
    // The fixture has started the server already. Its url goes into the configuration while it is
    // down, so the test relies on the later Start() answering at the same address.
    server_->Kill();
    std::vector<std::string> addresses;
    for (std::size_t i = 0; i < 3; ++i) {
        addresses.push_back(StartSimulator(kStations[i]));
        ASSERT_FALSE(addresses.back().empty());
    }
    // Writes the first n stations over the file. The stream closes when the lambda returns, so the
    // file is whole before the process starts or gets SIGHUP.
    const auto write = [&](std::size_t n) {
        std::ofstream out(dir_ / "p1.toml");
        out << "[service]\narchive = \"archive-1\"\nlog_level = \"info\"\nclaim = true\nclaim_server = \""
            << server_->url() << "\"\nclaim_lease_s = " << kLeaseS
            << "\n[defaults]\nreceiver_type = 44\nproducts = []\n";
        for (std::size_t i = 0; i < n; ++i)
            out << "[[station]]\nname = \"" << kStations[i] << "\"\nsource = \"tcp:" << addresses[i] << "\"\n";
    };
    write(3);
    runs_[1] = std::make_unique<Program>(std::vector<std::string>{QUEVLAN_PROGRAM, "run", (dir_ / "p1.toml").string()},
                                         dir_ / "p1.out", dir_ / "p1.err", dir_);
    const auto logged = [&](const std::string& text) {
        return ReadAll(dir_ / "p1.err").find(text) != std::string::npos;
    };
    ASSERT_TRUE(Eventually([&] { return logged("no station runs until it opens"); }, 20000)) << Logs();
    // Two whole leases, 6 s, in which a station started without a claim would show in the log.
    platform::CurrentClock().SleepMs(2 * kLeaseS * 1000);
    EXPECT_TRUE(Running(1).empty()) << Logs();

    ASSERT_TRUE(server_->Start()) << ReadAll(server_->log());
    ASSERT_TRUE(Eventually([&] { return Running(1).size() == 3; }, 30000)) << Logs();
    write(2);
    ASSERT_TRUE(runs_[1]->Signal(SIGHUP));
    ASSERT_TRUE(Eventually([&] { return logged("lease given back: no longer in the configuration"); }, 20000))
        << Logs();
    // Read right after the lease line was seen, so the dropped station's stopping line has to come
    // before its lease is given back. The other two must still be running.
    EXPECT_EQ(Running(1), (std::set<std::string>{kStations[0], kStations[1]})) << Logs();
    ASSERT_TRUE(runs_[1]->Signal(SIGTERM));
    EXPECT_EQ(runs_[1]->Wait(60000), 0) << Logs();
    EXPECT_TRUE(logged("every lease given back")) << Logs();
    EXPECT_TRUE(Running(1).empty()) << Logs();
}

#endif

}  // namespace
