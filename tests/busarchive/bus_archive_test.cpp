// quevlan archive --from as an operator runs it: a recording of the
// simulator program published through the bus (a real nats-server), the
// program run from another folder, stopped, killed and started again; its
// archive against the one a Session writes from the same recording directly.
#include <gtest/gtest.h>
#include <nats/nats.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../bus/nats_server.h"
#include "app/daily_qc.h"
#include "app/session.h"
#include "archive/qc_worker.h"
#include "archive/station_archive.h"
#include "blocks/clients.h"
#include "bus/link.h"
#include "bus/publisher.h"
#include "crx/crx_codec.h"
#include "crx/gz_stream.h"
#include "host/time_servers.h"
#include "kernel/error_handler.h"
#include "kernel/simulator_file_server.h"
#include "platform/clock.h"
#include "support/labels.h"
#include "support/program_run.h"

namespace {

namespace fs = std::filesystem;
using bustest::NatsServer;

#if defined(QUEVLAN_PROGRAM) && defined(QUEVLAN_SIM_PROGRAM)
const std::string kQuevlan = QUEVLAN_PROGRAM;
const std::string kSim = QUEVLAN_SIM_PROGRAM;
#else
const std::string kQuevlan;
const std::string kSim;
#endif

constexpr int kWeek = 2111;
constexpr double kThursday = 4 * 86400.0;
constexpr const char* kStation = "ROOF00DNK";
// Pieces as a live link hands them over: many messages per epoch's bytes.
constexpr std::size_t kPiece = 700;

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A file as text: gzip unpacked, Compact RINEX decoded, the run's date left
// out (the one line two runs differ in).
std::string Decoded(const fs::path& p) {
    const std::string name = p.filename().string();
    std::string text;
    if (name.size() > 3 && name.substr(name.size() - 3) == ".gz") {
        quevlan::crx::LineReader in;
        EXPECT_TRUE(in.Open(p.string())) << in.error();
        const bool crx = name.find(".crx") != std::string::npos;
        quevlan::crx::CrxDecoder decoder([&](std::string_view l) {
            text.append(l);
            text += '\n';
        });
        for (std::string line; in.Next(line);) {
            if (crx) {
                decoder.Put(line);
            } else {
                text += line;
                text += '\n';
            }
        }
        if (crx) decoder.Finish();
    } else {
        text = Slurp(p);
    }
    std::istringstream in(text);
    std::string out;
    for (std::string l; std::getline(in, l);)
        if (l.find("PGM / RUN BY / DATE") == std::string::npos && l.find("\"generated\"") == std::string::npos)
            out += l + "\n";
    return out;
}

// Every file of an archive, working folders included, by its path under the
// root: the consumer's own note of where it is left out.
// The raw files' bytes are compared as one: where the hour cuts them
// follows when the bytes came (a live link's pieces, the bus's messages).
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) return out;
    std::map<std::string, fs::path> raw;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file() || e.path().filename() == "bus.state") continue;
        if (e.path().extension() == ".qvl") {
            raw[e.path().filename().string()] = e.path();
            continue;
        }
        // The quality report's page carries the time it was made.
        if (e.path().extension() == ".html") {
            out[fs::relative(e.path(), root).string()] = "(page)";
            continue;
        }
        // The quality report names the file by its path.
        std::string text = Decoded(e.path());
        for (std::size_t at; (at = text.find(root.string())) != std::string::npos;)
            text.replace(at, root.string().size(), "ROOT");
        out[fs::relative(e.path(), root).string()] = text;
    }
    for (const auto& [name, path] : raw) out["raw bytes"] += Slurp(path);
    return out;
}

// Names that differ, or the first file whose content differs.
std::string Difference(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    std::string out;
    for (const auto& [name, text] : a)
        if (!b.count(name)) out += "only in the direct archive: " + name + "\n";
    for (const auto& [name, text] : b)
        if (!a.count(name)) out += "only in the bus archive: " + name + "\n";
    for (const auto& [name, text] : a) {
        auto it = b.find(name);
        if (it == b.end() || it->second == text) continue;
        std::istringstream x(text), y(it->second);
        std::string lx, ly;
        int line = 1;
        while (std::getline(x, lx) && std::getline(y, ly) && lx == ly) ++line;
        out += name + " differs at line " + std::to_string(line) + ":\n  direct: " + lx + "\n  bus:    " + ly + "\n";
    }
    return out;
}

