// quevlan monitor --from as an operator runs it: two stations' receiver bytes
// (a recording of the simulator program) published through a real
// nats-server, the program run from another folder, its JSON API and
// /metrics read over loopback HTTP.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../bus/nats_server.h"
#include "bus/link.h"
#include "bus/publisher.h"
#include "platform/clock.h"
#include "support/labels.h"
#include "support/program_run.h"

// The test's HTTP client runs in threads of Debian's cpp-httplib, built
// without ThreadSanitizer.
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }

namespace {

namespace fs = std::filesystem;
using bustest::NatsServer;
using nlohmann::json;

#if defined(QUEVLAN_PROGRAM) && defined(QUEVLAN_SIM_PROGRAM)
const std::string kQuevlan = QUEVLAN_PROGRAM;
const std::string kSim = QUEVLAN_SIM_PROGRAM;
#else
const std::string kQuevlan;
const std::string kSim;
#endif

constexpr int kEpochs = 60;
constexpr std::size_t kPiece = 700;
const std::vector<std::string> kStations = {"ROOF00DNK", "HILL00DNK"};

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The program in the background from a folder of its own, its terminal into
// a file.
class Program {
public:
    Program(std::vector<std::string> args, const fs::path& cwd, const fs::path& log) : log_(log) {
        std::vector<char*> argv;
        for (std::string& s : args) argv.push_back(s.data());
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            if (::chdir(cwd.c_str()) != 0) ::_exit(127);
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0) ::_exit(127);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    void Signal(int sig) { ::kill(pid_, sig); }
    // The exit status, -signal when killed, 1000 when it did not end in about
    // seconds.
    int Wait(double seconds) {
        for (int i = 0; i < static_cast<int>(seconds * 50); ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            }
            platform::CurrentClock().SleepMs(20);
        }
        return 1000;
    }
    // The port the terminal names; 0 when the program ended or never said.
    int Port() {
        static const std::regex kUrl(R"(monitor on http://[^:]+:([0-9]+)/)");
        for (int i = 0; i < 1500; ++i) {
            const std::string text = testsupport::ReadAll(log_);
            std::smatch m;
            if (std::regex_search(text, m, kUrl)) return std::stoi(m[1]);
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return 0;
            }
            platform::CurrentClock().SleepMs(20);
        }
        return 0;
    }

private:
    fs::path log_;
    pid_t pid_ = -1;
};

QUEVLAN_LABEL_THREADS(BusMonitor, *);

