#pragma once
// Recorded streams replayed by one thread of the stream layer. The group pumps
// its replays round-robin, one chunk each in turn, and calls the after-pump
// callback after every pump; a replay held by its decoder (Disable) is skipped
// until it is released (Enable). Several replays kept in step (--sync) are
// held and released by their decoder instances by epoch time; the group only
// keeps every released replay going until all have reached their end.
//
// When every replay left is held, the group is stalled: it calls the stall
// callback (where the newest time is announced), and if that released none it
// either releases them all (kReleaseAll, so a replay never hangs for good) or
// waits for Wake() (kWait: an outside hold, e.g. a pause, is kept).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/simulator_file_server.h"
#include "streams/status.h"

namespace streams {

class ReplayGroup {
public:
    enum class StallPolicy { kReleaseAll, kWait };
    using AfterPump = std::function<void(std::size_t index, Simulator_File_Server& replay)>;
    using Stalled = std::function<void(ReplayGroup& group)>;

    static constexpr std::size_t kDefaultChunk = 1u << 20;

    ReplayGroup() = default;
    ~ReplayGroup();
    ReplayGroup(const ReplayGroup&) = delete;
    ReplayGroup& operator=(const ReplayGroup&) = delete;

    // Opens a file for replay, owned by the group; chunk: bytes read per pump.
    Status AddFile(const std::string& path, std::size_t chunk = kDefaultChunk);
    // Adds a replay that the caller keeps alive while the group runs.
    void Add(Simulator_File_Server& replay);

    std::size_t Size() const { return entries_.size(); }
    Simulator_File_Server& Replay(std::size_t i) { return *entries_.at(i).replay; }
    // True once all of the replay's file has been delivered (or it cannot go on).
    bool Finished(std::size_t i) const;

    // Set before Run or Start.
    // Before every pump of a replay (on the pumping thread), e.g. to say whose
    // reports come next.
    void SetBeforePump(AfterPump callback) { before_pump_ = std::move(callback); }
    void SetAfterPump(AfterPump callback) { after_pump_ = std::move(callback); }
    void SetStalled(Stalled callback) { stalled_ = std::move(callback); }
    void SetStallPolicy(StallPolicy policy) { policy_ = policy; }

    // Pumps on the calling thread until every replay is finished (true) or
    // Stop (false).
    bool Run();
    // Runs on a thread of the group; Join waits for it and returns Run's result.
    void Start();
    bool Join();
    // Ends Run at the next step (any thread).
    void Stop();
    // Tells a waiting group (kWait) that a replay may have been released.
    void Wake();

    std::uint64_t Pumps() const { return pumps_.load(); }
    std::uint64_t Stalls() const { return stalls_.load(); }
    std::uint64_t ForcedReleases() const { return forced_.load(); }

private:
    struct Entry {
        Simulator_File_Server* replay = nullptr;
        std::unique_ptr<Simulator_File_Server> owned;
        bool done = false;
    };
    bool Exhausted(const Entry& e) const;
    bool AnyReleased() const;

    std::vector<Entry> entries_;
    AfterPump before_pump_;
    AfterPump after_pump_;
    Stalled stalled_;
    StallPolicy policy_ = StallPolicy::kReleaseAll;

    std::thread thread_;
    std::atomic<bool> result_{false};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::uint64_t wakes_ = 0;
    std::atomic<std::uint64_t> pumps_{0}, stalls_{0}, forced_{0};
};

}  // namespace streams
