#pragma once
// The connection to a NATS server and the JetStream stream the bus uses.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct __natsConnection natsConnection;
typedef struct __jsCtx jsCtx;

namespace bus {

struct StreamSettings {
    std::string name = "QUEVLAN";
    std::int64_t max_age_s = 7 * 86400;  // 0: no limit
    std::int64_t max_bytes = 10LL * 1024 * 1024 * 1024;  // -1: no limit
    // Long enough to cover the longest outage a publisher rides through
    // with messages in flight (docs/bus.md, "Message ids").
    std::int64_t duplicate_window_s = 600;
    int replicas = 1;
};

struct LinkSettings {
    std::string url;  // nats://host:port or tls://host:port, comma-separated for a cluster
    std::string creds_file;  // a .creds file; empty: none
    // For tls:// only: the CA the server's certificate is checked against
    // (empty: the system's), and a client certificate with its key.
    std::string tls_ca_file, tls_cert_file, tls_key_file;
    std::string name = "quevlan";
    int connect_timeout_ms = 2000;
    int reconnect_wait_ms = 250;
    int request_timeout_ms = 3000;  // JetStream API requests
    StreamSettings stream;
};

// The NATS library calls a connection's handlers (and acknowledgement
// handlers) from its own threads, also after the connection is closed and
// destroyed: what they are handed is kept for the process's life, at a
// few hundred bytes per connection opened.
template <class T>
T* KeepForever(std::unique_ptr<T> object) {
    static std::mutex mutex;
    static auto* kept = new std::vector<std::shared_ptr<void>>;
    std::lock_guard<std::mutex> lock(mutex);
    T* raw = object.get();
    kept->push_back(std::shared_ptr<T>(std::move(object)));
    return raw;
}

// Ends the NATS library's own threads: a program that used the bus calls
// it once before it exits, after every Link is closed.
void ShutdownLibrary();

// False with a message when the URL is not nats:// or tls:// HOST:PORT.
bool ValidUrl(const std::string& url, std::string& why);

// What a connection attempt gives.
enum class LinkStatus { kOk, kUsage, kInput, kUnreachable, kNoJetStream, kFailed };

struct StreamState {
    std::uint64_t messages = 0, bytes = 0, first_seq = 0, last_seq = 0;
    std::int64_t consumers = 0;
    std::string subjects;
    std::int64_t max_age_s = 0, max_bytes = 0, duplicate_window_s = 0, replicas = 0;
    bool created = false;
};

// Handlers the connection calls from its own thread.
struct LinkEvents {
    void (*disconnected)(void*) = nullptr;
    void (*reconnected)(void*) = nullptr;
    void* closure = nullptr;
};

class Link {
public:
    Link() = default;
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // retry: a server that is not there yet is tried again in the background
    // (the result is kOk, connected() false until it answers).
    LinkStatus Open(const LinkSettings& settings, bool retry, const LinkEvents& events, std::string& why);
    void Close();

    bool connected() const;
    std::string connected_url() const;
    natsConnection* connection() const { return nc_; }

    // Creates the stream or brings its limits to the settings.
    LinkStatus EnsureStream(const StreamSettings& s, StreamState* state, std::string& why);
    LinkStatus ReadStream(const std::string& name, StreamState& state, std::string& why);

    // A JetStream context; pub-ack handler and closure as in jsOptions.
    jsCtx* NewContext(void* ack_handler, void* closure, std::int64_t max_pending, std::string& why);

    struct Held;  // what the connection's handlers are handed

private:
    natsConnection* nc_ = nullptr;
    LinkSettings settings_;
    Held* held_ = nullptr;
};

}  // namespace bus
