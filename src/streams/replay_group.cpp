/*
 * Drives a set of replays to their end from one loop, run on the caller's thread or on the group's
 * own. Each round skips entries that are exhausted or held and pumps the others once; a round that
 * pumps nothing is a stall, settled by the callback, a forced release or a sleep. Stop and Wake
 * change their state under the mutex and then notify, which ends that sleep. The entries have no
 * lock, so they must be added before the loop starts.
 */
#include "streams/replay_group.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace streams {

ReplayGroup::~ReplayGroup() {
    // Stop comes first: a Run asleep in a stall would otherwise never return, and Join would hang.
    Stop();
    Join();
}

Status ReplayGroup::AddFile(const std::string& path, std::size_t chunk) {
    auto replay = std::make_unique<Simulator_File_Server>(path.c_str(), chunk);
    if (!replay->IsValid()) {
        // Saved at once, since building the message may change errno.
        const int err = errno;
        return Status::Fail(Error::kReplayFile, "cannot read replay file " + path + ": " + std::strerror(err) +
                                                    "; check the name and the permissions");
    }
    Entry e;
    e.replay = replay.get();
    // The raw pointer stays good: neither this move nor a growing vector moves the replay object
    // itself.
    e.owned = std::move(replay);
    entries_.push_back(std::move(e));
    return Status::Ok();
}

void ReplayGroup::Add(Simulator_File_Server& replay) {
    Entry e;
    e.replay = &replay;
    entries_.push_back(std::move(e));
}

// Everything read and handed over. A replay that cannot read its file at all
// is at its end from the start.
bool ReplayGroup::Exhausted(const Entry& e) const {
    const Simulator_File_Server& r = *e.replay;
    if (e.done) return true;
    if (r.Buffered() != 0) return false;
    // With 2,500,000 of 2,500,000 bytes read and none buffered, a replay is exhausted even before
    // AtEnd says so. The size test keeps 0 >= 0 from passing as a finished file.
    return r.AtEnd() || (r.FileSize() > 0 && r.BytesRead() >= r.FileSize());
}

bool ReplayGroup::Finished(std::size_t i) const { return Exhausted(entries_.at(i)); }

bool ReplayGroup::AnyReleased() const {
    for (const Entry& e : entries_)
        if (!Exhausted(e) && e.replay->IsEnabled()) return true;
    return false;
}

bool ReplayGroup::Run() {
    for (;;) {
        bool left = false;
        bool pumped = false;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (stop_) return false;
            Entry& e = entries_[i];
            if (Exhausted(e)) continue;
            left = true;
            if (!e.replay->IsEnabled()) continue;
            pumped = true;
            if (before_pump_) before_pump_(i, *e.replay);
            // False at the end of the file, also when the decoder held the
            // replay with bytes left. Still released, it took what it could:
            // the rest cannot be used (a packet cut off by the end).
            if (!e.replay->Pump() && e.replay->IsEnabled()) e.done = true;
            ++pumps_;
            if (after_pump_) after_pump_(i, *e.replay);
        }
        if (!left) return true;
        if (pumped) continue;

        ++stalls_;
        std::uint64_t seen;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Taken before the callback, so a Wake during it makes wakes_ differ from seen and the
            // wait below returns at once.
            seen = wakes_;
        }
        if (stalled_) stalled_(*this);
        if (stop_) return false;
        if (AnyReleased()) continue;
        if (policy_ == StallPolicy::kReleaseAll) {
            for (Entry& e : entries_) {
                if (!Exhausted(e) && !e.replay->IsEnabled()) {
                    e.replay->Enable();
                    ++forced_;
                }
            }
            continue;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return stop_.load() || wakes_ != seen; });
    }
}

void ReplayGroup::Start() {
    // A thread that has finished but is not joined still counts as joinable, so Join must come
    // before a second Start.
    if (thread_.joinable()) return;
    stop_ = false;
    thread_ = std::thread([this] { result_ = Run(); });
}

bool ReplayGroup::Join() {
    // A callback on the pumping thread may call Join; a thread cannot join itself, so it gets the
    // current result instead.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    return result_.load();
}

void ReplayGroup::Stop() {
    {
        // The lock keeps the flag from changing between the waiter's test and its sleep, where the
        // notify would be lost.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
}

void ReplayGroup::Wake() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++wakes_;
    }
    cv_.notify_all();
}

}  // namespace streams
