/*
 * Sends waits and time readings through one replaceable clock, either the steady system clock or a
 * virtual one that moves only when told. Sleep asks for the clock in force at each call and cuts
 * its wait into slices when its thread has a stop flag.
 */
#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace platform {

std::uint64_t SystemClock::NowMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SystemClock::SleepMs(unsigned long ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void VirtualClock::SleepMs(unsigned long ms) {
    now_ += ms;
    slept_ += ms;
    ++sleeps_;
    // The hooks are copied and run without the mutex, so a hook may add or remove hooks; one
    // removed meanwhile can still run once.
    std::vector<Hook> hooks;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [id, hook] : hooks_) hooks.push_back(hook);
    }
    for (auto& hook : hooks) hook();
}

int VirtualClock::AddSettleHook(Hook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int id = next_id_++;
    hooks_.emplace_back(id, std::move(hook));
    return id;
}

void VirtualClock::RemoveSettleHook(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    hooks_.erase(std::remove_if(hooks_.begin(), hooks_.end(),
                                [id](const auto& h) { return h.first == id; }),
                 hooks_.end());
}

namespace {
SystemClock& TheSystemClock() {
    static SystemClock clock;
    return clock;
}
std::atomic<Clock*>& Installed() {
    static std::atomic<Clock*> clock{nullptr};
    return clock;
}
}  // namespace

Clock& CurrentClock() {
    Clock* c = Installed().load();
    return c ? *c : TheSystemClock();
}

Clock* InstallClock(Clock* clock) { return Installed().exchange(clock); }

namespace {
thread_local const std::atomic<bool>* t_stop_sleeps = nullptr;
}

// Keeps a pointer to the flag, which must outlive this object. Nested objects must end in reverse
// order to bring back the outer flag.
StopSleepsOn::StopSleepsOn(const std::atomic<bool>& stop) : previous_(t_stop_sleeps) { t_stop_sleeps = &stop; }
StopSleepsOn::~StopSleepsOn() { t_stop_sleeps = previous_; }

}  // namespace platform

void Sleep(unsigned long ms) {
    const std::atomic<bool>* stop = platform::t_stop_sleeps;
    if (!stop) {
        platform::CurrentClock().SleepMs(ms);
        return;
    }
    constexpr unsigned long kSlice = 100;
    while (ms > 0 && !stop->load()) {
        // A wait of 250 ms runs as 100, 100 and 50, with the flag tested before each.
        const unsigned long step = ms < kSlice ? ms : kSlice;
        platform::CurrentClock().SleepMs(step);
        ms -= step;
    }
}
