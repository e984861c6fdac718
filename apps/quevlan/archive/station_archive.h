#pragma once
// The archive of one station: the products the operator chose, cut on GPS
// time periods, written under working names and moved to their final names
// in the layout (compressed when asked) only once complete.
//
// Threads: Raw is called on the link's I/O thread; everything else on the
// station's pump thread. The Finisher does the slow part (compression,
// rename, the on-close command, retention) on a thread of its own, shared by
// every station of the process.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace archive {

// Bit set of the products of a station.
enum Product : unsigned {
    kHourly = 1u << 0,   // observations at the native rate, hourly files (_01H_..._MO)
    kDaily = 1u << 1,    // observations thinned to daily_interval, daily files (_01D_30S_MO)
    kNav = 1u << 2,      // daily navigation (_01D_MN)
    kMet = 1u << 3,      // daily met (_01D_MM)
    kRaw = 1u << 4,      // every byte received, hourly files that quevlan replay reads
    kAllProducts = kHourly | kDaily | kNav | kMet | kRaw,
};

struct ArchiveOptions {
    std::string root;                           // the archive's root folder
    std::string layout = "{year}/{doy}/{station}/";  // folder pattern under the root
    std::string station;                        // the 9-character RINEX site id, e.g. ROOF00DNK
    unsigned products = kAllProducts;
    bool compress = true;                       // .crx.gz for observations, .rnx.gz for the others
    double daily_interval = 30.0;               // seconds between the daily file's epochs
    int raw_retention_days = 0;                 // 0: kept for ever
    int rinex_retention_days = 0;
    // Run without a shell after each file reaches its final name; {path},
    // {station} and {product} are replaced in each argument.
    std::vector<std::string> on_close;
    // Seconds an on-close command may run before it is killed (its process
    // group, SIGKILL) and reported failed.
    double on_close_timeout = 60.0;
    // The daily observation file's done event asks for its quality check
    // (the service runs it: docs/archive.md).
    bool qc = true;

    bool operator==(const ArchiveOptions&) const = default;
};

// A file that reached its final name, or an on-close command that ended.
struct ArchiveEvent {
    enum class Kind { kFileDone, kFileFailed, kCommandDone, kCommandFailed, kRemoved };
    Kind kind;
    std::string station;
    std::string path;
    std::string text;  // what happened, for the log
    bool check = false;  // kFileDone of a daily file whose station wants the quality check
    bool nav = false;  // with check: the station archives the day's navigation file (the check waits for it)
};

class Finisher;

// The parts of a 9-character site id SSSSMRCCC (four letters or digits, the
// monument and receiver digits, the country's three letters); false with
// why for anything else.
bool ParseStation(const std::string& id, std::string& site, int& monument, int& receiver, std::string& country,
                  std::string* why);
// Whether options can make an archive: a root, a valid station id, a
// relative layout without "..", a positive daily interval and time limit,
// retention days not negative. False with why (what to change).
bool ValidOptions(const ArchiveOptions& options, std::string* why);
// "hourly", "daily", "nav", "met", "raw": what {product} becomes.
const char* ProductName(Product product);
// The GPS seconds of the period a long name (or a raw file's name) starts,
// and the period's length in seconds; false for any other name.
bool PeriodOfName(const std::string& name, double& start, double& length);
// The layout with {year} {yy} {doy} {hour} {station} {site} expanded for a
// period start (GPS seconds).
std::string ExpandLayout(const std::string& layout, const std::string& station, double period_start);
// GPS seconds now from the system's UTC time (GPS - UTC = 18 s since 2017).
double SystemGpsNow();

class StationArchive {
public:
    StationArchive(ArchiveOptions options, Finisher& finisher);
    ~StationArchive();
    StationArchive(const StationArchive&) = delete;
    StationArchive& operator=(const StationArchive&) = delete;

    const ArchiveOptions& options() const { return options_; }
    // Where the writers of a product keep the file being written.
    std::string WorkingDirectory(Product product) const;
    // A writer closed a file whole (pump thread): it is handed to the finisher.
    void FileClosed(Product product, const std::string& path);
    // The GPS time of the latest epoch decoded (pump thread): the raw file
    // is cut when it enters a new hour.
    void NoteEpochTime(double gps_seconds);
    // Bytes as received (I/O thread).
    void Raw(const void* bytes, std::size_t n);
    // Closes the raw file; Finish(true) also hands every working file to the
    // finisher (a station removed for good), Finish(false) leaves the open
    // period's files to be continued by the next run.
    void Finish(bool final_files);

private:
    struct Impl;
    ArchiveOptions options_;
    Finisher& finisher_;
    std::unique_ptr<Impl> impl_;
};

class Finisher {
public:
    using Listener = std::function<void(const ArchiveEvent&)>;
    explicit Finisher(Listener listener);
    ~Finisher();  // finishes the queue first
    Finisher(const Finisher&) = delete;
    Finisher& operator=(const Finisher&) = delete;

    // Working files of earlier runs whose period is over are finished, and
    // temporary files left by a killed run are removed (at start-up).
    void Recover(const ArchiveOptions& station);
    // Waits until every file handed over so far is finished (tests, shutdown).
    void Drain();
    // What "now" is (GPS seconds) for recovery and retention; the system's
    // time unless set (tests).
    void SetTimeSource(std::function<double()> gps_now);
    // Runs the retention of every station the finisher has seen now, on its
    // thread, instead of waiting for the hourly check (tests, operators).
    void CheckRetentionNow();

private:
    friend class StationArchive;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace archive
