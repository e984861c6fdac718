#pragma once
// Stations shared by a pool of processes through leases in a JetStream
// key-value bucket (docs/bus.md, "Claims").
//
// Per station a key lease.<station> holds its owner; the owner writes it
// again every renew_ms (lease / 5), each write a compare-and-set on the
// revision it last wrote. Hosts' clocks are never compared: another process
// takes a lease over once it has seen the same revision unchanged for the
// lease time on its own clock. The owner stops a station at lease - margin
// (margin lease / 3) after the last renewal it sent that succeeded, so it
// has stopped before anyone can take the key, also when it cannot reach the
// server. Each process writes proc.<owner> every round as well; those keys
// tell how many processes live, and a process takes at most
// ceil(stations / live) stations.
//
// Not thread-safe: one thread drives Round(); SetStations may be called
// from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bus/link.h"

typedef struct __kvStore kvStore;

namespace bus {

struct ClaimSettings {
    std::string pool = "quevlan";  // the bucket is QUEVLAN_CLAIMS_<pool>
    std::string owner;  // unique per process run
    std::uint64_t lease_ms = 15000;
    int replicas = 1;  // the bucket's, when this process creates it
};

// A bucket name from a pool name: false with why when the pool is not 1
// to 32 of A-Z a-z 0-9 _ -.
bool ClaimBucket(const std::string& pool, std::string& bucket, std::string& why);
// An owner id for this process: host, process id and start time, in the
// characters a key may hold.
std::string MakeOwnerId();

class Claims {
public:
    // run: the stations this process runs from now on; it returns once those
    // not in the set have stopped. note: what happened, for the log
    // (level 0 info .. 3 error, station or empty).
    using Run = std::function<void(const std::set<std::string>& run)>;
    using Note = std::function<void(int level, const std::string& station, const std::string& text)>;

    Claims(Link& link, ClaimSettings settings, Run run, Note note);
    ~Claims();
    Claims(const Claims&) = delete;
    Claims& operator=(const Claims&) = delete;

    // Creates the bucket or binds the one there.
    LinkStatus Open(std::string& why);

    // The pool's stations (this process's enabled ones); taken at the next round.
    void SetStations(std::vector<std::string> stations);

    // One round: fence, heartbeat, renew, count the living, take what is
    // free or expired up to the fair share, give back what is above it.
    void Round();
    // Stops, without asking the server, every station whose lease could not
    // be renewed in time. Round() calls it before each request.
    void Fence();
    // A clean stop: every station stopped, its lease marked free so that
    // another process takes it at once, the heartbeat deleted.
    void ReleaseAll();

    std::set<std::string> Held() const;
    int Live() const { return live_; }
    std::size_t Share() const { return share_; }
    std::uint64_t renew_ms() const { return settings_.lease_ms / 5; }
    std::uint64_t margin_ms() const { return settings_.lease_ms / 3; }
    const ClaimSettings& settings() const { return settings_; }

    // The steps of a round, open for tests.
    struct Entry {
        bool present = false;
        std::uint64_t revision = 0;
        std::string owner;  // empty: free
        std::uint64_t lease_ms = 0;  // the owner's lease
    };
    enum class Result { kOk, kConflict, kFailed };
    Result Read(const std::string& key, Entry& entry, std::string& why);
    // Writes this process's lease on a station: created when expected is 0,
    // else only over that revision. kConflict: another write came first.
    Result Write(const std::string& station, std::uint64_t expected, std::uint64_t& revision, std::string& why);

private:
    struct Seen {
        std::uint64_t revision = 0;
        std::uint64_t since_ms = 0;  // when this process first saw that revision
    };
    struct Hold {
        std::uint64_t revision = 0;
        std::uint64_t renewed_ms = 0;  // when the last renewal that succeeded was sent
        bool warned = false;
    };

    std::uint64_t Now() const;
    void Changed();
    void Drop(const std::string& station, int level, const std::string& text);
    std::string LeaseValue(bool free) const;
    // Whether a key's entry is taken over now; updates what was seen of it.
    bool Expired(const std::string& key, const Entry& e);
    void Heartbeat();
    void Renew();
    void CountLive();
    void Take();
    void GiveBack();

    Link& link_;
    ClaimSettings settings_;
    Run run_;
    Note note_;
    std::string bucket_;
    jsCtx* js_ = nullptr;
    kvStore* kv_ = nullptr;

    mutable std::mutex stations_mutex_;
    std::vector<std::string> next_stations_;
    bool stations_changed_ = false;
    std::vector<std::string> stations_;

    std::map<std::string, Hold> held_;
    std::map<std::string, Seen> seen_;  // by key
    int live_ = 1;
    std::size_t share_ = 0;
    bool server_down_ = false;
};

}  // namespace bus
