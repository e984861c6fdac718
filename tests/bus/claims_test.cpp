// Station leases against a real nats-server, on a virtual clock: the
// processes of a pool are Claims objects driven round by round, time moved
// by the test. The server's own timeouts are real (short ones).
#include "bus/claims.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "nats_server.h"
#include "platform/clock.h"
#include "support/labels.h"
#include "support/program_run.h"

namespace {

// The NATS library answers on threads of its own.
QUEVLAN_LABEL_THREADS(ClaimsTest, *);
QUEVLAN_LABEL_THREADS(ClaimsRace, *);

constexpr std::uint64_t kLease = 15000;

// One process of the pool: its link, its claims, what it runs.
struct Member {
    explicit Member(const std::string& url, const std::string& owner) {
        bus::LinkSettings ls;
        ls.url = url;
        ls.reconnect_wait_ms = 50;
        ls.connect_timeout_ms = 500;
        ls.request_timeout_ms = 500;
        std::string why;
        ok = link.Open(ls, true, {}, why) == bus::LinkStatus::kOk;
        bus::ClaimSettings cs;
        cs.pool = "test";
        cs.owner = owner;
        cs.lease_ms = kLease;
        claims = std::make_unique<bus::Claims>(
            link, cs, [this](const std::set<std::string>& r) { running = r; },
            [this](int, const std::string& station, const std::string& text) {
                notes.push_back(station + ": " + text);
            });
        ok = ok && claims->Open(why) == bus::LinkStatus::kOk;
        if (!ok) notes.push_back(why);
    }
    bool Noted(const std::string& text) const {
        for (const std::string& n : notes)
            if (n.find(text) != std::string::npos) return true;
        return false;
    }
    bus::Link link;
    std::unique_ptr<bus::Claims> claims;
    std::set<std::string> running;
    std::vector<std::string> notes;
    bool ok = false;
};

const std::vector<std::string> kStations = {"AAAA00DNK", "BBBB00DNK", "CCCC00DNK",
                                            "DDDD00DNK", "EEEE00DNK", "FFFF00DNK"};

class ClaimsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (bustest::NatsServerProgram().empty())
            GTEST_SKIP() << "nats-server is not installed (Debian package nats-server): the claims need a real server";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("claims-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        server_ = std::make_unique<bustest::NatsServer>(dir_);
        // Started on the real clock: its start-up wait is a real one.
        ASSERT_TRUE(server_->Start()) << testsupport::ReadAll(server_->log());
        scoped_ = std::make_unique<platform::ScopedClock>(clock_);
    }
    void TearDown() override {
        members_.clear();
        scoped_.reset();
        server_.reset();
        if (!HasFailure()) std::filesystem::remove_all(dir_);
    }
    Member& Add(const std::string& owner) {
        members_.push_back(std::make_unique<Member>(server_->url(), owner));
        Member& m = *members_.back();
        EXPECT_TRUE(m.ok) << (m.notes.empty() ? "" : m.notes.back());
        m.claims->SetStations(kStations);
        return m;
    }
    // No station run by two members at once.
    void ExpectNoOverlap() {
        for (std::size_t i = 0; i < members_.size(); ++i)
            for (std::size_t j = i + 1; j < members_.size(); ++j)
                for (const std::string& s : members_[i]->running)
                    EXPECT_FALSE(members_[j]->running.count(s))
                        << s << " run by " << i << " and " << j << " at " << clock_.NowMs() << " ms";
    }
    // Rounds of the members given, renew_ms apart, for ms of virtual time.
    void Rounds(const std::vector<Member*>& who, std::uint64_t ms) {
        const std::uint64_t end = clock_.NowMs() + ms;
        while (clock_.NowMs() < end) {
            for (Member* m : who) {
                m->claims->Round();
                ExpectNoOverlap();
            }
            clock_.Advance(kLease / 5);
        }
    }
    std::size_t Covered() const {
        std::set<std::string> all;
        for (const auto& m : members_) all.insert(m->running.begin(), m->running.end());
        return all.size();
    }

    std::filesystem::path dir_;
    std::unique_ptr<bustest::NatsServer> server_;
    platform::VirtualClock clock_;
    std::unique_ptr<platform::ScopedClock> scoped_;
    std::vector<std::unique_ptr<Member>> members_;
};

TEST_F(ClaimsTest, StationsSpreadEvenlyAndStayPutWhileRenewed) {
    Member& a = Add("a");
    a.claims->Round();
    // Alone, a takes every station.
    EXPECT_EQ(a.running.size(), kStations.size());
    Member& b = Add("b");
    Member& c = Add("c");
    Rounds({&a, &b, &c}, 3 * kLease);
    EXPECT_EQ(a.running.size(), 2u);
    EXPECT_EQ(b.running.size(), 2u);
    EXPECT_EQ(c.running.size(), 2u);
    EXPECT_EQ(Covered(), kStations.size());
    EXPECT_EQ(a.claims->Live(), 3);
    EXPECT_TRUE(a.Noted("lease given back: 3 processes share 6 stations, 2 each at most"));
    // Renewed for ten leases: nothing moves.
    const auto sa = a.running, sb = b.running, sc = c.running;
    const std::size_t notes = a.notes.size() + b.notes.size() + c.notes.size();
    Rounds({&a, &b, &c}, 10 * kLease);
    EXPECT_EQ(a.running, sa);
    EXPECT_EQ(b.running, sb);
    EXPECT_EQ(c.running, sc);
    EXPECT_EQ(a.notes.size() + b.notes.size() + c.notes.size(), notes);
}

