// quevlan check and quevlan run as an operator runs them: the built program
// from another folder, simulated receivers (quevlan-sim) on loopback TCP,
// the files left in the archive, the log on standard error, exit codes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "support/labels.h"
#include "support/program_run.h"

// Runs the service and its simulators as child processes and judges them by their exit codes,
// their log text and the archive they leave. A test usually starts simulators first, because the
// kernel picks their ports, then puts the addresses into stations.toml, starts the service and
// waits for log lines before it sends the next signal. Everything a test writes lies in one folder
// of its own, which the fixture's methods share through dir_. The check that files are whole comes
// after Stop, since a running service may still be writing. The tests are built only when the
// paths of both programs are defined.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ReadAll;

#if defined(QUEVLAN_PROGRAM) && defined(QUEVLAN_SIM_PROGRAM)

QUEVLAN_LABEL_THREADS(ServiceRun, *);

// Polls pred about every 50 ms until it holds or the bound has passed. The clock is read only
// after a failed try, so pred runs at least once even with a bound of zero, and once more after
// the last sleep. The wait can overrun the bound by one sleep and one run of pred.
bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds bound) {
    platform::Clock& clock = platform::CurrentClock();
    const std::uint64_t end = clock.NowMs() + static_cast<std::uint64_t>(bound.count());
    while (!pred()) {
        if (clock.NowMs() >= end) return false;
        clock.SleepMs(50);
    }
    return true;
}

// A program started as from a shell in a folder: no terminal, its output
// into files.
class Program {
public:
    // The child carries out the file actions in the order they were added. The folder change comes
    // last, so relative out and err paths are still taken from the parent's folder, while a
    // relative program path would be looked up from cwd.
    Program(const std::vector<std::string>& args, const fs::path& out, const fs::path& err, const fs::path& cwd = {}) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        // argv only points into args, which outlives the spawn call. The list must end with a null
        // pointer, and the cast is there because posix_spawn takes pointers to non-const char.
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // The child gets the environment as it is at this moment, so a variable set just before
        // the start reaches it. After a failed spawn pid_ is not defined, hence the reset to -1,
        // which the other methods read as never started.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        // Nothing is killed once code_ is set: the child has been reaped and its number may belong
        // to another process. The test for a positive pid_ matters as much, because kill with -1
        // would signal every process the user may reach. The blocking waitpid then leaves no
        // zombie behind.
        if (pid_ > 0 && !code_) {
            ::kill(pid_, SIGCONT);
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    // A copy would kill and reap the same child twice.
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Started() const { return pid_ > 0; }
    // False when the program never started or its end has already been collected by Ended, so a
    // signal cannot go to a reused process number.
    bool Signal(int sig) const { return pid_ > 0 && !code_ && ::kill(pid_, sig) == 0; }
    // Asks without blocking and keeps the answer, since a child can be reaped only once. Empty
    // means still running or never started. A child halted by SIGSTOP counts as running. Death by
    // a signal is given as a shell gives it: SIGKILL, number 9, becomes 137.
    std::optional<int> Ended() {
        if (code_ || pid_ <= 0) return code_;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_)
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
    }
    // Empty when the bound runs out first. An empty optional equals no number, so a comparison
    // with an expected exit code fails on a timeout as well.
    std::optional<int> Wait(std::chrono::milliseconds bound) {
        Eventually([this] { return Ended().has_value(); }, bound);
        return Ended();
    }

private:
    // Stays -1 unless the spawn succeeded.
    pid_t pid_ = -1;
    // Set once, when the child is reaped; from then on pid_ must not be signalled.
    std::optional<int> code_;
};

