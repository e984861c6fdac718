// A day's change of N stations in the archive, as quevlan run meets it:
// every station's daily observation file (and hourly file, when given) is
// handed to the one finisher at once, the day's navigation files right
// after them; each daily file's quality check runs on the QcWorker's pool
// (as the service does now) or, with --inline, on the finisher's thread
// inside its listener with the navigation file only if already final (as
// it did before). Prints when the files reached their final names and
// when the checks ended. bench/qc-midnight prepares the files.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "app/daily_qc.h"
#include "archive/qc_worker.h"
#include "archive/station_archive.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The settings of one run as Parse fills them. Without an hourly file the stations get no hourly
// product; threads goes to the QcWorker's options as it stands.
struct Options {
    int stations = 1000;
    std::string daily, nav, hourly;  // prepared files (RINEX 3)
    std::string dir;  // the archive goes under it
    bool inline_checks = false;
    unsigned threads = 0;
    bool compress = true;
};

// Ends the program with status 2. Being noreturn, it lets the callers go on as if their condition
// held.
[[noreturn]] void Usage(const char* why) {
    std::fprintf(stderr,
                 "qc_midnight: %s\nusage: quevlan_qc_midnight --daily OBS --nav NAV [--hourly OBS] --dir DIR "
                 "[--stations N] [--threads K] [--inline] [--plain]\n",
                 why);
    std::exit(2);
}

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the current one and moves i onto it, so the loop does not read
        // the value as an option. A missing value ends the program.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage(("no value after " + a).c_str());
            return argv[++i];
        };
        if (a == "--stations")
            o.stations = std::atoi(value().c_str());
        else if (a == "--daily")
            o.daily = value();
        else if (a == "--nav")
            o.nav = value();
        else if (a == "--hourly")
            o.hourly = value();
        else if (a == "--dir")
            o.dir = value();
        else if (a == "--threads")
            o.threads = static_cast<unsigned>(std::atoi(value().c_str()));
        else if (a == "--inline")
            o.inline_checks = true;
        else if (a == "--plain")
            o.compress = false;
        else
            Usage(("unknown argument " + a).c_str());
    }
    if (o.daily.empty() || o.nav.empty() || o.dir.empty()) Usage("--daily, --nav and --dir are needed");
    // 46656 is 36 * 36 * 36, the number of different names StationId can make; beyond it two
    // stations would share one. Text that is no number reads as 0 and is refused too.
    if (o.stations < 1 || o.stations > 46656) Usage("--stations takes 1 to 46656");
    return o;
}

// S + three base-36 digits: the site of station i.
std::string StationId(int i) {
    // For i = 1000 the digits are 0, 27 (R) and 28 (S), which gives S0RS00DNK.
    const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string site = "S";
    site += digits[(i / 1296) % 36];
    site += digits[(i / 36) % 36];
    site += digits[i % 36];
    return site + "00DNK";
}

// The prepared file under a working name, without copying its bytes.
std::string Place(const std::string& from, const fs::path& dir, const std::string& name) {
    // A hard link fails across file systems or when the name is taken, and then the file is
    // copied. A linked file shares its bytes with the prepared one, so writing into it in place
    // would change the input of every station linked to it.
    const fs::path to = dir / name;
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    return to.string();
}

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Sorts its own copy and takes the nearest rank, without interpolating: of 1000 values, 0.95 gives
// 949.05 + 0.5, cut to index 949. No values give 0.
double Quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5))];
}

}  // namespace

