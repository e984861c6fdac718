// quevlan demo with --monitor as users run it: the monitor's answers against
// the JSON lines of the same run, its metrics through promtool, its token,
// and decoding that goes on whatever the clients do.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "support/labels.h"
#include "support/program_run.h"

namespace fs = std::filesystem;
using nlohmann::json;

// The test's own HTTP clients run in threads of Debian's cpp-httplib, built
// without ThreadSanitizer: the same suppression as the programs' runs.
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }

namespace {

QUEVLAN_LABEL_THREADS(MonitorProgram, *);

// One run of the program in the background, its terminal output in files.
class Program {
public:
    // The constructor returns as soon as the child is forked, so callers wait through Port or
    // Wait. The directory is made before the fork because the child opens its output files in it.
    // If execv fails, the child leaves with 127 through _exit, which skips the exit handlers it
    // inherited from the test process.
    Program(const std::vector<std::string>& args, const fs::path& dir) : err_(dir / "stderr.txt") {
        fs::create_directories(dir);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open((dir / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            // Under ThreadSanitizer: its reports from the HTTP library,
            // which is not built with it, are left out (tsan.supp).
            if (const char* tsan = std::getenv("TSAN_OPTIONS")) {
                // The caller's own options are kept and the suppression file is added behind them.
                // Without TSAN_OPTIONS in the environment nothing is set.
                const std::string o =
                    std::string(tsan) + ":suppressions=" + QUEVLAN_SOURCE_DIR + "/tests/monitor/tsan.supp";
                ::setenv("TSAN_OPTIONS", o.c_str(), 1);
            }
            // execv wants a null-terminated array of non-const char pointers. args is const, so
            // the strings are copied first, and the copies must outlive the pointers taken from
            // them.
            std::vector<char*> argv;
            std::string program = QUEVLAN_PROGRAM;
            argv.push_back(program.data());
            std::vector<std::string> copy = args;
            for (auto& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
    }
    // An ASSERT that leaves a test early would otherwise let the program run on. Once done_ is set
    // the child has been reaped and its pid may belong to another process, so no signal is sent;
    // after a kill, waitpid keeps a zombie from staying behind.
    ~Program() {
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The port the terminal names, waiting for it; 0 if it never came.
    int Port() {
        // The slash after the digits matters: the file is read while the program is writing it,
        // and without the slash a half-written port such as 41 out of 41234 would be accepted.
        static const std::regex kUrl(R"(monitor on http://[^:]+:([0-9]+)/)");
        // 2000 rounds of 10 ms give the program about twenty seconds to name its port.
        for (int i = 0; i < 2000; ++i) {
            const std::string text = testsupport::ReadAll(err_);
            std::smatch m;
            if (std::regex_search(text, m, kUrl)) return std::stoi(m[1]);
            // A program that has already ended will not name a port, so the wait stops early. This
            // waitpid reaps the child and keeps its status in status_, from which a later Wait
            // takes its answer.
            if (done_ || ::waitpid(pid_, &status_, WNOHANG) == pid_) {
                done_ = true;
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }
    // Blocks without a time limit until the program ends and gives its exit code, or -1 if a
    // signal ended it. It can be called again, or after Port has reaped the child, because done_
    // prevents a second waitpid.
    int Wait() {
        if (!done_) ::waitpid(pid_, &status_, 0);
        done_ = true;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    // Standard error only: standard output goes to stdout.txt, which Epochs reads.
    std::string Terminal() const { return testsupport::ReadAll(err_); }

private:
    fs::path err_;
    pid_t pid_ = -1;
    int status_ = 0;
    // True once the child has been reaped. From then on status_ is final and pid_ must not be
    // waited for or signalled.
    bool done_ = false;
};

// The name is the same from run to run, so each test removes what an earlier run left before it
// starts its program.
fs::path Dir(const std::string& name) { return fs::path(::testing::TempDir()) / ("monitor_" + name); }

// Epochs the run reports at its end.
long Epochs(const fs::path& dir) {
    static const std::regex kEpochs(R"(quevlan: ([0-9]+) epochs)");
    std::smatch m;
    const std::string out = testsupport::ReadAll(dir / "stdout.txt");
    // -1 stands for a missing summary line, which keeps it apart from a run that reports 0 epochs.
    return std::regex_search(out, m, kEpochs) ? std::stol(m[1]) : -1;
}

// A request that gets no answer returns a null value without recording a failure. A wrong status
// is recorded, but the body is still parsed and returned.
json Get(httplib::Client& c, const std::string& path, int status = 200) {
    auto r = c.Get(path.c_str());
    if (!r) return json();
    EXPECT_EQ(r->status, status) << path;
    // The false turns exceptions off, so a body that is not JSON gives a discarded value instead
    // of throwing.
    return json::parse(r->body, nullptr, false);
}

std::string SatName(const json& s) {
    // The JSON lines keep system and number apart while the monitor joins them: system G with prn
    // 7 becomes G07.
    char text[16];
    std::snprintf(text, sizeof text, "%s%02d", s.at("system").get<std::string>().c_str(), s.at("prn").get<int>());
    return text;
}

TEST(MonitorProgram, ShowsTheLastEpochOfTheRunAndValidMetrics) {
    const fs::path dir = Dir("values");
    fs::remove_all(dir);
    // Port 0 lets the system choose a free port, so the test has to learn it from the terminal
    // through Port.
    Program p({"demo", "--duration", "5", "--rinex", (dir / "out").string(), "--monitor", "127.0.0.1:0"}, dir);
    const int port = p.Port();
    ASSERT_GT(port, 0) << p.Terminal();
    httplib::Client c("127.0.0.1", port);
    json detail;
    // Wait for epochs with satellites, then take one station's detail.
    // Until the station is registered (a slow start under a sanitizer) it is a 404.
    for (int i = 0; i < 1000; ++i) {
        if (auto r = c.Get("/api/v1/stations/QVLN00XXX"); r && r->status == 200)
            detail = json::parse(r->body, nullptr, false);
        // is_object has to be asked first: value() throws on anything but an object, and detail is
        // null until the first 200 and discarded if a body did not parse.
        if (detail.is_object() && detail.value("epochs_total", 0) >= 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(detail.value("epochs_total", 0), 2) << detail.dump();
    // All requests come before p.Wait(), because the monitor goes away with the program. The
    // detail is from the middle of the run, which is why its stage is expected to be running.
    const json list = Get(c, "/api/v1/stations");
    Get(c, "/api/v1/stations/QVLN00XXY", 404);
    Get(c, "/api/v1/stations/..%2Fetc%2Fpasswd", 404);
    auto metrics = c.Get("/metrics");
    ASSERT_TRUE(metrics);
    // After this the program has exited and demo.jsonl is complete, so it can be read without
    // meeting a half-written line.
    ASSERT_EQ(p.Wait(), 0) << p.Terminal();

    EXPECT_EQ(detail.at("schema"), 1);
    EXPECT_EQ(detail.at("stage"), "running");
    EXPECT_EQ(detail.at("link"), "up");
    EXPECT_EQ(detail.at("state"), "ok");
    EXPECT_EQ(detail.at("receiver").at("model"), "Quevlan QVLN44");
    ASSERT_EQ(list.at("stations").size(), 1u);
    EXPECT_EQ(list.at("stations").at(0).at("id"), "QVLN00XXX");
    // The list leaves the satellites out; they come only with a single station's detail.
    EXPECT_EQ(list.at("stations").at(0).count("satellites_detail"), 0u);

    // The epoch the monitor showed, in the JSON lines.
    const double t = detail.at("last_epoch_gps_s");
    json epoch;
    long epochs_before = 0;
    std::ifstream lines(dir / "out" / "demo.jsonl");
    for (std::string line; std::getline(lines, line);) {
        const json j = json::parse(line);
        if (j.at("type") != "obs") continue;
        // Counted before the comparison, so the matching epoch is included and the sum can be set
        // against epochs_total as it was when that epoch was shown.
        ++epochs_before;
        if (std::fabs(j.at("week").get<double>() * 604800.0 + j.at("sow").get<double>() - t) < 1e-6) {
            epoch = j;
            break;
        }
    }
    ASSERT_TRUE(epoch.is_object()) << "no epoch at " << t;
    EXPECT_EQ(detail.at("epochs_total"), epochs_before);
    const json& sats = detail.at("satellites_detail");
    ASSERT_EQ(sats.size(), epoch.at("satellites").size());
    std::map<std::string, int> systems;
    // Satellites and signals are compared by position, so the monitor must keep the order of the
    // JSON lines as well as their values.
    for (std::size_t i = 0; i < sats.size(); ++i) {
        const json& want = epoch.at("satellites").at(i);
        const json& got = sats.at(i);
        ++systems[want.at("system").get<std::string>()];
        EXPECT_EQ(got.at("sat"), SatName(want));
        EXPECT_NEAR(got.at("elevation_deg").get<double>(), want.at("elevation").get<double>(), 1e-9);
        EXPECT_NEAR(got.at("azimuth_deg").get<double>(), want.at("azimuth").get<double>(), 1e-9);
        ASSERT_EQ(got.at("signals").size(), want.at("signals").size()) << got.at("sat");
        for (std::size_t k = 0; k < want.at("signals").size(); ++k) {
            // A signal without a strength has 0 in the JSON lines but null in the monitor, so a
            // reader of the API cannot take it for a measured 0.
            const double snr = want.at("signals").at(k).at("snr");
            const json& g = got.at("signals").at(k);
            if (snr > 0)
                EXPECT_NEAR(g.at("snr_dbhz").get<double>(), snr, 0.005) << got.at("sat");
            else
                EXPECT_TRUE(g.at("snr_dbhz").is_null());
        }
    }
    for (const auto& [system, n] : systems) EXPECT_EQ(detail.at("satellites").at(system), n) << system;

    // The text exposition as Prometheus reads it.
    EXPECT_NE(metrics->body.find("quevlan_station_link_up{station=\"QVLN00XXX\"} 1"), std::string::npos);
    EXPECT_NE(metrics->body.find("process_resident_memory_bytes "), std::string::npos);
    // GTEST_SKIP leaves the test at once, so the checks that need no outside tool all stand before
    // this point.
    if (std::system("command -v promtool >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "promtool not installed: the metrics text was not checked by Prometheus' own tool";
    }
    const fs::path file = dir / "metrics.txt";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before promtool reads it.
    std::ofstream(file) << metrics->body;
    const int rc =
        testsupport::RunProgram("promtool check metrics < " + testsupport::Quote(file.string()), dir / "promtool.txt");
    EXPECT_EQ(rc, 0) << testsupport::ReadAll(dir / "promtool.txt");
}

// A raw client that asks for the events and never reads them.
int StalledEventClient(int port) {
    // A plain socket is used because the HTTP library would read the answer. The caller owns the
    // descriptor and keeps it open for as long as the stall should last; -1 means the connect or
    // the send failed.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The small receive buffer is set before connect so that it limits the window offered from the
    // start. It fills soon, and the server's writes then back up instead of vanishing into kernel
    // buffers.
    int small = 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    const std::string get = "GET /api/v1/events HTTP/1.1\r\nHost: x\r\n\r\n";
    if (::send(fd, get.data(), get.size(), 0) != static_cast<ssize_t>(get.size())) return -1;
    return fd;
}

// Epochs of the same demo run alone and run while clients flood the
// monitor, one stalls its event stream and another reads it: the same,
// give or take the one at the end.
TEST(MonitorProgram, ClientsDoNotHoldUpDecoding) {
    // Both runs share these arguments and differ only in their output directory, so a difference
    // in epochs can be put down to the clients.
    const std::vector<std::string> demo = {"demo", "--duration", "5", "--monitor", "127.0.0.1:0"};
    const fs::path alone = Dir("alone");
    fs::remove_all(alone);
    std::vector<std::string> args = demo;
    args.insert(args.end(), {"--rinex", (alone / "out").string()});
    Program quiet(args, alone);
    ASSERT_GT(quiet.Port(), 0);
    // The quiet run is over before the busy one starts, so the two do not compete for the
    // processor.
    ASSERT_EQ(quiet.Wait(), 0) << quiet.Terminal();

    const fs::path busy = Dir("busy");
    fs::remove_all(busy);
    args = demo;
    args.insert(args.end(), {"--rinex", (busy / "out").string()});
    Program p(args, busy);
    const int port = p.Port();
    ASSERT_GT(port, 0) << p.Terminal();
    const int stalled = StalledEventClient(port);
    ASSERT_GE(stalled, 0);
    std::atomic<bool> stop{false};
    std::atomic<long> answered{0}, events{0};
    std::vector<std::thread> flood;
    // Two threads ask for the metrics and two for the station's detail. i is captured by value
    // because the loop goes on changing it while the threads run.
    for (int i = 0; i < 4; ++i)
        flood.emplace_back([&, i] {
            httplib::Client c("127.0.0.1", port);
            const char* path = i % 2 ? "/metrics" : "/api/v1/stations/QVLN00XXX";
            while (!stop)
                if (auto r = c.Get(path); r && r->status == 200) ++answered;
        });
    std::thread reader([&] {
        httplib::Client c("127.0.0.1", port);
        // The event stream can be silent for a while. The longer timeout keeps a pause from ending
        // the read as an error.
        c.set_read_timeout(std::chrono::seconds(30));
        c.Get("/api/v1/events", [&](const char* data, size_t n) {
            // Counts at most one event per chunk, however many it holds, so the total is a lower
            // bound. That is enough for the check that at least 2 arrived.
            if (std::string(data, n).find("event: station") != std::string::npos) ++events;
            return !stop.load();
        });
    });
    // The clients must press on the monitor for the whole run, so stop is set only after the
    // program has ended. The threads are joined before the next ASSERT, since leaving the test
    // with a joinable thread would call std::terminate.
    const int rc = p.Wait();
    stop = true;
    for (auto& t : flood) t.join();
    reader.join();
    ::close(stalled);
    ASSERT_EQ(rc, 0) << p.Terminal();
    // Shows that the load was real: without answered requests and events the comparison of epochs
    // would prove nothing.
    EXPECT_GT(answered.load(), 10);
    EXPECT_GE(events.load(), 2);
    EXPECT_GE(Epochs(busy), Epochs(alone) - 1) << "alone " << Epochs(alone) << ", busy " << Epochs(busy);
    // Guards the comparison above, which would also hold if both runs lacked their summary line
    // and gave -1.
    EXPECT_GT(Epochs(alone), 0);
}

// The machine's own addresses reach the monitor from outside: the token is
// asked for there, made at start-up and shown once, or read from a file.
TEST(MonitorProgram, ANonLoopbackBindAsksForTheToken) {
    const fs::path dir = Dir("token");
    fs::remove_all(dir);
    fs::create_directories(dir);
    // 24 characters, above the minimum of 16 that the usage test below relies on. The file ends in
    // a newline that the requests leave out, so the program has to drop it when reading.
    const std::string file_token = "feedfacefeedfacefeedface";
    std::ofstream(dir / "token.txt") << file_token << "\n";
    struct Case {
        const char* name;
        bool from_file;
    } cases[] = {{"made", false}, {"file", true}};
    for (const Case& k : cases) {
        // The recordings and the log go into the run's own directory, so the search at the end of
        // the loop covers them.
        std::vector<std::string> args = {"demo",
                                         "--duration",
                                         "2",
                                         "--rinex",
                                         (dir / k.name).string(),
                                         "--monitor",
                                         "0.0.0.0:0",
                                         "--log-file",
                                         (dir / k.name / "log.txt").string()};
        if (k.from_file) args.insert(args.end(), {"--monitor-token-file", (dir / "token.txt").string()});
        Program p(args, dir / k.name);
        const int port = p.Port();
        ASSERT_GT(port, 0) << p.Terminal();
        std::string token = file_token;
        if (!k.from_file) {
            std::smatch m;
            const std::string text = p.Terminal();
            const std::regex kToken("monitor token ([0-9a-f]{64})");
            ASSERT_TRUE(std::regex_search(text, m, kToken)) << text;
            token = m[1];
        } else {
            // A token the user supplied is already known to them and is not repeated on the
            // terminal.
            EXPECT_EQ(p.Terminal().find(file_token), std::string::npos);
        }
        httplib::Client c("127.0.0.1", port);
        EXPECT_EQ(c.Get("/api/v1/stations")->status, 401) << k.name;
        // The right token with one character in front, so a check that merely searched for it in
        // the header would let this pass.
        EXPECT_EQ(c.Get("/metrics", {{"Authorization", "Bearer x" + token}})->status, 401) << k.name;
        EXPECT_EQ(c.Get("/metrics", {{"Authorization", "Bearer " + token}})->status, 200) << k.name;
        ASSERT_EQ(p.Wait(), 0) << p.Terminal();
        // Once on the terminal, in no file the run left (the log and
        // standard output among them).
        for (const auto& e : fs::recursive_directory_iterator(dir / k.name))
            if (e.is_regular_file() && e.path().filename() != "stderr.txt") {
                // Runs after Wait, when the files are complete. token.txt lies one level up in dir
                // and is therefore not searched; stderr.txt is left out because the made token is
                // meant to appear there.
                EXPECT_EQ(testsupport::ReadAll(e.path()).find(token), std::string::npos) << e.path();
            }
    }
}

TEST(MonitorProgram, BadMonitorOptionsAreUsageErrors) {
    const fs::path dir = Dir("usage");
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Three characters, well under the minimum of 16. The last case adds an x to this file's name
    // and so points to a file that does not exist.
    std::ofstream(dir / "short.txt") << "abc\n";
    struct Case {
        std::vector<std::string> args;
        int rc;
        const char* says;
    } cases[] = {
        {{"demo", "--duration", "1", "--monitor", "127.0.0.1:99999"}, 2, "port 0 to 65535"},
        {{"demo", "--duration", "1", "--monitor", "nonsense"}, 2, "ADDR:PORT"},
        {{"demo", "--duration", "1", "--monitor", "0.0.0.0:0", "--monitor-token-file", (dir / "short.txt").string()},
         2,
         "at least 16"},
        {{"demo", "--duration", "1", "--monitor", "192.0.2.1:0", "--monitor-token-file",
          (dir / "short.txt").string() + "x"},
         2,
         "monitor-token-file"},
    };
    int n = 0;
    for (const Case& k : cases) {
        Program p(k.args, dir / std::to_string(++n));
        // Port is not called because these runs should end by themselves before serving anything.
        // Besides the code 2, the message has to name what was wrong, so a different usage error
        // does not pass for the expected one.
        EXPECT_EQ(p.Wait(), k.rc) << p.Terminal();
        EXPECT_NE(p.Terminal().find(k.says), std::string::npos) << p.Terminal();
    }
}

}  // namespace

namespace {

// The monitor watches and changes nothing: a replay with it writes the
// same JSON lines as one without, and ends as well.
TEST(MonitorProgram, AReplayWritesTheSameWithTheMonitor) {
    // The environment can point to another source tree at run time; the path compiled in is the
    // fallback.
    const char* source = std::getenv("QUEVLAN_SOURCE_DIR");
    if (!source) source = QUEVLAN_SOURCE_DIR;
    for (const char* name : {"replay_golden_met", "replay_golden_waas"}) {
        const fs::path dir = Dir(std::string("replay_") + name);
        fs::remove_all(dir);
        const std::string rec = (fs::path(source) / "tests" / "data" / (std::string(name) + ".qvl")).string();
        std::string out[2];
        for (int with = 0; with < 2; ++with) {
            const fs::path jsonl = dir / (std::to_string(with) + ".jsonl");
            std::vector<std::string> args = {"replay", rec, "--jsonl", jsonl.string()};
            if (with) args.insert(args.end(), {"--monitor", "127.0.0.1:0"});
            Program p(args, dir / std::to_string(with));
            ASSERT_EQ(p.Wait(), 0) << p.Terminal();
            // Checks that the first run had no monitor and the second did. Without this, two runs
            // of the same kind would match and show nothing.
            EXPECT_EQ(p.Terminal().find("monitor on http://127.0.0.1:") != std::string::npos, with == 1);
            out[with] = testsupport::ReadAll(jsonl);
        }
        // Two empty outputs would be equal too, so the comparison needs at least one that has
        // content.
        EXPECT_FALSE(out[0].empty()) << name;
        EXPECT_EQ(out[0], out[1]) << name;
    }
}

}  // namespace
