#pragma once
// `quevlan run` with claim = true: the configuration's stations are the
// pool's, and this process runs those whose leases it holds (bus::Claims,
// docs/service.md "Claims"). A thread of its own drives the rounds; the
// stations start and stop through Service::Apply, the path of a reload.

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "bus/claims.h"
#include "bus/link.h"
#include "service/config.h"
#include "service/log.h"

namespace service {

class Service;

class ClaimSource {
public:
    ClaimSource(Log& log, Service& service, const ServiceConfig& config);
    ~ClaimSource();
    ClaimSource(const ClaimSource&) = delete;
    ClaimSource& operator=(const ClaimSource&) = delete;

    // Connects (a server not there yet is tried again in the background)
    // and starts the rounds; false with why when the settings are refused.
    bool Start(std::string& why);
    // A configuration read again: its stations are the pool's from now on.
    void Reload(const ServiceConfig& config);
    // Every station stopped, its lease given back for another process to
    // take at once.
    void Stop();

private:
    void Main();
    void Run(const std::set<std::string>& held);

    Log& log_;
    Service& service_;
    std::mutex mutex_;  // config_, held_ and the calls into service_
    ServiceConfig config_;
    std::set<std::string> held_;
    bus::Link link_;
    std::unique_ptr<bus::Claims> claims_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

}  // namespace service
