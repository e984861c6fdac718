#pragma once
// The daily files' quality checks, off the finisher's thread: at a day's
// change every station's daily file is final within seconds, and a check
// costs up to a second of CPU (a 1 Hz day), so the checks queue here and a
// small pool of threads of their own works them off while the finisher goes
// on compressing and naming the other stations' files.
//
// A check waits for the same day's navigation file of its station (it
// closes at the same day boundary, up to the 60 s grace later) until it is
// final or nav_wait_s of the project clock have passed, then runs with it
// or without it. Waiting holds no thread of the pool. The waits are
// measured on the project clock in force when the worker is made.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/station_archive.h"

namespace archive {

struct QcWorkerOptions {
    unsigned threads = 0;  // 0: DefaultQcThreads()
    double nav_wait_s = 300.0;  // longest wait for the day's navigation file
    std::size_t max_pending = 10000;  // checks queued or waiting; more are dropped, each with a note

    bool operator==(const QcWorkerOptions&) const = default;
};

// Half the cores, at least one.
unsigned DefaultQcThreads();

// One check to run.
struct QcJob {
    std::string station;
    std::string path;  // the daily observation file, final
    std::string nav_path;  // the day's navigation file, final; empty: none
    std::string nav_note;  // with no navigation file: why ("not final within 300 s", ...)
};

// The same day's navigation file beside a daily observation file
// (..._01D_30S_MO.crx.gz -> ..._01D_MN.rnx.gz or .rnx), whether or not it
// exists; empty for a name that has no partner (a numbered file, ~1).
std::vector<std::string> NavigationPartners(const std::string& daily_path);

class QcWorker {
public:
    // check runs on a thread of the pool, several at a time for different
    // files. note: a check that was dropped (the queue full, or the
    // worker stopped before it ran), with what to do; on the caller's thread.
    using Check = std::function<void(const QcJob&)>;
    using Note = std::function<void(const std::string& station, const std::string& text)>;
    QcWorker(QcWorkerOptions options, Check check, Note note);
    ~QcWorker();  // Stop()
    QcWorker(const QcWorker&) = delete;
    QcWorker& operator=(const QcWorker&) = delete;

    const QcWorkerOptions& options() const { return options_; }
    unsigned threads() const;

    // The finisher's events (its thread): a kFileDone with check queues the
    // file's check; every kFileDone may be the navigation file a check waits for.
    void OnArchiveEvent(const ArchiveEvent& e);
    // Queues the check of a final daily file; wait_nav: the station archives
    // the day's navigation file, so it is waited for when not final yet.
    // Never blocks: a full queue drops the check (noted).
    void Submit(const std::string& station, const std::string& daily_path, bool wait_nav);
    // A file reached its final name.
    void FileFinal(const std::string& path);
    // Waits until every check handed over so far has run (tests, benchmarks).
    void Drain();
    // The queued and waiting checks are dropped, each noted (before the
    // wait), and the running ones end (a check writes its reports whole or
    // not at all). Later submissions are dropped too.
    void Stop();

private:
    struct Impl;
    QcWorkerOptions options_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace archive
