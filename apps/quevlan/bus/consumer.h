#pragma once
// The archive side: a durable pull consumer of the bus. A message is
// acknowledged only after the caller's handler took it, so a consumer
// stopped at any point goes on where it stopped (docs/bus.md).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bus/link.h"
#include "bus/subjects.h"

typedef struct __natsSubscription natsSubscription;

namespace bus {

struct ConsumerOptions {
    LinkSettings link;
    std::string durable;  // the consumer's name on the server: A-Z a-z 0-9 _ -
    std::string stations = "*";  // shell pattern of station names ("ROOF*")
    std::vector<Kind> kinds;  // empty: every kind
    // Messages handed out and not yet acknowledged, at most; each poll
    // fetches this many. With the two equal, messages handed back come
    // again in stream order (docs/bus.md, "Consumer").
    int batch = 64;
    // A message neither acknowledged nor handed back (the caller died) comes
    // again after this: the wait of a restart after a crash.
    int ack_wait_s = 30;
    // A watcher's consumer: no name, removed by the server once unused,
    // delivering from start_time_ns (UTC nanoseconds; 0: the whole stream).
    bool ephemeral = false;
    std::int64_t start_time_ns = 0;
};

struct BusMessage {
    std::string station;
    Kind kind = Kind::kReport;
    std::string subject;
    std::string id;  // the publisher's message id
    std::string data;  // the JSON line, or raw bytes
    std::uint64_t stream_sequence = 0;
    std::uint64_t delivered = 1;  // above 1: handed out before and not acknowledged
    std::int64_t timestamp_ns = 0;
};

class Consumer {
public:
    enum class Handled { kDone, kRetry };
    using Handler = std::function<Handled(const BusMessage&)>;

    explicit Consumer(ConsumerOptions options);
    ~Consumer();
    Consumer(const Consumer&) = delete;
    Consumer& operator=(const Consumer&) = delete;

    // Connects and creates or binds the durable consumer; the stream must
    // exist. The status tells an unreachable server from bad settings.
    LinkStatus Open(std::string& why);
    void Close();

    // Fetches up to the batch, waiting up to timeout_ms for the first, and
    // hands each to the handler in stream order. kDone acknowledges it (and
    // waits for the server to confirm); kRetry hands it and the rest of the
    // batch back, in order, and ends this poll. An exception from the
    // handler leaves them unacknowledged, as a crash would. Messages of
    // stations the pattern does not match (when the server cannot filter
    // them) are acknowledged unseen. The number handled, or -1 with why.
    int Poll(const Handler& handler, int timeout_ms, std::string& why);

    // Whether the server still has the consumer: an unnamed one is dropped
    // after minutes unused, and fetches from it then only time out.
    bool Exists(std::string& why);

    std::uint64_t skipped() const { return skipped_; }
    const std::string& filter_subject() const { return filter_.subject; }

private:
    ConsumerOptions options_;
    Link link_;
    void* js_ = nullptr;
    natsSubscription* sub_ = nullptr;
    StationFilter filter_;
    std::uint64_t skipped_ = 0;
};

}  // namespace bus
