// Replays driven by one thread of the stream layer: round-robin pumping,
// holds, stalls and the synchronous replay of several files.
#include "streams/replay_group.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "link_test_support.h"
#include "support/labels.h"

namespace {

using namespace streamtest;

std::string WriteFile(const TempDir& dir, const std::string& name, const Bytes& content) {
    const std::string path = dir.File(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        if (!content.empty()) std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    return path;
}

// A decoder instance in miniature: each byte is an epoch time. Holds its
// replay when it has caught up with the newest time it knows, and is released
// by a newer announcement when it is behind it.
class TimedInstance : public Byte_Client {
public:
    TimedInstance(int id, Simulator_File_Server& replay, std::vector<std::pair<int, int>>& log)
        : Object("TimedInstance"), id_(id), replay_(replay), log_(log) {}

    bool Send(Byte_Server& s, CL_Mesg m) override {
        if (m == msg::kRequestPrompt) s.Request(1);
        if (m == msg::kDataReady) {
            unsigned char t = 0;
            s.GetNBytes(&t, 1);
            rtime = t;
            log_.emplace_back(id_, t);
            if (rtime >= latest) replay_.Disable();
        }
        return true;
    }
    void NewestTime(int t) {
        if (t <= latest) return;
        latest = t;
        if (rtime < t) replay_.Enable();
    }

    int rtime = 0;
    int latest = 0;

private:
    int id_;
    Simulator_File_Server& replay_;
    std::vector<std::pair<int, int>>& log_;
};

// Holds its replay after the given number of bytes; takes everything there is.
class HoldingClient : public Byte_Client {
public:
    HoldingClient(Simulator_File_Server& replay, std::size_t hold_after)
        : Object("HoldingClient"), replay_(replay), hold_after_(hold_after) {}
    bool Send(Byte_Server& s, CL_Mesg m) override {
        if (m == msg::kRequestPrompt) s.Request(1);
        if (m == msg::kDataReady) {
            unsigned char b = 0;
            s.GetNBytes(&b, 1);
            got.push_back(b);
            if (got.size() == hold_after_) replay_.Disable();
        }
        return true;
    }
    Bytes got;

private:
    Simulator_File_Server& replay_;
    std::size_t hold_after_;
};

QUEVLAN_LABEL_THREADS(ReplayGroup, *);
TEST(ReplayGroup, PumpsRoundRobinAndCallsBackAfterEachPump) {
    TempDir dir;
    const Bytes a = Pattern(10, 1), b = Pattern(3, 2);
    streams::ReplayGroup group;
    ASSERT_TRUE(group.AddFile(WriteFile(dir, "a.bin", a), 4).ok());
    ASSERT_TRUE(group.AddFile(WriteFile(dir, "b.bin", b), 4).ok());
    DecoderStandIn da, db;
    group.Replay(0).Connect(&da);
    group.Replay(1).Connect(&db);
    std::vector<std::size_t> order;
    group.SetAfterPump([&](std::size_t i, Simulator_File_Server& r) {
        EXPECT_EQ(&r, &group.Replay(i));
        order.push_back(i);
    });
    EXPECT_TRUE(group.Run());
    EXPECT_EQ(da.Got(), a);
    EXPECT_EQ(db.Got(), b);
    // a: 4 + 4 + 2 bytes, b: 3 bytes (short of a chunk: at its end at once).
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 0, 0}));
    EXPECT_EQ(group.Stalls(), 0u);
}

