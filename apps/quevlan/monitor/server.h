#pragma once
// The station monitor's HTTP server (docs/monitor-api.md): the JSON API,
// server-sent events, Prometheus metrics and the page's static files.
//
// Decoding never waits for it: the server reads the stations' monitors
// under their own short locks, and events go to each client through a
// bounded queue of its own that drops its oldest when the client does not
// read (the client is then told how many it missed).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "monitor/station_monitor.h"

namespace httplib {
class Server;
}

namespace quevlan::monitor {

struct Options {
    std::string address = "127.0.0.1";
    int port = 0;  // 0: any free port
    // Required on a non-loopback address; empty: none asked for.
    std::string token;
    // The page's files; empty or missing: a placeholder index.
    std::string web_root;
    // Event clients served at once (each holds a thread); more get 503.
    std::size_t max_event_clients = 16;
    // Events queued per client; the oldest go first.
    std::size_t event_queue = 2048;
    // Changes of one station go out at most this often.
    std::chrono::milliseconds event_period{1000};
    // Keep-alive comment on an idle event stream.
    std::chrono::milliseconds event_keepalive{15000};
    // A client that takes nothing for this long is dropped.
    std::chrono::seconds write_timeout{3};
    // Polls and pacing; real time when null.
    platform::Clock* clock = nullptr;
};

class Server {
public:
    Server(Registry& registry, Options options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and starts serving; false with the reason in error (a
    // non-loopback address without a token is refused).
    bool Start(std::string* error);
    void Stop();
    int port() const { return port_; }
    // "http://127.0.0.1:PORT/"
    std::string Url() const;
    // Events dropped from clients' queues, all clients together.
    std::uint64_t events_dropped() const { return dropped_.load(); }
    std::size_t event_clients() const;

private:
    struct EventClient;
    void Routes();
    void Publish();
    void Push(const std::string& event);

    Registry& registry_;
    Options options_;
    platform::SystemClock system_clock_;
    platform::Clock& clock_;
    std::unique_ptr<httplib::Server> http_;
    std::thread listener_, publisher_;
    std::atomic<bool> stopping_{false};
    bool started_ = false;
    int port_ = 0;
    std::atomic<std::uint64_t> dropped_{0};
    mutable std::mutex clients_mutex_;
    std::list<std::shared_ptr<EventClient>> clients_;
};

// Whether the address reaches this machine only (127/8, ::1, localhost).
bool IsLoopback(const std::string& address);
// ADDR:PORT, [V6]:PORT or PORT (loopback); false with why.
bool ParseAddress(const std::string& text, std::string& host, int& port, std::string* why);
// Equal texts, in a time that does not depend on where they differ.
bool SameToken(const std::string& a, const std::string& b);
// 32 random bytes from /dev/urandom as hex; empty with why.
std::string NewToken(std::string* why);
// The token in a file (its first line, blanks trimmed); empty with why.
std::string ReadToken(const std::string& path, std::string* why);
// The file under root that a request path names, or none: no "..", no
// file outside root (symbolic links resolved), regular files only; "/" and
// folders give their index.html.
std::optional<std::filesystem::path> ResolveStatic(const std::filesystem::path& root, const std::string& path);
// The Prometheus text exposition of every station and of the process.
std::string FormatMetrics(const Registry& registry);

}  // namespace quevlan::monitor
