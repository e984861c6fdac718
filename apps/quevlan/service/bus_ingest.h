#pragma once
// `quevlan run` on the bus (docs/bus.md, docs/service.md): one publisher for
// the process, each station's JSON lines and raw bytes handed to it, and a
// watch that logs the server going and coming back and a station's spool
// overflowing, and shows the figures in the monitor.
//
// The bus never holds a station up: the publisher only queues, its spool
// takes what the server misses, and the station's own archive is written
// whatever happens here.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "bus/publisher.h"
#include "platform/clock.h"
#include "service/config.h"
#include "service/log.h"

namespace quevlan::monitor {
class Registry;
}

namespace service {

// The publisher's settings from the configuration's.
bus::PublisherOptions PublisherOptionsOf(const BusSettings& settings);

// What `quevlan check` says of the bus: one line, or nothing when the
// configuration names no server. Never the credentials' content.
std::string DescribeBus(const ServiceConfig& config);

class BusIngest {
public:
    BusIngest(Log& log, const BusSettings& settings, quevlan::monitor::Registry* monitor);
    ~BusIngest();  // Stop()
    BusIngest(const BusIngest&) = delete;
    BusIngest& operator=(const BusIngest&) = delete;

    // Starts the publisher and the watch; an exit code (apps/common/exit_codes.h),
    // the reason logged. A server that does not answer yet is no failure.
    int Start();
    // Waits a little for what is queued to be acknowledged (only while the
    // server is there), then stops; what is left stays in the spool.
    void Stop();

    const BusSettings& settings() const { return settings_; }

    // A station's lines: an ostream for the session's JSON lines. It stays
    // valid until Stop.
    std::ostream& Lines(const std::string& station);
    // Raw receiver bytes (any thread).
    void Raw(const std::string& station, const std::uint8_t* bytes, std::size_t n);

private:
    void Watch();
    void Look(std::uint64_t now, std::uint64_t started);

    Log& log_;
    BusSettings settings_;
    quevlan::monitor::Registry* monitor_;
    std::unique_ptr<bus::Publisher> publisher_;
    std::mutex lines_mutex_;
    std::map<std::string, std::unique_ptr<bus::RecordStream>> lines_;
    // The publisher's and the watch's: a station's replay on a virtual
    // clock never moves them, nor they it.
    platform::SystemClock clock_;
    std::thread watch_;
    std::atomic<bool> stop_{false};

    // The watch's own.
    bool ever_connected_ = false, told_unreachable_ = false;
    std::optional<bool> connected_;
    std::uint64_t down_since_ = 0;
    std::uint64_t spooled_at_drop_ = 0;
    struct Seen {
        std::uint64_t dropped = 0;  // told in the log
        std::uint64_t told_ms = 0;
    };
    std::map<std::string, Seen> seen_;
};

}  // namespace service
