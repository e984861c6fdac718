/*
 * Runs quality checks on a pool of threads and holds back those whose navigation file is not final
 * yet. Submit puts a job into ready or waiting; FileFinal moves it to ready when its partner
 * arrives, Watch when its deadline passes, and the Serve threads take jobs from ready. Both lists,
 * the running count and the stop flag share one mutex, while the check itself runs outside it.
 * Stop turns the jobs left over into notes and joins the threads.
 */
#include "archive/qc_worker.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/clock.h"

namespace archive {

namespace fs = std::filesystem;

namespace {

// How often the deadlines of waiting checks are looked at (project clock).
constexpr std::uint64_t kTickMs = 250;
// The checks take what CPU the stations and the finisher leave.
constexpr int kCheckNice = 10;

std::string Seconds(double s) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", s);
    return b;
}

// The partner that is final now, or empty.
std::string FinalPartner(const std::vector<std::string>& partners) {
    // The first match wins, and NavigationPartners lists the .gz name first, so the compressed
    // file is taken when both exist. A lookup error counts as not there.
    for (const std::string& p : partners) {
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) return p;
    }
    return {};
}

}  // namespace

// hardware_concurrency may return 0 when the count is unknown; that and a single core both give 1,
// eight cores give 4.
unsigned DefaultQcThreads() { return std::max(1u, std::thread::hardware_concurrency() / 2); }

std::vector<std::string> NavigationPartners(const std::string& daily_path) {
    const fs::path p(daily_path);
    const std::string name = p.filename().string();
    // SSSSMRCCC_S_YYYYDDDHHMM_01D_: the station, source and period the
    // navigation file shares; a numbered file (~1) has no partner.
    if (name.size() < 28 || name.compare(23, 5, "_01D_") != 0 || name.find('~') != std::string::npos) return {};
    // ROOF00DNK_R_20250010000_01D_30S_MO.crx.gz gives ROOF00DNK_R_20250010000_01D_MN.rnx and the
    // same with .gz: the sampling interval after the period is dropped.
    const std::string stem = name.substr(0, 28) + "MN.rnx";
    return {(p.parent_path() / (stem + ".gz")).string(), (p.parent_path() / stem).string()};
}

struct QcWorker::Impl {
    struct Waiting {
        QcJob job;
        std::vector<std::string> partners;
        std::uint64_t deadline_ms = 0;
    };

    QcWorkerOptions options;
    platform::Clock* clock = nullptr;  // the one in force when the worker was made
    Check check;
    Note note;
    // Guards ready, waiting, running and stop. The options, clock, check and note are set before
    // the threads start and then only read, so they need no lock.
    std::mutex mutex;
    // work wakes the pool, timer wakes Watch, idle wakes Drain.
    std::condition_variable work, timer, idle;
    std::deque<QcJob> ready;
    std::vector<Waiting> waiting;
    // Jobs taken from ready whose check has not ended; without this count Idle would be true while
    // a check still runs.
    int running = 0;
    bool stop = false;
    std::vector<std::thread> pool;
    std::thread timer_thread;

    // Needs the mutex held. Running checks do not count towards max_pending.
    std::size_t Pending() const { return ready.size() + waiting.size(); }
    bool Idle() const { return ready.empty() && waiting.empty() && running == 0; }

    void Noted(const std::vector<std::pair<std::string, std::string>>& notes) {
        if (!note) return;
        for (const auto& [station, text] : notes) note(station, text);
    }

    static std::string Rerun(const QcJob& job, const std::vector<std::string>& partners) {
        std::string nav = job.nav_path.empty() ? FinalPartner(partners) : job.nav_path;
        return "run quevlan qc " + job.path + (nav.empty() ? "" : " --nav " + nav) + " --json " + job.path +
               ".qc.json --html " + job.path + ".qc.html for its reports";
    }

    void Serve() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            work.wait(lock, [&] { return stop || !ready.empty(); });
            // Tested before ready, so no queued job starts once stop is set.
            if (stop) break;
            QcJob job = std::move(ready.front());
            ready.pop_front();
            // Counted under the same lock as the pop, so Drain cannot see the job in neither
            // place.
            ++running;
            lock.unlock();
            std::string failed;
            // An exception leaving a thread's function would end the whole process, so a failed
            // check becomes a note and the thread goes on to the next job.
            try {
                check(job);
            } catch (const std::exception& e) {
                failed = e.what();
            }
            if (!failed.empty() && note) note(job.station, "quality check of " + job.path + " failed: " + failed);
            lock.lock();
            --running;
            if (Idle()) idle.notify_all();
        }
    }

    // Checks whose navigation file did not come in time go without it.
    void Watch() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            timer.wait(lock, [&] { return stop || !waiting.empty(); });
            if (stop) break;
            std::uint64_t first = waiting.front().deadline_ms;
            for (const Waiting& w : waiting) first = std::min(first, w.deadline_ms);
            const std::uint64_t now = clock->NowMs();
            lock.unlock();
            // Sleeps without the lock, in slices of at most 250 ms, so stop and new jobs are
            // looked at again soon: 100 ms before the deadline it sleeps 100, an hour before it
            // 250. The test also keeps the unsigned difference from wrapping.
            if (first > now) clock->SleepMs(static_cast<unsigned long>(std::min(kTickMs, first - now)));
            const std::uint64_t then = clock->NowMs();
            lock.lock();
            bool moved = false;
            // Starts afresh from the list, since FileFinal or Submit may have changed it while the
            // lock was released.
            for (auto it = waiting.begin(); it != waiting.end();) {
                if (it->deadline_ms > then) {
                    ++it;
                    continue;
                }
                // Its last chance: final just now, without an event seen.
                it->job.nav_path = FinalPartner(it->partners);
                if (it->job.nav_path.empty())
                    it->job.nav_note =
                        "the day's navigation file was not final within " + Seconds(options.nav_wait_s) + " s";
                ready.push_back(std::move(it->job));
                it = waiting.erase(it);
                moved = true;
            }
            if (moved) work.notify_all();
        }
    }
};

