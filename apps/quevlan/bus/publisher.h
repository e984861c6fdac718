#pragma once
// Publishes a station's records and raw receiver bytes to the bus
// (docs/bus.md). The callers (stations' pump threads) only queue; one
// worker thread writes each message to its station's spool, publishes it
// asynchronously and moves the spool's cursor once JetStream acknowledged
// it. While the server is away the spool fills; once it is back the spool
// is published in order.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>

#include "bus/link.h"
#include "bus/spool.h"

namespace platform {
class Clock;
}

namespace bus {

struct PublisherOptions {
    LinkSettings link;
    std::string spool_dir;  // one file per station; created when missing
    std::uint64_t spool_bytes = 256ULL * 1024 * 1024;  // unacknowledged bytes per station
    std::size_t queue_records = 4096;  // between the callers and the worker
    int max_in_flight = 256;  // published, not yet acknowledged
    int ack_wait_ms = 3000;  // then a message is sent again
    // Problems (a full spool or queue, a lost server, a refused stream), on
    // the worker thread, at most once a second each.
    std::function<void(const std::string&)> on_problem;
    // The clock of the worker's idle waits and of Flush; null: the one in
    // force at Start. A replay on a virtual clock passes a system clock, or
    // the worker's waits would move the replay's time.
    platform::Clock* clock = nullptr;
    // The kinds published, a bit per Kind; the others are left out unseen.
    unsigned kinds = (1u << kKindCount) - 1;
};

struct PublisherStats {
    std::uint64_t handed = 0;  // taken by Record and Raw
    std::uint64_t queue_dropped = 0;  // the queue was full: never spooled
    std::uint64_t rejected = 0;  // not a record line of schema 1, or a bad station name
    std::uint64_t spooled = 0;
    std::uint64_t spool_dropped = 0;  // a station's spool was full: the newest dropped
    std::uint64_t acked = 0;  // stored by the server
    std::uint64_t duplicates = 0;  // of those, the server had already (a message sent again)
    std::uint64_t resends = 0;  // times the unacknowledged messages were sent again
    std::uint64_t pending_bytes = 0;  // in all spools, not yet acknowledged
    bool connected = false;
    bool stream_ready = false;
};

// One station's share of PublisherStats.
struct StationBusStats {
    std::uint64_t spooled = 0;
    std::uint64_t dropped = 0;  // its spool was full or could not be written
    std::uint64_t acked = 0;
    std::uint64_t pending_bytes = 0;
};

class Publisher {
public:
    explicit Publisher(PublisherOptions options);
    ~Publisher();
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    // Opens the spools (those left by an earlier run too) and starts the
    // worker. A server that does not answer is no failure: it is tried
    // again and the spool takes the messages meanwhile. False for settings
    // that cannot work (URL, credentials file, spool folder).
    bool Start(std::string& why);
    // Stops the worker; what is not acknowledged stays in the spool.
    void Stop();

    // Never blocks on the link: false (and counted) when the queue is full
    // or the station name is no subject token (1 to 64 of A-Z a-z 0-9 _ -).
    bool Record(std::string_view station, std::string_view json_line);
    // Raw bytes go in messages of at most 64 KiB.
    bool Raw(std::string_view station, std::string_view bytes);

    // Waits (on the project clock) until everything handed over is
    // acknowledged; false when timeout_ms passed first.
    bool Flush(unsigned long timeout_ms);

    PublisherStats stats() const;
    // Zeros for a station not seen yet.
    StationBusStats stats(const std::string& station) const;
    const std::string& run_id() const { return run_; }

private:
    struct Item {
        std::string station;
        bool raw = false;
        std::string data;
    };
    struct InFlight {
        std::string id;
        std::uint64_t end = 0;
        bool acked = false;
    };
    struct Station {
        StationSpool spool;
        std::deque<InFlight> in_flight;
        std::uint64_t sequence[kKindCount] = {};
    };
    struct Ack {
        std::uint64_t generation = 0;
        std::string subject, id;
        bool ok = false, duplicate = false;
        std::string error;
    };
    // Where the acknowledgement handlers put what they get; it outlives the
    // publisher (KeepForever), as they may run after it is gone.
    struct AckBox {
        std::mutex mutex;
        bool closed = false;
        std::deque<Ack> acks;
        struct Generation {
            AckBox* box;
            std::uint64_t number;
        };
        std::deque<Generation> generations;  // push_back keeps their addresses
    };

    static void OnAck(void* js, void* msg, void* pa, void* pae, void* closure);
    static void OnDown(void* self);
    static void OnUp(void* self);

    bool Enqueue(std::string_view station, bool raw, std::string_view data);
    void Work();
    void Spool(Item& item);
    Station* StationOf(const std::string& name);
    void Reset();
    void TakeAcks();
    void PublishSome();
    // False when held back: the same problem was told less than a second ago.
    bool Problem(const std::string& key, const std::string& text);
    void ReportCounts();

    PublisherOptions options_;
    std::string run_;
    Link link_;
    std::thread worker_;
    std::atomic<bool> stop_{false}, started_{false};
    std::atomic<bool> up_event_{false}, down_{false};

    mutable std::mutex queue_mutex_;
    std::deque<Item> queue_;

    AckBox* box_ = nullptr;

    // Worker's own.
    std::map<std::string, std::unique_ptr<Station>> stations_;
    std::uint64_t generation_ = 0;
    void* js_ = nullptr;
    bool stream_ready_ = false;
    std::uint64_t next_stream_try_ms_ = 0;
    int total_in_flight_ = 0;
    std::map<std::string, std::uint64_t> last_problem_ms_;
    std::uint64_t reported_queue_dropped_ = 0, reported_spool_dropped_ = 0, reported_rejected_ = 0;

    std::atomic<std::uint64_t> handed_{0}, queue_dropped_{0}, rejected_{0}, spooled_{0}, spool_dropped_{0}, acked_{0},
        duplicates_{0}, resends_{0}, pending_bytes_{0}, queued_{0};
    std::atomic<bool> stream_ready_flag_{false};
    mutable std::mutex station_stats_mutex_;
    std::map<std::string, StationBusStats> station_stats_;
    void CountStation(const std::string& name, std::uint64_t StationBusStats::*field, const StationSpool* spool);
};

// An ostream whose every line goes to Publisher::Record for one station:
// hand it to output::JsonlWriter.
class RecordStream : public std::ostream {
public:
    RecordStream(Publisher& publisher, std::string station);

private:
    class Buf : public std::streambuf {
    public:
        Buf(Publisher& p, std::string station) : publisher_(p), station_(std::move(station)) {}

    protected:
        int_type overflow(int_type ch) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;

    private:
        void Put(char c);
        Publisher& publisher_;
        std::string station_;
        std::string line_;
    };
    Buf buf_;
};

}  // namespace bus
