// The WAAS client: one block per record with the current corrections of
// the satellites in the mask.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "blocks/client_rig.h"
#include "blocks/clients.h"
#include "hostlib/host_blocks.h"
#include "support/shared_data.h"
#include "time/gps_time.h"

namespace {

using testsupport::As;
using testsupport::BlockPtr;

constexpr unsigned kWeek = 2086;
constexpr double kWeekStart = kWeek * Gps_Time::kSecondsPerWeek;

// A record: time, sending satellite 131, message type and data bits.
class Message {
public:
    explicit Message(int type, unsigned sec = 1000) {
        r_.fill(0);
        for (int i = 0; i < 4; ++i) r_[static_cast<size_t>(i)] = static_cast<unsigned char>(sec >> (24 - 8 * i));
        r_[4] = static_cast<unsigned char>(kWeek >> 8);
        r_[5] = static_cast<unsigned char>(kWeek);
        r_[6] = 131;
        r_[7] = static_cast<unsigned char>(type << 2);
    }
    // Writes value into data bits k..k+width-1, most significant first.
    Message& Field(int k, int width, unsigned value) {
        for (int i = 0; i < width; ++i) {
            const int pos = k + i + 5;
            const auto mask = static_cast<unsigned char>(1u << (7 - pos % 8));
            auto& byte = r_[static_cast<size_t>(7 + pos / 8)];
            byte = static_cast<unsigned char>(((value >> (width - 1 - i)) & 1u) ? (byte | mask) : (byte & ~mask));
        }
        return *this;
    }
    const std::array<unsigned char, 35>& Bytes() const { return r_; }

private:
    std::array<unsigned char, 35> r_;
};

Message Mask(std::initializer_list<int> sats, unsigned iodp, unsigned sec = 1000) {
    Message m(1, sec);
    for (int s : sats) m.Field(s, 1, 1);
    m.Field(211, 2, iodp);
    return m;
}

// Fast corrections of type 2..5: (raw correction, UDREI) for n = 0, 1, ...
Message Fast(int type, unsigned iodp, std::initializer_list<std::pair<unsigned, unsigned>> values,
             unsigned sec = 1000) {
    Message m(type, sec);
    m.Field(3, 2, iodp);
    int n = 0;
    for (auto [fc, udrei] : values) {
        m.Field(5 + 12 * n, 12, fc).Field(161 + 4 * n, 4, udrei);
        ++n;
    }
    return m;
}

struct Entry {
    int satellite, udrei;
    double correction;
    int degradation;
    bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << "{" << e.satellite << ", " << e.udrei << ", " << e.correction << ", " << e.degradation << "}";
}

class WAASClientTest : public testsupport::ClientFixture {
protected:
    WAASClientTest() { server_->Connect(client_.get()); }
    ~WAASClientTest() override { server_->Disconnect(); }

    // Sends the record and returns the one block it gave.
    BlockPtr Feed(const std::array<unsigned char, 35>& bytes) {
        WAAS_Data* w = server_->Malloc_WAAS();
        std::memcpy(w->data, bytes.data(), bytes.size());
        EXPECT_TRUE(server_->Send_WAAS(w));
        EXPECT_EQ(server_->Outstanding(), 0);
        auto blocks = Drain();
        EXPECT_EQ(blocks.size(), 1u);
        return blocks.empty() ? nullptr : std::move(blocks[0]);
    }
    BlockPtr Feed(const Message& m) { return Feed(m.Bytes()); }

    static std::vector<Entry> Entries(const BlockPtr& b) {
        const auto& w = As<WAASData>(b);
        std::vector<Entry> out;
        for (int i = 0; i < w.GetEntryCount(); ++i) {
            const WAASData::Entry* e = w.GetEntry(i);
            out.push_back({e->satellite, e->udrei, e->correction, e->degradation});
        }
        return out;
    }
    std::vector<Entry> EntriesAfter(const Message& m) { return Entries(Feed(m)); }

