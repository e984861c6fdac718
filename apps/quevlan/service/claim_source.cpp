/*
 * Runs the stations whose leases this process holds. After Start has opened the link, a thread
 * runs a claim round about every renew_ms; bus::Claims reports the held set through a callback,
 * and Run stores it and gives Service::Apply a configuration cut down to those stations. Reload
 * ends in the same Apply with a new station list. mutex_ keeps Run and Reload from interleaving,
 * as both use config_ and held_ and call into service_.
 */
#include "service/claim_source.h"

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "service/service.h"

namespace service {

namespace {

// Disabled stations are not offered to the pool, so this process asks for no lease on them.
std::vector<std::string> Enabled(const ServiceConfig& config) {
    std::vector<std::string> names;
    for (const StationConfig& st : config.stations)
        if (st.enabled) names.push_back(st.name);
    return names;
}

// With stations A, B and C configured and B and D held, the result has B alone: a held name no
// longer in the file drops out.
ServiceConfig Only(const ServiceConfig& config, const std::set<std::string>& held) {
    ServiceConfig out;
    out.service = config.service;
    for (const StationConfig& st : config.stations)
        if (held.count(st.name)) out.stations.push_back(st);
    return out;
}

}  // namespace

ClaimSource::ClaimSource(Log& log, Service& service, const ServiceConfig& config)
    : log_(log), service_(service), config_(config) {}

ClaimSource::~ClaimSource() { Stop(); }

bool ClaimSource::Start(std::string& why) {
    const ServiceSettings& s = config_.service;
    bus::ClaimSettings cs;
    cs.pool = s.claim_pool;
    cs.owner = bus::MakeOwnerId();
    cs.lease_ms = static_cast<std::uint64_t>(s.claim_lease_s) * 1000;
    bus::LinkSettings ls;
    ls.url = s.claim_server;
    // On the server published to, the pool logs in as the publisher does.
    if (s.claim_server == s.bus.url) {
        ls.creds_file = s.bus.creds_file;
        ls.tls_ca_file = s.bus.ca_file;
        ls.tls_cert_file = s.bus.cert_file;
        ls.tls_key_file = s.bus.key_file;
    }
    ls.name = "quevlan-claims " + cs.owner;
    // A request that hangs delays the fence by as much: a tenth of the lease.
    ls.request_timeout_ms = static_cast<int>(std::clamp<std::uint64_t>(cs.lease_ms / 10, 200, 3000));
    // A lease of 15 s gives both timeouts 1500 ms, the shortest lease of 3 s gives 300 ms, and
    // from 30 s on they stay at 3000 ms.
    ls.connect_timeout_ms = ls.request_timeout_ms;
    if (link_.Open(ls, true, {}, why) != bus::LinkStatus::kOk) return false;
    claims_ = std::make_unique<bus::Claims>(
        link_, cs, [this](const std::set<std::string>& held) { Run(held); },
        [this](int level, const std::string& station, const std::string& text) {
            log_.Write(level, station.empty() ? "quevlan" : station, text);
        });
    // The names go in before the thread starts, so the first round already knows them.
    claims_->SetStations(Enabled(config_));
    log_.Write(1, "quevlan",
               "claiming stations of pool " + s.claim_pool + " on " + s.claim_server + " as " + cs.owner + ": lease " +
                   std::to_string(s.claim_lease_s) + " s, a stopped process's stations move within " +
                   Lasting(cs.lease_ms + 2 * claims_->renew_ms()));
    // Started last, because Main uses claims_ without a check for null.
    thread_ = std::thread([this] { Main(); });
    return true;
}

void ClaimSource::Reload(const ServiceConfig& config) {
    std::lock_guard<std::mutex> lock(mutex_);
    const ServiceSettings& was = config_.service;
    const ServiceSettings& now = config.service;
    if (now.claim != was.claim || now.claim_server != was.claim_server || now.claim_pool != was.claim_pool ||
        now.claim_lease_s != was.claim_lease_s)
        log_.Write(2, "quevlan", "the claim settings change at the next start, not on a reload");
    // link_ and claims_ were built from the old claim settings, so these are put back over the new
    // ones and config_ goes on describing what runs.
    ServiceConfig next = config;
    next.service.claim = was.claim;
    next.service.claim_server = was.claim_server;
    next.service.claim_pool = was.claim_pool;
    next.service.claim_lease_s = was.claim_lease_s;
    config_ = std::move(next);
    // claims_ is null until Start has opened the link.
    if (claims_) claims_->SetStations(Enabled(config_));
    // Held stations removed from the file stop now; their leases are given
    // back at the next round.
    service_.Apply(Only(config_, held_));
}

void ClaimSource::Run(const std::set<std::string>& held) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = held;
    service_.Apply(Only(config_, held_),
                   stop_ ? "the process stops, its lease given back" : "lease no longer held here");
}

void ClaimSource::Main() {
    platform::Clock& clock = platform::CurrentClock();
    while (!stop_) {
        claims_->Round();
        // The period counts from the end of a round. The sleep is cut into pieces of at most 100
        // ms so that Stop is not held up by a whole period.
        const std::uint64_t until = clock.NowMs() + claims_->renew_ms();
        for (std::uint64_t t = clock.NowMs(); t < until && !stop_; t = clock.NowMs())
            clock.SleepMs(static_cast<unsigned long>(std::min<std::uint64_t>(until - t, 100)));
    }
    // Released on this thread after the last round, so no round of the loop can overlap it.
    claims_->ReleaseAll();
}

// The join comes before link_.Close() because Main still gives its leases back over the link. A
// second call, such as the destructor's, finds nothing to join.
void ClaimSource::Stop() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
        log_.Write(1, "quevlan", "every lease given back");
    }
    link_.Close();
}

}  // namespace service
