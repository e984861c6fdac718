/*
 * Moves a station's working files into the archive's layout as they close, and removes old ones.
 * StationArchive cuts raw bytes into hourly files and hands each closed file over by linking it
 * into the station's done folder and queueing a job. The Finisher's single thread takes the jobs
 * in order: it compresses, names, reports, runs the on-close command and applies retention. A
 * working file is removed only once its final name exists, so Recover can pick up what a killed
 * run left. The Finisher must outlive its stations, which keep a pointer into it.
 */
#include "archive/station_archive.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "archive/archive_compress.h"
#include "output/rinex_format.h"
#include "platform/clock.h"

extern char** environ;

namespace archive {

namespace fs = std::filesystem;

namespace {

// GPS - UTC since the start of 2017; only the start-up's and retention's
// idea of "now" uses it, never a file's contents.
constexpr double kGpsMinusUtc = 18.0;
// Bytes kept before the first epoch tells the raw file's hour.
constexpr std::size_t kMaxRawBeforeEpoch = 1u << 20;
constexpr std::uint64_t kRetentionEveryMs = 3600u * 1000u;
constexpr const char* kIncoming = ".incoming";
constexpr const char* kDone = "done";

// To be called before anything else can change errno.
std::string Errno() { return std::strerror(errno); }

// Reads n decimal digits from position at, so "032" gives 32. On false, value may hold a part and
// is not to be used.
bool Digits(const std::string& s, std::size_t at, std::size_t n, int& value) {
    if (at + n > s.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// The order of the tests counts: a raw file's period is 01H as well, so .qvl is looked for before
// the hourly mark. A name with none of the marks comes out as daily, so callers let PeriodOfName
// reject foreign names first.
Product ProductOfName(const std::string& name) {
    if (name.find(".qvl") != std::string::npos) return kRaw;
    if (name.find("_MN") != std::string::npos) return kNav;
    if (name.find("_MM") != std::string::npos) return kMet;
    if (name.size() > 27 && name.compare(24, 3, "01H") == 0) return kHourly;
    return kDaily;
}

bool IsObservation(Product p) { return p == kHourly || p == kDaily; }

// The name a working file takes in the layout.
std::string FinalName(const std::string& name, Product product, bool compress) {
    if (!compress || product == kRaw) return name;
    const std::size_t ext = name.rfind(".rnx");
    // An observation file X_MO.rnx becomes X_MO.crx.gz, while a navigation file X_MN.rnx only
    // gains .gz.
    if (IsObservation(product) && ext != std::string::npos && ext + 4 == name.size())
        return name.substr(0, ext) + ".crx.gz";
    return name + ".gz";
}

// name~n: before the first dot of the extension.
std::string Numbered(const std::string& name, int n) {
    // X_MN.rnx.gz with 1 gives X_MN~1.rnx.gz: cutting at the first dot keeps the whole double
    // extension at the end, where readers look for it.
    const std::size_t dot = name.find('.');
    const std::string tilde = "~" + std::to_string(n);
    return dot == std::string::npos ? name + tilde : name.substr(0, dot) + tilde + name.substr(dot);
}

// The leading dot also keeps a temporary from matching the station prefix by which Retention
// chooses files.
std::string TempName(const std::string& final_name) { return "." + final_name + ".part"; }

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    // The search goes on behind the inserted text, so a replacement that contains the placeholder
    // does not loop. The placeholder must not be empty.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// Syncing a file does not cover its entry in the folder; a new name lasts through a power cut only
// once the folder itself is synced.
bool SyncDirectory(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool WriteAll(int fd, const char* data, std::size_t n) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. On false,
    // a part of the data may already be in the file.
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

// The outputs are set only when the whole id has passed: AB1250DNK gives site AB12, monument 5,
// receiver 0 and country DNK. why may be null.
bool ParseStation(const std::string& id, std::string& site, int& monument, int& receiver, std::string& country,
                  std::string* why) {
    auto fail = [&](const std::string& what) {
        if (why) *why = "the station id \"" + id + "\" " + what + "; give nine characters SSSSMRCCC, e.g. ROOF00DNK";
        return false;
    };
    if (id.size() != 9) return fail("is not nine characters long");
    // The casts matter: the character tests are undefined for a negative char, which a non-ASCII
    // byte can be.
    for (std::size_t i = 0; i < 4; ++i)
        if (!std::isupper(static_cast<unsigned char>(id[i])) && !std::isdigit(static_cast<unsigned char>(id[i])))
            return fail("has a site name that is not four capital letters or digits");
    if (!std::isdigit(static_cast<unsigned char>(id[4])) || !std::isdigit(static_cast<unsigned char>(id[5])))
        return fail("has no monument and receiver digits after the site");
    for (std::size_t i = 6; i < 9; ++i)
        if (!std::isupper(static_cast<unsigned char>(id[i]))) return fail("ends in no three-letter country code");
    site = id.substr(0, 4);
    monument = id[4] - '0';
    receiver = id[5] - '0';
    country = id.substr(6);
    return true;
}

// Stops at the first problem found and puts only that into why, which may be null.
bool ValidOptions(const ArchiveOptions& o, std::string* why) {
    auto fail = [why](const std::string& what) {
        if (why) *why = what;
        return false;
    };
    if (o.root.empty()) return fail("the archive has no root folder; give one");
    std::string site, country;
    int monument = 0, receiver = 0;
    if (!ParseStation(o.station, site, monument, receiver, country, why)) return false;
    const fs::path layout(o.layout);
    if (layout.is_absolute()) return fail("the layout \"" + o.layout + "\" is absolute; give folders under the root");
    // Goes folder by folder, so "../x" is refused while a folder called "a..b" is allowed.
    for (const fs::path& part : layout)
        if (part == "..") return fail("the layout \"" + o.layout + "\" leaves the root with \"..\"; remove it");
    // Retention does not enter folders of this name, so files laid out under one would not age
    // out.
    if (o.layout.find(kIncoming) != std::string::npos)
        return fail("the layout \"" + o.layout + "\" uses the working folder's name .incoming; choose another");
    // Written as "not above 0" so that NaN, for which every comparison is false, is refused too.
    if (!(o.daily_interval > 0.0) || o.daily_interval > 86400.0)
        return fail("the daily interval must be above 0 and at most 86400 s");
    if (!(o.on_close_timeout > 0.0)) return fail("the on-close time limit must be above 0 s");
    if (o.raw_retention_days < 0 || o.rinex_retention_days < 0)
        return fail("retention days cannot be negative (0 keeps files for ever)");
    // Bits outside kAllProducts do not count as a product.
    if ((o.products & kAllProducts) == 0) return fail("the station archives no product; choose at least one");
    return true;
}

const char* ProductName(Product product) {
    switch (product) {
        case kHourly: return "hourly";
        case kDaily: return "daily";
        case kNav: return "nav";
        case kMet: return "met";
        case kRaw: return "raw";
        default: return "files";
    }
}

// Reads the period from fixed positions: in ROOF00DNK_R_20250320500_01H.qvl they hold year 2025,
// day 032, time 05:00 and one hour, so start is 1 February 05:00 and length 3600. What follows the
// first 28 characters is not looked at, so numbered names and files with an added extension pass
// as well.
bool PeriodOfName(const std::string& name, double& start, double& length) {
    int year = 0, doy = 0, hour = 0, minute = 0, n = 0;
    // The length test comes first, since the fixed positions below are read without further
    // checks.
    if (name.size() < 28 || name[9] != '_' || name[11] != '_' || name[23] != '_') return false;
    if (!Digits(name, 12, 4, year) || !Digits(name, 16, 3, doy) || !Digits(name, 19, 2, hour) ||
        !Digits(name, 21, 2, minute) || !Digits(name, 24, 2, n))
        return false;
    if (doy < 1 || doy > 366 || hour > 23 || minute > 59 || n == 0) return false;
    double unit = 0.0;
    switch (name[26]) {
        case 'M': unit = 60.0; break;
        case 'H': unit = 3600.0; break;
        case 'D': unit = 86400.0; break;
        case 'Y': unit = 365.0 * 86400.0; break;
        default: return false;
    }
    // Day 32 lies 31 days after 1 January. GPS time has no leap seconds, so each day is 86400 s.
    start = output::GpsSecondsOf(year, 1, 1, hour, minute, 0.0) + (doy - 1) * 86400.0;
    length = n * unit;
    return true;
}

// The folder follows the start of the file's period, not the time of filing, so a late file lands
// beside its neighbours: "{year}/{doy}/{site}" gives 2025/032/ROOF for ROOF00DNK on day 32 of
// 2025.
std::string ExpandLayout(const std::string& layout, const std::string& station, double period_start) {
    const output::Calendar c = output::CalendarOf(period_start, 0);
    char year[8], yy[4], doy[4], hour[4];
    std::snprintf(year, sizeof year, "%04d", c.year);
    std::snprintf(yy, sizeof yy, "%02d", c.year % 100);
    std::snprintf(doy, sizeof doy, "%03d", c.day_of_year);
    std::snprintf(hour, sizeof hour, "%02d", c.hour);
    std::string out = layout;
    out = Replace(out, "{year}", year);
    out = Replace(out, "{yy}", yy);
    out = Replace(out, "{doy}", doy);
    out = Replace(out, "{hour}", hour);
    out = Replace(out, "{station}", station);
    out = Replace(out, "{site}", station.substr(0, 4));
    return out;
}

double SystemGpsNow() {
    const double unix_s = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // 1980-01-06 in Unix seconds.
    return unix_s - 315964800.0 + kGpsMinusUtc;
}

// ---------------------------------------------------------------------------
// The finisher.

struct Finisher::Impl {
    // One entry of the finisher's queue. kFile uses options, path and recovering; kEvent carries
    // only event, so that the listener hears it on the finisher's thread and in order; kRetention
    // needs nothing more.
    struct Job {
        enum class Kind { kFile, kEvent, kRetention } kind = Kind::kFile;
        std::shared_ptr<const ArchiveOptions> options;
        std::string path;  // the file in the station's done folder
        bool recovering = false;
        ArchiveEvent event{};
    };

    Listener listener;
    // Guards queue, busy, stop, now and stations. retention_at is used by the finisher's thread
    // alone and needs no lock.
    std::mutex mutex;
    std::condition_variable wake, idle;
    std::deque<Job> queue;
    // True while a job taken from the queue is worked on; an empty queue alone would let Drain
    // return too early.
    bool busy = false;
    bool stop = false;
    std::function<double()> now = SystemGpsNow;
    // Every station seen, for the retention.
    std::map<std::string, std::shared_ptr<const ArchiveOptions>> stations;
    std::optional<std::uint64_t> retention_at;  // project clock, ms
    std::thread thread;

    void Push(Job job) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The root is part of the key, so one station id under two roots makes two entries;
            // newer options replace the older ones.
            if (job.options) stations[job.options->root + "\n" + job.options->station] = job.options;
            queue.push_back(std::move(job));
        }
        wake.notify_one();
    }
    // Calls the listener on the calling thread, without the mutex held, so the listener may queue
    // more work.
    void Emit(ArchiveEvent::Kind kind, const std::string& station, const std::string& path, const std::string& text,
              bool check = false, bool nav = false) {
        if (listener) listener(ArchiveEvent{kind, station, path, text, check, nav});
    }
    void Run();
    void FinishFile(const ArchiveOptions& o, const std::string& path, bool recovering);
    bool Compress(const std::string& from, const std::string& to, bool crx, std::string& why);
    void RunCommand(const ArchiveOptions& o, const std::string& path, Product product);
    void Retention(const ArchiveOptions& o);
    void RetentionIfDue(bool force);
};

void Finisher::Impl::Run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [&] { return stop || !queue.empty(); });
        // Stops only with an empty queue, so the files handed over before the destructor ran are
        // still finished.
        if (queue.empty() && stop) break;
        Job job = std::move(queue.front());
        queue.pop_front();
        busy = true;
        // Compressing or a command may take long; without the lock, stations can go on queueing
        // meanwhile.
        lock.unlock();
        switch (job.kind) {
            case Job::Kind::kFile: FinishFile(*job.options, job.path, job.recovering); break;
            case Job::Kind::kEvent:
                if (listener) listener(job.event);
                break;
            case Job::Kind::kRetention: RetentionIfDue(true); break;
        }
        // The wait above has no time limit, so the hourly look at retention comes along with a
        // job.
        RetentionIfDue(false);
        lock.lock();
        busy = false;
        if (queue.empty()) idle.notify_all();
    }
}