// Places all files first, then starts the clock and reports them closed. The finisher's listener
// notes each final file and passes it on to be checked, on the pool or on the spot; the two drains
// then mark when the files and the checks were done.
int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    const fs::path root = fs::path(o.dir) / "root";
    // Clears what an earlier run left, so that its final files are not met again, above all a
    // navigation file that the inline check would find by its name.
    fs::remove_all(root);
    fs::create_directories(root);

    // Guards file_s and check_s, which the callbacks append to while the run is going. The
    // counters are atomic and need no lock.
    std::mutex mutex;
    // Set once, before the first FileClosed; the callbacks read it without the lock, so it must
    // not change after that.
    Clock::time_point t0;
    std::vector<double> file_s, check_s;  // from t0
    std::atomic<long> failed{0}, with_nav{0}, without_nav{0}, dropped{0};
    auto record_check = [&](const std::string& nav) {
        // The time is taken before the lock, so that waiting for other threads does not count.
        const double s = Seconds(t0, Clock::now());
        std::lock_guard<std::mutex> lock(mutex);
        check_s.push_back(s);
        ++(nav.empty() ? without_nav : with_nav);
    };
    // Shared by both modes, so they do the same work per file. A check that fails adds to failed
    // and leaves no time in check_s; the figures themselves are not kept.
    auto run_check = [&](const std::string& path, const std::string& nav, const std::string& note) {
        quevlan::QcFigures f;
        std::string error;
        if (!quevlan::CheckDailyFile(path, nav, note, f, error)) {
            std::fprintf(stderr, "check failed: %s\n", error.c_str());
            ++failed;
            return;
        }
        record_check(nav);
    };
    archive::QcWorkerOptions qo;
    qo.threads = o.threads;
    // The first callback runs a job with the navigation file and note the worker put in it; the
    // second counts and prints what the worker reports as dropped.
    archive::QcWorker worker(
        qo, [&](const archive::QcJob& job) { run_check(job.path, job.nav_path, job.nav_note); },
        [&](const std::string&, const std::string& text) {
            ++dropped;
            std::fprintf(stderr, "%s\n", text.c_str());
        });
    // Declared after the worker its listener uses, so it is destroyed before it. The vectors and
    // counters stand above both for the same reason.
    archive::Finisher finisher([&](const archive::ArchiveEvent& e) {
        if (e.kind == archive::ArchiveEvent::Kind::kFileFailed) {
            std::fprintf(stderr, "not archived: %s: %s\n", e.path.c_str(), e.text.c_str());
            ++failed;
        }
        // A failed file has been counted by now and goes no further; only final files are timed
        // and checked.
        if (e.kind != archive::ArchiveEvent::Kind::kFileDone) return;
        {
            const double s = Seconds(t0, Clock::now());
            std::lock_guard<std::mutex> lock(mutex);
            file_s.push_back(s);
        }
        if (!o.inline_checks) {
            worker.OnArchiveEvent(e);
        } else if (e.check) {
            // Before: the navigation file only if it was final already.
            std::string nav;
            // Takes the first partner that exists at this moment; the later ones are passed over
            // once nav is set.
            for (const std::string& p : archive::NavigationPartners(e.path))
                if (nav.empty() && fs::exists(p)) nav = p;
            // The listener does not return until the check is over, so its time also delays the
            // files the finisher takes up afterwards.
            run_check(e.path, nav, nav.empty() ? "the day's navigation file was not final yet" : "");
        }
    });

    // A station's archive and the working paths of its files, kept from the set-up until they are
    // reported closed. An empty hourly path means there is none to report.
    struct Station {
        std::unique_ptr<archive::StationArchive> archive;
        std::string hourly, daily, nav;
    };
    std::vector<Station> stations(static_cast<std::size_t>(o.stations));
    for (int i = 0; i < o.stations; ++i) {
        archive::ArchiveOptions ao;
        ao.root = root.string();
        ao.station = StationId(i);
        // The hourly product is asked for only when there is a file for it.
        ao.products = archive::kDaily | archive::kNav | (o.hourly.empty() ? 0u : unsigned(archive::kHourly));
        ao.compress = o.compress;
        Station& s = stations[static_cast<std::size_t>(i)];
        s.archive = std::make_unique<archive::StationArchive>(ao, finisher);
        // The names put all files on day 176 of 2020, the hourly one at 23:00, the last hour of
        // that day.
        s.daily =
            Place(o.daily, s.archive->WorkingDirectory(archive::kDaily), ao.station + "_R_20201760000_01D_30S_MO.rnx");
        s.nav = Place(o.nav, s.archive->WorkingDirectory(archive::kNav), ao.station + "_R_20201760000_01D_MN.rnx");
        if (!o.hourly.empty())
            s.hourly = Place(o.hourly, s.archive->WorkingDirectory(archive::kHourly),
                             ao.station + "_R_20201762300_01H_01S_MO.rnx");
    }
    std::printf("%d stations, %s, checks %s\n", o.stations, o.compress ? "compressed" : "plain",
                o.inline_checks ? "on the finisher's thread (before)"
                                : ("on the pool, " + std::to_string(worker.threads()) + " threads").c_str());
    // Shows the line before the long part begins, even when the output goes to a pipe or a file.
    std::fflush(stdout);

    // Midnight: the observation files of every station, then the
    // navigation files (they close later).
    t0 = Clock::now();
    for (Station& s : stations) {
        if (!s.hourly.empty()) s.archive->FileClosed(archive::kHourly, s.hourly);
        s.archive->FileClosed(archive::kDaily, s.daily);
    }
    for (Station& s : stations) s.archive->FileClosed(archive::kNav, s.nav);
    // The time the FileClosed calls alone took, before waiting for any of the work behind them.
    const double handed_s = Seconds(t0, Clock::now());
    // The finisher must be drained first: its listener is what gives the worker its jobs, so a
    // worker drained earlier could be empty while files were still to come.
    finisher.Drain();
    const double files_s = Seconds(t0, Clock::now());
    worker.Drain();
    const double checks_s = Seconds(t0, Clock::now());

    std::lock_guard<std::mutex> lock(mutex);
    std::printf("handed over in %.2f s; %zu files final, the last after %.1f s (median %.1f s, 95 %% %.1f s)\n",
                handed_s, file_s.size(), files_s, Quantile(file_s, 0.5), Quantile(file_s, 0.95));
    std::printf("%zu checks (%ld with the navigation file, %ld without), the last after %.1f s (median %.1f s)\n",
                check_s.size(), with_nav.load(), without_nav.load(), checks_s, Quantile(check_s, 0.5));
    // The main figures again on one line as key=value pairs. The checks counted are those that
    // succeeded; failed takes in both files not archived and checks that went wrong.
    std::printf(
        "RESULT files=%zu files_last_s=%.2f files_median_s=%.2f checks=%zu with_nav=%ld checks_last_s=%.2f "
        "failed=%ld dropped=%ld\n",
        file_s.size(), files_s, Quantile(file_s, 0.5), check_s.size(), with_nav.load(), checks_s, failed.load(),
        dropped.load());
    // Dropped checks are reported above but do not change the exit status.
    return failed.load() == 0 ? 0 : 1;
}