// Two recordings whose epochs interleave in time come out in time order when
// the stall callback announces the newest time, as the host's --sync does.
TEST(ReplayGroup, SynchronousReplayDeliversEpochsInTimeOrder) {
    TempDir dir;
    const Bytes a = {1, 3, 5, 7, 9};
    const Bytes b = {2, 4, 6, 8, 10, 11, 12};
    streams::ReplayGroup group;
    ASSERT_TRUE(group.AddFile(WriteFile(dir, "a.bin", a)).ok());
    ASSERT_TRUE(group.AddFile(WriteFile(dir, "b.bin", b), 2).ok());
    std::vector<std::pair<int, int>> log;
    TimedInstance ia(0, group.Replay(0), log), ib(1, group.Replay(1), log);
    group.Replay(0).Connect(&ia);
    group.Replay(1).Connect(&ib);
    group.SetStalled([&](streams::ReplayGroup& g) {
        EXPECT_EQ(&g, &group);
        const int newest = std::max(ia.rtime, ib.rtime);
        ia.NewestTime(newest);
        ib.NewestTime(newest);
    });
    EXPECT_TRUE(group.Run());

    std::vector<int> times;
    for (const auto& [id, t] : log) times.push_back(t);
    EXPECT_EQ(times, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_TRUE(group.Finished(0) && group.Finished(1));
    // Once only b is left it is always the newest: the stalls it cannot
    // resolve itself are broken by releasing it.
    EXPECT_EQ(group.ForcedReleases(), 2u);
}

TEST(ReplayGroup, WaitingGroupRunsOnWhenReleasedFromAnotherThread) {
    TempDir dir;
    const Bytes a = Pattern(300, 1), b = Pattern(200, 2);
    streams::ReplayGroup group;
    group.SetStallPolicy(streams::ReplayGroup::StallPolicy::kWait);
    ASSERT_TRUE(group.AddFile(WriteFile(dir, "a.bin", a), 64).ok());
    ASSERT_TRUE(group.AddFile(WriteFile(dir, "b.bin", b), 64).ok());
    HoldingClient ca(group.Replay(0), 10), cb(group.Replay(1), 20);
    group.Replay(0).Connect(&ca);
    group.Replay(1).Connect(&cb);

    std::mutex m;
    std::condition_variable cv;
    int stalls = 0;
    std::thread::id stall_thread;
    group.SetStalled([&](streams::ReplayGroup&) {
        std::lock_guard<std::mutex> lock(m);
        ++stalls;
        stall_thread = std::this_thread::get_id();
        cv.notify_all();
    });
    group.Start();
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, kBound, [&] { return stalls == 1; }));
        EXPECT_NE(stall_thread, std::this_thread::get_id());
    }
    // Held where their decoders held them.
    EXPECT_EQ(ca.got.size(), 10u);
    EXPECT_EQ(cb.got.size(), 20u);
    group.Replay(0).Enable();
    group.Replay(1).Enable();
    group.Wake();
    EXPECT_TRUE(group.Join());
    EXPECT_EQ(ca.got, a);
    EXPECT_EQ(cb.got, b);
    EXPECT_EQ(group.ForcedReleases(), 0u);
}

TEST(ReplayGroup, StopEndsAWaitingGroup) {
    TempDir dir;
    streams::ReplayGroup group;
    group.SetStallPolicy(streams::ReplayGroup::StallPolicy::kWait);
    ASSERT_TRUE(group.AddFile(WriteFile(dir, "a.bin", Pattern(100))).ok());
    HoldingClient ca(group.Replay(0), 1);
    group.Replay(0).Connect(&ca);
    std::promise<void> stalled;
    group.SetStalled([&](streams::ReplayGroup&) { stalled.set_value(); });
    group.Start();
    ASSERT_EQ(stalled.get_future().wait_for(kBound), std::future_status::ready);
    group.Stop();
    EXPECT_FALSE(group.Join());
    EXPECT_EQ(ca.got.size(), 1u);
}

TEST(ReplayGroup, EndsOfFilesThatCannotBeUsedDoNotHang) {
    TempDir dir;
    streams::ReplayGroup group;
    // The recording ends in the middle of a 4-byte step.
    const Bytes cut = Pattern(10);
    ASSERT_TRUE(group.AddFile(WriteFile(dir, "cut.bin", cut), 3).ok());
    ASSERT_TRUE(group.AddFile(WriteFile(dir, "empty.bin", {})).ok());
    DecoderStandIn steps(4), none;
    group.Replay(0).Connect(&steps);
    group.Replay(1).Connect(&none);
    EXPECT_TRUE(group.Run());
    EXPECT_EQ(steps.Got(), Bytes(cut.begin(), cut.begin() + 8));

    const streams::Status missing = group.AddFile(dir.File("nope.bin"));
    EXPECT_EQ(missing.error, streams::Error::kReplayFile);
    EXPECT_NE(missing.text.find("nope.bin"), std::string::npos) << missing.text;
    EXPECT_EQ(group.Size(), 2u);
}

}  // namespace