bool Finisher::Impl::Compress(const std::string& from, const std::string& to, bool crx, std::string& why) {
    return CompressFile(from, to, crx, why);
}

// Takes a file from the done folder to its final name. The name alone gives the period, product
// and folder. On a failure the file stays in the done folder, where Recover finds it at the next
// start.
void Finisher::Impl::FinishFile(const ArchiveOptions& o, const std::string& path, bool recovering) {
    const std::string name = fs::path(path).filename().string();
    double start = 0.0, length = 0.0;
    if (!PeriodOfName(name, start, length)) {
        Emit(ArchiveEvent::Kind::kFileFailed, o.station, path, "not a name of the archive's; left where it is");
        return;
    }
    const Product product = ProductOfName(name);
    const fs::path dir = fs::path(o.root) / ExpandLayout(o.layout, o.station, start);
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Judged by the result rather than by ec, so a folder that was there already is fine.
    if (!fs::is_directory(dir)) {
        Emit(ArchiveEvent::Kind::kFileFailed, o.station, path,
             "cannot make the folder " + dir.string() + ": " + ec.message() + "; the file waits in " + path);
        return;
    }
    const bool compress = o.compress && product != kRaw;
    std::string final_name = FinalName(name, product, compress);
    // Taken before the names are tried, for the comparison of inode and time below.
    struct stat working {};
    if (::stat(path.c_str(), &working) != 0) {
        Emit(ArchiveEvent::Kind::kFileFailed, o.station, path, "cannot read " + path + ": " + Errno());
        return;
    }
    // A name taken: by this very file when a killed run had finished it but
    // not yet removed the working file (same file, or made after it was
    // last written), otherwise by other data of the period (~1, ~2, ...).
    for (int n = 1; n < 1000; ++n) {
        struct stat taken {};
        if (::stat((dir / final_name).c_str(), &taken) != 0) break;
        // Without compression the final name is a hard link to the working file, so a run killed
        // between link and unlink leaves both names on one inode. A compressed file has an inode
        // of its own, which is why its time is compared instead.
        const bool same = taken.st_ino == working.st_ino && taken.st_dev == working.st_dev;
        if (recovering && (same || (compress && taken.st_mtim.tv_sec >= working.st_mtim.tv_sec))) {
            ::unlink(path.c_str());
            // Checked again only when the run before had not.
            Emit(ArchiveEvent::Kind::kFileDone, o.station, (dir / final_name).string(),
                 "finished already by the run before",
                 product == kDaily && o.qc && !fs::exists((dir / final_name).string() + ".qc.json", ec),
                 (o.products & kNav) != 0);
            return;
        }
        // Built from the plain name each time, giving X~1, X~2 and so on rather than X~1~2. Should
        // all the names tried be taken, the link below still refuses to replace one.
        final_name = Numbered(FinalName(name, product, compress), n);
    }
    const fs::path final_path = dir / final_name;
    std::string why;
    bool ok = true;
    if (compress) {
        // In the same folder as the final name, because link cannot cross file systems. The final
        // name thus appears only when the data is complete and synced.
        const fs::path temp = dir / TempName(final_name);
        ok = Compress(path, temp.string(), IsObservation(product), why);
        // link(2) never replaces a name.
        if (ok && ::link(temp.c_str(), final_path.c_str()) != 0) {
            why = "cannot name " + final_path.string() + ": " + Errno();
            ok = false;
        }
        ::unlink(temp.c_str());
    } else {
        // The writers synced the file when they closed it; the raw file is
        // synced here.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            (void)::fsync(fd);
            ::close(fd);
        }
        if (::link(path.c_str(), final_path.c_str()) != 0) {
            why = "cannot name " + final_path.string() + ": " + Errno();
            ok = false;
        }
    }
    if (!ok) {
        Emit(ArchiveEvent::Kind::kFileFailed, o.station, path, why + "; the file waits in " + path);
        return;
    }
    // The folder is synced before the working file goes; the other way round, a power cut could
    // lose both names.
    SyncDirectory(dir);
    ::unlink(path.c_str());
    // Sent before the command starts, so the listener hears of the file before it hears how its
    // command ended.
    Emit(ArchiveEvent::Kind::kFileDone, o.station, final_path.string(), ProductName(product), product == kDaily && o.qc,
         (o.products & kNav) != 0);
    if (!o.on_close.empty()) RunCommand(o, final_path.string(), product);
}

