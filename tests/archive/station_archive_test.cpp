// The archive of a station as a data centre pulls it: a real Session on the
// real plug-in replays recordings of the simulator program that cross an
// hour's and a day's change, into an archive; its files are read back with
// the program's own Compact RINEX decoder.
#include "archive/station_archive.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/daily_qc.h"
#include "app/session.h"
#include "archive/qc_worker.h"
#include "crx/crx_codec.h"
#include "crx/gz_stream.h"
#include "host/time_servers.h"
#include "kernel/byte_server.h"
#include "kernel/memory_byte_server.h"
#include "kernel/simulator_file_server.h"
#include "output/rinex_format.h"
#include "platform/clock.h"
#include "support/labels.h"
#include "support/program_run.h"

namespace {

namespace fs = std::filesystem;
using archive::ArchiveEvent;
using archive::ArchiveOptions;

#if defined(QUEVLAN_PROGRAM) && defined(QUEVLAN_SIM_PROGRAM)
const std::string kQuevlan = QUEVLAN_PROGRAM;
const std::string kSim = QUEVLAN_SIM_PROGRAM;
#else
const std::string kQuevlan;
const std::string kSim;
#endif

constexpr int kWeek = 2111;  // starts Sunday 2020-06-21 (day 173)
constexpr double kThursday = 4 * 86400.0;  // 2020-06-25, day 177, 00:00
constexpr const char* kStation = "ROOF00DNK";

fs::path Scratch(const std::string& name) {
    // ctest runs each test in a process of its own, the suite's set-up too.
    const fs::path dir = fs::path(::testing::TempDir()) / ("archive-" + std::to_string(::getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The process's scratch folders go when its tests passed (kept to look at
// otherwise).
class ScratchCleanup : public ::testing::Environment {
public:
    void TearDown() override {
        if (::testing::UnitTest::GetInstance()->Passed()) {
            std::error_code ec;
            fs::remove_all(fs::path(::testing::TempDir()) / ("archive-" + std::to_string(::getpid())), ec);
        }
    }
};
[[maybe_unused]] ::testing::Environment* const kCleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

// A recording of the simulator program; false with the log.
bool Record(const fs::path& out, double tow, int epochs, double interval, std::string& log, int met_interval = 10) {
    const fs::path log_file = out.string() + ".log";
    std::ostringstream cmd;
    cmd << testsupport::Quote(kSim) << " --file " << testsupport::Quote(out.string()) << " --epochs " << epochs
        << " --start-week " << kWeek << " --start-tow " << tow << " --interval " << interval << " --met --met-interval "
        << met_interval;
    const int rc = testsupport::RunProgram(cmd.str(), log_file);
    log = cmd.str() + "\n" + testsupport::ReadAll(log_file);
    return rc == 0;
}

// Every event the finisher reported.
struct Events {
    std::mutex mutex;
    std::vector<ArchiveEvent> all;
    archive::Finisher::Listener Listener() {
        return [this](const ArchiveEvent& e) {
            std::lock_guard<std::mutex> lock(mutex);
            all.push_back(e);
        };
    }
    std::vector<ArchiveEvent> Of(ArchiveEvent::Kind kind) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<ArchiveEvent> out;
        for (const ArchiveEvent& e : all)
            if (e.kind == kind) out.push_back(e);
        return out;
    }
};

// Replays a recording through a Session into the archive, as quevlan
// replay does. final_files: the station is finished for good (every
// working file handed over); otherwise the open period's files stay.
void Replay(const fs::path& recording, archive::StationArchive& station, bool final_files) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    quevlan::Session session;
    FixedTimeServer time(kWeek);
    const std::string plugin = quevlan::FindPlugin("");
    ASSERT_FALSE(plugin.empty());
    ASSERT_TRUE(session.Load(plugin, &time)) << session.error();
    quevlan::OutputOptions oo;
    oo.marker = "ROOF";
    oo.archive = &station;
    ASSERT_TRUE(session.OpenOutputs(oo)) << session.error();
    Simulator_File_Server replay(recording.c_str());
    ASSERT_TRUE(replay.IsValid());
    Collecting_Byte_Client line("replay line");
    quevlan::DecoderOptions decoder;
    decoder.receiver_type = 44;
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
    EXPECT_FALSE(session.OutputFailed());
    EXPECT_GT(session.stats().epochs_written, 0);
    station.Finish(final_files);
}

// Files under root by name (the working folder left out), and where.
std::map<std::string, fs::path> FilesUnder(const fs::path& root) {
    std::map<std::string, fs::path> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_directory() && it->path().filename() == ".incoming") it.disable_recursion_pending();
        if (it->is_regular_file()) out[it->path().filename().string()] = it->path();
    }
    return out;
}