TEST_F(ClaimsTest, ADeadProcessesStationsAreTakenOverAfterTheLeaseNotBefore) {
    Member& a = Add("a");
    Member& b = Add("b");
    Member& c = Add("c");
    Rounds({&a, &b, &c}, 3 * kLease);
    ASSERT_EQ(Covered(), kStations.size());
    const auto orphans = c.running;
    ASSERT_EQ(orphans.size(), 2u);
    // c's last round, then nothing more of it: killed.
    c.claims->Round();
    const std::uint64_t died = clock_.NowMs();
    c.running.clear();
    std::uint64_t covered_at = 0;
    while (clock_.NowMs() < died + 4 * kLease && !covered_at) {
        clock_.Advance(kLease / 5);
        for (Member* m : {&a, &b}) m->claims->Round();
        ExpectNoOverlap();
        if (Covered() == kStations.size()) covered_at = clock_.NowMs();
        // Nobody takes them while c's lease may still hold.
        if (clock_.NowMs() < died + kLease) {
            for (const std::string& s : orphans) {
                EXPECT_FALSE(a.running.count(s) || b.running.count(s)) << s;
            }
        }
    }
    ASSERT_NE(covered_at, 0u) << "c's stations were never taken over";
    // The documented bound: lease + two rounds.
    EXPECT_LE(covered_at - died, kLease + 2 * (kLease / 5));
    EXPECT_EQ(a.running.size(), 3u);
    EXPECT_EQ(b.running.size(), 3u);
    EXPECT_EQ(a.claims->Live(), 2);
    EXPECT_TRUE(a.Noted("over from c (not renewed for 15 s)") || b.Noted("over from c (not renewed for 15 s)"));
}

// a still runs but reaches nobody (only its fence works, which asks no
// server); b reaches the server. a has stopped each station before b
// starts it.
TEST_F(ClaimsTest, APartitionedProcessStopsBeforeAnotherTakesOver) {
    Member& a = Add("a");
    Member& b = Add("b");
    Rounds({&a, &b}, 3 * kLease);
    ASSERT_EQ(a.running.size(), 3u);
    ASSERT_EQ(b.running.size(), 3u);
    const auto cut = a.running;
    std::uint64_t a_stopped = 0, b_took = 0;
    for (int i = 0; i < 30 && !b_took; ++i) {
        clock_.Advance(kLease / 5);
        // b first: at one instant, b's take may come before a's fence.
        b.claims->Round();
        ExpectNoOverlap();
        if (b.running.size() == kStations.size()) b_took = clock_.NowMs();
        a.claims->Fence();
        if (a.running.empty() && !a_stopped) a_stopped = clock_.NowMs();
    }
    ASSERT_NE(a_stopped, 0u);
    ASSERT_NE(b_took, 0u);
    EXPECT_LT(a_stopped, b_took);
    EXPECT_TRUE(b.Noted("over from a"));
}

TEST_F(ClaimsTest, AStationGivenBackOnACleanStopIsTakenAtOnce) {
    Member& a = Add("a");
    Member& b = Add("b");
    Rounds({&a, &b}, 3 * kLease);
    ASSERT_EQ(b.running.size(), 3u);
    b.claims->ReleaseAll();
    EXPECT_TRUE(b.running.empty());
    // a's next round but one: the heartbeat of b is gone, its stations free.
    a.claims->Round();
    clock_.Advance(kLease / 5);
    a.claims->Round();
    EXPECT_EQ(a.running.size(), kStations.size());
    EXPECT_TRUE(a.Noted("given back by another process"));
}

TEST_F(ClaimsTest, ACutOffProcessStopsItsStationsBeforeTheLeaseCanExpireElsewhere) {
    Member& a = Add("a");
    a.claims->Round();
    ASSERT_EQ(a.running.size(), kStations.size());
    const std::uint64_t renewed = clock_.NowMs();
    server_->Kill();
    std::uint64_t stopped_at = 0;
    while (!stopped_at && clock_.NowMs() < renewed + kLease) {
        clock_.Advance(kLease / 5);
        a.claims->Round();
        if (a.running.empty()) {
            stopped_at = clock_.NowMs();
        } else {
            EXPECT_LT(clock_.NowMs(), renewed + kLease - a.claims->margin_ms());
        }
    }
    ASSERT_NE(stopped_at, 0u) << "a kept running its stations without a lease";
    // Stopped at the fence, a margin before anyone else may take over.
    EXPECT_GE(stopped_at, renewed + kLease - a.claims->margin_ms());
    EXPECT_LT(stopped_at, renewed + kLease);
    EXPECT_TRUE(a.Noted("cannot renew the lease"));
    EXPECT_TRUE(a.Noted("lease not renewed for 10 s: stopped before it can expire elsewhere"));

    // The server back (same store): a takes its own leases again, over the
    // revisions nobody else changed.
    {
        platform::SystemClock real;
        platform::ScopedClock on_real(real);
        ASSERT_TRUE(server_->Start()) << testsupport::ReadAll(server_->log());
        for (int i = 0; i < 100 && !a.link.connected(); ++i) real.SleepMs(50);
    }
    ASSERT_TRUE(a.link.connected());
    a.claims->Round();
    EXPECT_EQ(a.running.size(), kStations.size());
}