// Runs the command without a shell: placeholders are filled in each argument separately, so a path
// with spaces stays one argument.
void Finisher::Impl::RunCommand(const ArchiveOptions& o, const std::string& path, Product product) {
    std::vector<std::string> args;
    for (const std::string& a : o.on_close)
        args.push_back(
            Replace(Replace(Replace(a, "{path}", path), "{station}", o.station), "{product}", ProductName(product)));
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change or go away before the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, so a timeout kills what it started too.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A command that reads its standard input gets the end of file at once instead of hanging.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    const std::string what = "on-close command " + args[0] + " for " + path;
    // posix_spawnp returns the error number instead of setting errno, hence strerror(rc).
    if (rc != 0) {
        Emit(ArchiveEvent::Kind::kCommandFailed, o.station, path,
             "cannot run the " + what + ": " + std::strerror(rc) + "; check the command's name and rights");
        return;
    }
    platform::Clock& clock = platform::CurrentClock();
    const std::uint64_t began = clock.NowMs();
    const auto limit = static_cast<std::uint64_t>(std::max(0.0, o.on_close_timeout) * 1000.0);
    int status = 0;
    // Looks every 20 ms without blocking, so that the time limit can be kept. The finisher's
    // thread stays here meanwhile: the next file's turn comes only when the command has ended or
    // been killed.
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        // An interrupted wait is simply tried again; any other error means the child's end can no
        // longer be learned.
        if (r < 0 && errno != EINTR) {
            Emit(ArchiveEvent::Kind::kCommandFailed, o.station, path, "lost the " + what + ": " + Errno());
            return;
        }
        // The negative pid addresses the whole process group set up above.
        if (clock.NowMs() - began >= limit) {
            ::kill(-pid, SIGKILL);
            // Waits for the killed child so that it does not stay behind as a zombie.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            // to_string gives six decimals, so 30 s read "30.000000" and are cut to "30.00".
            Emit(ArchiveEvent::Kind::kCommandFailed, o.station, path,
                 "the " + what + " ran longer than " + std::to_string(o.on_close_timeout).substr(0, 5) +
                     " s and was killed; make it finish sooner or raise the time limit");
            return;
        }
        clock.SleepMs(20);
    }
    // The exit status is meaningful only after WIFEXITED. Without WUNTRACED waitpid reports only
    // ended children, so what remains is death by signal.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        Emit(ArchiveEvent::Kind::kCommandDone, o.station, path, "the " + what + " ended well");
    } else if (WIFEXITED(status)) {
        Emit(ArchiveEvent::Kind::kCommandFailed, o.station, path,
             "the " + what + " ended with exit status " + std::to_string(WEXITSTATUS(status)));
    } else {
        Emit(ArchiveEvent::Kind::kCommandFailed, o.station, path,
             "the " + what + " was ended by signal " + std::to_string(WTERMSIG(status)));
    }
}