// A file as text, through the program's own readers: gzip unpacked, Compact
// RINEX decoded.
std::string Decoded(const fs::path& p) {
    quevlan::crx::LineReader in;
    EXPECT_TRUE(in.Open(p.string())) << in.error();
    std::string out;
    const bool crx = p.string().find(".crx") != std::string::npos;
    quevlan::crx::CrxDecoder decoder([&](std::string_view l) {
        out.append(l);
        out += '\n';
    });
    std::string line;
    while (in.Next(line)) {
        if (crx) {
            decoder.Put(line);
        } else {
            out += line;
            out += '\n';
        }
    }
    if (crx) decoder.Finish();
    EXPECT_TRUE(in.error().empty()) << in.error();
    return out;
}

// The one header line that differs between two runs: the time they ran.
std::string WithoutRunDate(std::string text) {
    std::istringstream in(text);
    std::string out;
    for (std::string l; std::getline(in, l);)
        if (l.find("PGM / RUN BY / DATE") == std::string::npos) out += l + "\n";
    return out;
}

// The epoch records of an observation file (its text), by epoch line.
std::vector<std::string> EpochRecords(const std::string& text, bool only_30s = false) {
    std::vector<std::string> records;
    std::istringstream in(text);
    bool data = false, keep = false;
    for (std::string l; std::getline(in, l);) {
        if (!data) {
            data = l.find("END OF HEADER") != std::string::npos;
            continue;
        }
        if (!l.empty() && l[0] == '>') {
            const double sec = std::stod(l.substr(19, 11));
            keep = !only_30s || std::fmod(sec, 30.0) == 0.0;
            if (keep) records.push_back("");
        }
        if (keep && !records.empty()) records.back() += l + "\n";
    }
    return records;
}

// The finisher works on a thread of its own.
QUEVLAN_LABEL_THREADS(ArchiveDay, *);
QUEVLAN_LABEL_THREADS(StationArchive, *);

class ArchiveDay : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new fs::path(Scratch("day"));
        // 23:58:30 to 00:01:29 of GPS time: an hour's and a day's change.
        std::string log;
        ok_ = Record(*dir_ / "cross.qvl", kThursday - 90.0, 180, 1.0, log);
        if (!ok_) std::cerr << log;
        for (bool compress : {false, true}) {
            Events events;
            archive::Finisher finisher(events.Listener());
            ArchiveOptions o;
            o.root = (*dir_ / (compress ? "crx" : "rnx")).string();
            o.station = kStation;
            o.compress = compress;
            archive::StationArchive station(o, finisher);
            if (ok_) Replay(*dir_ / "cross.qvl", station, true);
            finisher.Drain();
            if (!events.Of(ArchiveEvent::Kind::kFileFailed).empty()) {
                ok_ = false;
                std::cerr << events.Of(ArchiveEvent::Kind::kFileFailed).front().text << "\n";
            }
        }
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(*dir_, ec);
        delete dir_;
    }
    void SetUp() override { ASSERT_TRUE(ok_); }

    static fs::path* dir_;
    static bool ok_;
};
fs::path* ArchiveDay::dir_ = nullptr;
bool ArchiveDay::ok_ = false;

TEST_F(ArchiveDay, NamesAndFoldersFollowTheLayoutAndThePeriods) {
    const std::map<std::string, fs::path> files = FilesUnder(*dir_ / "crx");
    const fs::path day176 = *dir_ / "crx" / "2020" / "176" / kStation;
    const fs::path day177 = *dir_ / "crx" / "2020" / "177" / kStation;
    // The hour and the day cut where GPS time changes them; nothing else.
    const std::map<std::string, fs::path> expected = {
        {"ROOF00DNK_R_20201762300_01H_01S_MO.crx.gz", day176}, {"ROOF00DNK_R_20201770000_01H_01S_MO.crx.gz", day177},
        {"ROOF00DNK_R_20201760000_01D_30S_MO.crx.gz", day176}, {"ROOF00DNK_R_20201770000_01D_30S_MO.crx.gz", day177},
        {"ROOF00DNK_R_20201760000_01D_MM.rnx.gz", day176},     {"ROOF00DNK_R_20201770000_01D_MM.rnx.gz", day177},
    };
    for (const auto& [name, folder] : expected) {
        ASSERT_TRUE(files.count(name)) << name;
        EXPECT_EQ(files.at(name).parent_path(), folder) << name;
    }
    bool nav = false;
    for (const auto& [name, path] : files) {
        EXPECT_NE(name[0], '.') << "a temporary left: " << path;
        if (name.find("_01D_MN.rnx.gz") != std::string::npos) nav = true;
        const bool known = expected.count(name) || name.find("_01D_MN.rnx.gz") != std::string::npos;
        EXPECT_TRUE(known) << "unexpected " << path;
    }
    EXPECT_TRUE(nav);
    // Nothing left in the working folders.
    for (auto it = fs::recursive_directory_iterator(*dir_ / "crx" / ".incoming");
         it != fs::recursive_directory_iterator(); ++it)
        EXPECT_FALSE(it->is_regular_file()) << it->path();
}

