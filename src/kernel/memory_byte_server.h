#pragma once
// In-memory byte servers with the same delivery contract as the live ones.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <thread>
#include <vector>

#include "kernel/byte_server.h"

// Delivers on the caller's thread: Feed appends and runs the delivery, piece
// by piece in the chunk size given, so a stream can arrive in any split.
class Memory_Byte_Server : public Byte_Server {
public:
    explicit Memory_Byte_Server(const char* name = "Memory_Byte_Server") : Object(name) {}
    static const char* ClassName() { return "Memory_Byte_Server"; }
    bool IsInheritedFrom(const char* name) const override;

    // chunk 0 means all at once.
    void Feed(const void* bytes, std::size_t n, std::size_t chunk = 0);
    void Feed(const std::vector<unsigned char>& bytes, std::size_t chunk = 0) {
        Feed(bytes.data(), bytes.size(), chunk);
    }
    void Tick() { Idle(); }
};

// Delivers on a thread of its own, as a live line does: Post queues bytes
// from any thread. Drain waits until everything posted has been delivered;
// registered as a settle hook of a virtual clock it makes waits deterministic.
class Queued_Byte_Server : public Byte_Server {
public:
    explicit Queued_Byte_Server(const char* name = "Queued_Byte_Server");
    ~Queued_Byte_Server() override;
    static const char* ClassName() { return "Queued_Byte_Server"; }
    bool IsInheritedFrom(const char* name) const override;

    void Post(const void* bytes, std::size_t n);
    void Post(const std::vector<unsigned char>& bytes) { Post(bytes.data(), bytes.size()); }
    // Asks the server's thread for an idle tick.
    void PostTick();
    void Drain();
    void Stop();

private:
    void Run();

    std::mutex qmutex_;
    std::condition_variable cv_;
    std::condition_variable idle_cv_;
    struct Item {
        std::vector<unsigned char> bytes;
        bool tick = false;
    };
    std::deque<Item> queue_;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;
};
