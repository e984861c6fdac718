#pragma once
// `quevlan run`: every enabled station of a configuration in one process.
//
// Each station has a thread of its own (start-up, which may block, and the
// pump loop) and its link an I/O thread: a station that sends garbage,
// stalls, hangs up or restarts delays no other. The kernel's report sink is
// one for the process; a thread_local "current station", set on both
// threads of a station, says whose report it is.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service/config.h"
#include "service/log.h"

namespace archive {
class Finisher;
class QcWorker;
struct QcWorkerOptions;
}  // namespace archive
namespace quevlan::monitor {
class Registry;
}

namespace service {

class StationRunner;
class BusIngest;

class Service {
public:
    // monitor: where the stations are shown (null: nowhere); qc: the daily
    // files' checks (null: the defaults).
    Service(Log& log, std::string plugin, quevlan::monitor::Registry* monitor = nullptr,
            const archive::QcWorkerOptions* qc = nullptr);
    // Stops every station, their files closed whole; the checks running end,
    // those not started yet are dropped, each logged with how to run it.
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Runs the configuration's enabled stations: a station added starts, one
    // removed or disabled stops with its files finished for good, one changed
    // starts again on its new settings, one unchanged goes on untouched.
    // gone: why a station not in config stops, for the log.
    void Apply(const ServiceConfig& config, const std::string& gone = "removed from the configuration");
    // Where the stations that publish hand their lines and raw bytes (null:
    // nowhere); set before the first Apply, it outlives the service.
    void SetBus(BusIngest* bus) { bus_ = bus; }
    // Stops every station; final: their open files are finished for good
    // rather than left for the next run to continue.
    void StopAll(bool final_files);
    // The stations running now.
    std::vector<std::string> Running() const;
    // An output of some station failed since the start.
    bool OutputFailed() const;

private:
    Log& log_;
    std::string plugin_;
    quevlan::monitor::Registry* monitor_;
    std::unique_ptr<archive::QcWorker> qc_;  // fed by the finisher's events, so made first
    BusIngest* bus_ = nullptr;
    std::unique_ptr<archive::Finisher> finisher_;  // one for every station
    std::map<std::string, std::unique_ptr<StationRunner>> stations_;
    bool output_failed_ = false;
};

// The whole of `quevlan run CONFIG` after the configuration was read:
// signals (SIGTERM and SIGINT end, SIGHUP reads the file again and reopens
// the log file), the log, the stations. Returns the exit code.
int RunService(const std::string& config_path, const ServiceConfig& config, const std::string& plugin);

// Blocks the signals RunService takes (before any thread is started, so
// that every thread inherits the mask).
void BlockServiceSignals();

// "1 min 12 s", "45 s", "3 h 5 min", "2 d 4 h".
std::string Lasting(std::uint64_t ms);

}  // namespace service