TEST_F(ArchiveDay, EveryCompressedFileDecodesToTheFileWrittenPlain) {
    const std::map<std::string, fs::path> crx = FilesUnder(*dir_ / "crx");
    const std::map<std::string, fs::path> rnx = FilesUnder(*dir_ / "rnx");
    int compared = 0;
    for (const auto& [name, path] : crx) {
        std::string plain = name;
        if (plain.ends_with(".crx.gz"))
            plain = plain.substr(0, plain.size() - 7) + ".rnx";
        else if (plain.ends_with(".gz"))
            plain = plain.substr(0, plain.size() - 3);
        ASSERT_TRUE(rnx.count(plain)) << plain;
        // The two runs differ only in the time they ran.
        EXPECT_EQ(WithoutRunDate(Decoded(path)), WithoutRunDate(Slurp(rnx.at(plain)))) << name;
        ++compared;
    }
    EXPECT_EQ(compared, static_cast<int>(rnx.size()));
    EXPECT_GE(compared, 7);
}

// As a data centre unpacks them: quevlan crx2rnx reads the .crx.gz as it is.
TEST_F(ArchiveDay, Crx2rnxReadsTheArchivedFile) {
    const std::string name = "ROOF00DNK_R_20201770000_01H_01S_MO";
    const fs::path in = *dir_ / "crx/2020/177" / kStation / (name + ".crx.gz");
    const fs::path out = *dir_ / "unpacked.rnx";
    const int rc =
        testsupport::RunProgram(testsupport::Quote(kQuevlan) + " crx2rnx " + testsupport::Quote(in.string()) + " -o " +
                                    testsupport::Quote(out.string()),
                                *dir_ / "crx2rnx.log");
    ASSERT_EQ(rc, 0) << testsupport::ReadAll(*dir_ / "crx2rnx.log");
    EXPECT_EQ(WithoutRunDate(Slurp(out)), WithoutRunDate(Slurp(*dir_ / "rnx/2020/177" / kStation / (name + ".rnx"))));
}

TEST_F(ArchiveDay, DailyFileIsTheHourlyFilesThinnedTo30s) {
    const fs::path root = *dir_ / "rnx" / "2020";
    const std::string h23 = Slurp(root / "176" / kStation / "ROOF00DNK_R_20201762300_01H_01S_MO.rnx");
    const std::string h00 = Slurp(root / "177" / kStation / "ROOF00DNK_R_20201770000_01H_01S_MO.rnx");
    const std::string d176 = Slurp(root / "176" / kStation / "ROOF00DNK_R_20201760000_01D_30S_MO.rnx");
    const std::string d177 = Slurp(root / "177" / kStation / "ROOF00DNK_R_20201770000_01D_30S_MO.rnx");
    for (const auto& [hourly, daily] : {std::pair{h23, d176}, std::pair{h00, d177}}) {
        const std::vector<std::string> thinned = EpochRecords(hourly, true);
        EXPECT_EQ(thinned.size(), 3u);  // :58:30 :59:00 :59:30 and :00:00 :00:30 :01:00
        EXPECT_EQ(thinned, EpochRecords(daily));
    }
    EXPECT_EQ(EpochRecords(h23).size() + EpochRecords(h00).size(), 180u);
    EXPECT_NE(d176.find("    30.000                                                  INTERVAL"), std::string::npos);
}