// The archive the service writes from a receiver: the recording through a
// Session into a StationArchive (as the archive's own tests build it), the
// daily file checked when finished.
void DirectArchive(const fs::path& recording, const archive::ArchiveOptions& o) {
    // Checked at the end, with the day's navigation file final as the
    // service's check worker waits for it.
    std::vector<std::string> daily;
    std::mutex daily_mutex;
    archive::Finisher finisher([&](const archive::ArchiveEvent& e) {
        if (e.kind == archive::ArchiveEvent::Kind::kFileDone && e.check) {
            std::lock_guard<std::mutex> lock(daily_mutex);
            daily.push_back(e.path);
        }
    });
    archive::StationArchive station(o, finisher);
    {
        quevlan::Session session;
        // The kernel's reports reach the session as the service routes
        // them (the antenna's serial number comes in one).
        const Error_Handler::Sink old = Error_Handler::SetSink([&session](const Report& r) { session.Note(r); });
        FixedTimeServer time;
        const std::string plugin = quevlan::FindPlugin("");
        ASSERT_FALSE(plugin.empty());
        ASSERT_TRUE(session.Load(plugin, &time)) << session.error();
        quevlan::OutputOptions oo;
        oo.marker = "ROOF";
        oo.country = "DNK";
        oo.archive = &station;
        ASSERT_TRUE(session.OpenOutputs(oo)) << session.error();
        Simulator_File_Server replay(recording.c_str());
        ASSERT_TRUE(replay.IsValid());
        Collecting_Byte_Client line("replay line");
        quevlan::DecoderOptions decoder;
        decoder.receiver_type = 44;
        // The raw product takes the bytes as a link hands them over.
        const std::string bytes = Slurp(recording);
        station.Raw(bytes.data(), bytes.size());
        ASSERT_TRUE(session.Connect(&replay, &line, decoder, recording.string())) << session.error();
        for (bool more = true; more;) {
            if (!replay.IsEnabled()) replay.Enable();
            const std::size_t before = replay.Buffered();
            const std::uint64_t read_before = replay.BytesRead();
            more = replay.Pump() ||
                   (replay.Buffered() > 0 && (replay.Buffered() != before || replay.BytesRead() != read_before));
            session.Pump();
            line.Take();
        }
        session.Finish();
        Error_Handler::SetSink(old);
        EXPECT_FALSE(session.OutputFailed());
    }
    station.Finish(false);
    finisher.Drain();
    for (const std::string& path : daily) {
        std::string nav;
        for (const std::string& candidate : archive::NavigationPartners(path))
            if (nav.empty() && fs::exists(candidate)) nav = candidate;
        quevlan::QcFigures figures;
        std::string error;
        EXPECT_TRUE(quevlan::CheckDailyFile(path, nav, nav.empty() ? "no navigation file of the day is final" : "",
                                            figures, error))
            << error;
    }
}