// Removes the station's files whose period, read from the name, ended long enough ago; the file's
// own times play no part, so a copied or restored archive ages the same way.
void Finisher::Impl::Retention(const ArchiveOptions& o) {
    if (o.raw_retention_days <= 0 && o.rinex_retention_days <= 0) return;
    std::function<double()> clock_now;
    {
        // SetTimeSource may replace the function from another thread, so it is copied under the
        // lock and called outside it.
        std::lock_guard<std::mutex> lock(mutex);
        clock_now = now;
    }
    const double t = clock_now();
    std::error_code ec;
    std::vector<fs::path> removed_from;
    for (fs::recursive_directory_iterator it(o.root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_directory(ec)) {
            // Working files are not the archive's yet, so the walk does not enter their folder.
            if (name == kIncoming) it.disable_recursion_pending();
            continue;
        }
        // Several stations may share a root; each pass removes only names that begin with its own
        // station id.
        if (name.compare(0, o.station.size(), o.station) != 0 || !it->is_regular_file(ec)) continue;
        double start = 0.0, length = 0.0;
        // Only the first 28 characters count here, so a report such as X.crx.gz.qc.json ages like
        // the file it belongs to.
        if (!PeriodOfName(name, start, length)) continue;
        const int days = ProductOfName(name) == kRaw ? o.raw_retention_days : o.rinex_retention_days;
        // Counted from the period's end: a daily file of day 1 kept for 30 days goes from the
        // start of day 32. A limit of 0 keeps the file.
        if (days <= 0 || start + length > t - days * 86400.0) continue;
        std::error_code rm;
        if (fs::remove(it->path(), rm)) {
            // The folders are only noted here and removed after the walk, so that the iterator
            // does not lose the folder it stands in.
            removed_from.push_back(it->path().parent_path());
            Emit(ArchiveEvent::Kind::kRemoved, o.station, it->path().string(),
                 "older than " + std::to_string(days) + " days");
        }
    }
    // Folders left empty go too (not the root).
    for (fs::path dir : removed_from) {
        // Climbs towards the root until a folder is not empty. The canonical forms make two
        // spellings of the root compare equal. A folder noted twice is gone the second time, and
        // the error from is_empty ends its loop.
        while (!dir.empty() && fs::weakly_canonical(dir, ec) != fs::weakly_canonical(o.root, ec)) {
            std::error_code rm;
            if (!fs::is_empty(dir, rm) || rm || !fs::remove(dir, rm)) break;
            dir = dir.parent_path();
        }
    }
}