// A live receiver that goes quiet before the hour ends: its hour's file is
// closed once the project clock says the hour is a minute over, not before,
// and it reaches the archive as a whole file; the raw bytes, handed over as
// the link does, are in that hour's raw file.
TEST(StationArchive, QuietLiveReceiverFilesCloseAfterTheGracePeriod) {
    const fs::path dir = Scratch("quiet");
    std::string log;
    // 22:59:30 to 22:59:49.
    ASSERT_TRUE(Record(dir / "quiet.qvl", kThursday - 3600.0 - 30.0, 20, 1.0, log)) << log;
    const std::string bytes = Slurp(dir / "quiet.qvl");
    Events events;
    archive::Finisher finisher(events.Listener());
    ArchiveOptions o;
    o.root = (dir / "root").string();
    o.station = kStation;
    o.products = archive::kHourly | archive::kRaw;
    archive::StationArchive station(o, finisher);
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    {
        quevlan::Session session;
        FixedTimeServer time(kWeek);
        ASSERT_TRUE(session.Load(quevlan::FindPlugin(""), &time)) << session.error();
        quevlan::OutputOptions oo;
        oo.archive = &station;
        ASSERT_TRUE(session.OpenOutputs(oo)) << session.error();
        Memory_Byte_Server line_in("live line");
        Collecting_Byte_Client line_out("live line");
        quevlan::DecoderOptions decoder;
        decoder.receiver_type = 44;
        ASSERT_TRUE(session.Connect(&line_in, &line_out, decoder, "live line")) << session.error();
        for (std::size_t at = 0; at < bytes.size(); at += 512) {
            const std::size_t n = std::min<std::size_t>(512, bytes.size() - at);
            station.Raw(bytes.data() + at, n);
            line_in.Feed(bytes.data() + at, n);
            session.Pump();
        }
        ASSERT_EQ(session.stats().epochs_written, 20);
        const fs::path working = fs::path(station.WorkingDirectory(archive::kHourly));
        const fs::path final_file = dir / "root/2020/176" / kStation / "ROOF00DNK_R_20201762200_01H_01S_MO.crx.gz";
        // 23:00:39 by the clock: the hour is over, its grace is not.
        clock.Advance(50000);
        session.Pump();
        finisher.Drain();
        EXPECT_FALSE(fs::is_empty(working));
        EXPECT_FALSE(fs::exists(final_file));
        // 23:01:09.
        clock.Advance(30000);
        session.Pump();
        finisher.Drain();
        EXPECT_TRUE(fs::is_empty(working));
        ASSERT_TRUE(fs::exists(final_file));
        EXPECT_EQ(EpochRecords(Decoded(final_file)).size(), 20u);
        session.Finish();
    }
    station.Finish(true);
    finisher.Drain();
    EXPECT_EQ(Slurp(dir / "root/2020/176" / kStation / "ROOF00DNK_R_20201762200_01H.qvl"), bytes);
    EXPECT_TRUE(events.Of(ArchiveEvent::Kind::kFileFailed).empty());
}

TEST(StationArchive, StationIdsAndLayouts) {
    struct Case {
        const char* id;
        bool ok;
    } cases[] = {{"ROOF00DNK", true}, {"AB1200USA", true},  {"roof00dnk", false}, {"ROOF0XDNK", false},
                 {"ROOF00DN", false}, {"ROOF00D1K", false}, {"RO/F00DNK", false}};
    for (const Case& c : cases) {
        std::string site, country, why;
        int monument = -1, receiver = -1;
        EXPECT_EQ(archive::ParseStation(c.id, site, monument, receiver, country, &why), c.ok) << c.id;
        if (!c.ok) {
            EXPECT_NE(why.find("SSSSMRCCC"), std::string::npos);
        }
    }
    struct Bad {
        void (*change)(ArchiveOptions&);
        const char* says;
    } bad[] = {
        {[](ArchiveOptions& o) { o.root.clear(); }, "root"},
        {[](ArchiveOptions& o) { o.station = "ROOF"; }, "SSSSMRCCC"},
        {[](ArchiveOptions& o) { o.layout = "/abs/{doy}"; }, "absolute"},
        {[](ArchiveOptions& o) { o.layout = "{year}/../{doy}"; }, ".."},
        {[](ArchiveOptions& o) { o.daily_interval = 0; }, "daily interval"},
        {[](ArchiveOptions& o) { o.on_close_timeout = 0; }, "time limit"},
        {[](ArchiveOptions& o) { o.rinex_retention_days = -1; }, "negative"},
        {[](ArchiveOptions& o) { o.products = 0; }, "no product"},
    };
    ArchiveOptions good;
    good.root = "/srv/archive";
    good.station = kStation;
    std::string why;
    EXPECT_TRUE(archive::ValidOptions(good, &why)) << why;
    for (const Bad& b : bad) {
        ArchiveOptions o = good;
        b.change(o);
        EXPECT_FALSE(archive::ValidOptions(o, &why)) << b.says;
        EXPECT_NE(why.find(b.says), std::string::npos) << why;
    }
    const double t = output::GpsSecondsOf(2020, 6, 24, 23, 0, 0);
    EXPECT_EQ(archive::ExpandLayout("{year}/{yy}{doy}/{hour}/{site}/{station}/", "ROOF00DNK", t),
              "2020/20176/23/ROOF/ROOF00DNK/");
    double start = 0, length = 0;
    ASSERT_TRUE(archive::PeriodOfName("ROOF00DNK_R_20201762300_01H.qvl", start, length));
    EXPECT_EQ(start, t);
    EXPECT_EQ(length, 3600.0);
    ASSERT_TRUE(archive::PeriodOfName("ROOF00DNK_R_20201760000_01D_30S_MO.crx.gz", start, length));
    EXPECT_EQ(length, 86400.0);
    EXPECT_FALSE(archive::PeriodOfName("notes.txt", start, length));
}

