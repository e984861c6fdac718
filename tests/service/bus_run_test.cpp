// quevlan run publishing to the bus as an operator runs it: the built
// program from another folder, a simulated receiver (quevlan-sim) on
// loopback TCP, a real nats-server with JetStream that the test stops and
// starts again, the stream read back with the bus's consumer and held
// against the station's own archive.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bus/consumer.h"
#include "bus/nats_server.h"
#include "platform/clock.h"
#include "support/labels.h"
#include "support/program_run.h"

extern char** environ;

// The NATS client reads a TLS connection on its own thread while another
// writes to it (Debian's libnats and OpenSSL, built without
// ThreadSanitizer): the test's own consumer over TLS gets them left out.
extern "C" const char* __tsan_default_suppressions() { return "race:libssl.so\nrace:libcrypto.so\n"; }

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ReadAll;

#if defined(QUEVLAN_PROGRAM) && defined(QUEVLAN_SIM_PROGRAM)

QUEVLAN_LABEL_THREADS(BusRun, *);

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
// into files; killed when the test ends without stopping it.
class Program {
public:
    Program(const std::vector<std::string>& args, const fs::path& out, const fs::path& err, const fs::path& cwd = {}) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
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
    bool Signal(int sig) const { return pid_ > 0 && !code_ && ::kill(pid_, sig) == 0; }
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

// One GET on the loopback: the body, empty when it failed.
std::string HttpGet(int port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    std::string response;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buf[4096];
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) response.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    const std::size_t body = response.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : response.substr(body + 4);
}

// A sample of /metrics: its value, or nothing.
std::optional<double> Metric(const std::string& metrics, const std::string& name_and_labels) {
    std::istringstream in(metrics);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name_and_labels + " ", 0) == 0) return std::stod(line.substr(name_and_labels.size() + 1));
    return std::nullopt;
}

// The epoch key of an observation line: "week:sow".
std::string EpochKey(const std::string& line) {
    const auto j = nlohmann::json::parse(line);
    return j.at("week").dump() + ":" + j.at("sow").dump();
}

// The programs the test starts, under ThreadSanitizer, get the same
// suppression as the test (a file that outlives every test's folder).
void PassSuppressionsToPrograms() {
    const char* tsan = std::getenv("TSAN_OPTIONS");
    if (!tsan || std::string(tsan).find("suppressions=") != std::string::npos) return;
    const fs::path file = fs::path(::testing::TempDir()) / "quevlan_busrun_tsan.supp";
    std::ofstream(file) << __tsan_default_suppressions();
    ::setenv("TSAN_OPTIONS", (std::string(tsan) + ":suppressions=" + file.string()).c_str(), 1);
}