// A program run in the background from a folder of its own.
class Program {
public:
    Program(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& log) {
        std::vector<std::string> a = args;
        std::vector<char*> argv;
        for (std::string& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            if (::chdir(cwd.c_str()) != 0) ::_exit(127);
            std::FILE* f = std::freopen(log.c_str(), "a", stderr);
            if (!f) ::_exit(127);
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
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
    // The exit status, -signal when killed; waits at most about seconds.
    int Wait(double seconds) {
        platform::Clock& clock = platform::CurrentClock();
        for (int i = 0; i < static_cast<int>(seconds * 50); ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            }
            clock.SleepMs(20);
        }
        return 1000;
    }

private:
    pid_t pid_ = -1;
};

std::uint64_t WrittenN(const fs::path& root) {
    std::ifstream in(root / ".incoming" / kStation / "bus.state");
    std::string key, value;
    std::uint64_t n = 0;
    while (in >> key >> value)
        if (key == "n") n = std::stoull(value);
    return n;
}

QUEVLAN_LABEL_THREADS(BusArchive, *);

class BusArchive : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new fs::path(fs::path(::testing::TempDir()) / ("busarchive-" + std::to_string(::getpid())));
        fs::remove_all(*dir_);
        fs::create_directories(*dir_);
        // 23:58:30 to 00:01:29: an hour's and a day's change.
        std::ostringstream cmd;
        cmd << testsupport::Quote(kSim) << " --file " << testsupport::Quote((*dir_ / "cross.qvl").string())
            << " --epochs 180 --start-week " << kWeek << " --start-tow " << (kThursday - 90.0)
            << " --interval 1 --met --met-interval 10";
        ok_ = testsupport::RunProgram(cmd.str(), *dir_ / "sim.log") == 0;
        if (!ok_) return;
        archive::ArchiveOptions o;
        o.root = (*dir_ / "direct").string();
        o.station = kStation;
        DirectArchive(*dir_ / "cross.qvl", o);
        direct_ = new std::map<std::string, std::string>(Tree(*dir_ / "direct"));
    }
    static void TearDownTestSuite() {
        if (!::testing::UnitTest::GetInstance()->failed_test_count()) fs::remove_all(*dir_);
        delete dir_;
        delete direct_;
    }

    void SetUp() override {
        if (bustest::NatsServerProgram().empty())
            GTEST_SKIP()
                << "nats-server is not installed (Debian package nats-server); scripts/install-deps installs it";
        ASSERT_TRUE(ok_) << testsupport::ReadAll(*dir_ / "sim.log");
        ASSERT_GT(direct_->size(), 8u);
        here_ = *dir_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(here_ / "cwd");
        server_ = std::make_unique<NatsServer>(here_ / "nats");
        ASSERT_TRUE(server_->Start()) << testsupport::ReadAll(server_->log());
        pieces_.clear();
        const std::string bytes = Slurp(*dir_ / "cross.qvl");
        for (std::size_t at = 0; at < bytes.size(); at += kPiece) pieces_.push_back(bytes.substr(at, kPiece));
    }

    bus::LinkSettings Link(std::int64_t duplicate_window_s = 60) const {
        bus::LinkSettings l;
        l.url = server_->url();
        l.reconnect_wait_ms = 50;
        l.connect_timeout_ms = 500;
        l.stream.duplicate_window_s = duplicate_window_s;
        return l;
    }

    // Pieces [from, to) of the recording as the station's raw bytes, from
    // one publisher (one ingest run) for the whole test.
    void Publish(std::size_t from, std::size_t to, std::int64_t duplicate_window_s = 60) {
        if (!publisher_) {
            bus::PublisherOptions o;
            o.link = Link(duplicate_window_s);
            o.spool_dir = (here_ / "spool").string();
            publisher_ = std::make_unique<bus::Publisher>(o);
            std::string why;
            ASSERT_TRUE(publisher_->Start(why)) << why;
        }
        for (std::size_t i = from; i < to && i < pieces_.size(); ++i)
            ASSERT_TRUE(publisher_->Raw(kStation, pieces_[i]));
        ASSERT_TRUE(publisher_->Flush(10000));
    }
    void TearDown() override {
        if (publisher_) publisher_->Stop();
        publisher_.reset();
    }

    std::vector<std::string> Args(const std::vector<std::string>& more = {}) const {
        std::vector<std::string> a = {kQuevlan,          "archive", "--from",     server_->url(),
                                      "--stations",      "ROOF*",   "--root",     (here_ / "bus").string(),
                                      "--receiver-type", "44",      "--ack-wait", "2"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }

    // Runs the program until it found nothing for a second; its exit code.
    int RunToEnd(const std::vector<std::string>& more = {}) {
        std::vector<std::string> a = Args(more);
        a.insert(a.end(), {"--idle-exit", "4"});
        Program p(a, here_ / "cwd", here_ / "archive.log");
        return p.Wait(120);
    }

    // Waits (bounded) until the program has written n messages.
    bool WaitWritten(std::uint64_t n) {
        for (int i = 0; i < 3000; ++i) {
            if (WrittenN(here_ / "bus") >= n) return true;
            platform::CurrentClock().SleepMs(10);
        }
        return false;
    }

    std::string Log() const { return testsupport::ReadAll(here_ / "archive.log"); }

    static fs::path* dir_;
    static bool ok_;
    static std::map<std::string, std::string>* direct_;
    fs::path here_;
    std::unique_ptr<NatsServer> server_;
    std::unique_ptr<bus::Publisher> publisher_;
    std::vector<std::string> pieces_;
};
fs::path* BusArchive::dir_ = nullptr;
bool BusArchive::ok_ = false;
std::map<std::string, std::string>* BusArchive::direct_ = nullptr;