// The raw bytes: cut when an epoch of the next hour is noted, every byte in
// one file, in order; each file is a recording quevlan replay reads.
TEST(StationArchive, RawFilesCutAtTheHourAndReplay) {
    const fs::path dir = Scratch("raw");
    std::string log;
    ASSERT_TRUE(Record(dir / "cross.qvl", kThursday - 30.0, 60, 1.0, log)) << log;
    const std::string bytes = Slurp(dir / "cross.qvl");
    Events events;
    {
        archive::Finisher finisher(events.Listener());
        ArchiveOptions o;
        o.root = (dir / "root").string();
        o.station = kStation;
        o.products = archive::kRaw;
        archive::StationArchive station(o, finisher);
        const std::size_t half = bytes.size() / 2;
        station.Raw(bytes.data(), 100);  // before any epoch: held for the first one's hour
        station.NoteEpochTime(kWeek * 604800.0 + kThursday - 30.0);
        station.Raw(bytes.data() + 100, half - 100);
        station.NoteEpochTime(kWeek * 604800.0 + kThursday - 1.0);
        station.NoteEpochTime(kWeek * 604800.0 + kThursday);  // the next hour: cut here
        station.Raw(bytes.data() + half, bytes.size() - half);
        station.Finish(true);
        finisher.Drain();
    }
    const fs::path first = dir / "root/2020/176/ROOF00DNK/ROOF00DNK_R_20201762300_01H.qvl";
    const fs::path second = dir / "root/2020/177/ROOF00DNK/ROOF00DNK_R_20201770000_01H.qvl";
    ASSERT_TRUE(fs::exists(first));
    ASSERT_TRUE(fs::exists(second));
    EXPECT_EQ(Slurp(first) + Slurp(second), bytes);
    EXPECT_EQ(Slurp(first), bytes.substr(0, bytes.size() / 2));
    EXPECT_TRUE(events.Of(ArchiveEvent::Kind::kFileFailed).empty());
    // The first hour's file starts with the receiver's start-up: it replays as it is.
    const int rc =
        testsupport::RunProgram(testsupport::Quote(kQuevlan) + " replay " + testsupport::Quote(first.string()) +
                                    " --quiet --rinex " + testsupport::Quote((dir / "replayed").string()),
                                dir / "replay.log");
    EXPECT_EQ(rc, 0) << testsupport::ReadAll(dir / "replay.log");
    EXPECT_FALSE(fs::is_empty(dir / "replayed"));
}

// A run stopped within an hour: the next run's raw bytes of that hour go on
// in the same file; bytes that never saw an epoch are not written.
TEST(StationArchive, RawFileOfTheOpenHourIsContinued) {
    const fs::path dir = Scratch("raw_continued");
    ArchiveOptions o;
    o.root = (dir / "root").string();
    o.station = kStation;
    o.products = archive::kRaw;
    const double t = kWeek * 604800.0 + kThursday + 600.0;
    Events events;
    archive::Finisher finisher(events.Listener());
    {
        archive::StationArchive station(o, finisher);
        station.NoteEpochTime(t);
        station.Raw("first run ", 10);
        station.Finish(false);
        station.Raw("after the end ", 14);
    }
    {
        archive::StationArchive station(o, finisher);
        station.Raw("second run", 10);
        station.NoteEpochTime(t + 60.0);
        station.Finish(true);
    }
    {
        archive::StationArchive station(o, finisher);
        station.Raw("no epoch", 8);
        station.Finish(true);
    }
    finisher.Drain();
    const std::map<std::string, fs::path> files = FilesUnder(dir / "root");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Slurp(files.begin()->second), "first run second run");
    EXPECT_EQ(files.begin()->first, "ROOF00DNK_R_20201770000_01H.qvl");
}

