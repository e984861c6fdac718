// The virtual clock that every wait goes through in tests.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

// Checks how virtual time moves: sleeping returns at once, moves the time on and is added up,
// while advancing moves the time alone. Hooks run after each sleep, so a test can react at a known
// moment. The free Sleep() goes to whichever clock is installed, and a stop flag registered for
// the thread makes it wait in slices that can be cut short.
TEST(Clock, VirtualSleepAdvancesTimeAtOnceAndIsCounted) {
    platform::VirtualClock clock;
    EXPECT_EQ(clock.NowMs(), 0u);
    clock.SleepMs(250);
    clock.SleepMs(250);
    clock.SleepMs(0);
    EXPECT_EQ(clock.NowMs(), 500u);
    EXPECT_EQ(clock.SleptMs(), 500u);
    EXPECT_EQ(clock.SleepCount(), 3u);
    clock.Advance(1000);
    EXPECT_EQ(clock.NowMs(), 1500u);
    EXPECT_EQ(clock.SleptMs(), 500u) << "advancing is no sleep";
}

TEST(Clock, SettleHooksRunAfterEverySleepUntilRemoved) {
    platform::VirtualClock clock;
    std::vector<std::uint64_t> seen;
    const int id = clock.AddSettleHook([&] { seen.push_back(clock.NowMs()); });
    // The second hook outlives the first, so it counts all three sleeps and shows that removing
    // one hook leaves the other alone.
    int other = 0;
    const int id2 = clock.AddSettleHook([&] { ++other; });
    EXPECT_NE(id, id2);
    clock.SleepMs(10);
    clock.SleepMs(5);
    clock.RemoveSettleHook(id);
    clock.SleepMs(1);
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{10, 15})) << "the hook sees the time after the sleep";
    EXPECT_EQ(other, 3);
    clock.RemoveSettleHook(id2);
    clock.RemoveSettleHook(12345);  // unknown ids are ignored
}

TEST(Clock, ScopedClockInstallsAndRestoresAndSleepUsesIt) {
    platform::Clock* const system = &platform::CurrentClock();
    platform::VirtualClock outer, inner;
    {
        platform::ScopedClock a(outer);
        EXPECT_EQ(&platform::CurrentClock(), &outer);
        Sleep(100);
        {
            platform::ScopedClock b(inner);
            // Goes to the inner clock only: the outer one ends with 100 + 1 = 101 ms in two
            // sleeps.
            Sleep(7);
            EXPECT_EQ(&platform::CurrentClock(), &inner);
        }
        EXPECT_EQ(&platform::CurrentClock(), &outer);
        Sleep(1);
    }
    EXPECT_EQ(&platform::CurrentClock(), system);
    EXPECT_EQ(outer.SleptMs(), 101u);
    EXPECT_EQ(outer.SleepCount(), 2u);
    EXPECT_EQ(inner.SleptMs(), 7u);

    EXPECT_EQ(platform::InstallClock(&outer), nullptr) << "none installed: the system clock";
    // InstallClock hands back the clock it replaces. Passing null brings the system clock back,
    // which must happen before outer goes out of scope.
    EXPECT_EQ(platform::InstallClock(nullptr), &outer);
    EXPECT_EQ(&platform::CurrentClock(), system);
}

TEST(Clock, WindowsSleepEndsEarlyOnceTheThreadsStopFlagIsSet) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    std::atomic<bool> stop{false};
    {
        platform::StopSleepsOn guard(stop);
        Sleep(250);  // not stopped: the whole wait, in slices
        EXPECT_EQ(clock.SleptMs(), 250u);
        // The slices are 100, 100 and 50 ms.
        EXPECT_EQ(clock.SleepCount(), 3u);

        // The hook runs after the first slice, so the flag is seen before the second: 250 + 100 =
        // 350.
        const int hook = clock.AddSettleHook([&] { stop = true; });
        Sleep(10000);  // stopped during the first slice
        clock.RemoveSettleHook(hook);
        EXPECT_EQ(clock.SleptMs(), 350u);

        Sleep(10000);  // already stopped: no wait at all
        EXPECT_EQ(clock.SleptMs(), 350u);
    }
    Sleep(250);  // the guard gone: one plain wait, whatever the flag says
    EXPECT_EQ(clock.SleptMs(), 600u);
    // Three slices, one cut short, none while stopped, and one plain wait.
    EXPECT_EQ(clock.SleepCount(), 5u);
}