// The GPS time of a RINEX epoch line "> 2026 12 25 23 47 01.0000000  0 12".
std::optional<std::int64_t> EpochSecond(const std::string& line) {
    std::tm tm{};
    double sec = 0;
    // Skips the "> " in front of the year; callers pass only lines that begin with it.
    std::istringstream in(line.substr(2));
    if (!(in >> tm.tm_year >> tm.tm_mon >> tm.tm_mday >> tm.tm_hour >> tm.tm_min >> sec)) return std::nullopt;
    // std::tm counts years from 1900 and months from 0, so 2026 12 becomes 126 and 11.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // Fractions are cut off, so two epochs within one second give the same number.
    tm.tm_sec = static_cast<int>(sec);
    // timegm reads the fields as if they were UTC and applies no leap seconds. The result is
    // therefore GPS time on the Unix scale, 18 s ahead of what std::time gives for the same
    // moment.
    return static_cast<std::int64_t>(timegm(&tm));
}

// Gives each test its own folder, simulators and service, and ends the programs whichever way the
// test leaves.
class ServiceRun : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and process number keep tests that run side by side apart. A folder left
        // by an earlier process with the same number is cleared first.
        dir_ = fs::path(::testing::TempDir()) /
               ("quevlan_service_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        // The service works from this folder, not from the one with stations.toml, so relative
        // paths in the configuration show whether they are taken from the file's place.
        fs::create_directories(dir_ / "elsewhere");
    }
    void TearDown() override {
        // The programs are ended before the folder goes, so none of them writes into it during
        // removal. After a failure the folder stays, with logs and archive to look at.
        service_.reset();
        sims_.clear();
        if (!HasFailure()) fs::remove_all(dir_);
    }

    // quevlan-sim on the loopback at the system clock's time; its address.
    std::string StartSimulator(const std::string& name, std::vector<std::string> extra = {},
                               const std::string& where = "127.0.0.1:0") {
        // Port 0 lets the kernel choose a free port, so tests do not collide. The simulator's
        // first output line then tells which address it got.
        std::vector<std::string> args = {QUEVLAN_SIM_PROGRAM, "--tcp", where, "--now", "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        const fs::path out = dir_ / (name + ".sim.out");
        // On a second start under the same name, the address line of the first run must not be
        // taken for the new one.
        fs::remove(out);
        // The new program is started before the old one under this name is destroyed. A restart on
        // the same port therefore needs the old one ended beforehand.
        sims_[name] = std::make_unique<Program>(args, out, dir_ / (name + ".sim.err"));
        std::string address;
        Eventually(
            [&] {
                std::istringstream in(ReadAll(out));
                return static_cast<bool>(std::getline(in, address)) && !address.empty();
            },
            10s);
        // Empty if no line came within the 10 s; callers check this before they use it.
        return address;
    }

    // The text ends inside the station's table, so key lines a test adds straight after it belong
    // to that station.
    static std::string Station(const std::string& name, const std::string& address) {
        return "[[station]]\nname = \"" + name + "\"\nsource = \"tcp:" + address + "\"\n";
    }
    void WriteConfig(const std::string& stations) {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the service is started or signalled to read it. This part is seven lines long,
        // which counts for the line numbers expected in error messages.
        std::ofstream(dir_ / "stations.toml") << "[service]\narchive = \"archive\"\nlog_level = \"info\"\n"
                                                 "[defaults]\nreceiver_type = 44\ncompress = false\n"
                                                 "products = [\"hourly\", \"nav\", \"raw\"]\n"
                                              << stations;
    }

    void StartService() {
        service_ = std::make_unique<Program>(
            std::vector<std::string>{QUEVLAN_PROGRAM, "run", (dir_ / "stations.toml").string()}, dir_ / "run.out",
            dir_ / "run.err", dir_ / "elsewhere");
        // A fatal failure here leaves only this function; the calling test goes on.
        ASSERT_TRUE(service_->Started());
    }
    std::string Log() { return ReadAll(dir_ / "run.err"); }
    bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }
    // Searches the log from its start, so a text that was logged earlier matches at once. To wait
    // for a second occurrence a test has to compare find with rfind.
    bool WaitLogged(const std::string& text, std::chrono::milliseconds bound = 30s) {
        return Eventually([&] { return Logged(text); }, bound);
    }
    // Empty if the service still runs after 60 s, which fails a comparison with 0.
    std::optional<int> Stop() {
        service_->Signal(SIGTERM);
        return service_->Wait(60s);
    }

    // The epoch times in the observation files of a station's site.
    std::vector<std::int64_t> Epochs(const std::string& site) {
        std::vector<std::int64_t> out;
        // The service may not have made the archive yet when a test polls, and the iterator would
        // throw on a missing folder.
        if (!fs::exists(dir_ / "archive")) return out;
        for (const auto& e : fs::recursive_directory_iterator(dir_ / "archive")) {
            const std::string file = e.path().filename().string();
            // rfind with position 0 is a test for a prefix: the file name must begin with the
            // site.
            if (!e.is_regular_file() || file.rfind(site, 0) != 0 || file.find("_MO") == std::string::npos) continue;
            std::istringstream in(ReadAll(e.path()));
            for (std::string line; std::getline(in, line);) {
                if (line.rfind("> ", 0) != 0) continue;
                if (auto t = EpochSecond(line)) out.push_back(*t);
            }
        }
        // Folder order is arbitrary, so the times of several files are put in order here.
        // Duplicates are kept on purpose of the comparison: Continuous sees them as a step of 0.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Every observation file ends with a whole epoch: its last line is an
    // observation line of the satellite count the epoch line gave.
    void ExpectWholeFiles() {
        for (const auto& e : fs::recursive_directory_iterator(dir_ / "archive")) {
            if (!e.is_regular_file() || e.path().extension() != ".rnx") continue;
            const std::string text = ReadAll(e.path());
            ASSERT_FALSE(text.empty()) << e.path();
            EXPECT_EQ(text.back(), '\n') << e.path() << " ends in the middle of a line";
            if (e.path().filename().string().find("_MO") == std::string::npos) continue;
            std::istringstream in(text);
            // -1 means no epoch line so far, which keeps header lines from being counted. A file
            // without a single epoch ends with 0 against -1 and so fails too.
            int expected = -1, seen = 0;
            for (std::string line; std::getline(in, line);) {
                if (line.rfind("> ", 0) == 0) {
                    if (expected >= 0) {
                        // Judges the epoch before this line; the line printed is the one that
                        // follows it.
                        EXPECT_EQ(seen, expected) << e.path() << ": " << line;
                    }
                    // The satellite count stands in three columns from index 32. In "> 2026 12 25
                    // 23 47 01.0000000  0 12" that is " 12", so twelve observation lines must
                    // follow.
                    expected = std::stoi(line.substr(32, 3));
                    seen = 0;
                } else if (expected >= 0) {
                    ++seen;
                }
            }
            // No epoch line follows the last epoch, so it is compared here, after the loop.
            EXPECT_EQ(seen, expected) << e.path() << ": its last epoch is cut";
        }
    }

    fs::path dir_;
    // Keyed by station name, so a test can signal or replace one simulator.
    std::map<std::string, std::unique_ptr<Program>> sims_;
    std::unique_ptr<Program> service_;
};

