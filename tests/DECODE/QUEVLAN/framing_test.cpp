// Packet framing, dispatch and the idle request sweep of the receiver decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "sim/bytes.h"
#include "sim/frame.h"
#include "support/quevlan_harness.h"

namespace {

using Bytes = std::vector<unsigned char>;
using testsupport::QuevlanHarness;

Bytes Packet(std::uint8_t type, const Bytes& data, std::uint8_t status = 0) {
    return sim::Frame(type, data, status);
}
Bytes WithEtx(Bytes p, unsigned char etx) {
    p.back() = etx;
    return p;
}
Bytes WithBadChecksum(Bytes p) {
    p[p.size() - 2] = static_cast<unsigned char>(p[p.size() - 2] + 1);
    return p;
}
Bytes Join(const std::vector<Bytes>& parts) { return sim::Concat(parts); }

std::string PostambleText(int etx, int type) {
    char text[64];
    std::snprintf(text, sizeof text, "Postamble 0x%02X of message 0x%02X not valid", etx, type);
    return text;
}

// What a stream leaves behind: every report, the framer state and the bytes
// not yet taken.
struct Outcome {
    std::vector<std::tuple<int, int, std::string>> reports;
    int state = 0;
    std::size_t buffered = 0;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "state " << o.state << ", " << o.buffered << " buffered, reports:";
    for (const auto& [level, code, text] : o.reports) *os << " [" << level << "/" << code << " " << text << "]";
}

Outcome Observe(QuevlanHarness& h) {
    Outcome o;
    for (const Report& r : h.reports().Reports()) o.reports.emplace_back(r.level, r.code, r.text);
    o.state = QuevlanProbe::FramerState(h.q());
    o.buffered = h.input().Buffered();
    return o;
}

// Pieces of 1 to 17 bytes, fixed by the seed.
std::vector<std::size_t> RandomSplit(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> len(1, 17);
    std::vector<std::size_t> pieces;
    for (std::size_t done = 0; done < n;) {
        const std::size_t k = std::min(len(rng), n - done);
        pieces.push_back(k);
        done += k;
    }
    return pieces;
}

// The stream fed whole, byte by byte and in random pieces must give the same
// outcome; returns it.
Outcome FeedAnyChunking(const Bytes& stream, bool ready = false) {
    std::vector<Outcome> outcomes;
    auto run = [&](const std::vector<std::size_t>& pieces) {
        QuevlanHarness h;
        QuevlanProbe::ReceiverReady(h.q()) = ready;
        std::size_t at = 0;
        for (std::size_t k : pieces) {
            h.Feed(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                         stream.begin() + static_cast<std::ptrdiff_t>(at + k)));
            at += k;
        }
        outcomes.push_back(Observe(h));
    };
    run({stream.size()});
    run(std::vector<std::size_t>(stream.size(), 1));
    for (unsigned seed : {1u, 2u, 3u}) run(RandomSplit(stream.size(), seed));
    for (std::size_t i = 1; i < outcomes.size(); ++i) EXPECT_EQ(outcomes[i], outcomes[0]) << "split " << i;
    return outcomes[0];
}

// Fed byte by byte: the body states the framer entered, in order.
std::vector<int> BodyStates(QuevlanHarness& h, const Bytes& stream) {
    std::vector<int> states;
    int last = QuevlanProbe::FramerState(h.q());
    for (unsigned char b : stream) {
        h.Feed(Bytes{b});
        const int s = QuevlanProbe::FramerState(h.q());
        if (s >= 1000 && s != last) states.push_back(s);
        last = s;
    }
    return states;
}

// The request frame 02 00 54 03 type index 00 checksum 03.
Bytes Req54(unsigned char type, unsigned char index) {
    const unsigned char sum = static_cast<unsigned char>(0x54 + 0x03 + type + index);
    return {0x02, 0x00, 0x54, 0x03, type, index, 0x00, sum, 0x03};
}

// The command stream cut into 54h frames as (data type, index) pairs; any
// byte that is not part of a well-formed request frame fails the test.
std::vector<std::pair<int, int>> Requests(const Bytes& out) {
    std::vector<std::pair<int, int>> r;
    for (std::size_t i = 0; i < out.size(); i += 9) {
        if (out.size() - i < 9) {
            ADD_FAILURE() << "stray bytes at " << i;
            break;
        }
        const Bytes frame(out.begin() + static_cast<std::ptrdiff_t>(i),
                          out.begin() + static_cast<std::ptrdiff_t>(i + 9));
        EXPECT_EQ(frame, Req54(frame[4], frame[5])) << "frame at " << i;
        r.emplace_back(frame[4], frame[5]);
    }
    return r;
}

}  // namespace