TEST_F(BusArchive, WholeRunGivesTheDirectArchive) {
    Publish(0, pieces_.size());
    ASSERT_EQ(RunToEnd(), 0) << Log();
    EXPECT_EQ(Difference(*direct_, Tree(here_ / "bus")), "") << Log();
    EXPECT_EQ(WrittenN(here_ / "bus"), pieces_.size());
    // Nothing is left for a second run under the same name.
    ASSERT_EQ(RunToEnd(), 0) << Log();
    EXPECT_NE(Log().find("0 messages written"), std::string::npos) << Log();
    EXPECT_EQ(Difference(*direct_, Tree(here_ / "bus")), "");
}

// The archive settings of quevlan run's configuration: its folder, each
// station's products; a station of the bus not in it is left out, said once.
TEST_F(BusArchive, ConfigurationGivesTheArchiveSettings) {
    Publish(0, pieces_.size());
    {
        bus::PublisherOptions o;
        o.link = Link();
        o.spool_dir = (here_ / "spool-other").string();
        bus::Publisher other(o);
        std::string why;
        ASSERT_TRUE(other.Start(why)) << why;
        for (std::size_t i = 0; i < 20; ++i) ASSERT_TRUE(other.Raw("ROOF01DNK", pieces_[i]));
        ASSERT_TRUE(other.Flush(10000));
        other.Stop();
    }
    const fs::path config = here_ / "stations.toml";
    std::ofstream(config) << "[service]\narchive = \"" << (here_ / "bus").string()
                          << "\"\n\n[[station]]\nname = \"ROOF00DNK\"\nsource = \"tcp:127.0.0.1:9\"\n"
                          << "receiver_type = 44\nproducts = [\"hourly\", \"nav\"]\ncompress = false\n";
    Program p({kQuevlan, "archive", "--from", server_->url(), "--config", config.string(), "--idle-exit", "4"},
              here_ / "cwd", here_ / "archive.log");
    ASSERT_EQ(p.Wait(120), 0) << Log();
    std::map<std::string, std::string> got = Tree(here_ / "bus");
    std::set<std::string> names;
    for (const auto& [name, text] : got) names.insert(fs::path(name).filename().string());
    EXPECT_EQ(names,
              (std::set<std::string>{"ROOF00DNK_R_20201762300_01H_01S_MO.rnx", "ROOF00DNK_R_20201770000_01H_01S_MO.rnx",
                                     "ROOF00DNK_R_20201760000_01D_MN.rnx", "ROOF00DNK_R_20201770000_01D_MN.rnx"}))
        << Log();
    // The hourly file of 23:00 as the direct archive has it, uncompressed.
    const auto hourly = got.find("2020/176/ROOF00DNK/ROOF00DNK_R_20201762300_01H_01S_MO.rnx");
    ASSERT_NE(hourly, got.end());
    EXPECT_EQ(hourly->second, direct_->at("2020/176/ROOF00DNK/ROOF00DNK_R_20201762300_01H_01S_MO.crx.gz"));
    const std::string log = Log();
    const std::size_t said = log.find("ROOF01DNK: not a station of");
    EXPECT_NE(said, std::string::npos) << log;
    EXPECT_EQ(log.find("ROOF01DNK: not a station of", said + 1), std::string::npos) << "said once";
}

// Stopped with SIGTERM, or killed, half-way; the rest published meanwhile.
TEST_F(BusArchive, StoppedOrKilledAndStartedAgainGivesTheDirectArchive) {
    const std::size_t half = pieces_.size() / 2;
    Publish(0, half);
    for (int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGKILL");
        fs::remove_all(here_ / "bus");
        const std::string durable = sig == SIGTERM ? "term" : "kill";
        {
            Program p(Args({"--durable", durable}), here_ / "cwd", here_ / "archive.log");
            ASSERT_TRUE(WaitWritten(sig == SIGTERM ? half : half / 2)) << Log();
            p.Signal(sig);
            EXPECT_EQ(p.Wait(30), sig == SIGTERM ? 0 : -SIGKILL) << Log();
        }
        if (sig == SIGTERM) Publish(half, pieces_.size());
        ASSERT_EQ(RunToEnd({"--durable", durable}), 0) << Log();
        EXPECT_NE(Log().find("decoder state made again"), std::string::npos) << Log();
        EXPECT_EQ(Difference(*direct_, Tree(here_ / "bus")), "") << Log();
        EXPECT_EQ(WrittenN(here_ / "bus"), pieces_.size());
    }
}

