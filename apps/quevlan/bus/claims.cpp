/*
 * Decides which of a pool's stations this process runs, by holding leases in a NATS key-value
 * bucket. Round does the work in a fixed order: adopt the latest station list, fence, open the
 * bucket if needed, heartbeat, renew, count the living, work out the share, give back, take. The
 * steps share held_, and after stations enter or leave it Changed passes the whole set to run_.
 * Stations leave held_ and are stopped before their keys are marked free. Lease writes name the
 * revision they replace, so of two processes racing for a key one loses.
 */
#include "bus/claims.h"

#include <nats/nats.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

#include "platform/clock.h"

namespace bus {

namespace {

constexpr const char* kLeasePrefix = "lease.";
constexpr const char* kProcPrefix = "proc.";

// Call it right after the failed call: the library keeps one last error per thread, and a later
// call can replace it. The detail is added only when it does not already contain the status text.
std::string Text(natsStatus s) {
    std::string t = natsStatus_GetText(s);
    const char* last = nats_GetLastError(nullptr);
    if (last && *last && std::string(last).find(t) == std::string::npos) t += std::string(" (") + last + ")";
    return t;
}

// The server refused the write for its revision, as opposed to not answering.
bool WrongRevision(natsStatus s) {
    if (s != NATS_ERR) return false;
    const char* last = nats_GetLastError(nullptr);
    // The first text answers an update over an old revision, the second a create of a key that is
    // there. Without a match the write counts as kFailed, and Renew would keep the station until
    // the fence instead of checking the owner.
    return last && (std::strstr(last, "wrong last sequence") || std::strstr(last, "key exists"));
}

bool KeyChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Used in owner ids and in the text of a lease. Lease times are measured with Now() instead.
std::int64_t WallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool ClaimBucket(const std::string& pool, std::string& bucket, std::string& why) {
    if (pool.empty() || pool.size() > 32 || !std::all_of(pool.begin(), pool.end(), KeyChar)) {
        why = "a claim pool is 1 to 32 of A-Z a-z 0-9 _ -, not '" + pool + "'";
        return false;
    }
    bucket = "QUEVLAN_CLAIMS_" + pool;
    return true;
}

std::string MakeOwnerId() {
    char host[256] = {0};
    // The array starts zeroed and its last byte is never offered, so a name cut short still ends
    // in a zero.
    if (::gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "host");
    std::string id;
    // Characters outside KeyChar become underscores, since Open refuses an owner that has them.
    // Host web.1 with process 812 gives web_1-812- and then up to eight digits of the time.
    for (const char* p = host; *p && id.size() < 40; ++p) id += KeyChar(*p) ? *p : '_';
    // The start time tells apart two runs that got the same process id.
    id += "-" + std::to_string(::getpid()) + "-" + std::to_string(WallMs() % 100000000);
    return id;
}

Claims::Claims(Link& link, ClaimSettings settings, Run run, Note note)
    : link_(link), settings_(std::move(settings)), run_(std::move(run)), note_(std::move(note)) {}

// The bucket handle was made from the context, so it goes first. Nothing is released on the server
// here: without ReleaseAll before it, other processes have to wait the leases out.
Claims::~Claims() {
    if (kv_) kvStore_Destroy(kv_);
    if (js_) jsCtx_Destroy(js_);
}

std::uint64_t Claims::Now() const { return platform::CurrentClock().NowMs(); }

// Can be called again after a failure, as Round does each time while kv_ is null. A context
// already made is reused, and an open bucket returns at once.
LinkStatus Claims::Open(std::string& why) {
    if (!ClaimBucket(settings_.pool, bucket_, why)) return LinkStatus::kUsage;
    if (settings_.owner.empty() || !std::all_of(settings_.owner.begin(), settings_.owner.end(), KeyChar)) {
        why = "an owner id is A-Z a-z 0-9 _ -, not '" + settings_.owner + "'";
        return LinkStatus::kUsage;
    }
    if (!js_) js_ = link_.NewContext(nullptr, nullptr, 0, why);
    if (!js_) return LinkStatus::kFailed;
    if (kv_) return LinkStatus::kOk;
    // Binding is tried first, so an existing bucket keeps the settings it was created with. That
    // is why its key lifetime is checked further down.
    natsStatus s = js_KeyValue(&kv_, js_, bucket_.c_str());
    if (s == NATS_NOT_FOUND) {
        kvConfig cfg;
        kvConfig_Init(&cfg);
        cfg.Bucket = bucket_.c_str();
        cfg.Description = "quevlan: which process runs which station";
        // A few revisions per key for whoever looks into who ran what.
        cfg.History = 16;
        // Keys of processes gone for good (and their free marks) go away;
        // a held key is written every lease / 5.
        cfg.TTL = static_cast<std::int64_t>(settings_.lease_ms) * 4 * 1000000;  // nanoseconds
        cfg.Replicas = settings_.replicas;
        s = js_CreateKeyValue(&kv_, js_, &cfg);
        // Another process of the pool may have created it first.
        if (s != NATS_OK) {
            // Saved before the second bind, which would replace the library's last error.
            const std::string create_error = Text(s);
            kv_ = nullptr;
            s = js_KeyValue(&kv_, js_, bucket_.c_str());
            if (s != NATS_OK) {
                kv_ = nullptr;
                why = "cannot create the claims bucket " + bucket_ + ": " + create_error;
                return LinkStatus::kFailed;
            }
        }
    }
    if (s != NATS_OK) {
        kv_ = nullptr;
        why = "cannot open the claims bucket " + bucket_ + ": " + Text(s);
        if (s == NATS_NO_RESPONDERS || s == NATS_TIMEOUT) {
            why += "; check that the server runs with JetStream enabled (nats-server -js)";
            return s == NATS_TIMEOUT ? LinkStatus::kUnreachable : LinkStatus::kNoJetStream;
        }
        return LinkStatus::kFailed;
    }
    // A key kept for less than two leases could vanish between two renewals
    // and be taken while its owner still runs the station.
    kvStatus* st = nullptr;
    // A lifetime of 0 means no limit and passes. A bucket made for 15 s leases keeps keys 60 s; a
    // process with a 40 s lease needs 80 s and is refused. If the status cannot be read, the
    // bucket is accepted unchecked.
    if (kvStore_Status(&st, kv_) == NATS_OK) {
        const std::int64_t kept_ms = kvStatus_TTL(st) / 1000000;
        kvStatus_Destroy(st);
        if (kept_ms > 0 && static_cast<std::uint64_t>(kept_ms) < 2 * settings_.lease_ms) {
            kvStore_Destroy(kv_);
            kv_ = nullptr;
            why = "the claims bucket " + bucket_ + " keeps keys " + std::to_string(kept_ms / 1000) +
                  " s, less than two leases of " + std::to_string(settings_.lease_ms / 1000) +
                  " s: give every process of the pool the same claim_lease_s";
            return LinkStatus::kUsage;
        }
    }
    return LinkStatus::kOk;
}

// Only stores the list under the mutex; Round copies it into stations_, which its own thread uses
// without locking. Of two calls between rounds the later one wins.
void Claims::SetStations(std::vector<std::string> stations) {
    std::lock_guard<std::mutex> lock(stations_mutex_);
    next_stations_ = std::move(stations);
    stations_changed_ = true;
}

std::set<std::string> Claims::Held() const {
    std::set<std::string> out;
    for (const auto& [name, hold] : held_) out.insert(name);
    return out;
}

// run_ returns once the stations missing from the set have stopped. GiveBack and ReleaseAll rely
// on that: they erase, call this, and only then mark keys free.
void Claims::Changed() { run_(Held()); }

// station must not refer to a key inside held_: the erase would destroy it before the note uses
// it. Renew passes a name from its own copy.
void Claims::Drop(const std::string& station, int level, const std::string& text) {
    held_.erase(station);
    note_(level, station, text);
    Changed();
}

// An empty owner is what Take reads as free. The lease length travels with the key, so others wait
// the owner's lease and not their own.
std::string Claims::LeaseValue(bool free) const {
    nlohmann::json j;
    j["owner"] = free ? "" : settings_.owner;
    j["lease_ms"] = settings_.lease_ms;
    // For people reading the bucket; no process compares it with its clock.
    if (free)
        j["released_by"] = settings_.owner;
    else
        j["until_unix_ms"] = WallMs() + static_cast<std::int64_t>(settings_.lease_ms);
    return j.dump();
}

// A missing key is kOk with present false, so callers have to test both.
Claims::Result Claims::Read(const std::string& key, Entry& entry, std::string& why) {
    entry = Entry{};
    if (!kv_) {
        why = "the claims bucket is not open";
        return Result::kFailed;
    }
    kvEntry* e = nullptr;
    const natsStatus s = kvStore_Get(&e, kv_, key.c_str());
    if (s == NATS_NOT_FOUND) return Result::kOk;
    if (s != NATS_OK) {
        why = Text(s);
        return Result::kFailed;
    }
    entry.present = true;
    entry.revision = kvEntry_Revision(e);
    const char* value = kvEntry_ValueString(e);
    // Exceptions are off: broken JSON gives a discarded value, which is not an object.
    const nlohmann::json j = nlohmann::json::parse(value ? value : "", nullptr, false);
    if (j.is_object()) {
        if (j.contains("owner") && j["owner"].is_string()) entry.owner = j["owner"].get<std::string>();
        if (j.contains("lease_ms") && j["lease_ms"].is_number_unsigned())
            entry.lease_ms = j["lease_ms"].get<std::uint64_t>();
    }
    // A value no process wrote is held for a lease of this process's.
    if (!j.is_object()) entry.owner = "?";
    // A lease of 0 would count as expired at first sight. The owner "?" set above can equal no
    // real owner id, as KeyChar excludes it, so such a key is taken only after the wait.
    if (entry.lease_ms == 0) entry.lease_ms = settings_.lease_ms;
    kvEntry_Destroy(e);
    return Result::kOk;
}

// kFailed does not prove that nothing was written: a timed-out request may still have reached the
// server. Renew handles that case when its next write conflicts.
Claims::Result Claims::Write(const std::string& station, std::uint64_t expected, std::uint64_t& revision,
                             std::string& why) {
    if (!kv_) {
        why = "the claims bucket is not open";
        return Result::kFailed;
    }
    const std::string key = kLeasePrefix + station;
    const std::string value = LeaseValue(false);
    const natsStatus s = expected == 0 ? kvStore_CreateString(&revision, kv_, key.c_str(), value.c_str())
                                       : kvStore_UpdateString(&revision, kv_, key.c_str(), value.c_str(), expected);
    if (s == NATS_OK) return Result::kOk;
    why = Text(s);
    return WrongRevision(s) ? Result::kConflict : Result::kFailed;
}

// With a 15000 ms lease and a 5000 ms margin, a renewal sent at 100000 is dropped from 110000 on.
// Another process can have seen that revision at 100000 at the earliest, so it waits until 115000
// or later, which leaves 5 s for stopping.
void Claims::Fence() {
    const std::uint64_t now = Now();
    std::vector<std::string> due;
    for (const auto& [name, hold] : held_)
        if (now >= hold.renewed_ms + settings_.lease_ms - margin_ms()) due.push_back(name);
    if (due.empty()) return;
    // All due names are erased before one call to Changed, and the notes come last, so that
    // logging does not delay the stop.
    for (const std::string& name : due) held_.erase(name);
    Changed();
    for (const std::string& name : due)
        note_(3, name,
              "lease not renewed for " + std::to_string((settings_.lease_ms - margin_ms()) / 1000) +
                  " s: stopped before it can expire elsewhere");
}

// The answer depends on earlier calls. Revision 7 first seen at 2000 with a 15000 ms lease expires
// at 17000; if revision 8 shows up at 9000, the wait starts over and ends at 24000. The first look
// at a revision never reports expiry.
bool Claims::Expired(const std::string& key, const Entry& e) {
    const std::uint64_t now = Now();
    Seen& seen = seen_[key];
    if (seen.revision != e.revision || seen.since_ms == 0) {
        seen.revision = e.revision;
        // 0 stands for never seen, so a clock reading of 0 is stored as 1.
        seen.since_ms = now == 0 ? 1 : now;
    }
    return now >= seen.since_ms + e.lease_ms;
}

void Claims::Heartbeat() {
    Fence();
    const std::string key = kProcPrefix + settings_.owner;
    const std::string value = LeaseValue(false);
    std::uint64_t revision = 0;
    // Written without a revision check, since owner ids are unique and no other process writes
    // this key. server_down_ keeps an outage to one warning and one note of recovery; a failed
    // open in Round sets it too.
    const natsStatus s = kvStore_PutString(&revision, kv_, key.c_str(), value.c_str());
    if (s != NATS_OK) {
        if (!server_down_) note_(2, "", "the claims bucket " + bucket_ + " does not answer: " + Text(s));
        server_down_ = true;
    } else if (server_down_) {
        note_(1, "", "the claims bucket " + bucket_ + " answers again");
        server_down_ = false;
    }
}

void Claims::Renew() {
    // A copy of the names, because Fence and Drop erase from held_ during the loop.
    std::vector<std::string> names;
    for (const auto& [name, hold] : held_) names.push_back(name);
    for (const std::string& name : names) {
        Fence();
        auto it = held_.find(name);
        if (it == held_.end()) continue;
        // Taken before the request goes out. Others can see the new revision only later, so this
        // process's time runs out first however slow the answer is.
        const std::uint64_t sent = Now();
        std::uint64_t revision = 0;
        std::string why;
        switch (Write(name, it->second.revision, revision, why)) {
            case Result::kOk:
                it->second.revision = revision;
                it->second.renewed_ms = sent;
                it->second.warned = false;
                break;
            case Result::kConflict: {
                // A renewal that timed out may have been written all the same:
                // the key is still this process's then, at a later revision.
                // Its time stays that of the renewal known to have succeeded.
                Entry e;
                std::string read_why;
                if (Read(kLeasePrefix + name, e, read_why) == Result::kOk && e.present && e.owner == settings_.owner) {
                    it->second.revision = e.revision;
                    break;
                }
                // Also reached when the read fails or the key is gone: ownership is then unproven,
                // and the station stops rather than perhaps running twice.
                Drop(name, 3, "lease taken by another process (" + why + "): stopped");
                break;
            }
            case Result::kFailed:
                if (!it->second.warned)
                    note_(2, name,
                          "cannot renew the lease: " + why + "; the station stops if this lasts " +
                              std::to_string((settings_.lease_ms - margin_ms()) / 1000) + " s");
                // renewed_ms stays as it was, so Fence ends the station if renewals keep failing.
                // The flag limits this to one warning until a renewal succeeds.
                it->second.warned = true;
                break;
        }
    }
}

void Claims::CountLive() {
    Fence();
    kvKeysList list{};
    kvWatchOptions o;
    kvWatchOptions_Init(&o);
    o.Timeout = static_cast<std::int64_t>(std::max<std::uint64_t>(renew_ms(), 500));
    const natsStatus s = kvStore_Keys(&list, kv_, &o);
    if (s != NATS_OK && s != NATS_NOT_FOUND) return;  // the count of the last round stands
    std::vector<std::string> procs;
    // The bucket holds lease keys as well, so only heartbeat keys are kept, copied out before the
    // list is destroyed.
    for (int i = 0; i < list.Count; ++i)
        if (std::strncmp(list.Keys[i], kProcPrefix, std::strlen(kProcPrefix)) == 0) procs.push_back(list.Keys[i]);
    kvKeysList_Destroy(&list);
    int live = 1;  // this process
    const std::string own = kProcPrefix + settings_.owner;
    for (const std::string& key : procs) {
        if (key == own) continue;
        Fence();
        Entry e;
        std::string why;
        if (Read(key, e, why) != Result::kOk || !e.present) continue;
        // A process that died still counts until its heartbeat has stayed at one revision for its
        // whole lease. Until then the share stays smaller.
        if (!Expired(key, e)) ++live;
    }
    live_ = live;
}

void Claims::Take() {
    // Each process goes through the stations from its own point, so that
    // processes starting together try different stations first.
    std::vector<std::string> order = stations_;
    if (!order.empty()) {
        // With five stations and a remainder of 2 the order is 2, 3, 4, 0, 1. The owner id does
        // not change during a run, so neither does the starting point while the list stays the
        // same.
        const std::size_t start = std::hash<std::string>{}(settings_.owner) % order.size();
        std::rotate(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(start), order.end());
    }
    for (const std::string& name : order) {
        if (held_.count(name)) continue;
        Fence();
        // Every key is looked at each round, also with the share full: the
        // lease time of another's key runs from when it was first seen.
        const std::string key = kLeasePrefix + name;
        Entry e;
        std::string why;
        if (Read(key, e, why) != Result::kOk) return;  // the server is away: nothing to take
        std::uint64_t expected = 0;
        if (e.present) {
            const bool expired = Expired(key, e);
            // Free keys, expired keys and this process's own pass. An own key that is not in held_
            // comes from a fenced station or a write whose answer was lost, and needs no wait.
            if (!e.owner.empty() && e.owner != settings_.owner && !expired) continue;
            expected = e.revision;
        }
        // The share is tested only after Expired has run, so the waiting time of a key goes on
        // while this process is full.
        if (held_.size() >= share_) continue;
        const std::uint64_t sent = Now();
        std::uint64_t revision = 0;
        const Result r = Write(name, expected, revision, why);
        if (r != Result::kOk) continue;  // another process came first, or the server is away
        held_[name] = Hold{revision, sent, false};
        std::string how = "lease taken";
        if (e.present && !e.owner.empty() && e.owner != settings_.owner)
            how += " over from " + e.owner + " (not renewed for " + std::to_string(e.lease_ms / 1000) + " s)";
        else if (e.present && e.owner.empty())
            how += ", given back by another process";
        note_(1, name, how);
        // Called after each lease, so a station starts without waiting for the requests about the
        // others.
        Changed();
    }
}

void Claims::GiveBack() {
    // One a round: the others see the freed stations at their next round.
    std::vector<std::string> gone;
    for (const auto& [name, hold] : held_)
        if (std::find(stations_.begin(), stations_.end(), name) == stations_.end()) gone.push_back(name);
    std::string extra;
    // The last name in sort order goes. With five stations and a second process appearing, the
    // share is 3, and a holder of all five gives back one in each of two rounds. Held never falls
    // below the share this way, so Take cannot grab the same station back in this round.
    if (gone.empty() && held_.size() > share_) extra = held_.rbegin()->first;
    if (!extra.empty()) gone.push_back(extra);
    if (gone.empty()) return;
    // Keeps the revisions, which the writes below need after the holds are erased.
    std::map<std::string, Hold> given;
    for (const std::string& name : gone) {
        given[name] = held_[name];
        held_.erase(name);
    }
    // Stopped before the key says free.
    Changed();
    for (const auto& [name, hold] : given) {
        const std::string key = kLeasePrefix + name;
        const std::string value = LeaseValue(true);
        std::uint64_t revision = 0;
        // The result is not looked at. If the write fails, the station is stopped all the same and
        // others take it once the lease has run out; the revision keeps it from overwriting a
        // newer owner.
        kvStore_UpdateString(&revision, kv_, key.c_str(), value.c_str(), hold.revision);
        note_(1, name,
              name == extra
                  ? "lease given back: " + std::to_string(live_) + " processes share " +
                        std::to_string(stations_.size()) + " stations, " + std::to_string(share_) + " each at most"
                  : "lease given back: no longer in the configuration");
    }
}

void Claims::Round() {
    {
        std::lock_guard<std::mutex> lock(stations_mutex_);
        if (stations_changed_) stations_ = next_stations_;
        stations_changed_ = false;
    }
    // Comes before anything that talks to the server, so overdue stations stop even when the
    // bucket does not answer.
    Fence();
    if (!kv_) {
        std::string why;
        if (Open(why) != LinkStatus::kOk) {
            if (!server_down_) note_(2, "", why + "; no station runs until it opens");
            server_down_ = true;
            return;
        }
    }
    Heartbeat();
    Renew();
    CountLive();
    const std::size_t live = static_cast<std::size_t>(std::max(live_, 1));
    // Division rounded up: 7 stations and 3 processes give (7 + 2) / 3 = 3, so the shares together
    // cover every station. An empty list gives 0.
    share_ = (stations_.size() + live - 1) / live;
    GiveBack();
    Take();
    // The requests in Take may have been slow, so the leases are checked once more before the
    // round ends.
    Fence();
}

void Claims::ReleaseAll() {
    std::map<std::string, Hold> given = held_;
    held_.clear();
    Changed();
    if (!kv_) return;
    for (const auto& [name, hold] : given) {
        const std::string key = kLeasePrefix + name;
        const std::string value = LeaseValue(true);
        std::uint64_t revision = 0;
        const natsStatus s = kvStore_UpdateString(&revision, kv_, key.c_str(), value.c_str(), hold.revision);
        // A server away would make each wait its timeout: the leases run
        // out by themselves instead.
        if (s != NATS_OK && !WrongRevision(s)) return;
    }
    // Without the key the others leave this process out at their next count, and their share can
    // grow at once.
    kvStore_Delete(kv_, (kProcPrefix + settings_.owner).c_str());
}

}  // namespace bus