// Every second of a run in the files: no gap between the first and the last.
::testing::AssertionResult Continuous(const std::vector<std::int64_t>& t) {
    // With fewer than two epochs there is no step to check, and an empty archive must not pass as
    // one without gaps.
    if (t.size() < 2) return ::testing::AssertionFailure() << t.size() << " epochs";
    // Any step other than 1 s fails: 0 is an epoch stored twice, 2 is one second missing. The i in
    // the message counts epochs from one.
    for (std::size_t i = 1; i < t.size(); ++i)
        if (t[i] - t[i - 1] != 1)
            return ::testing::AssertionFailure() << "a gap of " << t[i] - t[i - 1] << " s after epoch " << i;
    return ::testing::AssertionSuccess();
}

TEST_F(ServiceRun, CheckSaysWhatRunWouldDoAndExitsByTheFile) {
    // No simulator listens on these ports, so check has to give its answer without a receiver. The
    // lines added at the end disable the second station only.
    WriteConfig(Station("ROOF00DNK", "127.0.0.1:5017") + Station("MAST01SWE", "127.0.0.1:5018") +
                "enabled = false\nproducts = []\n");
    const std::string check = std::string(QUEVLAN_PROGRAM) + " check ";
    EXPECT_EQ(testsupport::RunProgram(
                  "cd " + testsupport::Quote((dir_ / "elsewhere").string()) + " && " + check + "../stations.toml",
                  dir_ / "check.log"),
              0);
    const std::string out = ReadAll(dir_ / "check.log");
    // The archive must be reported beside stations.toml although the command runs in another
    // folder.
    EXPECT_NE(out.find("ROOF00DNK: tcp:127.0.0.1:5017, receiver type 44 (Quevlan K300 GNSS (GPS/GLONASS)), "
                       "interval 1 s, products hourly nav raw, first files in " +
                       (dir_ / "archive").string() + "/"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("MAST01SWE: disabled, tcp:127.0.0.1:5018, receiver type 44"), std::string::npos) << out;

    std::ofstream(dir_ / "bad.toml") << "[service]\narchive = \"a\"\n[[station]]\nname = \"ROOF00DNK\"\n"
                                        "source = \"tcp:h:1\"\ninterval = 0\nelevaton_mask = 5\n";
    EXPECT_EQ(testsupport::RunProgram(check + testsupport::Quote((dir_ / "bad.toml").string()), dir_ / "bad.log"), 2);
    const std::string bad = ReadAll(dir_ / "bad.log");
    EXPECT_NE(bad.find("bad.toml:6:12: interval in [station ROOF00DNK]: 0 is not a number from 0.02 to 65535"),
              std::string::npos)
        << bad;
    EXPECT_NE(bad.find("bad.toml:7:1: unknown key 'elevaton_mask'"), std::string::npos) << bad;
    EXPECT_NE(bad.find("did you mean 'elevation_mask'?"), std::string::npos) << bad;
    EXPECT_NE(bad.find("2 errors in"), std::string::npos) << bad;

    // A file that cannot be read gives 1, unlike the 2 for a file with errors in it.
    EXPECT_EQ(testsupport::RunProgram(check + testsupport::Quote((dir_ / "none.toml").string()), dir_ / "none.log"), 1);
    EXPECT_NE(ReadAll(dir_ / "none.log").find("cannot be read"), std::string::npos);
    // run refuses the same file the same way, before starting anything.
    EXPECT_EQ(testsupport::RunProgram(
                  std::string(QUEVLAN_PROGRAM) + " run " + testsupport::Quote((dir_ / "bad.toml").string()),
                  dir_ / "run_bad.log"),
              2);
}

// Three stations a few seconds, then SIGTERM: each file whole, exit 0, the
// log one line per event.
TEST_F(ServiceRun, ThreeStationsUntilSigterm) {
    std::string stations;
    for (const char* name : {"AAAA00DNK", "BBBB00DNK", "CCCC00DNK"}) {
        const std::string address = StartSimulator(name);
        ASSERT_FALSE(address.empty());
        stations += Station(name, address);
    }
    WriteConfig(stations);
    StartService();
    for (const char* name : {"AAAA00DNK", "BBBB00DNK", "CCCC00DNK"})
        ASSERT_TRUE(WaitLogged(std::string(name) + ": receiver ")) << Log();
    // Long enough after the last receiver has answered for each station to store the several
    // epochs Continuous needs.
    platform::CurrentClock().SleepMs(3000);
    EXPECT_EQ(Stop(), 0) << Log();
    for (const char* site : {"AAAA", "BBBB", "CCCC"}) EXPECT_TRUE(Continuous(Epochs(site))) << site << "\n" << Log();
    ExpectWholeFiles();
    const std::string log = Log();
    EXPECT_NE(log.find(" note quevlan: SIGTERM: stopping every station"), std::string::npos) << log;
    EXPECT_NE(log.find("note quevlan: stopped, every file closed whole"), std::string::npos) << log;
    // Time-stamped lines, as without journald.
    std::istringstream in(log);
    // A date and time to the second, such as 2026-12-25T23:47:01, fill indexes 0 to 18, so the Z
    // and the blank after it stand at 19 and 20.
    for (std::string line; std::getline(in, line);) EXPECT_EQ(line.substr(19, 2), "Z ") << line;
}

// Under systemd the lines carry their syslog priority for journald; the log
// file keeps time stamps and is opened again on SIGHUP after logrotate
// moved it.
TEST_F(ServiceRun, JournalLinesAndALogFileReopenedOnSighup) {
    const std::string address = StartSimulator("JRNL00DNK");
    ASSERT_FALSE(address.empty());
    // Written without WriteConfig because this test needs a log file and no products.
    std::ofstream(dir_ / "stations.toml") << "[service]\narchive = \"archive\"\nlog_file = \"q.log\"\n"
                                             "[defaults]\nreceiver_type = 44\nproducts = []\n"
                                          << Station("JRNL00DNK", address);
    ::setenv("JOURNAL_STREAM", "8:1234", 1);
    // The variable is set only around the spawn: the service inherits it, and programs started
    // later by this process do not.
    StartService();
    ::unsetenv("JOURNAL_STREAM");
    ASSERT_TRUE(WaitLogged("<5>note JRNL00DNK: receiver ")) << Log();
    // Renaming does not disturb the open file, so the service goes on writing to q.log.1 until
    // SIGHUP makes it open q.log anew.
    fs::rename(dir_ / "q.log", dir_ / "q.log.1");
    service_->Signal(SIGHUP);
    ASSERT_TRUE(WaitLogged("<5>note quevlan: configuration read again")) << Log();
    EXPECT_EQ(Stop(), 0) << Log();
    std::istringstream err(Log());
    // On standard error each line must begin with its priority in angle brackets; the file is
    // checked for time stamps below.
    for (std::string line; std::getline(err, line);) EXPECT_EQ(line[0], '<') << line;
    const std::string before = ReadAll(dir_ / "q.log.1");
    const std::string after = ReadAll(dir_ / "q.log");
    EXPECT_NE(before.find("Z note JRNL00DNK: receiver Quevlan"), std::string::npos) << before;
    EXPECT_NE(after.find("Z note quevlan: configuration read again"), std::string::npos) << after;
    EXPECT_NE(after.find("Z note quevlan: stopped, every file closed whole"), std::string::npos) << after;
}

// One station's simulator sends noise, one is killed and started again,
// one is stopped: the clean one loses no epoch, the one started again comes
// back and the log says how long it was gone.
TEST_F(ServiceRun, AStationThatMisbehavesDelaysNoOther) {
    const std::string clean = StartSimulator("CLEN00DNK");
    const std::string noisy = StartSimulator("NOIS00DNK", {"--garbage-rate", "0.001", "--seed", "7"});
    const std::string again = StartSimulator("AGAN00DNK");
    const std::string stalled = StartSimulator("STAL00DNK");
    ASSERT_FALSE(clean.empty() || noisy.empty() || again.empty() || stalled.empty());
    WriteConfig(Station("CLEN00DNK", clean) + Station("NOIS00DNK", noisy) + Station("AGAN00DNK", again) +
                Station("STAL00DNK", stalled));
    StartService();
    // The noisy station is not waited for; it only has to have stored some epoch by the end.
    for (const char* name : {"CLEN00DNK", "AGAN00DNK", "STAL00DNK"})
        ASSERT_TRUE(WaitLogged(std::string(name) + ": receiver ")) << Log();
    platform::CurrentClock().SleepMs(1500);
    // The two faults differ for the service: a halted simulator keeps its connection open and says
    // nothing, while the kernel closes the connection of a killed one.
    sims_["STAL00DNK"]->Signal(SIGSTOP);
    sims_["AGAN00DNK"]->Signal(SIGKILL);
    // Waits until the process is gone, so its port can be bound again.
    sims_["AGAN00DNK"]->Wait(5s);
    ASSERT_TRUE(WaitLogged("AGAN00DNK: link lost")) << Log();
    platform::CurrentClock().SleepMs(1500);
    // The configuration holds the old address, so the new simulator has to listen on exactly that
    // one.
    ASSERT_EQ(StartSimulator("AGAN00DNK", {}, again), again) << "the port was taken meanwhile";
    ASSERT_TRUE(WaitLogged("AGAN00DNK: link back after ")) << Log();
    // Taken in UTC after the link is back; comparisons with epochs add the 18 s of GPS time. With
    // back at 1000, an epoch above 1018 was measured after the return.
    const std::int64_t back = static_cast<std::int64_t>(std::time(nullptr));
    // The receiver started again has forgotten its settings: the session
    // starts it again once it stays quiet, and its epochs come back.
    EXPECT_TRUE(Eventually(
        [&] {
            const auto a = Epochs("AGAN");
            return !a.empty() && a.back() > back + 18;
        },
        30s))
        << Log();
    // Woken, the stalled one finishes its start-up before it stops.
    sims_["STAL00DNK"]->Signal(SIGCONT);
    EXPECT_EQ(Stop(), 0) << Log();

    const std::vector<std::int64_t> c = Epochs("CLEN");
    EXPECT_TRUE(Continuous(c)) << Log();
    // Its epochs go on past the faults (GPS time is 18 s ahead of UTC).
    ASSERT_FALSE(c.empty());
    // Allows 5 s of slack: with back at 1000 the last epoch must lie above 1013.
    EXPECT_GT(c.back(), back + 18 - 5);
    const std::vector<std::int64_t> a = Epochs("AGAN");
    ASSERT_FALSE(a.empty());
    EXPECT_GT(a.back(), back + 18 - 5) << "no epoch after the simulator came back\n" << Log();
    EXPECT_FALSE(Epochs("NOIS").empty()) << Log();
    ExpectWholeFiles();
    // Lost once, back once.
    const std::string log = Log();
    // Equal first and last positions mean one occurrence, as the wait above has already shown that
    // there is one.
    EXPECT_EQ(log.find("AGAN00DNK: link lost"), log.rfind("AGAN00DNK: link lost")) << log;
    EXPECT_EQ(log.find("CLEN00DNK: link lost"), std::string::npos) << log;
    EXPECT_EQ(log.find("[code 701]"), std::string::npos) << "the drop logged twice\n" << log;
    EXPECT_EQ(log.find("[code 702]"), std::string::npos) << "the return logged twice\n" << log;
}

// SIGHUP: a station added starts, one removed stops with its files whole,
// the one left untouched loses no epoch; a bad file is refused with its
// errors and the running configuration goes on.
TEST_F(ServiceRun, SighupAddsAndRemovesStationsAndRefusesABadFile) {
    const std::string a = StartSimulator("KEEP00DNK");
    const std::string b = StartSimulator("GONE00DNK");
    const std::string c = StartSimulator("NEWS00DNK");
    const std::string d = StartSimulator("CHNG00DNK");
    ASSERT_FALSE(a.empty() || b.empty() || c.empty() || d.empty());
    WriteConfig(Station("KEEP00DNK", a) + Station("GONE00DNK", b) + Station("CHNG00DNK", d));
    StartService();
    for (const char* name : {"KEEP00DNK", "GONE00DNK", "CHNG00DNK"})
        ASSERT_TRUE(WaitLogged(std::string(name) + ": receiver ")) << Log();
    platform::CurrentClock().SleepMs(1500);

    // GONE00DNK is left out, CHNG00DNK gets one more key, and KEEP00DNK has the same text as
    // before. NEWS00DNK stands last, so a line appended to the file later falls into its table.
    WriteConfig(Station("KEEP00DNK", a) + Station("CHNG00DNK", d) + "observer = \"Someone else\"\n" +
                Station("NEWS00DNK", c));
    service_->Signal(SIGHUP);
    ASSERT_TRUE(WaitLogged("GONE00DNK: stopped after ")) << Log();
    ASSERT_TRUE(WaitLogged("NEWS00DNK: receiver ")) << Log();
    ASSERT_TRUE(WaitLogged("CHNG00DNK: settings changed: starting again")) << Log();
    ASSERT_TRUE(Eventually(
        [&] {
            const std::string log = Log();
            // The first start has already logged this text, so only a second occurrence, with find
            // and rfind apart, proves the restart.
            return log.find("CHNG00DNK: receiver ") != log.rfind("CHNG00DNK: receiver ");
        },
        30s))
        << "the changed station did not start again\n"
        << Log();
    platform::CurrentClock().SleepMs(1500);

    std::ofstream(dir_ / "stations.toml", std::ios::app) << "colour = \"blue\"\n";
    service_->Signal(SIGHUP);
    ASSERT_TRUE(WaitLogged("the new configuration is refused (1 error); the running one goes on")) << Log();
    EXPECT_TRUE(Logged("stations.toml:18:1: unknown key 'colour' in [station NEWS00DNK]")) << Log();
    platform::CurrentClock().SleepMs(1500);
    EXPECT_EQ(Stop(), 0) << Log();

    // The run without a gap spans both reloads, the accepted and the refused one.
    EXPECT_TRUE(Continuous(Epochs("KEEP"))) << Log();
    EXPECT_FALSE(Epochs("GONE").empty());
    EXPECT_FALSE(Epochs("NEWS").empty());
    const std::string log = Log();
    EXPECT_EQ(log.find("KEEP00DNK: settings changed"), std::string::npos) << log;
    // A single start line shows that neither reload restarted the untouched station.
    EXPECT_EQ(log.find("KEEP00DNK: starting on"), log.rfind("KEEP00DNK: starting on")) << log;
    EXPECT_NE(log.find("GONE00DNK: removed from the configuration"), std::string::npos) << log;
    ExpectWholeFiles();
    // The station removed has its files under their final names; the one
    // that goes on leaves its open hour to be continued by the next run.
    std::vector<std::string> gone, keep;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "archive")) {
        const std::string rel = fs::relative(e.path(), dir_ / "archive").string();
        // Leaves out anything whose path has a part beginning with a dot; the second test is
        // needed for the first part, which has no slash before it.
        if (!e.is_regular_file() || rel.find("/.") != std::string::npos || rel[0] == '.') continue;
        if (rel.find("GONE00DNK") != std::string::npos) gone.push_back(rel);
        if (rel.find("KEEP00DNK") != std::string::npos) keep.push_back(rel);
    }
    const auto has = [](const std::vector<std::string>& v, const char* end) {
        return std::any_of(v.begin(), v.end(), [&](const std::string& f) { return f.ends_with(end); });
    };
    // One file for each of the three products: observations, navigation and raw data.
    EXPECT_TRUE(has(gone, "_MO.rnx") && has(gone, "_MN.rnx") && has(gone, "_01H.qvl"))
        << ::testing::PrintToString(gone);
    EXPECT_TRUE(keep.empty()) << ::testing::PrintToString(keep);
    EXPECT_TRUE(Logged("GONE00DNK: archived ")) << log;
}

#endif

}  // namespace