void Finisher::Impl::RetentionIfDue(bool force) {
    const std::uint64_t t = platform::CurrentClock().NowMs();
    // The first call has no earlier time and goes ahead; later ones need an hour on the project
    // clock, or force.
    if (!force && retention_at && t - *retention_at < kRetentionEveryMs) return;
    retention_at = t;
    // Copied out because Retention takes the same mutex, which is not recursive; holding it over
    // the loop would deadlock. The shared pointers keep the options alive meanwhile.
    std::vector<std::shared_ptr<const ArchiveOptions>> all;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [key, o] : stations) all.push_back(o);
    }
    for (const auto& o : all) Retention(*o);
}

Finisher::Finisher(Listener listener) : impl_(std::make_unique<Impl>()) {
    impl_->listener = std::move(listener);
    // Started last, since the thread reads the listener without a lock.
    impl_->thread = std::thread([this] { impl_->Run(); });
}

Finisher::~Finisher() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stop = true;
    }
    impl_->wake.notify_one();
    impl_->thread.join();
}

void Finisher::Drain() {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    impl_->idle.wait(lock, [&] { return impl_->queue.empty() && !impl_->busy; });
}

void Finisher::SetTimeSource(std::function<double()> gps_now) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // An empty function brings back the system's time.
    impl_->now = gps_now ? std::move(gps_now) : SystemGpsNow;
}