class BusMonitor : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new fs::path(fs::path(::testing::TempDir()) / ("busmonitor-" + std::to_string(::getpid())));
        fs::remove_all(*dir_);
        fs::create_directories(*dir_);
        std::ostringstream cmd;
        cmd << testsupport::Quote(kSim) << " --file " << testsupport::Quote((*dir_ / "run.qvl").string())
            << " --epochs " << kEpochs << " --start-week 2111 --start-tow 345600 --interval 1";
        ok_ = testsupport::RunProgram(cmd.str(), *dir_ / "sim.log") == 0;
    }
    static void TearDownTestSuite() {
        if (!::testing::UnitTest::GetInstance()->failed_test_count()) fs::remove_all(*dir_);
        delete dir_;
    }

    void SetUp() override {
        if (bustest::NatsServerProgram().empty())
            GTEST_SKIP()
                << "nats-server is not installed (Debian package nats-server); scripts/install-deps installs it";
        ASSERT_TRUE(ok_) << testsupport::ReadAll(*dir_ / "sim.log");
        here_ = *dir_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(here_ / "cwd");
        spool_ = here_ / "spool";
        log_ = here_ / "monitor.log";
        server_ = std::make_unique<NatsServer>(here_ / "nats");
        ASSERT_TRUE(server_->Start()) << testsupport::ReadAll(server_->log());
    }
    void TearDown() override {
        if (publisher_) publisher_->Stop();
    }

    // The whole recording as each station's raw bytes, in a live link's
    // pieces, the stations interleaved.
    void Publish(const std::vector<std::string>& stations) {
        if (!publisher_) {
            bus::PublisherOptions o;
            o.link.url = server_->url();
            o.link.reconnect_wait_ms = 50;
            o.link.connect_timeout_ms = 500;
            o.spool_dir = spool_.string();
            publisher_ = std::make_unique<bus::Publisher>(o);
            std::string why;
            ASSERT_TRUE(publisher_->Start(why)) << why;
        }
        const std::string bytes = Slurp(*dir_ / "run.qvl");
        for (std::size_t at = 0; at < bytes.size(); at += kPiece)
            for (const std::string& station : stations) ASSERT_TRUE(publisher_->Raw(station, bytes.substr(at, kPiece)));
        ASSERT_TRUE(publisher_->Flush(10000));
    }

    std::vector<std::string> Args(const std::vector<std::string>& more) const {
        std::vector<std::string> a = {kQuevlan,   "monitor",     "--from",          server_->url(),
                                      "--listen", "127.0.0.1:0", "--receiver-type", "44"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }

    // The stations listed, by id: their epochs, once every one named has
    // `epochs` (or the wait ran out).
    std::map<std::string, json> Stations(int port, const std::vector<std::string>& ids, long epochs) {
        httplib::Client client("127.0.0.1", port);
        std::map<std::string, json> got;
        for (int i = 0; i < 1500; ++i) {
            got.clear();
            if (auto r = client.Get("/api/v1/stations"); r && r->status == 200) {
                const json list = json::parse(r->body, nullptr, false);
                if (list.is_object() && list["stations"].is_array())
                    for (const json& s : list["stations"]) got[s.value("id", "")] = s;
            }
            bool all = true;
            for (const std::string& id : ids) all = all && got.count(id) && got[id].value("epochs_total", 0L) >= epochs;
            if (all) break;
            platform::CurrentClock().SleepMs(20);
        }
        return got;
    }

    std::string Log() const { return testsupport::ReadAll(log_); }

    static fs::path* dir_;
    static bool ok_;
    fs::path here_, spool_, log_;
    std::unique_ptr<NatsServer> server_;
    std::unique_ptr<bus::Publisher> publisher_;
};
fs::path* BusMonitor::dir_ = nullptr;
bool BusMonitor::ok_ = false;

// Every epoch of both stations counted, each shown as running from the bus,
// in the list and in /metrics, down once the messages stop; SIGTERM ends it
// with 0.
TEST_F(BusMonitor, ShowsEveryStationOfTheBus) {
    Publish(kStations);
    Program p(Args({}), here_ / "cwd", log_);
    const int port = p.Port();
    ASSERT_GT(port, 0) << Log();
    const std::map<std::string, json> got = Stations(port, kStations, kEpochs);
    ASSERT_EQ(got.size(), 2u) << Log();
    for (const std::string& id : kStations) {
        ASSERT_TRUE(got.count(id)) << id << "\n" << Log();
        const json& s = got.at(id);
        EXPECT_EQ(s["epochs_total"], kEpochs) << s.dump();
        EXPECT_EQ(s["gaps_total"], 0) << s.dump();
        EXPECT_EQ(s["stage"], "running") << s.dump();
        EXPECT_EQ(s["link"], "up") << s.dump();
        EXPECT_EQ(s["source"], "nats:" + id) << s.dump();
        EXPECT_EQ(s["receiver"]["type_id"], 44) << s.dump();
    }
    httplib::Client client("127.0.0.1", port);
    auto metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics);
    ASSERT_EQ(metrics->status, 200);
    for (const std::string& id : kStations) {
        const std::regex line("quevlan_station_epochs_total\\{station=\"" + id + "\"\\} ([0-9]+)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(metrics->body, m, line)) << id << "\n" << metrics->body;
        EXPECT_EQ(std::stol(m[1]), got.at(id)["epochs_total"].get<long>()) << id;
    }
    // Nothing more comes: from the bus there is no link to lose, so the
    // silence makes a station late, then down.
    std::map<std::string, std::string> states;
    for (int i = 0; i < 1500; ++i) {
        states.clear();
        if (auto r = client.Get("/api/v1/stations"); r && r->status == 200) {
            const json list = json::parse(r->body, nullptr, false);
            if (list.is_object() && list["stations"].is_array())
                for (const json& s : list["stations"]) states[s.value("id", "")] = s.value("state", "");
        }
        if (states.size() == 2 && states.begin()->second == "down" && states.rbegin()->second == "down") break;
        platform::CurrentClock().SleepMs(20);
    }
    EXPECT_EQ(states, (std::map<std::string, std::string>{{"HILL00DNK", "down"}, {"ROOF00DNK", "down"}}));
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(30), 0) << Log();
}