// A run killed: its working files and a finisher's temporary stay. The next
// start finishes what belongs to a period that is over and removes the
// temporary; the open period's file is left to the writers.
TEST(StationArchive, RecoverAfterAKill) {
    const fs::path dir = Scratch("recover");
    std::string log;
    // Met readings on multiples of 7000 s: none in the next day's first
    // minutes to close the first day's met file.
    ASSERT_TRUE(Record(dir / "cross.qvl", kThursday - 90.0, 180, 1.0, log, 7000)) << log;
    ArchiveOptions o;
    o.root = (dir / "root").string();
    o.station = kStation;
    o.products = archive::kHourly | archive::kDaily | archive::kMet;
    const fs::path final_dir = dir / "root/2020/177" / kStation;
    const std::string hour = "ROOF00DNK_R_20201770000_01H_01S_MO";
    Events first;
    {
        archive::Finisher finisher(first.Listener());
        archive::StationArchive station(o, finisher);
        Replay(dir / "cross.qvl", station, false);
        finisher.Drain();
    }
    // Closed once the epochs were a minute past the day's end, not left open.
    EXPECT_TRUE(fs::exists(dir / "root/2020/176" / kStation / "ROOF00DNK_R_20201760000_01D_MM.rnx.gz"));
    EXPECT_TRUE(fs::is_empty(dir / "root/.incoming" / kStation / "met"));
    // What the run left in its working folders: the periods still open then.
    const fs::path working = dir / "root/.incoming" / kStation;
    ASSERT_TRUE(fs::exists(working / "hourly" / (hour + ".rnx")));
    ASSERT_TRUE(fs::exists(working / "daily/ROOF00DNK_R_20201770000_01D_30S_MO.rnx"));
    const std::string plain = Slurp(working / "hourly" / (hour + ".rnx"));
    // A finisher killed half-way through compressing it.
    fs::create_directories(final_dir);
    const fs::path temp = final_dir / ("." + hour + ".crx.gz.part");
    std::ofstream(temp) << "half a gzip stream";
    ASSERT_FALSE(fs::exists(final_dir / (hour + ".crx.gz")));

    // And one killed after naming a file but before removing its working
    // file: the final name is that file, kept as it is.
    const fs::path done = working / "done/ROOF00DNK_R_20201762200_01H_01S_MO.rnx";
    std::ofstream(done) << "22h\n";
    const fs::path named = dir / "root/2020/176" / kStation / "ROOF00DNK_R_20201762200_01H_01S_MO.crx.gz";
    std::ofstream(named) << "already whole";

    Events second;
    {
        archive::Finisher finisher(second.Listener());
        // 01:30 on day 177: the hour is over, the day is not.
        finisher.SetTimeSource([] { return kWeek * 604800.0 + kThursday + 5400.0; });
        finisher.Recover(o);
        finisher.Drain();
    }
    EXPECT_FALSE(fs::exists(temp));
    ASSERT_TRUE(fs::exists(final_dir / (hour + ".crx.gz")));
    EXPECT_EQ(Decoded(final_dir / (hour + ".crx.gz")), plain);
    EXPECT_FALSE(fs::exists(working / "hourly" / (hour + ".rnx")));
    EXPECT_TRUE(fs::exists(working / "daily/ROOF00DNK_R_20201770000_01D_30S_MO.rnx"));
    EXPECT_FALSE(fs::exists(final_dir / "ROOF00DNK_R_20201770000_01D_30S_MO.crx.gz"));
    EXPECT_FALSE(fs::exists(done));
    EXPECT_EQ(Slurp(named), "already whole");
    EXPECT_EQ(second.Of(ArchiveEvent::Kind::kFileDone).size(), 2u);
    EXPECT_TRUE(second.Of(ArchiveEvent::Kind::kFileFailed).empty());
    // Nothing but whole files under final names.
    for (const auto& [name, path] : FilesUnder(dir / "root")) EXPECT_NE(name[0], '.') << path;
}

// Files older than the retention go by the period in their name, whatever
// their modification time; other files stay.
TEST(StationArchive, RetentionByThePeriodInTheName) {
    const fs::path dir = Scratch("retention");
    ArchiveOptions o;
    o.root = dir.string();
    o.station = kStation;
    o.raw_retention_days = 2;
    o.rinex_retention_days = 10;
    const double now = output::GpsSecondsOf(2020, 6, 25, 12, 0, 0);
    struct Case {
        const char* path;
        bool kept;
    } cases[] = {
        {"2020/171/ROOF00DNK/ROOF00DNK_R_20201710000_01D_30S_MO.crx.gz", true},  // 9.5 days
        {"2020/165/ROOF00DNK/ROOF00DNK_R_20201650000_01D_30S_MO.crx.gz", false},
        {"2020/165/ROOF00DNK/ROOF00DNK_R_20201650000_01D_MN.rnx.gz", false},
        // A daily file's quality reports go with it, and stay while it stays.
        {"2020/165/ROOF00DNK/ROOF00DNK_R_20201650000_01D_30S_MO.crx.gz.qc.json", false},
        {"2020/165/ROOF00DNK/ROOF00DNK_R_20201650000_01D_30S_MO.crx.gz.qc.html", false},
        {"2020/171/ROOF00DNK/ROOF00DNK_R_20201710000_01D_30S_MO.crx.gz.qc.json", true},
        {"2020/175/ROOF00DNK/ROOF00DNK_R_20201752300_01H.qvl", true},  // ended 1.5 days ago
        {"2020/173/ROOF00DNK/ROOF00DNK_R_20201731000_01H.qvl", false},
        {"2020/165/ROOF00DNK/notes.txt", true},
        {"2020/165/OTHR00DNK/OTHR00DNK_R_20201650000_01D_MN.rnx.gz", true},  // another station's
    };
    for (const Case& c : cases) {
        fs::create_directories((dir / c.path).parent_path());
        std::ofstream(dir / c.path) << "x";
    }
    Events events;
    {
        archive::Finisher finisher(events.Listener());
        finisher.SetTimeSource([now] { return now; });
        archive::StationArchive station(o, finisher);
        finisher.CheckRetentionNow();
        finisher.Drain();
    }
    for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.path), c.kept) << c.path;
    EXPECT_EQ(events.Of(ArchiveEvent::Kind::kRemoved).size(), 5u);
}