// Queued like a file, so it returns at once and runs on the finisher's thread after the jobs
// before it; Drain waits for it.
void Finisher::CheckRetentionNow() {
    Impl::Job job;
    job.kind = Impl::Job::Kind::kRetention;
    impl_->Push(std::move(job));
}

namespace {

fs::path StationFolder(const ArchiveOptions& o) { return fs::path(o.root) / kIncoming / o.station; }

// Moves a working file into the station's done folder (never over one):
// the writers cannot continue it any more. The new path, or empty.
std::string MoveToDone(const ArchiveOptions& o, const std::string& path, std::string& why) {
    const fs::path done = StationFolder(o) / kDone;
    const std::string name = fs::path(path).filename().string();
    for (int n = 0; n < 1000; ++n) {
        const fs::path to = done / (n == 0 ? name : Numbered(name, n));
        // link and unlink instead of rename, because rename would replace a file of the same name.
        // A second X.rnx becomes X~1.rnx.
        if (::link(path.c_str(), to.c_str()) == 0) {
            ::unlink(path.c_str());
            return to.string();
        }
        // Only a taken name is worth another number; any other error would come back for each of
        // them.
        if (errno != EEXIST) {
            why = "cannot move " + path + " to " + done.string() + ": " + Errno();
            return {};
        }
    }
    why = "no free name for " + name + " in " + done.string();
    return {};
}

}  // namespace

// Queues what an earlier run left behind: everything in the done folder, and from the product
// folders the files whose period is over. It works on the caller's thread up to the queueing; the
// finishing itself happens on the finisher's.
void Finisher::Recover(const ArchiveOptions& station) {
    auto options = std::make_shared<const ArchiveOptions>(station);
    double now_gps = 0.0;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stations[station.root + "\n" + station.station] = options;
        now_gps = impl_->now();
    }
    const fs::path folder = StationFolder(station);
    std::error_code ec;
    // Listed in full before anything moves, since moving files into the done folder would change
    // the folders being read.
    std::vector<std::pair<std::string, bool>> files;  // path, in the done folder
    for (fs::directory_iterator d(folder, ec), end; !ec && d != end; d.increment(ec)) {
        if (!d->is_directory(ec)) continue;
        const bool done = d->path().filename() == kDone;
        std::error_code ec2;
        for (fs::directory_iterator f(d->path(), ec2), fend; !ec2 && f != fend; f.increment(ec2))
            if (f->is_regular_file(ec2)) files.emplace_back(f->path().string(), done);
    }
    // Folders are listed in no set order. The time stamp has a fixed width, so sorting puts one
    // product's files in order of time.
    std::sort(files.begin(), files.end());
    for (auto& [path, done] : files) {
        const std::string name = fs::path(path).filename().string();
        double start = 0.0, length = 0.0;
        if (!PeriodOfName(name, start, length)) continue;
        // A temporary a killed finisher left beside the final name.
        const Product product = ProductOfName(name);
        const fs::path dir = fs::path(station.root) / ExpandLayout(station.layout, station.station, start);
        const std::string final_name = FinalName(name, product, station.compress && product != kRaw);
        for (int n = 0; n < 1000; ++n) {
            const fs::path temp = dir / TempName(n == 0 ? final_name : Numbered(final_name, n));
            // A missing temporary for the plain name does not end the search, as a numbered one
            // may still exist; from ~1 on, the first gap does.
            if (::unlink(temp.c_str()) != 0 && n > 0) break;
        }
        if (!done) {
            if (start + length > now_gps) continue;  // the open period: the writers continue it
            std::string why;
            path = MoveToDone(station, path, why);
            if (path.empty()) {
                Impl::Job failed;
                failed.kind = Impl::Job::Kind::kEvent;
                // Sent through the queue, so the listener is called on the finisher's thread here
                // as well.
                failed.event = ArchiveEvent{ArchiveEvent::Kind::kFileFailed, station.station, name, why, false};
                impl_->Push(std::move(failed));
                continue;
            }
        }
        Impl::Job job;
        job.options = options;
        job.path = path;
        // Lets FinishFile take an existing final file for this one's own result instead of giving
        // it a number.
        job.recovering = true;
        impl_->Push(std::move(job));
    }
}