    // Held by pointer: a test class may not copy or move kernel objects.
    std::unique_ptr<WAAS_Server> server_ = std::make_unique<WAAS_Server>();
    std::unique_ptr<WAASClient> client_ = std::make_unique<WAASClient>(&target_, &instance_, true);
};

// Before a mask there is nothing to correct, whatever arrives.
TEST_F(WAASClientTest, EveryRecordGivesABlockWithItsTimeSatelliteAndType) {
    for (int type : {0, 2, 3, 7, 24, 6, 63, 1}) {
        SCOPED_TRACE(type);
        Message m(type, 5000 + static_cast<unsigned>(type));
        auto b = Feed(m);
        ASSERT_TRUE(b);
        const auto& w = As<WAASData>(b);
        EXPECT_EQ(w.GetMessage(), type);
        EXPECT_EQ(w.GetSatellite(), 131);
        EXPECT_EQ(w.GetTime(), kWeekStart + 5000 + type);
        EXPECT_EQ(w.GetEntryCount(), 0);
    }
}

TEST_F(WAASClientTest, CorrectionsInMetresWithUdreiAndDegradation) {
    Feed(Mask({2, 5, 40, 122}, 1));
    Message degradation(7);
    degradation.Field(5, 2, 1);
    for (int i = 0; i < 4; ++i) degradation.Field(9 + 4 * i, 4, static_cast<unsigned>(10 + i));
    Feed(degradation);
    const auto entries = EntriesAfter(Fast(2, 1, {{0xFFF, 3}, {0x7FF, 4}, {0x800, 5}, {0x001, 15}}));
    EXPECT_EQ(entries, (std::vector<Entry>{{2, 3, -0.125, 10}, {5, 4, 255.875, 11}, {40, 5, -256.0, 12},
                                           {122, 15, 0.125, 13}}));
    // A new mask with the same IODP keeps the values by position.
    EXPECT_EQ(EntriesAfter(Mask({7}, 1)), (std::vector<Entry>{{7, 3, -0.125, 10}}));
}

TEST_F(WAASClientTest, MessagesOfAnotherIodpAreIgnored) {
    Feed(Mask({1, 2}, 2));
    const std::vector<Entry> before = EntriesAfter(Fast(2, 2, {{8, 1}, {16, 2}}));
    ASSERT_EQ(before.size(), 2u);
    struct Case {
        const char* what;
        Message m;
    };
    Message degradation(7);
    degradation.Field(5, 2, 1).Field(9, 4, 9);
    Message mixed(24);
    mixed.Field(97, 2, 3).Field(99, 2, 0).Field(1, 12, 100).Field(73, 4, 9);
    for (const Case& c : {Case{"fast", Fast(2, 1, {{100, 9}, {100, 9}})}, Case{"degradation", degradation},
                          Case{"mixed", mixed}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EntriesAfter(c.m), before);
    }
    // A mask of a new IODP empties the blocks until its own corrections.
    EXPECT_TRUE(EntriesAfter(Mask({1, 2}, 3)).empty());
    EXPECT_TRUE(EntriesAfter(Fast(2, 2, {{8, 1}})).empty());
    // Fields not written read 0: position 1 gets UDREI 0 and no correction.
    EXPECT_EQ(EntriesAfter(Fast(2, 3, {{24, 6}})), (std::vector<Entry>{{1, 6, 3.0, -1}, {2, 0, 0.0, -1}}));
}

// A mask of 51 satellites: GPS 1-32 at positions 0-31, GLONASS 38-56 at
// 32-50.
Message FullMask() {
    Message m(1);
    for (int s = 1; s <= 32; ++s) m.Field(s, 1, 1);
    for (int s = 38; s <= 61; ++s) m.Field(s, 1, 1);
    return m;
}

TEST_F(WAASClientTest, TypeFiveFillsPositionsThirtyNineToFifty) {
    Feed(FullMask());
    Message t5 = Fast(5, 0, {});
    for (int n = 0; n < 13; ++n) t5.Field(5 + 12 * n, 12, static_cast<unsigned>(n)).Field(161 + 4 * n, 4, 7);
    const auto entries = EntriesAfter(t5);
    ASSERT_EQ(entries.size(), 12u);
    for (int n = 0; n < 12; ++n) {
        EXPECT_EQ(entries[static_cast<size_t>(n)].satellite, 45 + n) << n;  // position 39 + n
        EXPECT_EQ(entries[static_cast<size_t>(n)].correction, 0.125 * n) << n;
    }
}

TEST_F(WAASClientTest, MixedMessageFillsItsBlockAndSetsItsTime) {
    Feed(FullMask());
    Message mixed(24, 3000);
    mixed.Field(97, 2, 0).Field(99, 2, 2);
    for (int n = 0; n < 6; ++n) mixed.Field(1 + 12 * n, 12, 0xFF8).Field(73 + 4 * n, 4, 2);
    auto b = Feed(mixed);
    const auto entries = Entries(b);
    ASSERT_EQ(entries.size(), 6u);
    for (int n = 0; n < 6; ++n) {
        EXPECT_EQ(entries[static_cast<size_t>(n)], (Entry{13 + n, 2, -1.0, -1})) << n;  // positions 12-17
    }
    // The mixed message's block 2 is positions 12-17: their age comes from
    // its time, so they stay in later blocks.
    const auto& w = As<WAASData>(b);
    EXPECT_EQ(w.CorrectionAge(12), 0.0);
    EXPECT_EQ(w.CorrectionAge(17), 0.0);
    EXPECT_EQ(EntriesAfter(Message(6, 3001)).size(), 6u);
}

// Record times are whole seconds: an age of 200 s stays, 201 s is shown
// once more and then left out until new corrections arrive.
TEST_F(WAASClientTest, OldCorrectionsAreDroppedAfterTheirLastBlock) {
    struct Case {
        unsigned age;
        size_t now, next;
    };
    for (const Case& c : {Case{200, 1, 1}, Case{201, 1, 0}}) {
        SCOPED_TRACE(c.age);
        Feed(Mask({9}, 0, 10000));
        EXPECT_EQ(EntriesAfter(Fast(2, 0, {{4, 1}}, 10000)).size(), 1u);
        EXPECT_EQ(EntriesAfter(Message(6, 10000 + c.age)).size(), c.now);
        EXPECT_EQ(EntriesAfter(Message(6, 10000 + c.age)).size(), c.next);
        // Fresh corrections bring the position back.
        EXPECT_EQ(EntriesAfter(Fast(2, 0, {{4, 1}}, 10000 + c.age)).size(), 1u);
    }
}

// The broadcast stream of GEO 131: every line gives a block; once a mask
// and fast corrections are in, the blocks carry plausible corrections.
TEST_F(WAASClientTest, RealStreamOfGeo131) {
    QV_REQUIRE_SHARED(path, "sbas/geo131_2086_2_23_55_4200.txt");
    std::ifstream in(path);
    std::string line;
    int lines = 0, with_entries = 0, entries_total = 0;
    bool mask_seen = false, fast_seen = false;
    int empty_after_both = 0;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        unsigned week = 0, tow = 0;
        std::string hex;
        if (!(ss >> week >> tow >> hex) || hex.size() < 64) continue;
        ++lines;
        std::array<unsigned char, 35> r{};
        for (int i = 0; i < 4; ++i) r[static_cast<size_t>(i)] = static_cast<unsigned char>(tow >> (24 - 8 * i));
        r[4] = static_cast<unsigned char>(week >> 8);
        r[5] = static_cast<unsigned char>(week);
        r[6] = 131;
        // The record holds the message from its type on: drop the preamble.
        for (int i = 0; i < 28; ++i)
            r[static_cast<size_t>(7 + i)] =
                static_cast<unsigned char>(std::stoul(hex.substr(static_cast<size_t>(2 * (i + 1)), 2), nullptr, 16));
        const int type = r[7] >> 2;
        auto b = Feed(r);
        ASSERT_TRUE(b);
        const auto& w = As<WAASData>(b);
        EXPECT_EQ(w.GetMessage(), type);
        EXPECT_EQ(w.GetTime(), week * Gps_Time::kSecondsPerWeek + tow);
        const auto entries = Entries(b);
        if (type == 1) mask_seen = true;
        if (mask_seen && type >= 2 && type <= 5) fast_seen = true;
        if (mask_seen && fast_seen && entries.empty()) ++empty_after_both;
        if (!entries.empty()) ++with_entries;
        entries_total += static_cast<int>(entries.size());
        for (const Entry& e : entries) {
            EXPECT_LT(std::fabs(e.correction), 256.0);
            EXPECT_GE(e.udrei, 0);
            EXPECT_LE(e.udrei, 15);
            EXPECT_TRUE((e.satellite >= 1 && e.satellite <= 32) || (e.satellite >= 38 && e.satellite <= 61) ||
                        (e.satellite >= 120 && e.satellite <= 138))
                << e.satellite;
        }
    }
    EXPECT_EQ(lines, 4200);
    EXPECT_TRUE(fast_seen);
    EXPECT_GT(with_entries, 4000);
    EXPECT_LT(empty_after_both, 10);
    EXPECT_GT(entries_total, with_entries) << "blocks carry several satellites";
}

}  // namespace