// --stations takes only the stations it names; --since 0 starts with the
// messages published after it started.
TEST_F(BusMonitor, StationPatternAndStart) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> before, after;  // published before it starts, after it said where it listens
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {{"--stations", "ROOF*"}, kStations, {}, {"ROOF00DNK"}},
        {{"--since", "0"}, {"HILL00DNK"}, {"ROOF00DNK"}, {"ROOF00DNK"}},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(&c - cases);
        SCOPED_TRACE("case " + name + ": " + ::testing::PrintToString(c.args));
        if (publisher_) publisher_->Stop();
        publisher_.reset();
        server_ = std::make_unique<NatsServer>(here_ / ("nats-" + name));
        ASSERT_TRUE(server_->Start()) << testsupport::ReadAll(server_->log());
        spool_ = here_ / ("spool-" + name);
        log_ = here_ / ("monitor-" + name + ".log");
        Publish(c.before);
        Program p(Args(c.args), here_ / "cwd", log_);
        const int port = p.Port();
        ASSERT_GT(port, 0) << Log();
        Publish(c.after);
        const std::map<std::string, json> got = Stations(port, c.shown, kEpochs);
        std::vector<std::string> ids;
        for (const auto& [id, s] : got) {
            ids.push_back(id);
            EXPECT_EQ(s["epochs_total"], kEpochs) << s.dump();
        }
        EXPECT_EQ(ids, c.shown) << Log();
        p.Signal(SIGTERM);
        EXPECT_EQ(p.Wait(30), 0) << Log();
    }
}

// A server that does not answer at start is the link's exit code, said on
// the terminal.
TEST_F(BusMonitor, UnreachableServerAtStart) {
    const std::string down = "nats://127.0.0.1:9";
    Program unreachable({kQuevlan, "monitor", "--from", down, "--listen", "127.0.0.1:0"}, here_ / "cwd", log_);
    EXPECT_EQ(unreachable.Wait(60), 4) << Log();
    EXPECT_NE(Log().find("quevlan: "), std::string::npos) << Log();
}

}  // namespace

// A server that comes back without the monitor's consumer (its store lost,
// as after an outage longer than an unnamed consumer is kept): the consumer
// is made again and what is published from then on is shown.
TEST_F(BusMonitor, ConsumerLostWithTheServerIsMadeAgain) {
    Publish({"ROOF00DNK"});
    Program p(Args({}), here_ / "cwd", log_);
    const int port = p.Port();
    ASSERT_GT(port, 0) << Log();
    ASSERT_EQ(Stations(port, {"ROOF00DNK"}, kEpochs)["ROOF00DNK"].value("epochs_total", 0L), kEpochs) << Log();
    server_->Kill();
    fs::remove_all(here_ / "nats" / "store");
    ASSERT_TRUE(server_->Start()) << testsupport::ReadAll(server_->log());
    Publish({"ROOF00DNK"});
    EXPECT_EQ(Stations(port, {"ROOF00DNK"}, 2 * kEpochs)["ROOF00DNK"].value("epochs_total", 0L), 2 * kEpochs) << Log();
    EXPECT_NE(Log().find("consumer made again"), std::string::npos) << Log();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(30), 0) << Log();
}