// ---------------------------------------------------------------------------
// One station.

struct StationArchive::Impl {
    std::shared_ptr<const ArchiveOptions> options;
    Finisher::Impl* finisher = nullptr;
    // Guards the raw file's fields below, as bytes and epoch times may come from different
    // threads.
    std::mutex raw_mutex;
    int raw_fd = -1;
    std::string raw_path;
    // Negative until the first epoch; till then bytes gather in before_epoch.
    double raw_hour = -1.0;  // start of the raw file's hour, GPS seconds
    std::string before_epoch;  // bytes before the first epoch named the hour
    // Keeps a lasting failure from being reported with every block of bytes; cleared when a raw
    // file opens again.
    bool raw_failed = false;
    bool finished = false;

    void Report(ArchiveEvent::Kind kind, const std::string& path, const std::string& text) {
        Finisher::Impl::Job job;
        job.kind = Finisher::Impl::Job::Kind::kEvent;
        job.event = ArchiveEvent{kind, options->station, path, text, false};
        finisher->Push(std::move(job));
    }
    // Moves the file first and queues it only under its new path, so the finisher does not work on
    // a file its writer could still reopen by name. The job's kind is left at its default, kFile.
    void HandOver(const std::string& path) {
        std::string why;
        const std::string done = MoveToDone(*options, path, why);
        if (done.empty()) {
            Report(ArchiveEvent::Kind::kFileFailed, path, why);
            return;
        }
        Finisher::Impl::Job job;
        job.options = options;
        job.path = done;
        finisher->Push(std::move(job));
    }
    // With raw_mutex held.
    bool OpenRaw() {
        const output::Calendar c = output::CalendarOf(raw_hour, 0);
        char stamp[32];
        // For 05:00 on day 32 of 2025 this gives _R_20250320500_01H.qvl, which PeriodOfName reads
        // back when the file is finished.
        std::snprintf(stamp, sizeof stamp, "_R_%04d%03d%02d00_01H.qvl", c.year, c.day_of_year, c.hour);
        raw_path = (StationFolder(*options) / ProductName(kRaw) / (options->station + stamp)).string();
        // A file of this hour left by the run before is continued.
        raw_fd = ::open(raw_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (raw_fd < 0) {
            if (!raw_failed)
                Report(ArchiveEvent::Kind::kFileFailed, raw_path,
                       "cannot write the raw file " + raw_path + ": " + Errno() + "; raw bytes are lost until it can");
            raw_failed = true;
            return false;
        }
        raw_failed = false;
        return true;
    }
    void WriteRaw(const void* bytes, std::size_t n) {
        // The file is opened with the first bytes of its hour, so an hour without bytes leaves no
        // file. When opening fails these bytes are dropped and the next call tries again.
        if (raw_fd < 0 && !OpenRaw()) return;
        if (!WriteAll(raw_fd, static_cast<const char*>(bytes), n)) {
            if (!raw_failed)
                Report(ArchiveEvent::Kind::kFileFailed, raw_path,
                       "cannot write the raw file " + raw_path + ": " + Errno() + "; raw bytes are lost until it can");
            raw_failed = true;
        }
    }
    void CloseRaw(bool hand_over) {
        if (raw_fd < 0) return;
        ::close(raw_fd);
        raw_fd = -1;
        // Without handing over, the file stays in its working folder, where OpenRaw appends to it
        // if the next run starts in the same hour.
        if (hand_over) HandOver(raw_path);
    }
};

StationArchive::StationArchive(ArchiveOptions options, Finisher& finisher)
    : options_(std::move(options)), finisher_(finisher), impl_(std::make_unique<Impl>()) {
    // Shared with the queued jobs, which may outlive this object.
    impl_->options = std::make_shared<const ArchiveOptions>(options_);
    impl_->finisher = finisher_.impl_.get();
    {
        // Registered at once, so retention covers the station before its first file is handed
        // over.
        std::lock_guard<std::mutex> lock(impl_->finisher->mutex);
        impl_->finisher->stations[options_.root + "\n" + options_.station] = impl_->options;
    }
    std::error_code ec;
    for (Product p : {kHourly, kDaily, kNav, kMet, kRaw})
        if (options_.products & p) fs::create_directories(WorkingDirectory(p), ec);
    fs::create_directories(StationFolder(options_) / kDone, ec);
    if (ec)
        impl_->Report(ArchiveEvent::Kind::kFileFailed, StationFolder(options_).string(),
                      "cannot make the working folders under " + StationFolder(options_).string() + ": " +
                          ec.message() + "; check the archive root's rights");
}

StationArchive::~StationArchive() {
    // Leaves the working files where they are, to be continued or recovered by the next run.
    if (!impl_->finished) Finish(false);
}

std::string StationArchive::WorkingDirectory(Product product) const {
    return (StationFolder(options_) / ProductName(product)).string();
}

void StationArchive::FileClosed(Product, const std::string& path) { impl_->HandOver(path); }

void StationArchive::NoteEpochTime(double gps_seconds) {
    if (!(options_.products & kRaw) || !std::isfinite(gps_seconds) || gps_seconds <= 0.0) return;
    // The start of the hour: 7300 s gives 7200.
    const double hour = std::floor(gps_seconds / 3600.0) * 3600.0;
    std::lock_guard<std::mutex> lock(impl_->raw_mutex);
    if (impl_->finished) return;
    // The first epoch names the hour, and the bytes held back until now go to the front of its
    // file.
    if (impl_->raw_hour < 0.0) {
        impl_->raw_hour = hour;
        if (!impl_->before_epoch.empty()) impl_->WriteRaw(impl_->before_epoch.data(), impl_->before_epoch.size());
        impl_->before_epoch.clear();
        impl_->before_epoch.shrink_to_fit();
        return;
    }
    // An epoch of the same or an earlier hour changes nothing, so a time that jumps back does not
    // reopen a file already handed over.
    if (hour <= impl_->raw_hour) return;
    // The next file is not opened here: the next bytes do that, under the name that the new
    // raw_hour gives.
    impl_->CloseRaw(true);
    impl_->raw_hour = hour;
}

void StationArchive::Raw(const void* bytes, std::size_t n) {
    if (!(options_.products & kRaw) || n == 0) return;
    std::lock_guard<std::mutex> lock(impl_->raw_mutex);
    if (impl_->finished) return;
    if (impl_->raw_hour < 0.0) {
        // The earliest bytes are kept and the rest dropped: with 1048000 of the 1048576 bytes
        // held, 576 of the next 1000 still fit.
        const std::size_t room = kMaxRawBeforeEpoch - std::min(kMaxRawBeforeEpoch, impl_->before_epoch.size());
        impl_->before_epoch.append(static_cast<const char*>(bytes), std::min(n, room));
        return;
    }
    impl_->WriteRaw(bytes, n);
}

void StationArchive::Finish(bool final_files) {
    {
        std::lock_guard<std::mutex> lock(impl_->raw_mutex);
        if (impl_->finished) return;
        // Set under the lock, so later calls of Raw and NoteEpochTime return without opening a new
        // file, and a second Finish does nothing.
        impl_->finished = true;
        impl_->CloseRaw(final_files);
    }
    if (!final_files) return;
    std::error_code ec;
    for (Product p : {kHourly, kDaily, kNav, kMet, kRaw}) {
        // Each file still in a working folder is handed over whatever its period, so the writers
        // must have closed theirs before. The names are gathered first because HandOver changes
        // the folder being read.
        std::vector<std::string> files;
        for (fs::directory_iterator it(WorkingDirectory(p), ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec)) files.push_back(it->path().string());
        std::sort(files.begin(), files.end());
        for (const std::string& f : files) impl_->HandOver(f);
    }
}

}  // namespace archive