// A copy published again after the duplicate window (a spool sent again
// after a long outage) is in the stream twice and in the archive once.
TEST_F(BusArchive, ACopyPublishedAgainIsWrittenOnce) {
    Publish(0, pieces_.size(), 1);
    natsConnection* nc = nullptr;
    ASSERT_EQ(natsConnection_ConnectTo(&nc, server_->url().c_str()), NATS_OK);
    jsCtx* js = nullptr;
    ASSERT_EQ(natsConnection_JetStream(&js, nc, nullptr), NATS_OK);
    // The run's id, from its first message.
    jsSubOptions so;
    jsSubOptions_Init(&so);
    so.Ordered = true;
    natsSubscription* sub = nullptr;
    ASSERT_EQ(js_SubscribeSync(&sub, js, "quevlan.ROOF00DNK.raw", nullptr, &so, nullptr), NATS_OK);
    natsMsg* first = nullptr;
    ASSERT_EQ(natsSubscription_NextMsg(&first, sub, 5000), NATS_OK);
    const char* id = nullptr;
    ASSERT_EQ(natsMsgHeader_Get(first, "Nats-Msg-Id", &id), NATS_OK);
    const std::string first_id = id;
    natsMsg_Destroy(first);
    natsSubscription_Destroy(sub);
    // Past the window the server keeps ids for, the tenth message again:
    // its id, its bytes.
    platform::CurrentClock().SleepMs(2500);
    const std::string copy_id = first_id.substr(0, first_id.rfind(':') + 1) + "10";
    natsMsg* copy = nullptr;
    ASSERT_EQ(
        natsMsg_Create(&copy, "quevlan.ROOF00DNK.raw", nullptr, pieces_[9].data(), static_cast<int>(pieces_[9].size())),
        NATS_OK);
    ASSERT_EQ(natsMsgHeader_Set(copy, "Nats-Msg-Id", copy_id.c_str()), NATS_OK);
    jsPubAck* ack = nullptr;
    ASSERT_EQ(js_PublishMsg(&ack, js, copy, nullptr, nullptr), NATS_OK);
    EXPECT_FALSE(ack->Duplicate) << "the server still knew the id: the copy is not in the stream";
    jsPubAck_Destroy(ack);
    natsMsg_Destroy(copy);
    jsCtx_Destroy(js);
    natsConnection_Destroy(nc);
    ASSERT_EQ(RunToEnd(), 0) << Log();
    EXPECT_NE(Log().find(std::to_string(pieces_.size()) + " messages written, 1 copies left out"), std::string::npos)
        << Log();
    EXPECT_EQ(Difference(*direct_, Tree(here_ / "bus")), "") << Log();
}

TEST_F(BusArchive, ExitCodesAsTheTableHasThem) {
    const fs::path log = here_ / "codes.log";
    struct Case {
        std::string args;
        int code;
        std::string says;
    } cases[] = {
        {"--from nats://127.0.0.1:" + std::to_string(bustest::FreePort()) + " --root x", 4, "cannot reach"},
        {"--from http://x --root x", 2, "nats://"},
        {"--from " + server_->url(), 2, "--root DIR"},
        {"--from " + server_->url() + " --root x --products hourly,weekly", 2, "weekly"},
        {"--from " + server_->url() + " --root x --durable 'a b'", 2, "consumer name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const int rc = testsupport::RunProgram("cd " + testsupport::Quote((here_ / "cwd").string()) + " && " +
                                                   testsupport::Quote(kQuevlan) + " archive " + c.args,
                                               log);
        EXPECT_EQ(rc, c.code) << testsupport::ReadAll(log);
        EXPECT_NE(testsupport::ReadAll(log).find(c.says), std::string::npos) << testsupport::ReadAll(log);
    }
}

}  // namespace