TEST(Framing, EachTypeReachesItsBodyStateAndChecksItsBody) {
    // A wrong ETX is reported by the check every type decoder runs first, so
    // the report names the type that was dispatched.
    struct Case {
        std::uint8_t type;
        int body_state;
    };
    const std::vector<Case> cases = {{0x07, 1007}, {0x0C, 1003}, {0x15, 1015}, {0x40, 1040},
                                     {0x41, 1041}, {0x4B, 1050}, {0x55, 1055}, {0x57, 1057}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const Bytes bad = WithEtx(Packet(c.type, {0x11, 0x22, 0x33}), 0x7E);
        const Bytes stream = Join({bad, Packet(0x40, {0x01})});
        QuevlanHarness h;
        EXPECT_EQ(BodyStates(h, stream), (std::vector<int>{c.body_state, 1040}));
        EXPECT_EQ(h.reports().Reports().size(), 1u);
        EXPECT_EQ(h.reports().Count(45, 3), 1);
        EXPECT_TRUE(h.reports().Contains(PostambleText(0x7E, c.type)));
        EXPECT_EQ(h.input().Buffered(), 0u);
        EXPECT_EQ(QuevlanProbe::FramerState(h.q()), 2);
    }
}

TEST(Framing, ValidPacketsAreTakenWholeUnderAnyChunking) {
    const Bytes stream = Join({Packet(0x40, {0x10, 0x20, 0x30}, 0x28), Packet(0x40, {}),
                               Packet(0x40, Bytes(255, 0xA5), 0xFF), Packet(0x40, {0x00})});
    const Outcome o = FeedAnyChunking(stream);
    EXPECT_TRUE(o.reports.empty());
    EXPECT_EQ(o.buffered, 0u);
    EXPECT_EQ(o.state, 2);

    QuevlanHarness h;
    EXPECT_EQ(BodyStates(h, stream), (std::vector<int>{1040, 1040, 1040, 1040}));
}

TEST(Framing, AcknowledgeBytesBetweenPacketsYieldNothing) {
    const Bytes acks = {0x06, 0x15, 0x06, 0x06, 0x15};
    const Outcome alone = FeedAnyChunking(acks, /*ready=*/true);
    EXPECT_TRUE(alone.reports.empty());
    EXPECT_EQ(alone.buffered, 0u);
    EXPECT_EQ(alone.state, 2);

    // Between packets they do not disturb the search: the checksum fault of
    // the last packet is still found, once.
    const Bytes stream =
        Join({acks, Packet(0x40, {0x01}), acks, WithBadChecksum(Packet(0x40, {0x05, 0x06})), acks});
    const Outcome o = FeedAnyChunking(stream, /*ready=*/true);
    ASSERT_EQ(o.reports.size(), 1u);
    EXPECT_EQ(std::get<1>(o.reports[0]), 43);
    EXPECT_EQ(o.buffered, 0u);
}

