/*
 * Feeds bytes to the Byte_Server delivery from memory, either on the caller's thread or on a
 * worker thread. In both, Append followed by Work delivers data, and Idle stands for a tick.
 * Queued_Byte_Server passes items through a queue guarded by qmutex_: cv_ wakes the worker, and
 * idle_cv_ wakes those waiting in Drain.
 */
#include "kernel/memory_byte_server.h"

#include <cstring>

bool Memory_Byte_Server::IsInheritedFrom(const char* name) const {
    return (name && std::strcmp(name, ClassName()) == 0) || Byte_Server::IsInheritedFrom(name);
}

void Memory_Byte_Server::Feed(const void* bytes, std::size_t n, std::size_t chunk) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    // Feeding 10 bytes in chunks of 4 delivers 4, 4 and 2. With n 0 the loop does not run, so
    // nothing is delivered.
    if (chunk == 0) chunk = n ? n : 1;
    for (std::size_t off = 0; off < n; off += chunk) {
        const std::size_t len = std::min(chunk, n - off);
        Append(p + off, len);
        Work();
    }
}

Queued_Byte_Server::Queued_Byte_Server(const char* name) : Object(name) {
    // Started in the constructor body, once the queue, flags and condition variables that Run uses
    // exist.
    thread_ = std::thread([this] { Run(); });
}

// The worker must be joined before the members it uses are destroyed.
Queued_Byte_Server::~Queued_Byte_Server() { Stop(); }

bool Queued_Byte_Server::IsInheritedFrom(const char* name) const {
    return (name && std::strcmp(name, ClassName()) == 0) || Byte_Server::IsInheritedFrom(name);
}

void Queued_Byte_Server::Post(const void* bytes, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    {
        std::lock_guard<std::mutex> lock(qmutex_);
        queue_.push_back(Item{std::vector<unsigned char>(p, p + n), false});
    }
    cv_.notify_one();
}

void Queued_Byte_Server::PostTick() {
    {
        std::lock_guard<std::mutex> lock(qmutex_);
        queue_.push_back(Item{{}, true});
    }
    cv_.notify_one();
}

void Queued_Byte_Server::Drain() {
    // On the worker's own thread busy_ is still true during a delivery, so waiting here would
    // never end.
    if (std::this_thread::get_id() == thread_.get_id()) return;
    std::unique_lock<std::mutex> lock(qmutex_);
    // Stop also ends the wait, even with items still queued.
    idle_cv_.wait(lock, [this] { return (queue_.empty() && !busy_) || stop_; });
}

void Queued_Byte_Server::Stop() {
    {
        std::lock_guard<std::mutex> lock(qmutex_);
        if (stop_) return;
        stop_ = true;
    }
    cv_.notify_all();
    idle_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Queued_Byte_Server::Run() {
    for (;;) {
        Item item;
        {
            std::unique_lock<std::mutex> lock(qmutex_);
            cv_.wait(lock, [this] { return !queue_.empty() || stop_; });
            // Checked before the queue, so items still waiting at Stop are dropped undelivered.
            if (stop_) return;
            item = std::move(queue_.front());
            queue_.pop_front();
            // Set under the same lock as the pop; otherwise Drain could see an empty queue while
            // this item is still undelivered.
            busy_ = true;
        }
        // Delivery runs without qmutex_, so other threads, and the delivery itself, can post
        // meanwhile.
        if (item.tick) {
            Idle();
        } else {
            Append(item.bytes.data(), item.bytes.size());
            Work();
        }
        {
            std::lock_guard<std::mutex> lock(qmutex_);
            busy_ = false;
        }
        idle_cv_.notify_all();
    }
}