// quevlan run checks a daily file once it has its final name (the service
// hands the finisher's events to a QcWorker, whose pool calls
// CheckDailyFile): the reports beside it hold what quevlan qc --json says of
// the same file, with the day's navigation file, waited for.
TEST(StationArchive, FinishedDailyFileGetsItsQualityCheck) {
    const fs::path dir = Scratch("qc");
    std::string log;
    // An hour each side of midnight at 30 s: arcs long enough for MP values.
    ASSERT_TRUE(Record(dir / "cross.qvl", kThursday - 3600.0, 240, 30.0, log)) << log;
    for (const bool qc : {true, false}) {
        SCOPED_TRACE(qc ? "qc = true" : "qc = false");
        Events events;
        std::mutex mutex;
        std::map<std::string, quevlan::QcFigures> checked;
        std::vector<std::string> failed;
        ArchiveOptions o;
        o.root = (dir / (qc ? "on" : "off")).string();
        o.station = kStation;
        o.products = archive::kDaily | archive::kNav | archive::kHourly;
        o.qc = qc;
        {
            archive::QcWorker worker(
                {},
                [&](const archive::QcJob& job) {
                    quevlan::QcFigures f;
                    std::string error;
                    const bool ok = quevlan::CheckDailyFile(job.path, job.nav_path, job.nav_note, f, error);
                    std::lock_guard<std::mutex> lock(mutex);
                    if (ok)
                        checked[job.path] = f;
                    else
                        failed.push_back(job.path + ": " + error);
                },
                [&](const std::string&, const std::string& text) {
                    std::lock_guard<std::mutex> lock(mutex);
                    failed.push_back(text);
                });
            archive::Finisher finisher([&](const ArchiveEvent& e) {
                events.Listener()(e);
                worker.OnArchiveEvent(e);
            });
            archive::StationArchive station(o, finisher);
            Replay(dir / "cross.qvl", station, true);
            finisher.Drain();
            worker.Drain();
        }
        EXPECT_TRUE(failed.empty()) << failed.front();
        std::set<std::string> daily;
        for (const ArchiveEvent& e : events.Of(ArchiveEvent::Kind::kFileDone)) {
            const bool is_daily = e.path.find("_01D_30S_MO.crx.gz") != std::string::npos;
            if (is_daily) daily.insert(e.path);
            EXPECT_EQ(e.check, qc && is_daily) << e.path;
        }
        ASSERT_EQ(daily.size(), 2u);  // days 176 and 177
        for (const std::string& path : daily) {
            EXPECT_EQ(fs::exists(path + ".qc.html"), qc) << path;
            ASSERT_EQ(fs::exists(path + ".qc.json"), qc) << path;
            if (!qc) continue;
            ASSERT_TRUE(checked.count(path));
            const quevlan::QcFigures& f = checked[path];
            // Both days' navigation files close after their daily files.
            EXPECT_FALSE(f.nav_file.empty()) << path;
            EXPECT_TRUE(f.elevations) << path;
            std::string cmd = testsupport::Quote(kQuevlan) + " qc " + testsupport::Quote(path) + " --json " +
                              testsupport::Quote((dir / "qc.json").string());
            if (!f.nav_file.empty()) cmd += " --nav " + testsupport::Quote(f.nav_file);
            ASSERT_EQ(testsupport::RunProgram(cmd, dir / "qc.log"), 0) << testsupport::ReadAll(dir / "qc.log");
            const auto beside = nlohmann::json::parse(Slurp(path + ".qc.json"));
            const auto program = nlohmann::json::parse(Slurp(dir / "qc.json"));
            EXPECT_EQ(beside, program) << path;
            EXPECT_GT(f.epochs_present, 0);
            EXPECT_EQ(f.epochs_present, program["epochs"]["present"].get<long>());
            EXPECT_EQ(f.epochs_expected, program["epochs"]["expected"].get<long>());
            EXPECT_DOUBLE_EQ(f.completeness_pct, program["epochs"]["completeness_pct"].get<double>());
            EXPECT_EQ(f.slips, static_cast<long>(program["slips"].size()));
            ASSERT_TRUE(f.mp1_rms_m.has_value());
            EXPECT_DOUBLE_EQ(*f.mp1_rms_m, program["mp1_rms_m"].get<double>());
            // The monitor's figures, the log line's too.
            EXPECT_NE(quevlan::QcLogLine(f).find("completeness"), std::string::npos);
        }
    }
}

