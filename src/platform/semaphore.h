#pragma once
// A counting semaphore of the window framework's kind: count given at
// construction, Lock waits without limit, Unlock releases one count.

#include <condition_variable>
#include <mutex>

namespace platform {

class CountingSemaphore {
public:
    explicit CountingSemaphore(long count = 1) : count_(count) {}
    void Lock() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return count_ > 0; });
        --count_;
    }
    void Unlock() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
        }
        cv_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    long count_;
};

}  // namespace platform