// A process whose lease outlasts the bucket's key age could lose its key
// between two renewals: it is refused the bucket.
TEST_F(ClaimsTest, AProcessWithALeaseTooLongForTheBucketIsRefused) {
    Add("a");  // creates the bucket: keys kept four leases
    for (const auto& [lease, refused] :
         std::vector<std::pair<std::uint64_t, bool>>{{kLease, false}, {2 * kLease, false}, {2 * kLease + 1000, true}}) {
        bus::LinkSettings ls;
        ls.url = server_->url();
        bus::Link link;
        std::string why;
        ASSERT_EQ(link.Open(ls, false, {}, why), bus::LinkStatus::kOk) << why;
        bus::ClaimSettings cs;
        cs.pool = "test";
        cs.owner = "other";
        cs.lease_ms = lease;
        bus::Claims claims(
            link, cs, [](const std::set<std::string>&) {}, [](int, const std::string&, const std::string&) {});
        const bus::LinkStatus st = claims.Open(why);
        EXPECT_EQ(st, refused ? bus::LinkStatus::kUsage : bus::LinkStatus::kOk) << lease << ": " << why;
        if (refused) {
            EXPECT_EQ(why,
                      "the claims bucket QUEVLAN_CLAIMS_test keeps keys 60 s, less than two leases of 31 s: give "
                      "every process of the pool the same claim_lease_s");
        }
    }
}

// What two processes get that write one key over the same revision.
TEST_F(ClaimsTest, OfTwoWritesOverOneRevisionOnlyOneWins) {
    Member& a = Add("a");
    Member& b = Add("b");
    struct Case {
        const char* what;
        bool existing;
    } cases[] = {{"the key absent: both create", false}, {"both over the revision they read", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string station = c.existing ? "EXIS00DNK" : "ABSE00DNK";
        std::uint64_t seen = 0;
        std::string why;
        if (c.existing) {
            ASSERT_EQ(a.claims->Write(station, 0, seen, why), bus::Claims::Result::kOk) << why;
        }
        bus::Claims::Entry ea, eb;
        ASSERT_EQ(a.claims->Read("lease." + station, ea, why), bus::Claims::Result::kOk);
        ASSERT_EQ(b.claims->Read("lease." + station, eb, why), bus::Claims::Result::kOk);
        EXPECT_EQ(ea.revision, eb.revision);
        EXPECT_EQ(ea.present, c.existing);
        std::uint64_t ra = 0, rb = 0;
        EXPECT_EQ(a.claims->Write(station, ea.revision, ra, why), bus::Claims::Result::kOk) << why;
        EXPECT_EQ(b.claims->Write(station, eb.revision, rb, why), bus::Claims::Result::kConflict) << why;
        bus::Claims::Entry after;
        ASSERT_EQ(b.claims->Read("lease." + station, after, why), bus::Claims::Result::kOk);
        EXPECT_EQ(after.owner, "a");
        EXPECT_EQ(after.revision, ra);
        EXPECT_EQ(after.lease_ms, kLease);
    }
}

class ClaimsRace : public ClaimsTest {};

// Three processes on threads of their own write every key at one moment:
// the server lets exactly one of them have each.
TEST_F(ClaimsRace, ThreeCreatingAtOnceGetEachKeyOnce) {
    std::vector<Member*> ms = {&Add("a"), &Add("b"), &Add("c")};
    constexpr int kKeys = 40;
    std::atomic<int> ready{0};
    std::vector<std::vector<int>> won(ms.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ms.size(); ++i)
        threads.emplace_back([&, i] {
            ++ready;
            while (ready.load() < static_cast<int>(ms.size())) std::this_thread::yield();
            for (int k = 0; k < kKeys; ++k) {
                std::uint64_t rev = 0;
                std::string why;
                if (ms[i]->claims->Write("RACE" + std::to_string(10 + k) + "DNK", 0, rev, why) ==
                    bus::Claims::Result::kOk)
                    won[i].push_back(k);
            }
        });
    for (auto& t : threads) t.join();
    std::vector<int> owners(kKeys, 0);
    for (const auto& w : won)
        for (int k : w) ++owners[static_cast<std::size_t>(k)];
    for (int k = 0; k < kKeys; ++k) {
        EXPECT_EQ(owners[static_cast<std::size_t>(k)], 1) << "key " << k;
    }
}

}  // namespace
