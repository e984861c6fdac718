#pragma once
// The one clock of the system. Every wait (command pacing, start-up loops,
// timers, idle ticks) asks this clock, so tests can swap in a virtual one and
// run seconds of protocol time in microseconds.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds on a monotonic scale.
    virtual std::uint64_t NowMs() = 0;
    // Suspends the calling thread for ms milliseconds of this clock's time.
    virtual void SleepMs(unsigned long ms) = 0;
};

class SystemClock final : public Clock {
public:
    std::uint64_t NowMs() override;
    void SleepMs(unsigned long ms) override;
};

// Time moves only when someone sleeps. After each sleep the settle hooks run,
// so that a stream served on another thread can finish what it was handed
// before the sleeper looks at the result: a virtual 250 ms wait then behaves
// like a real one in which the receiver answered.
class VirtualClock final : public Clock {
public:
    std::uint64_t NowMs() override { return now_.load(); }
    void SleepMs(unsigned long ms) override;
    void Advance(unsigned long ms) { now_ += ms; }

    using Hook = std::function<void()>;
    int AddSettleHook(Hook hook);
    void RemoveSettleHook(int id);

    // Total of all sleeps, and how many there were: tests read the pacing.
    std::uint64_t SleptMs() const { return slept_.load(); }
    std::uint64_t SleepCount() const { return sleeps_.load(); }

private:
    std::atomic<std::uint64_t> now_{0};
    std::atomic<std::uint64_t> slept_{0};
    std::atomic<std::uint64_t> sleeps_{0};
    std::mutex mutex_;
    int next_id_ = 1;
    std::vector<std::pair<int, Hook>> hooks_;
};

// The clock in force; the system clock unless a test installed another.
Clock& CurrentClock();
// Installs a clock (null restores the system clock); returns the previous one.
Clock* InstallClock(Clock* clock);

// Installs a clock for the life of the object.
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock) : previous_(InstallClock(&clock)) {}
    ~ScopedClock() { InstallClock(previous_); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};

// While one lives, the Windows Sleep below on this thread waits in slices
// of at most 100 ms and returns as soon as *stop is set: a service that stops
// a station in the middle of its receiver's start-up (seconds of paced
// requests to a receiver that does not answer) is not held up by it.
// The decoder's start-up loops count their waits, so they run out at once.
class StopSleepsOn {
public:
    explicit StopSleepsOn(const std::atomic<bool>& stop);
    ~StopSleepsOn();
    StopSleepsOn(const StopSleepsOn&) = delete;
    StopSleepsOn& operator=(const StopSleepsOn&) = delete;

private:
    const std::atomic<bool>* previous_;
};

}  // namespace platform

// The Windows call the decoder's pacing uses; it goes through the clock.
void Sleep(unsigned long ms);