class BusRun : public ::testing::Test {
protected:
    void SetUp() override {
        PassSuppressionsToPrograms();
        if (bustest::NatsServerProgram().empty())
            GTEST_SKIP() << "nats-server is not installed (apt-get install nats-server)";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(::testing::TempDir()) /
               ("quevlan_busrun_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "elsewhere");
    }
    void TearDown() override {
        service_.reset();
        sim_.reset();
        server_.reset();
        if (!HasFailure() && !dir_.empty()) fs::remove_all(dir_);
    }

    std::string StartSimulator(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {QUEVLAN_SIM_PROGRAM, "--tcp", "127.0.0.1:0", "--now", "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        sim_ = std::make_unique<Program>(args, dir_ / "sim.out", dir_ / "sim.err");
        std::string address;
        Eventually(
            [&] {
                std::istringstream in(ReadAll(dir_ / "sim.out"));
                return static_cast<bool>(std::getline(in, address)) && !address.empty();
            },
            10s);
        return address;
    }

    // [service] lines beyond the archive's.
    void WriteConfig(const std::string& service, const std::string& station) {
        std::ofstream(dir_ / "stations.toml") << "[service]\narchive = \"archive\"\nlog_level = \"info\"\n"
                                              << service
                                              << "[defaults]\nreceiver_type = 44\ncompress = false\n"
                                                 "products = [\"hourly\", \"raw\"]\n"
                                              << station;
    }
    void StartService() {
        service_ = std::make_unique<Program>(
            std::vector<std::string>{QUEVLAN_PROGRAM, "run", (dir_ / "stations.toml").string()}, dir_ / "run.out",
            dir_ / "run.err", dir_ / "elsewhere");
        ASSERT_TRUE(service_->Started());
    }
    std::string Log() { return ReadAll(dir_ / "run.err"); }
    std::size_t Count(const std::string& text) {
        const std::string log = Log();
        std::size_t n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
    bool WaitLogged(const std::string& text, std::chrono::milliseconds bound = 30s) {
        return Eventually([&] { return Count(text) > 0; }, bound);
    }
    std::optional<int> Stop() {
        service_->Signal(SIGTERM);
        return service_->Wait(60s);
    }

    // Every message of the stream, in stream order.
    std::vector<bus::BusMessage> Consume(const bus::LinkSettings& link, const std::string& durable) {
        bus::ConsumerOptions c;
        c.link = link;
        c.link.stream.name = "QVTEST";
        c.durable = durable;
        bus::Consumer consumer(c);
        std::string why;
        EXPECT_EQ(consumer.Open(why), bus::LinkStatus::kOk) << why;
        std::vector<bus::BusMessage> got;
        for (int empty = 0; empty < 3;) {
            const int n = consumer.Poll(
                [&](const bus::BusMessage& m) {
                    got.push_back(m);
                    return bus::Consumer::Handled::kDone;
                },
                200, why);
            EXPECT_GE(n, 0) << why;
            if (n < 0) break;
            empty = n == 0 ? empty + 1 : 0;
        }
        return got;
    }

    // The station's raw archive file, replayed into JSON lines: its
    // observation lines in order, each epoch once. (A receiver that sends
    // an epoch again, as the simulator does at 10 Hz, has it once in the
    // RINEX files too, and the bus's message id keeps the first.)
    std::vector<std::string> ReplayedEpochs(const std::string& station) {
        std::vector<fs::path> raws;
        for (const auto& e : fs::recursive_directory_iterator(dir_ / "archive"))
            if (e.is_regular_file() && e.path().filename().string().rfind(station + "_R_", 0) == 0 &&
                e.path().extension() == ".qvl")
                raws.push_back(e.path());
        EXPECT_EQ(raws.size(), 1u) << "the run spans one hour's raw file";
        std::vector<std::string> out;
        if (raws.size() != 1) return out;
        const fs::path jsonl = dir_ / "replay.jsonl";
        EXPECT_EQ(
            testsupport::RunProgram(std::string(QUEVLAN_PROGRAM) + " replay " + testsupport::Quote(raws[0].string()) +
                                        " --jsonl " + testsupport::Quote(jsonl.string()),
                                    dir_ / "replay.log"),
            0)
            << ReadAll(dir_ / "replay.log");
        std::istringstream in(ReadAll(jsonl));
        std::set<std::string> seen;
        for (std::string line; std::getline(in, line);)
            if (line.find("\"type\":\"obs\"") != std::string::npos && seen.insert(EpochKey(line)).second)
                out.push_back(line);
        return out;
    }
    // The replay decodes the raw file's last epoch at its end; the live
    // decoder may not have finished that one when the station stopped (it
    // is then in no file of the station either): left out for the
    // comparison.
    static void LeaveOutTheLastUnfinished(std::vector<std::string>& replayed, const std::vector<std::string>& bus) {
        if (replayed.size() >= 2 && !bus.empty() && bus.back() != replayed.back() &&
            bus.back() == replayed[replayed.size() - 2])
            replayed.pop_back();
    }
    static std::string RawFileBytes(const fs::path& archive, const std::string& station) {
        for (const auto& e : fs::recursive_directory_iterator(archive))
            if (e.is_regular_file() && e.path().filename().string().rfind(station + "_R_", 0) == 0)
                return ReadAll(e.path());
        return {};
    }

    fs::path dir_;
    std::unique_ptr<bustest::NatsServer> server_;
    std::unique_ptr<Program> sim_;
    std::unique_ptr<Program> service_;
};

std::string PublishTo(const std::string& url, const std::string& more = "") {
    return "publish = \"" + url + "\"\nspool = \"spool\"\nbus_stream = \"QVTEST\"\n" + more;
}

std::string StationAt(const std::string& address, const std::string& more = "") {
    return "[[station]]\nname = \"ROOF00DNK\"\nsource = \"tcp:" + address + "\"\n" + more;
}

// The server killed mid-run and started again: every epoch of the station's
// archive is on the bus once, in order, as the replay of its raw file has
// it; the raw bytes on the bus are the raw file's; the drop and the return
// are each logged once.
TEST_F(BusRun, EveryEpochOnceAcrossAServerRestart) {
    server_ = std::make_unique<bustest::NatsServer>(dir_ / "nats");
    ASSERT_TRUE(server_->Start()) << ReadAll(server_->log());
    const std::string address = StartSimulator();
    ASSERT_FALSE(address.empty());
    WriteConfig(PublishTo(server_->url()), StationAt(address));
    StartService();
    ASSERT_TRUE(WaitLogged("note bus: connected to " + server_->url())) << Log();
    ASSERT_TRUE(WaitLogged("ROOF00DNK: receiver ")) << Log();
    platform::CurrentClock().SleepMs(3000);
    server_->Kill();
    ASSERT_TRUE(WaitLogged("warning bus: lost the server at " + server_->url() + ": spooling until it is back"))
        << Log();
    platform::CurrentClock().SleepMs(3000);
    ASSERT_TRUE(server_->Start()) << ReadAll(server_->log());
    ASSERT_TRUE(WaitLogged("note bus: server back after ")) << Log();
    platform::CurrentClock().SleepMs(2000);
    EXPECT_EQ(Stop(), 0) << Log();
    EXPECT_EQ(Count("bus: lost the server"), 1u) << Log();
    EXPECT_EQ(Count("bus: server back after"), 1u) << Log();
    EXPECT_EQ(Count("the NATS server is gone"), 0u) << Log();
    EXPECT_NE(Log().find(" messages spooled meanwhile are published in order"), std::string::npos) << Log();
    EXPECT_NE(Log().find("note bus: stopped: "), std::string::npos) << Log();
    // Everything acknowledged before the stop: the spool is left empty.
    EXPECT_EQ(fs::file_size(dir_ / "spool" / "ROOF00DNK.spool"), 0u);

    bus::LinkSettings link;
    link.url = server_->url();
    const std::vector<bus::BusMessage> messages = Consume(link, "check");
    std::vector<std::string> obs;
    std::string raw;
    std::set<std::string> ids;
    for (const bus::BusMessage& m : messages) {
        EXPECT_EQ(m.station, "ROOF00DNK");
        EXPECT_TRUE(ids.insert(m.id).second) << "stored twice: " << m.id;
        if (m.kind == bus::Kind::kObs) obs.push_back(m.data);
        if (m.kind == bus::Kind::kRaw) raw += m.data;
    }
    std::vector<std::string> replayed = ReplayedEpochs("ROOF00DNK");
    LeaveOutTheLastUnfinished(replayed, obs);
    ASSERT_GE(replayed.size(), 8u) << "the run is too short to show anything";
    ASSERT_EQ(obs.size(), replayed.size());
    for (std::size_t i = 0; i < obs.size(); ++i) EXPECT_EQ(obs[i], replayed[i]) << "epoch " << i;
    std::set<std::string> keys;
    for (const std::string& line : obs) EXPECT_TRUE(keys.insert(EpochKey(line)).second) << line;
    EXPECT_EQ(raw, RawFileBytes(dir_ / "archive", "ROOF00DNK")) << "the raw bytes on the bus are the raw file's";
}

// No server at the start and a spool far too small for the outage: the
// station archives on, the overflow is counted in the log and in /metrics,
// and once the server is there the spool's oldest messages reach it, an
// unbroken run from the start.
TEST_F(BusRun, SpoolOverflowIsCountedAndTheOldestArePublished) {
    server_ = std::make_unique<bustest::NatsServer>(dir_ / "nats");
    const std::string address = StartSimulator();
    ASSERT_FALSE(address.empty());
    WriteConfig("monitor = \"127.0.0.1:0\"\n" + PublishTo(server_->url(), "spool_max_mb = 0.3\n"),
                StationAt(address, "interval = 0.1\n"));
    StartService();
    ASSERT_TRUE(WaitLogged("warning bus: the server at " + server_->url() + " does not answer: spooling")) << Log();
    ASSERT_TRUE(WaitLogged("warning ROOF00DNK: bus: ", 60s)) << Log();
    EXPECT_NE(Log().find(" messages not published in all, "), std::string::npos) << Log();
    EXPECT_NE(Log().find("its spool (0.3 MB) is full"), std::string::npos) << Log();

    // The monitor's address is on the terminal.
    std::string monitor = ReadAll(dir_ / "run.err");
    const std::size_t at = monitor.find("monitor on http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << monitor;
    const int port = std::stoi(monitor.substr(at + std::string("monitor on http://127.0.0.1:").size()));
    std::string metrics;
    ASSERT_TRUE(Eventually(
        [&] {
            metrics = HttpGet(port, "/metrics");
            return Metric(metrics, "quevlan_station_bus_dropped_total{station=\"ROOF00DNK\"}").value_or(0) > 0;
        },
        10s))
        << metrics;
    EXPECT_EQ(Metric(metrics, "quevlan_station_bus_connected{station=\"ROOF00DNK\"}"), 0.0) << metrics;
    EXPECT_EQ(Metric(metrics, "quevlan_station_bus_published_total{station=\"ROOF00DNK\"}"), 0.0) << metrics;
    EXPECT_GT(Metric(metrics, "quevlan_station_bus_pending_bytes{station=\"ROOF00DNK\"}").value_or(0), 250000.0)
        << metrics;

    ASSERT_TRUE(server_->Start()) << ReadAll(server_->log());
    ASSERT_TRUE(WaitLogged("note bus: connected to " + server_->url() + " after ")) << Log();
    ASSERT_TRUE(Eventually(
        [&] {
            metrics = HttpGet(port, "/metrics");
            return Metric(metrics, "quevlan_station_bus_pending_bytes{station=\"ROOF00DNK\"}").value_or(1) < 50000;
        },
        20s))
        << metrics;
    EXPECT_EQ(Metric(metrics, "quevlan_station_bus_connected{station=\"ROOF00DNK\"}"), 1.0) << metrics;
    platform::CurrentClock().SleepMs(2000);
    EXPECT_EQ(Stop(), 0) << Log();

    bus::LinkSettings link;
    link.url = server_->url();
    // By epoch: at 10 Hz the simulator sends some epochs twice.
    std::vector<std::string> obs, replayed;
    for (const bus::BusMessage& m : Consume(link, "check"))
        if (m.kind == bus::Kind::kObs) obs.push_back(EpochKey(m.data));
    for (const std::string& line : ReplayedEpochs("ROOF00DNK")) replayed.push_back(EpochKey(line));
    const auto keys_of = [](const std::vector<std::string>& v) {
        std::string out;
        for (const std::string& k : v) out += " " + k;
        return out;
    };
    SCOPED_TRACE("bus:" + keys_of(obs) + "\narchive:" + keys_of(replayed));
    LeaveOutTheLastUnfinished(replayed, obs);
    ASSERT_FALSE(obs.empty());
    ASSERT_LT(obs.size(), replayed.size()) << "the spool dropped some";
    // The first epochs are there, none missing in between; the newest of
    // the outage are the ones dropped, and the epochs after it come again.
    std::size_t first = 0;
    while (first < replayed.size() && replayed[first] != obs[0]) ++first;
    ASSERT_LT(first, replayed.size()) << "the first epoch on the bus is not in the archive";
    EXPECT_LE(first, 1u) << "the oldest epochs are kept";
    std::size_t i = 0;
    while (i < obs.size() && first + i < replayed.size() && obs[i] == replayed[first + i]) ++i;
    EXPECT_GT(i, 5u) << "an unbroken run from the start of the outage: " << i << " of " << obs.size() << " on the bus, "
                     << replayed.size() << " in the archive";
    // After the outage every epoch comes again, to the last the archive has.
    std::size_t tail = 0;
    while (tail < obs.size() && tail < replayed.size() &&
           obs[obs.size() - 1 - tail] == replayed[replayed.size() - 1 - tail])
        ++tail;
    EXPECT_GT(tail, 5u) << "the epochs after the outage, to the last";
    EXPECT_LT(i + tail, replayed.size() - first) << "a gap between the two runs: the dropped";
    std::set<std::string> keys;
    for (const std::string& key : obs) EXPECT_TRUE(keys.insert(key).second) << key;
    EXPECT_NE(Log().find("note bus: stopped: "), std::string::npos) << Log();
    EXPECT_EQ(Log().find("note bus: stopped: 0 messages"), std::string::npos) << Log();
}

// TLS with a certificate made here: with the CA file the epochs reach the
// server; without it the server's certificate is not trusted and nothing
// is published, the spool keeps it.
TEST_F(BusRun, TlsWithTheServersCertificate) {
    if (::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is not installed";
    const fs::path cert = dir_ / "server.pem", key = dir_ / "server.key";
    ASSERT_EQ(
        testsupport::RunProgram("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
                                "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
                                    testsupport::Quote(key.string()) + " -out " + testsupport::Quote(cert.string()),
                                dir_ / "openssl.log"),
        0)
        << ReadAll(dir_ / "openssl.log");
    server_ = std::make_unique<bustest::NatsServer>(
        dir_ / "nats", true, std::vector<std::string>{"--tls", "--tlscert", cert.string(), "--tlskey", key.string()});
    ASSERT_TRUE(server_->Start()) << ReadAll(server_->log());
    const std::string url = "tls://127.0.0.1:" + std::to_string(server_->port());
    const std::string address = StartSimulator();
    ASSERT_FALSE(address.empty());

    // Untrusted: the system's CAs do not know the certificate.
    WriteConfig(PublishTo(url), StationAt(address));
    StartService();
    ASSERT_TRUE(WaitLogged("ROOF00DNK: receiver ")) << Log();
    ASSERT_TRUE(WaitLogged("warning bus: the server at " + url + " does not answer")) << Log();
    EXPECT_EQ(Count("bus: connected"), 0u) << Log();
    EXPECT_EQ(Stop(), 0) << Log();
    EXPECT_GT(fs::file_size(dir_ / "spool" / "ROOF00DNK.spool"), 0u) << "the spool keeps what was not published";

    // Trusted: what the spool kept and the new epochs arrive.
    WriteConfig(PublishTo(url, "bus_ca = \"server.pem\"\n"), StationAt(address));
    StartService();
    ASSERT_TRUE(WaitLogged("note bus: connected to " + url)) << Log();
    ASSERT_TRUE(WaitLogged("ROOF00DNK: receiver ")) << Log();
    platform::CurrentClock().SleepMs(3000);
    EXPECT_EQ(Stop(), 0) << Log();
    EXPECT_EQ(fs::file_size(dir_ / "spool" / "ROOF00DNK.spool"), 0u);
    bus::LinkSettings link;
    link.url = url;
    link.tls_ca_file = cert.string();
    std::size_t obs = 0;
    for (const bus::BusMessage& m : Consume(link, "check")) obs += m.kind == bus::Kind::kObs ? 1 : 0;
    EXPECT_GE(obs, 4u);
}

// What `quevlan check` says of the bus, never a credential; a spool folder
// that cannot be made.
TEST_F(BusRun, CheckSaysWhatItWouldPublishAndABadSpoolEndsRun) {
    std::ofstream(dir_ / "bus.creds") << "not read by the test\n";
    WriteConfig(PublishTo("nats://127.0.0.1:4222", "bus_creds = \"bus.creds\"\n"),
                StationAt("127.0.0.1:5017") +
                    "[[station]]\nname = \"MAST01SWE\"\nsource = \"tcp:127.0.0.1:5018\"\n"
                    "publish = false\n");
    const std::string check = std::string(QUEVLAN_PROGRAM) + " check ";
    EXPECT_EQ(testsupport::RunProgram(check + testsupport::Quote((dir_ / "stations.toml").string()), dir_ / "c.log"),
              0);
    const std::string out = ReadAll(dir_ / "c.log");
    EXPECT_NE(out.find("bus: ROOF00DNK to nats://127.0.0.1:4222, stream QVTEST, spool " + (dir_ / "spool").string() +
                       " (256 MB a station), 1 station not published, credentials " + (dir_ / "bus.creds").string()),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("not read by the test"), std::string::npos);

    // A spool folder that cannot be made ends run at once, with the output
    // error's code, before any station starts.
    std::ofstream(dir_ / "a_file") << "in the way\n";
    WriteConfig("publish = \"nats://127.0.0.1:4222\"\nspool = \"a_file/spool\"\n", StationAt("127.0.0.1:5017"));
    StartService();
    EXPECT_EQ(service_->Wait(30s), 3) << Log();
    EXPECT_NE(Log().find("error bus: cannot publish to nats://127.0.0.1:4222: cannot create the spool folder " +
                         (dir_ / "a_file" / "spool").string()),
              std::string::npos)
        << Log();
    EXPECT_EQ(Log().find("ROOF00DNK: starting"), std::string::npos) << Log();
}

#endif

}  // namespace