TEST(Framing, LengthZeroPacketTakesExactlyChecksumAndEtx) {
    struct Case {
        const char* name;
        Bytes packet;
        int code;  // expected report, 0 for none
    };
    // Checksum of an empty packet: (status + type) mod 256.
    const std::vector<Case> cases = {
        {"valid", {0x02, 0xF0, 0x40, 0x00, 0x30, 0x03}, 0},
        {"checksum without status", {0x02, 0xF0, 0x40, 0x00, 0x40, 0x03}, 43},
        {"wrong etx", {0x02, 0x00, 0x40, 0x00, 0x40, 0x02}, 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The packet after it is reached only if exactly two body bytes were
        // taken: its bad checksum must be the one other report.
        const Bytes stream = Join({c.packet, WithBadChecksum(Packet(0x40, {0x09}))});
        const Outcome o = FeedAnyChunking(stream);
        ASSERT_EQ(o.reports.size(), c.code ? 2u : 1u);
        if (c.code) {
            EXPECT_EQ(std::get<1>(o.reports[0]), c.code);
        }
        EXPECT_EQ(std::get<1>(o.reports.back()), 43);
        EXPECT_EQ(o.buffered, 0u);
    }
}

TEST(Framing, TypeAbove83hIsPutBackAndSearchedAgain) {
    struct Case {
        const char* name;
        Bytes stream;
    };
    const std::vector<Case> cases = {
        // The put-back type byte is searched again: here it is an STX-free
        // byte, the next STX starts the packet.
        {"84h", Join({{0x02, 0x00, 0x84}, WithBadChecksum(Packet(0x40, {0x01}))})},
        {"FFh", Join({{0x02, 0x00, 0xFF}, WithBadChecksum(Packet(0x40, {0x01}))})},
        // A3h lies above the limit too: its packet is searched through, not
        // dispatched.
        {"A3h", Join({Packet(0xA3, {0x04, 0x05, 0x00}), WithBadChecksum(Packet(0x40, {0x01}))})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = FeedAnyChunking(c.stream, /*ready=*/true);
        ASSERT_EQ(o.reports.size(), 1u);
        EXPECT_EQ(std::get<1>(o.reports[0]), 43);
        EXPECT_EQ(o.buffered, 0u);
        QuevlanHarness h;
        EXPECT_EQ(BodyStates(h, c.stream), (std::vector<int>{1040}));
    }
}

TEST(Framing, TypeWithoutDecoderIsSkippedAndReportedOnlyWhenReady) {
    // 83h is the highest type accepted: skipped like 30h, not put back.
    for (std::uint8_t type : {std::uint8_t{0x30}, std::uint8_t{0x00}, std::uint8_t{0x83}}) {
        const Bytes stream = Join({Packet(type, {0x10, 0x11, 0x12}), WithBadChecksum(Packet(0x40, {0x01}))});
        for (bool ready : {false, true}) {
            SCOPED_TRACE(std::to_string(type) + (ready ? " ready" : ""));
            const Outcome o = FeedAnyChunking(stream, ready);
            ASSERT_EQ(o.reports.size(), ready ? 2u : 1u);
            if (ready) {
                char text[64];
                std::snprintf(text, sizeof text, "packet type 0x%02X has no decoder; skipped", type);
                EXPECT_EQ(o.reports[0], std::make_tuple(3, 48, std::string(text)));
            }
            // The search runs through the skipped data and finds the next packet.
            EXPECT_EQ(std::get<1>(o.reports.back()), 43);
            EXPECT_EQ(o.buffered, 0u);
        }
    }
}

TEST(Framing, StxInsideSkippedDataStartsAFalsePacket) {
    // The framer never backs up: a 02h inside skipped data is taken as an
    // STX; the false packet's body runs into the next packet's STX, fails
    // its ETX test, and the real packet behind it is lost.
    const Bytes stream = Join({Packet(0x30, {0x02, 0x00, 0x40, 0x01}), Packet(0x40, {0x07})});
    const Outcome o = FeedAnyChunking(stream);
    ASSERT_EQ(o.reports.size(), 1u);
    EXPECT_EQ(std::get<2>(o.reports[0]), PostambleText(0x02, 0x40));
    EXPECT_EQ(o.buffered, 0u);
    QuevlanHarness h;
    EXPECT_EQ(BodyStates(h, stream), (std::vector<int>{1040}));
}

TEST(Framing, TypeByte02hWithoutDecoderMakesTheNextByteTheStatus) {
    // 02 00 02 7F: the type byte 02h is taken as the STX of a new packet and
    // the byte after the length is read as its status.
    const Bytes tail = Packet(0x40, {0x01, 0x02}, 0x33);
    const Bytes stream = Join({{0x02, 0x00, 0x02, 0x7F}, Bytes(tail.begin() + 1, tail.end())});
    for (bool ready : {false, true}) {
        SCOPED_TRACE(ready);
        const Outcome o = FeedAnyChunking(stream, ready);
        // The tail's checksum includes its status 33h: it checks out only if
        // the byte after the length was read as status.
        ASSERT_EQ(o.reports.size(), ready ? 1u : 0u);
        if (ready) {
            EXPECT_EQ(o.reports[0], std::make_tuple(3, 48, std::string("packet type 0x02 has no decoder; skipped")));
        }
        EXPECT_EQ(o.buffered, 0u);
        QuevlanHarness h;
        EXPECT_EQ(BodyStates(h, stream), (std::vector<int>{1040}));
    }
}

TEST(Framing, WrongEtxIsReportedWithEtxAndTypeAndHidesTheChecksum) {
    struct Case {
        const char* name;
        Bytes packet;
        int code;
        std::string text;
    };
    const std::string checksum_text = "packet checksum wrong; packet dropped";
    const Bytes good = Packet(0x41, {0x01, 0x02, 0x03}, 0x10);
    Bytes status_changed = good;
    status_changed[1] = 0x11;
    const std::vector<Case> cases = {
        {"etx only", WithEtx(good, 0x13), 45, PostambleText(0x13, 0x41)},
        {"etx and checksum", WithEtx(WithBadChecksum(good), 0x00), 45, PostambleText(0x00, 0x41)},
        {"checksum only", WithBadChecksum(good), 43, checksum_text},
        {"status counts in the sum", status_changed, 43, checksum_text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = FeedAnyChunking(c.packet);
        ASSERT_EQ(o.reports.size(), 1u);
        EXPECT_EQ(o.reports[0], std::make_tuple(3, c.code, c.text));
        EXPECT_EQ(o.buffered, 0u);
        EXPECT_EQ(o.state, 2);
    }
}

TEST(Framing, UnexpectedStateOnRequestPromptRestartsTheSearch) {
    QuevlanHarness h;
    QuevlanProbe::SetFramerState(h.q(), 7);
    // Data ready in an unknown state is refused and changes nothing.
    EXPECT_FALSE(h.q().Send(h.input(), msg::kDataReady));
    EXPECT_EQ(QuevlanProbe::FramerState(h.q()), 7);
    EXPECT_TRUE(h.reports().Reports().empty());

    // The next prompt reports the state once and starts over; the packet
    // that follows is decoded.
    h.Feed(WithBadChecksum(Packet(0x40, {0x01})));
    const std::vector<Report> reports = h.reports().Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].level, 2);
    EXPECT_EQ(reports[0].code, 36);
    EXPECT_EQ(reports[0].text, "framer in unexpected state 7; restarting the packet search");
    EXPECT_EQ(reports[1].code, 43);
    EXPECT_EQ(h.input().Buffered(), 0u);
}

TEST(Framing, OtherMessagesGoToTheDecoderBaseOnly) {
    // The framer hands every message it does not handle to the decoder base,
    // bypassing the ephemeris layer: an ephemeris client hears nothing.
    struct Listener : Object_Client {
        explicit Listener(int listened) : Object("Listener"), code(listened) {}
        bool Send(Object_Server&, CL_Mesg m) override {
            if (m == code) return true;
            heard.push_back(m);
            return false;
        }
        int code;
        std::vector<int> heard;
    };
    testsupport::QuevlanPtr q(Quevlan::Construct(false, true, nullptr));
    Listener eph(query::kEph), glo(query::kGloEph), obs(query::kObs);
    ASSERT_TRUE(q->Connect(&eph));
    ASSERT_TRUE(q->Connect(&glo));
    ASSERT_TRUE(q->Connect(&obs));
    for (Listener* l : {&eph, &glo, &obs}) l->heard.clear();
    Memory_Byte_Server input;
    for (int m : {10, 20, 30, 50}) EXPECT_TRUE(q->Send(input, m));
    EXPECT_TRUE(eph.heard.empty());
    EXPECT_TRUE(glo.heard.empty());
    EXPECT_EQ(obs.heard, (std::vector<int>{10, 20, 50}));
}

// --- idle request sweep ------------------------------------------------------
// These read the command stream that Request54h writes.

TEST(Framing, IdleTickSendsOneRequestOfEachKind) {
    struct Case {
        int receiver_id;
        std::vector<std::pair<int, int>> first_tick;
    };
    const std::vector<Case> cases = {
        {0, {{1, 1}, {2, 1}}},
        {29, {{1, 1}, {2, 1}}},
        {31, {{1, 1}, {7, 1}}},
        {34, {{1, 1}, {7, 1}}},
        {37, {{1, 1}, {7, 1}}},
        {38, {{1, 1}, {9, 52}, {7, 1}, {8, 52}}},
        {44, {{1, 1}, {9, 52}, {7, 1}, {8, 52}}},
        {45, {{1, 1}, {9, 52}, {7, 1}, {8, 52}}},
        {63, {{1, 1}, {9, 52}, {7, 1}, {8, 52}}},
        {68, {{1, 1}, {9, 52}, {7, 1}, {8, 52}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.receiver_id);
        QuevlanHarness h;
        h.SetReceiverId(c.receiver_id);
        h.Tick();
        EXPECT_EQ(Requests(h.Commands()), c.first_tick);
        h.Tick();
        std::vector<std::pair<int, int>> second = c.first_tick;
        for (auto& request : second) ++request.second;
        EXPECT_EQ(Requests(h.Commands()), second);
    }
}

TEST(Framing, OneSweepCoversEverySatelliteOnceAndThenStops) {
    struct Case {
        int receiver_id;
        int glonass_per_kind;
        int almanac_type;
    };
    for (const Case& c : {Case{0, 0, 2}, Case{31, 0, 7}, Case{38, 27, 7}, Case{68, 27, 7}}) {
        SCOPED_TRACE(c.receiver_id);
        QuevlanHarness h;
        h.SetReceiverId(c.receiver_id);
        std::vector<std::vector<std::pair<int, int>>> ticks;
        for (int t = 0; t < 40; ++t) {
            h.Tick();
            ticks.push_back(Requests(h.Commands()));
        }
        // Tick t (from 0) asks for GPS satellite t + 1 and, while the
        // GLONASS counter runs, GLONASS index byte 52 + t.
        for (int t = 0; t < 37; ++t) {
            std::vector<std::pair<int, int>> want = {{1, t + 1}};
            if (t < c.glonass_per_kind) want.emplace_back(9, 52 + t);
            want.emplace_back(c.almanac_type, t + 1);
            if (t < c.glonass_per_kind) want.emplace_back(8, 52 + t);
            EXPECT_EQ(ticks[t], want) << "tick " << t + 1;
        }
        // The 38th tick and after: nothing.
        for (int t = 37; t < 40; ++t) EXPECT_TRUE(ticks[t].empty()) << "tick " << t + 1;
        if (c.glonass_per_kind) {
            EXPECT_EQ(ticks[26].back(), std::make_pair(8, 78));
        }
    }
}

TEST(Framing, ReceiverBecomingGlonassCapableStartsAtIndex52) {
    QuevlanHarness h;
    for (int t = 0; t < 5; ++t) h.Tick();
    EXPECT_EQ(Requests(h.Commands()).size(), 10u);
    h.SetReceiverId(44);
    h.Tick();
    EXPECT_EQ(Requests(h.Commands()),
              (std::vector<std::pair<int, int>>{{1, 6}, {9, 52}, {7, 6}, {8, 52}}));
}

TEST(Framing, FreshDataRequestRestartsItsSweep) {
    QuevlanHarness h;
    h.SetReceiverId(38);
    for (int t = 0; t < 40; ++t) h.Tick();
    h.Commands();
    ASSERT_TRUE(h.q().Get_Ephemeris());
    h.Tick();
    EXPECT_EQ(Requests(h.Commands()), (std::vector<std::pair<int, int>>{{1, 1}, {9, 52}}));
    ASSERT_TRUE(h.q().Get_Almanac());
    h.Tick();
    EXPECT_EQ(Requests(h.Commands()),
              (std::vector<std::pair<int, int>>{{1, 2}, {9, 53}, {7, 1}, {8, 52}}));
}

TEST(Framing, ResetVariablesEndsTheRecordInProgressButKeepsItsBytes) {
    QuevlanHarness h;
    Quevlan& q = h.q();
    QuevlanProbe::ReplyNumber(q) = 17;
    QuevlanProbe::PageCount(q) = 3;
    QuevlanProbe::PageNumber(q) = 2;
    QuevlanProbe::RecordLength(q) = 488;
    QuevlanProbe::ResetVariables(q);
    EXPECT_EQ(QuevlanProbe::ReplyNumber(q), 999);
    EXPECT_EQ(QuevlanProbe::PageCount(q), 0);
    EXPECT_EQ(QuevlanProbe::PageNumber(q), 0);
    EXPECT_EQ(QuevlanProbe::RecordLength(q), 488);
    // The framer is not disturbed: the next packet is found and checked.
    h.Feed(WithBadChecksum(Packet(0x40, {0x01})));
    EXPECT_EQ(h.reports().Count(43, 3), 1);
}
