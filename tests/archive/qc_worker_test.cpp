// The daily files' checks on a pool of their own, as quevlan run wires it:
// the finisher's events go to a QcWorker whose check is the service's
// (CheckDailyFile), with real files through a real Finisher. A check held
// by the test holds up no file's finishing; a check waits for the day's
// navigation file on the project clock (virtual here), and goes without it
// after the limit, saying so; stopping drops what has not started.
#include "archive/qc_worker.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/daily_qc.h"
#include "archive/station_archive.h"
#include "platform/clock.h"
#include "support/labels.h"
#include "support/shared_data.h"

namespace {

namespace fs = std::filesystem;
using archive::ArchiveEvent;
using archive::ArchiveOptions;

// The worker's pool and timer, the finisher's thread.
QUEVLAN_LABEL_THREADS(QcWorker, *);

constexpr const char* kObs = "rinex/ESBC00DNK_R_20201770000_01H_30S_GRS.rnx";
constexpr const char* kNav = "rinex/ESBC00DNK_R_20201770000_01D_GRS_MN.rnx";

fs::path Scratch(const std::string& name) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("qc-worker-" + std::to_string(::getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The process's scratch folders go when its tests passed.
class ScratchCleanup : public ::testing::Environment {
public:
    void TearDown() override {
        if (::testing::UnitTest::GetInstance()->Passed()) {
            std::error_code ec;
            fs::remove_all(fs::path(::testing::TempDir()) / ("qc-worker-" + std::to_string(::getpid())), ec);
        }
    }
};
[[maybe_unused]] ::testing::Environment* const kCleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The archive's names of a station's files of day 177 of 2020.
std::string DailyName(const std::string& station) { return station + "_R_20201770000_01D_30S_MO.rnx"; }
std::string NavName(const std::string& station) { return station + "_R_20201770000_01D_MN.rnx"; }
fs::path FinalPath(const fs::path& root, const std::string& station, const std::string& name) {
    return root / "2020/177" / station / name;
}

ArchiveOptions Options(const fs::path& root, const std::string& station, unsigned products) {
    ArchiveOptions o;
    o.root = root.string();
    o.station = station;
    o.products = products;
    o.compress = false;  // linked into place: the finishing is not what is looked at
    return o;
}

// A file closed whole, as a writer hands it over: a copy of from, or text.
void HandOver(archive::StationArchive& station, archive::Product product, const std::string& name,
              const std::string& from, const std::string& text = {}) {
    const fs::path p = fs::path(station.WorkingDirectory(product)) / name;
    if (from.empty())
        std::ofstream(p) << text;
    else
        fs::copy_file(from, p);
    station.FileClosed(product, p.string());
}

// What the checks did and what the worker said.
struct Checks {
    std::mutex mutex;
    std::map<std::string, quevlan::QcFigures> done;  // by file
    std::vector<std::string> failed, notes;

    // The service's check.
    void Run(const archive::QcJob& job) {
        quevlan::QcFigures f;
        std::string error;
        const bool ok = quevlan::CheckDailyFile(job.path, job.nav_path, job.nav_note, f, error);
        std::lock_guard<std::mutex> lock(mutex);
        if (ok)
            done[job.path] = f;
        else
            failed.push_back(job.path + ": " + error);
    }
    void Note(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        notes.push_back(text);
    }
    std::size_t Done() {
        std::lock_guard<std::mutex> lock(mutex);
        return done.size();
    }
};

// A door a thread waits at until the test opens it.
struct Door {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false, reached = false;
    void Pass() {
        std::unique_lock<std::mutex> lock(mutex);
        reached = true;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    }
    void AwaitReached() {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return reached; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        cv.notify_all();
    }
};

// Opens the door when the test leaves, early or not, so that the held
// thread can end before the worker is taken down.
struct OpenOnExit {
    std::shared_ptr<Door> door;
    ~OpenOnExit() { door->Open(); }
};

// One station's check held by the test: the finisher goes on with every
// other file of every station, and the other checks queue (up to the bound;
// one more is dropped with a note saying how to run it).
TEST(QcWorker, AHeldCheckHoldsUpNoFileOfAnyStation) {
    const fs::path root = Scratch("held") / "root";
    Checks checks;
    auto door = std::make_shared<Door>();
    const std::string held = FinalPath(root, "ROOF00DNK", DailyName("ROOF00DNK")).string();
    archive::QcWorkerOptions qo;
    qo.threads = 1;
    qo.max_pending = 2;
    archive::QcWorker worker(
        qo,
        [&](const archive::QcJob& job) {
            if (job.path == held) door->Pass();
            std::lock_guard<std::mutex> lock(checks.mutex);
            checks.done[job.path] = {};
        },
        [&](const std::string&, const std::string& text) { checks.Note(text); });
    std::mutex mutex;
    std::vector<ArchiveEvent> events;
    archive::Finisher finisher([&](const ArchiveEvent& e) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(e);
        }
        worker.OnArchiveEvent(e);
    });
    OpenOnExit opener{door};
    archive::StationArchive roof(Options(root, "ROOF00DNK", archive::kDaily), finisher);
    HandOver(roof, archive::kDaily, DailyName("ROOF00DNK"), {}, "day\n");
    door->AwaitReached();
    // Meanwhile the day's change of the others.
    const std::vector<std::string> others = {"HARB00DNK", "MILL00DNK", "WEST00DNK"};
    std::vector<std::unique_ptr<archive::StationArchive>> stations;
    for (const std::string& id : others) {
        stations.push_back(std::make_unique<archive::StationArchive>(
            Options(root, id, archive::kDaily | archive::kHourly | archive::kMet), finisher));
        HandOver(*stations.back(), archive::kHourly, id + "_R_20201762300_01H_01S_MO.rnx", {}, "hour\n");
        HandOver(*stations.back(), archive::kMet, id + "_R_20201760000_01D_MM.rnx", {}, "met\n");
        HandOver(*stations.back(), archive::kDaily, DailyName(id), {}, "day\n");
    }
    finisher.Drain();  // would never return if the finisher ran the held check
    for (const std::string& id : others) {
        EXPECT_TRUE(fs::exists(root / "2020/176" / id / (id + "_R_20201762300_01H_01S_MO.rnx"))) << id;
        EXPECT_TRUE(fs::exists(root / "2020/176" / id / (id + "_R_20201760000_01D_MM.rnx"))) << id;
        EXPECT_TRUE(fs::exists(FinalPath(root, id, DailyName(id)))) << id;
    }
    EXPECT_EQ(checks.Done(), 0u);  // the held one has not ended, the others wait for the pool
    {
        std::lock_guard<std::mutex> lock(checks.mutex);
        // Two wait; the third is over the bound.
        ASSERT_EQ(checks.notes.size(), 1u);
        const std::string dropped = FinalPath(root, "WEST00DNK", DailyName("WEST00DNK")).string();
        EXPECT_NE(checks.notes[0].find("quality check of " + dropped + " not run: 2 checks wait already"),
                  std::string::npos)
            << checks.notes[0];
        EXPECT_NE(checks.notes[0].find("run quevlan qc " + dropped), std::string::npos) << checks.notes[0];
    }
    door->Open();
    worker.Drain();
    std::lock_guard<std::mutex> lock(checks.mutex);
    EXPECT_EQ(checks.done.size(), 3u);
    EXPECT_TRUE(checks.done.count(held));
    EXPECT_TRUE(checks.done.count(FinalPath(root, "HARB00DNK", DailyName("HARB00DNK")).string()));
    EXPECT_TRUE(checks.done.count(FinalPath(root, "MILL00DNK", DailyName("MILL00DNK")).string()));
}

// When a check runs and with which navigation file, by what is final when
// the daily file is; the time is the virtual clock's.
TEST(QcWorker, WhichNavigationFileAndHowLongTheCheckWaits) {
    QV_REQUIRE_SHARED(obs, kObs);
    QV_REQUIRE_SHARED(nav, kNav);
    struct Case {
        const char* what;
        unsigned products;
        bool nav_first;  // the navigation file is final before the daily file
        bool used;  // the check used it
        std::uint64_t waited_ms;
        const char* note;  // in the reports' elevation note; empty: elevations
    } cases[] = {
        {"final first: used at once", archive::kDaily | archive::kNav, true, true, 0, ""},
        {"never final: the limit, then without", archive::kDaily | archive::kNav, false, false, 120000,
         "no elevations: the day's navigation file was not final within 120 s"},
        {"not archived: not waited for", archive::kDaily, false, false, 0,
         "no elevations: the station archives no navigation file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = Scratch("nav") / "root";
        platform::VirtualClock clock;
        platform::ScopedClock scoped(clock);
        Checks checks;
        archive::QcWorkerOptions qo;
        qo.nav_wait_s = 120;
        archive::QcWorker worker(
            qo, [&](const archive::QcJob& job) { checks.Run(job); },
            [&](const std::string&, const std::string& text) { checks.Note(text); });
        archive::Finisher finisher([&](const ArchiveEvent& e) { worker.OnArchiveEvent(e); });
        archive::StationArchive station(Options(root, "ESBC00DNK", c.products), finisher);
        if (c.nav_first) HandOver(station, archive::kNav, NavName("ESBC00DNK"), nav);
        HandOver(station, archive::kDaily, DailyName("ESBC00DNK"), obs);
        finisher.Drain();
        worker.Drain();
        const fs::path daily = FinalPath(root, "ESBC00DNK", DailyName("ESBC00DNK"));
        std::lock_guard<std::mutex> lock(checks.mutex);
        ASSERT_TRUE(checks.failed.empty()) << checks.failed.front();
        EXPECT_TRUE(checks.notes.empty());
        ASSERT_TRUE(checks.done.count(daily.string()));
        const quevlan::QcFigures& f = checks.done[daily.string()];
        EXPECT_EQ(f.nav_file, c.used ? FinalPath(root, "ESBC00DNK", NavName("ESBC00DNK")).string() : "");
        EXPECT_EQ(f.elevations, c.used);
        EXPECT_EQ(clock.NowMs(), c.waited_ms);
        const auto json = nlohmann::json::parse(Slurp(daily.string() + ".qc.json"));
        EXPECT_EQ(json["elevations"].get<bool>(), c.used);
        if (!c.used) {
            EXPECT_EQ(json["elevation_note"].get<std::string>(), c.note);
            EXPECT_NE(Slurp(daily.string() + ".qc.html").find(c.note), std::string::npos);
            EXPECT_NE(quevlan::QcLogLine(f).find(c.note), std::string::npos) << quevlan::QcLogLine(f);
        }
    }
}

// The navigation file closes after the daily file (up to the grace later):
// the check waits for it, holding no thread of the pool, and uses it. The
// worker's timer is held at the door after its first tick, so the virtual
// time cannot run out before the file comes.
TEST(QcWorker, ACheckWaitsForTheNavigationFileThatComesLater) {
    QV_REQUIRE_SHARED(obs, kObs);
    QV_REQUIRE_SHARED(nav, kNav);
    const fs::path root = Scratch("later") / "root";
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    auto door = std::make_shared<Door>();
    const int hook = clock.AddSettleHook([door] { door->Pass(); });
    Checks checks;
    archive::QcWorkerOptions qo;
    qo.threads = 1;
    archive::QcWorker worker(
        qo, [&](const archive::QcJob& job) { checks.Run(job); },
        [&](const std::string&, const std::string& text) { checks.Note(text); });
    archive::Finisher finisher([&](const ArchiveEvent& e) { worker.OnArchiveEvent(e); });
    OpenOnExit opener{door};
    archive::StationArchive station(Options(root, "ESBC00DNK", archive::kDaily | archive::kNav), finisher);
    HandOver(station, archive::kDaily, DailyName("ESBC00DNK"), obs);
    finisher.Drain();
    door->AwaitReached();
    EXPECT_EQ(checks.Done(), 0u);  // it waits
    HandOver(station, archive::kNav, NavName("ESBC00DNK"), nav);
    finisher.Drain();
    worker.Drain();
    EXPECT_LT(clock.NowMs(), 300000u);
    door->Open();
    clock.RemoveSettleHook(hook);
    const fs::path daily = FinalPath(root, "ESBC00DNK", DailyName("ESBC00DNK"));
    std::lock_guard<std::mutex> lock(checks.mutex);
    ASSERT_TRUE(checks.failed.empty()) << checks.failed.front();
    ASSERT_TRUE(checks.done.count(daily.string()));
    EXPECT_EQ(checks.done[daily.string()].nav_file, FinalPath(root, "ESBC00DNK", NavName("ESBC00DNK")).string());
    EXPECT_TRUE(checks.done[daily.string()].elevations);
    EXPECT_TRUE(nlohmann::json::parse(Slurp(daily.string() + ".qc.json"))["elevations"].get<bool>());
}

// Stopping (SIGTERM): the check that runs ends and leaves its reports whole;
// the queued one and the one waiting for its navigation file are dropped,
// each said with how to run it, and leave nothing under the reports' names.
TEST(QcWorker, StopDropsWhatHasNotStartedAndLetsTheRunningCheckEnd) {
    QV_REQUIRE_SHARED(obs, kObs);
    const fs::path root = Scratch("stop") / "root";
    Checks checks;
    auto door = std::make_shared<Door>();
    const fs::path running = FinalPath(root, "ESBC00DNK", DailyName("ESBC00DNK"));
    const fs::path queued = FinalPath(root, "ROOF00DNK", DailyName("ROOF00DNK"));
    const fs::path waiting = FinalPath(root, "HARB00DNK", DailyName("HARB00DNK"));
    archive::QcWorkerOptions qo;
    qo.threads = 1;
    archive::QcWorker worker(
        qo,
        [&](const archive::QcJob& job) {
            if (job.path == running.string()) door->Pass();
            checks.Run(job);
        },
        [&](const std::string&, const std::string& text) {
            checks.Note(text);
            // Dropped while the running check is held: now it may end.
            if (text.find(queued.string()) != std::string::npos) door->Open();
        });
    archive::Finisher finisher([&](const ArchiveEvent& e) { worker.OnArchiveEvent(e); });
    OpenOnExit opener{door};
    archive::StationArchive esbc(Options(root, "ESBC00DNK", archive::kDaily), finisher);
    archive::StationArchive roof(Options(root, "ROOF00DNK", archive::kDaily), finisher);
    archive::StationArchive harb(Options(root, "HARB00DNK", archive::kDaily | archive::kNav), finisher);
    HandOver(esbc, archive::kDaily, DailyName("ESBC00DNK"), obs);
    door->AwaitReached();
    HandOver(roof, archive::kDaily, DailyName("ROOF00DNK"), obs);
    HandOver(harb, archive::kDaily, DailyName("HARB00DNK"), obs);
    finisher.Drain();
    worker.Stop();
    worker.Submit("MILL00DNK", (root / "MILL00DNK_R_20201770000_01D_30S_MO.rnx").string(), false);
    std::lock_guard<std::mutex> lock(checks.mutex);
    ASSERT_TRUE(checks.failed.empty()) << checks.failed.front();
    EXPECT_EQ(checks.done.size(), 1u);
    EXPECT_TRUE(checks.done.count(running.string()));
    const auto json = nlohmann::json::parse(Slurp(running.string() + ".qc.json"));
    EXPECT_EQ(json["epochs"]["present"].get<long>(), 120);
    EXPECT_NE(Slurp(running.string() + ".qc.html").find("</html>"), std::string::npos);
    ASSERT_EQ(checks.notes.size(), 3u);
    const std::string stopped = " not run: the service stopped first; run quevlan qc ";
    for (const fs::path& p : {queued, waiting}) {
        bool said = false;
        for (const std::string& n : checks.notes)
            said = said || n.find("quality check of " + p.string() + stopped + p.string()) != std::string::npos;
        EXPECT_TRUE(said) << p;
        for (const auto& e : fs::directory_iterator(p.parent_path()))
            EXPECT_EQ(e.path().filename(), p.filename()) << "left behind: " << e.path();
    }
    EXPECT_NE(checks.notes.back().find("not run: the service is stopping"), std::string::npos) << checks.notes.back();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(running.parent_path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    const std::string name = running.filename().string();
    EXPECT_EQ(names, (std::vector<std::string>{name, name + ".qc.html", name + ".qc.json"}));
}

}  // namespace
