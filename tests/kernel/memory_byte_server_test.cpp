// In-memory byte servers: delivery on the caller's thread and on a thread of
// the server's own, made deterministic through the virtual clock.
#include "kernel/memory_byte_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "support/labels.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Takes everything offered and notes the thread it was called on.
class Recorder : public Collecting_Byte_Client {
public:
    bool Send(Byte_Server& s, CL_Mesg m) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            threads_.push_back(std::this_thread::get_id());
            messages_.push_back(m);
        }
        if (on_message) on_message(s, m);
        return Collecting_Byte_Client::Send(s, m);
    }
    std::vector<std::thread::id> Threads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }
    std::vector<CL_Mesg> Messages() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    std::function<void(Byte_Server&, CL_Mesg)> on_message;

private:
    mutable std::mutex mutex_;
    std::vector<std::thread::id> threads_;
    std::vector<CL_Mesg> messages_;
};

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

TEST(MemoryByteServer, FeedDeliversOnTheCallersThreadInTheGivenChunks) {
    Memory_Byte_Server server;
    Recorder client;
    server.Connect(&client);
    server.Feed(Str("abcdefg"), 3);
    EXPECT_EQ(client.Bytes(), Str("abcdefg"));
    for (auto id : client.Threads()) EXPECT_EQ(id, std::this_thread::get_id());
    // The collector takes what is there: one data ready per chunk.
    int ready = 0;
    for (CL_Mesg m : client.Messages()) ready += m == msg::kDataReady;
    EXPECT_EQ(ready, 3);

    // A tick is the idle message, then the usual prompt.
    const std::size_t before = client.Messages().size();
    server.Tick();
    const auto messages = client.Messages();
    EXPECT_EQ(std::vector<CL_Mesg>(messages.begin() + static_cast<std::ptrdiff_t>(before), messages.end()),
              (std::vector<CL_Mesg>{msg::kIdle, msg::kRequestPrompt}));
}

QUEVLAN_LABEL_THREADS(QueuedByteServer, *);
TEST(QueuedByteServer, DeliversOnItsOwnThreadAndDrainWaitsForEverythingPosted) {
    Queued_Byte_Server server;
    Recorder client;
    server.Connect(&client);
    std::string expected;
    for (int i = 0; i < 50; ++i) {
        const std::string piece = "piece" + std::to_string(i) + ";";
        server.Post(piece.data(), piece.size());
        expected += piece;
    }
    server.PostTick();
    server.Drain();

    EXPECT_EQ(client.Bytes(), Str(expected));
    const auto threads = client.Threads();
    ASSERT_FALSE(threads.empty());
    for (auto id : threads) EXPECT_NE(id, std::this_thread::get_id());
    const auto messages = client.Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), msg::kIdle), messages.end());
}

TEST(QueuedByteServer, ASleeperSeesTheStreamProcessedThroughTheSettleHook) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    Queued_Byte_Server server;
    const int hook = clock.AddSettleHook([&server] { server.Drain(); });
    Recorder client;
    server.Connect(&client);

    // A host thread that writes a command and waits for the answer, as the
    // start-up handshake does.
    Bytes seen;
    std::thread host([&] {
        server.Post("\x06", 1);
        Sleep(100);
        seen = client.Bytes();
    });
    host.join();
    EXPECT_EQ(seen, Bytes{0x06});
    EXPECT_EQ(clock.SleptMs(), 100u);

    // A client that sleeps while handling a byte (on the server's own
    // thread) must not wait for its own delivery to finish.
    client.on_message = [](Byte_Server&, CL_Mesg m) {
        if (m == msg::kDataReady) Sleep(10);
    };
    server.Post("xy", 2);
    Sleep(1);
    EXPECT_EQ(client.Bytes(), Str("\x06xy"));
    clock.RemoveSettleHook(hook);
}

// Once Disconnect returns, the caller may destroy the client: a delivery
// still inside it on the stream's thread ends first. From within the
// delivery itself, Disconnect does not wait for itself.
TEST(QueuedByteServer, DisconnectWaitsForTheDeliveryInsideTheClient) {
    Queued_Byte_Server server;
    Recorder client;
    std::atomic<bool> inside{false}, disconnecting{false};
    client.on_message = [&](Byte_Server&, CL_Mesg m) {
        if (m != msg::kDataReady) return;
        inside = true;
        while (!disconnecting) std::this_thread::yield();
        for (int i = 0; i < 1000; ++i) std::this_thread::yield();
        inside = false;
    };
    server.Connect(&client);
    server.Post("a", 1);
    while (!inside) std::this_thread::yield();
    disconnecting = true;
    server.Disconnect();
    EXPECT_FALSE(inside.load());

    Recorder leaving;
    leaving.on_message = [](Byte_Server& s, CL_Mesg m) {
        if (m == msg::kDataReady) s.Disconnect();
    };
    server.Connect(&leaving);
    server.Post("b", 1);
    server.Drain();
    EXPECT_FALSE(server.IsConnected());
    EXPECT_EQ(leaving.Bytes(), Str("b"));
}

TEST(QueuedByteServer, StopEndsTheThreadAndLaterDrainsReturn) {
    Queued_Byte_Server server;
    Recorder client;
    server.Connect(&client);
    server.Post("a", 1);
    server.Drain();
    server.Stop();
    server.Stop();   // twice is harmless
    server.Drain();  // returns at once
    EXPECT_EQ(client.Bytes(), Str("a"));
    EXPECT_TRUE(server.IsInheritedFrom("Queued_Byte_Server"));
    EXPECT_TRUE(server.IsInheritedFrom("Byte_Server"));
}