// A nav file closed whole, as a writer hands it over, for the on-close tests.
std::string HandOverNav(archive::StationArchive& station) {
    const fs::path p = fs::path(station.WorkingDirectory(archive::kNav)) / "ROOF00DNK_R_20201760000_01D_MN.rnx";
    std::ofstream(p) << "     3.05           N: GNSS NAV DATA    M: MIXED            RINEX VERSION / TYPE\n";
    station.FileClosed(archive::kNav, p.string());
    return p.string();
}

TEST(StationArchive, OnCloseCommandGetsItsArgumentsAndItsEndIsReported) {
    const fs::path dir = Scratch("on_close");
    const fs::path log = dir / "log.txt";
    struct Case {
        const char* script;
        ArchiveEvent::Kind kind;
        const char* text;
    } cases[] = {
        {"echo \"$1 $2 $3\" >>\"$0\"", ArchiveEvent::Kind::kCommandDone, "ended well"},
        {"echo \"$1 $2 $3\" >>\"$0\"; exit 3", ArchiveEvent::Kind::kCommandFailed, "exit status 3"},
    };
    for (const Case& c : cases) {
        fs::remove(log);
        Events events;
        {
            archive::Finisher finisher(events.Listener());
            ArchiveOptions o;
            o.root = (dir / "root").string();
            o.station = kStation;
            o.on_close = {"/bin/sh", "-c", c.script, log.string(), "{path}", "{station}", "{product}"};
            archive::StationArchive station(o, finisher);
            HandOverNav(station);
            finisher.Drain();
        }
        const std::string final_path = (dir / "root/2020/176/ROOF00DNK/ROOF00DNK_R_20201760000_01D_MN.rnx.gz").string();
        EXPECT_EQ(testsupport::ReadAll(log), final_path + " ROOF00DNK nav\n");
        const std::vector<ArchiveEvent> ended = events.Of(c.kind);
        ASSERT_EQ(ended.size(), 1u) << c.script;
        EXPECT_NE(ended[0].text.find(c.text), std::string::npos) << ended[0].text;
        EXPECT_EQ(ended[0].path, final_path);
        fs::remove_all(dir / "root");
    }
}

// A command that does not end is killed at its time limit; the next file is
// finished all the same.
TEST(StationArchive, HangingOnCloseCommandIsKilled) {
    const fs::path dir = Scratch("hang");
    Events events;
    {
        archive::Finisher finisher(events.Listener());
        ArchiveOptions o;
        o.root = (dir / "root").string();
        o.station = kStation;
        o.on_close = {"/bin/sh", "-c", "sleep 600; echo never"};
        o.on_close_timeout = 0.2;
        archive::StationArchive station(o, finisher);
        HandOverNav(station);
        const fs::path met = fs::path(station.WorkingDirectory(archive::kMet)) / "ROOF00DNK_R_20201760000_01D_MM.rnx";
        std::ofstream(met) << "met\n";
        station.FileClosed(archive::kMet, met.string());
        finisher.Drain();
    }
    const std::vector<ArchiveEvent> failed = events.Of(ArchiveEvent::Kind::kCommandFailed);
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_NE(failed[0].text.find("killed"), std::string::npos) << failed[0].text;
    EXPECT_EQ(events.Of(ArchiveEvent::Kind::kFileDone).size(), 2u);
}

// What a day at 30 s takes in the archive, compressed and not (printed for
// the record).
TEST(StationArchive, SizeOfASimulatedDayAt30s) {
    const fs::path dir = Scratch("size");
    std::string log;
    ASSERT_TRUE(Record(dir / "day.qvl", kThursday, 2880, 30.0, log)) << log;
    std::uintmax_t sizes[2] = {0, 0};
    for (bool compress : {false, true}) {
        Events events;
        archive::Finisher finisher(events.Listener());
        ArchiveOptions o;
        o.root = (dir / (compress ? "crx" : "rnx")).string();
        o.station = kStation;
        o.products = archive::kDaily;
        o.compress = compress;
        archive::StationArchive station(o, finisher);
        Replay(dir / "day.qvl", station, true);
        finisher.Drain();
        for (const auto& [name, path] : FilesUnder(o.root)) sizes[compress] += fs::file_size(path);
    }
    std::cout << "a day at 30 s: " << sizes[0] << " bytes of RINEX, " << sizes[1] << " bytes as .crx.gz ("
              << (100.0 * static_cast<double>(sizes[1]) / static_cast<double>(sizes[0])) << " %)\n";
    EXPECT_GT(sizes[0], 0u);
    EXPECT_LT(sizes[1], sizes[0] / 4);
}

}  // namespace