QcWorker::QcWorker(QcWorkerOptions options, Check check, Note note)
    : options_(options), impl_(std::make_unique<Impl>()) {
    impl_->options = options_;
    impl_->clock = &platform::CurrentClock();
    impl_->check = std::move(check);
    impl_->note = std::move(note);
    // The threads start last, when every field they read is set.
    const unsigned n = options_.threads ? options_.threads : DefaultQcThreads();
    for (unsigned i = 0; i < n; ++i)
        impl_->pool.emplace_back([this] {
            pthread_setname_np(pthread_self(), "quevlan-qc");
            // Per thread on Linux: only the pool's threads give way.
            (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kCheckNice);
            impl_->Serve();
        });
    impl_->timer_thread = std::thread([this] { impl_->Watch(); });
}

QcWorker::~QcWorker() { Stop(); }

unsigned QcWorker::threads() const { return static_cast<unsigned>(impl_->pool.size()); }

void QcWorker::OnArchiveEvent(const ArchiveEvent& e) {
    if (e.kind != ArchiveEvent::Kind::kFileDone) return;
    if (e.check)
        Submit(e.station, e.path, e.nav);
    else
        FileFinal(e.path);
}

void QcWorker::Submit(const std::string& station, const std::string& daily_path, bool wait_nav) {
    QcJob job;
    job.station = station;
    job.path = daily_path;
    const std::vector<std::string> partners = NavigationPartners(daily_path);
    if (!wait_nav)
        job.nav_note = "the station archives no navigation file";
    else if (partners.empty())
        job.nav_note = "a numbered file has no navigation file of its own";
    else
        job.nav_path = FinalPartner(partners);
    // A job waits only when a partner could still come: the station archives one, the name has one
    // and it is not there yet.
    const bool wait = wait_nav && !partners.empty() && job.nav_path.empty();
    const std::uint64_t now = impl_->clock->NowMs();
    // Notes are gathered under the lock and given out after it, so a callback that calls back into
    // the worker does not deadlock.
    std::vector<std::pair<std::string, std::string>> notes;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (impl_->stop) {
            notes.emplace_back(station, "quality check of " + daily_path + " not run: the service is stopping; " +
                                            Impl::Rerun(job, partners));
        } else if (impl_->Pending() >= options_.max_pending) {
            notes.emplace_back(station,
                               "quality check of " + daily_path + " not run: " + std::to_string(impl_->Pending()) +
                                   " checks wait already (the machine cannot keep up); " + Impl::Rerun(job, partners));
        } else if (wait) {
            // 300 s become 300000 ms. A negative wait counts as 0, since casting a negative double
            // to an unsigned type is undefined.
            const auto limit = static_cast<std::uint64_t>(std::max(0.0, options_.nav_wait_s) * 1000.0);
            impl_->waiting.push_back({std::move(job), partners, now + limit});
            impl_->timer.notify_one();
        } else {
            impl_->ready.push_back(std::move(job));
            impl_->work.notify_one();
        }
    }
    impl_->Noted(notes);
}

void QcWorker::FileFinal(const std::string& path) {
    // Spares the lock for other files; both names NavigationPartners builds contain this text.
    if (path.find("_MN.rnx") == std::string::npos) return;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    bool moved = false;
    for (auto it = impl_->waiting.begin(); it != impl_->waiting.end();) {
        // Compares the paths as text, so the folder must be spelled as in the daily file's path.
        if (std::find(it->partners.begin(), it->partners.end(), path) == it->partners.end()) {
            ++it;
            continue;
        }
        it->job.nav_path = path;
        impl_->ready.push_back(std::move(it->job));
        it = impl_->waiting.erase(it);
        moved = true;
    }
    if (moved) impl_->work.notify_all();
}

void QcWorker::Drain() {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    impl_->idle.wait(lock, [&] { return impl_->Idle(); });
}

void QcWorker::Stop() {
    std::vector<std::pair<std::string, std::string>> notes;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // A second call returns here, so the destructor after an explicit Stop does not join the
        // threads twice.
        if (impl_->stop) return;
        impl_->stop = true;
        const std::string why = " not run: the service stopped first; ";
        // Noted and cleared under the same lock that sets stop, so no job is both noted as dropped
        // and run.
        for (const QcJob& job : impl_->ready)
            notes.emplace_back(job.station, "quality check of " + job.path + why + Impl::Rerun(job, {}));
        for (const Impl::Waiting& w : impl_->waiting)
            notes.emplace_back(w.job.station, "quality check of " + w.job.path + why + Impl::Rerun(w.job, w.partners));
        impl_->ready.clear();
        impl_->waiting.clear();
    }
    impl_->work.notify_all();
    impl_->timer.notify_all();
    // Said before the running checks are waited for.
    impl_->Noted(notes);
    for (std::thread& t : impl_->pool) t.join();
    impl_->timer_thread.join();
    {
        // Clearing the lists can make the worker idle with no check left to announce it, so
        // callers blocked in Drain are woken here.
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->idle.notify_all();
    }
}

}  // namespace archive
