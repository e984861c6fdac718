// The start-up handshake against a scripted receiver that answers on the
// input stream's own thread, as a live line does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "DECODE/QUEVLAN/quevlan.h"
#include "kernel/memory_byte_server.h"
#include "kernel/simulator_file_server.h"
#include "platform/clock.h"
#include "sim/packets.h"
#include "support/labels.h"
#include "support/quevlan_harness.h"

namespace {

using ByteVec = std::vector<unsigned char>;

// The receiver at the far end of the line: it reads the command stream and
// posts its answers into the decoder's input.
class ScriptedReceiver : public Collecting_Byte_Client {
public:
    // Keeps a reference to the input, which must therefore outlive the receiver.
    explicit ScriptedReceiver(Queued_Byte_Server& input)
        : Collecting_Byte_Client("ScriptedReceiver"), input_(input) {}

    // What the receiver does; set before Init.
    unsigned long speed = 9600;  // its line speed: only there it answers ENQ
    int enq_ignored = 0;         // the first ENQs go unanswered (still starting)
    int ack_budget = -1;         // ACKs it gives in all; -1 without limit
    int options_from = 1;        // first options request it answers; 0 never
    sim::Options options;
    bool single_frequency = false;  // its second options page
    int serial_from = 1;            // first serial number request it answers; 0 never
    sim::Identification identification;

    // A complete frame as it arrived, stamped with the current clock, which is the virtual one
    // inside a Rig.
    struct Frame {
        unsigned char type;
        ByteVec data;
        std::uint64_t at_ms;
    };

    bool Set_Speed(unsigned long s) override {
        {
            // Speeds are noted before the base class tries them, so refused ones appear in the
            // list too. The lock ends before the base call, because std::mutex is not recursive
            // and must not be held if that call leads back here.
            std::lock_guard<std::mutex> lock(mutex_);
            speeds_set_.push_back(s);
        }
        return Collecting_Byte_Client::Set_Speed(s);
    }

    std::vector<unsigned long> SpeedsSet() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return speeds_set_;
    }
    int Enqs() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return enqs_;
    }
    // Arrival times of the frames of one type (4Ah without data: options).
    std::vector<std::uint64_t> Times(unsigned char type, std::size_t length = 0) const {
        std::lock_guard<std::mutex> lock(mutex_);
        // The data length tells requests of one type apart: 4Ah with no data asks for the options,
        // 4Ah with one byte for the second page.
        std::vector<std::uint64_t> t;
        for (const Frame& f : frames_)
            if (f.type == type && f.data.size() == length) t.push_back(f.at_ms);
        return t;
    }

protected:
    // Bytes may come in pieces of any size, so they gather in pending_ and complete items are
    // taken off the front. Answers are posted while mutex_ is held. Post therefore must not
    // deliver on the calling thread, since the decoder's next command would come back here and
    // lock the same mutex again.
    void Received(const unsigned char* p, std::size_t n) override {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.insert(pending_.end(), p, p + n);
        for (;;) {
            if (pending_.empty()) return;
            // ENQ is a single byte outside any frame, so it is looked for only at the front, where
            // a 05h inside frame data cannot be mistaken for it.
            if (pending_[0] == 0x05) {
                pending_.erase(pending_.begin());
                OnEnq();
                continue;
            }
            // Anything else that cannot start a frame is dropped byte by byte until 02h is at the
            // front.
            if (pending_[0] != 0x02) {
                pending_.erase(pending_.begin());
                continue;
            }
            // A frame is its data plus six bytes: four before the data, then checksum and end
            // byte. The one-byte second page request thus takes seven. The size check for 4 comes
            // first because pending_[3] is the length. An unfinished frame waits for the next
            // call.
            if (pending_.size() < 4 || pending_.size() < pending_[3] + 6u) return;
            Frame f{pending_[2], ByteVec(pending_.begin() + 4, pending_.begin() + 4 + pending_[3]),
                    platform::CurrentClock().NowMs()};
            pending_.erase(pending_.begin(), pending_.begin() + pending_[3] + 6);
            // Must come before the move on the next line, which empties the frame's data.
            OnFrame(f);
            frames_.push_back(std::move(f));
        }
    }

private:
    void OnEnq() {
        // Counted before any test, so Enqs() includes those left unanswered. With enq_ignored at
        // 100, the 101st is the first that can get an answer.
        ++enqs_;
        if (Get_Speed() != speed || enqs_ <= enq_ignored || ack_budget == 0) return;
        // A budget of -1 is neither 0 nor above it, so it never runs down.
        if (ack_budget > 0) --ack_budget;
        input_.Post(ByteVec{0x06});
    }
    // Unlike ENQ, frames are answered at any line speed, so the handshake can go on after the
    // decoder has moved the line to another speed. Types without a branch here, such as 48h, are
    // recorded but get no reply.
    void OnFrame(const Frame& f) {
        if (f.type == 0x4A && f.data.empty()) {
            ++options_requests_;
            // With options_from at 3, the first two requests stay unanswered and the third and
            // later ones get a reply. Serial number requests below work the same way.
            if (options_from && options_requests_ >= options_from)
                input_.Post(sim::Packet4Bh(options));
        } else if (f.type == 0x4A && f.data == ByteVec{0x01}) {
            input_.Post(sim::Packet4BhSecondPage(single_frequency));
        } else if (f.type == 0x06 && f.data.empty()) {
            ++serial_requests_;
            if (serial_from && serial_requests_ >= serial_from)
                input_.Post(sim::Packet07h(identification));
        }
    }

    Queued_Byte_Server& input_;
    mutable std::mutex mutex_;
    ByteVec pending_;
    std::vector<Frame> frames_;
    std::vector<unsigned long> speeds_set_;
    int enqs_ = 0;
    int options_requests_ = 0;
    int serial_requests_ = 0;
};

// A decoder whose input is served on a thread of its own, a scripted receiver
// on its line, and a virtual clock that lets the input settle after each wait.
struct Rig {
    // Members are initialised in the order of their declaration, not of this list: the virtual
    // clock is in place before the input, the receiver and the decoder exist, and the input before
    // the receiver that refers to it.
    Rig() : scoped(clock), receiver(input), q(Quevlan::Construct(false, true, nullptr)) {
        // Closes the loop: input bytes go to the decoder, and the decoder's commands go to the
        // receiver, which posts its answers back into the input.
        input.Switch(q.get());
        q->Connect(static_cast<Byte_Client*>(&receiver));
        hook = clock.AddSettleHook([this] { input.Drain(); });
        receiver.options.receiverId = 31;
        receiver.options.receiverPort = 1;
        receiver.identification.receiverType = "R10";
        // Two leading blanks, which the decoder turns into zeros: the tests expect 0012345678.
        receiver.identification.longSerial = "  12345678";
    }
    ~Rig() {
        // The order matters. The hook uses the input, so it goes first. Then the input is stopped
        // and detached, and only after that is the decoder it was feeding destroyed.
        clock.RemoveSettleHook(hook);
        input.Stop();
        input.Switch(nullptr);
        q.reset();
    }
    bool Init(unsigned speed) { return q->Init(input, speed); }
    int CountText(const std::string& text) {
        int n = 0;
        // Counts exact matches of the whole text, each comparison adding 0 or 1.
        for (const Report& r : reports.Reports()) n += r.text == text;
        return n;
    }

    platform::VirtualClock clock;
    platform::ScopedClock scoped;
    ReportCapture reports;
    Queued_Byte_Server input;
    ScriptedReceiver receiver;
    testsupport::QuevlanPtr q;
    int hook = 0;
};

// The arguments go to snprintf unchecked, so their types must fit the text's format exactly, as
// with 115200ul for a speed. Texts longer than 255 characters are cut.
template <class... A>
std::string Text(int n, A... args) {
    char buf[256];
    // The catalogue's texts are formats; some take no arguments.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
    std::snprintf(buf, sizeof buf, CST(n), args...);
#pragma GCC diagnostic pop
    return buf;
}

const std::vector<unsigned long> kPass = {115200, 57600, 38400, 19200, 9600, 4800, 2400};

// The speeds set during a number of full passes plus the first few of the next: Passes(1, 5) gives
// 7 + 5 = 12 speeds and ends at 9600. The second argument must not exceed the seven entries of
// kPass.
std::vector<unsigned long> Passes(int full, std::size_t then) {
    std::vector<unsigned long> v;
    for (int i = 0; i < full; ++i) v.insert(v.end(), kPass.begin(), kPass.end());
    v.insert(v.end(), kPass.begin(), kPass.begin() + static_cast<long>(then));
    return v;
}

}  // namespace

QUEVLAN_LABEL_THREADS(Init, *);
TEST(Init, SpeedSearchTriesFastestFirstUpToThreePasses) {
    struct Case {
        const char* name;
        unsigned long receiver_speed;
        unsigned long wanted;
        int enq_ignored;
        int ack_budget;
        bool speed_ok, accepting;
        std::vector<unsigned long> speeds_set;
        int enqs;
        unsigned long found;  // 0: not found
        bool not_found_report;
        bool result;
        // Protocol time the search took: up to the first options request
        // when found, up to the end of Init otherwise.
        std::uint64_t search_ms;
    };
    // Three passes, then back to the wanted speed.
    std::vector<unsigned long> all_then_back = Passes(3, 0);
    all_then_back.push_back(9600);
    // A speed is given up after ten ENQs and 1050 ms, and accepted after three acknowledgements at
    // 350 ms. At 2400 in the first pass that makes 6 * 10 + 3 = 63 ENQs. In the second pass, 11
    // speeds fail first: 11 * 10 + 3 = 113 ENQs, and 11 * 1050 + 350 = 11900 ms. Three full passes
    // take 210 ENQs. 14400 is not in kPass, so that receiver is never met at its own speed.
    const std::vector<Case> cases = {
        {"at 115200 at once", 115200, 115200, 0, -1, true, true, {115200}, 3, 115200, false,
         true, 350},
        {"at 2400 in the first pass", 2400, 2400, 0, -1, true, true, Passes(0, 7), 63, 2400,
         false, true, 6 * 1050 + 350},
        {"in the second pass", 9600, 9600, 100, -1, true, true, Passes(1, 5), 113, 9600, false,
         true, 11 * 1050 + 350},
        {"two acknowledgements are not enough", 9600, 9600, 0, 2, true, true, all_then_back,
         210, 0, true, false, 21 * 1050},
        {"nothing answers", 14400, 9600, 0, -1, true, true, all_then_back, 210, 0, true, false,
         21 * 1050},
        {"line speed cannot be set", 9600, 9600, 0, -1, false, true, {115200}, 0, 0, false,
         false, 0},
        {"line takes no bytes", 9600, 9600, 0, -1, true, false, {115200}, 0, 0, false, false,
         50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.receiver.speed = c.receiver_speed;
        r.receiver.enq_ignored = c.enq_ignored;
        r.receiver.ack_budget = c.ack_budget;
        r.receiver.Set_Speed_Result(c.speed_ok);
        r.receiver.Set_Accepting(c.accepting);
        // Set beforehand so that the check below can see a failed search clear it.
        QuevlanProbe::ReceiverReady(*r.q) = true;

        EXPECT_EQ(r.Init(static_cast<unsigned>(c.wanted)), c.result);
        EXPECT_EQ(r.receiver.SpeedsSet(), c.speeds_set);
        EXPECT_EQ(r.receiver.Enqs(), c.enqs);
        EXPECT_EQ(QuevlanProbe::SpeedFound(*r.q), c.found != 0);
        EXPECT_EQ(r.reports.Count(19, 3), c.not_found_report ? 1 : 0);
        EXPECT_EQ(r.CountText(Text(1117)), 1);
        EXPECT_EQ(r.CountText(Text(1119, c.found)), c.found ? 1 : 0);
        // One text is due each time 115200 was set: two in the second-pass row, three after a
        // search that failed, none if the line refuses the speed.
        EXPECT_EQ(r.CountText(Text(1118, 115200ul)),
                  c.speed_ok ? static_cast<int>(std::count(c.speeds_set.begin(),
                                                           c.speeds_set.end(), 115200ul))
                             : 0);
        const auto options = r.receiver.Times(0x4A);
        if (c.found) {
            ASSERT_FALSE(options.empty());
            // The clock starts at 0 and the options are requested as soon as the speed is found,
            // so the first request's time is the length of the search.
            EXPECT_EQ(options.front(), c.search_ms);
            EXPECT_EQ(r.receiver.Get_Speed(), c.found);
        } else {
            EXPECT_TRUE(options.empty());
            // A failed search ends Init without asking for anything, so no further waiting is
            // added.
            EXPECT_EQ(r.clock.NowMs(), c.search_ms);
            EXPECT_FALSE(QuevlanProbe::ReceiverReady(*r.q));
        }
        if (c.not_found_report) {
            EXPECT_EQ(r.receiver.Get_Speed(), c.wanted);
        }
    }
}

TEST(Init, IdentificationWaitsForTheOptionsReply) {
    struct Case {
        const char* name;
        int options_from;
        int receiver_id;
        bool second_page;
        std::vector<std::uint64_t> requests;
        int id;  // after Init
        bool ready;
        bool port_report;
    };
    // Unanswered requests follow each other every 500 ms, ten at most. Id 38 is answered each time
    // but not accepted, so all ten go out, and both numbers end as the 60 the decoder had before.
    const std::vector<Case> cases = {
        {"answer to the first request", 1, 31, false, {0}, 31, true, true},
        {"answer to the third request", 3, 44, false, {0, 500, 1000}, 44, true, true},
        // The port is learnt, the model is not: the decoder number stays.
        {"unknown model", 1, 38, false,
         {0, 500, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500}, 60, false, true},
        {"second options page", 1, 63, true, {0}, 63, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.receiver.options_from = c.options_from;
        r.receiver.options.receiverId = static_cast<std::uint8_t>(c.receiver_id);
        r.receiver.options.receiverPort = 2;
        r.receiver.options.secondPage = c.second_page;
        // Set for all rows, but it takes effect only where the options announce a second page. The
        // other rows stay dual frequency.
        r.receiver.single_frequency = true;

        EXPECT_EQ(r.Init(0), c.ready);
        EXPECT_EQ(r.receiver.Times(0x4A), c.requests);
        EXPECT_EQ(r.q->Get_Receiver_ID(), c.id);
        EXPECT_EQ(r.q->Get_Decoder_Number(), c.id);
        EXPECT_EQ(QuevlanProbe::ReceiverReady(*r.q).load(), c.ready);
        EXPECT_EQ(r.q->Get_Port(), 2u);
        EXPECT_EQ(r.CountText(Text(1133, 2)), c.port_report ? 1 : 0);
        EXPECT_EQ(r.receiver.Times(0x4A, 1).size(), c.second_page ? 1u : 0u);
        EXPECT_EQ(r.q->IsDualFrequency(), !c.second_page);
        // No speed was given: none is searched or changed.
        EXPECT_TRUE(r.receiver.SpeedsSet().empty());
        EXPECT_EQ(r.receiver.Enqs(), 0);
    }
}

TEST(Init, SerialNumberLoopWaitsForTheIdentificationReply) {
    struct Case {
        const char* name;
        int serial_from;
        const char* type;
        const char* nav;
        std::vector<std::uint64_t> requests;  // from the first serial request
        const char* serial;
        int id;
        bool result;
    };
    std::vector<std::uint64_t> forty;
    // The forty requests of a receiver that never replies: 0, 250, and so on up to 9750 ms.
    for (int i = 0; i < 40; ++i) forty.push_back(250u * i);
    // A missing serial number does not make Init fail: the text stays empty and the id from the
    // options stands. Firmware that is too old does, even though the reply came and set id 17.
    const std::vector<Case> cases = {
        {"answer to the first request", 1, "R10", "542", {0}, "0012345678", 31, true},
        {"answer to the third request", 3, "R10", "542", {0, 250, 500}, "0012345678", 31, true},
        {"no answer", 0, "R10", "542", forty, "", 31, true},
        {"firmware too old stops the receiver", 1, "K210", "530", {0}, "12345", 17, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.receiver.serial_from = c.serial_from;
        r.receiver.identification.receiverType = c.type;
        r.receiver.identification.navVersion = c.nav;

        EXPECT_EQ(r.Init(0), c.result);
        auto times = r.receiver.Times(0x06);
        ASSERT_FALSE(times.empty());
        const std::uint64_t first = times.front();
        // The next options request would be due at 500 ms, so a reply ends that wait early.
        EXPECT_EQ(first, 250u);  // after the one options request
        for (auto& t : times) t -= first;
        EXPECT_EQ(times, c.requests);
        EXPECT_STREQ(r.q->Get_Serial_Number(), c.serial);
        EXPECT_EQ(r.q->Get_Receiver_ID(), c.id);
    }
}

TEST(Init, TimeLimitsWhenNothingAnswers) {
    Rig r;
    r.receiver.options_from = 0;
    r.receiver.serial_from = 0;
    EXPECT_FALSE(r.Init(0));
    std::vector<std::uint64_t> options, serial;
    for (int i = 0; i < 10; ++i) options.push_back(500u * i);
    // The serial number is asked for even though the options never came. Ten options waits of 500
    // ms take 5000 ms and forty serial waits of 250 ms another 10000, which gives the 15000
    // checked below.
    for (int i = 0; i < 40; ++i) serial.push_back(5000u + 250u * i);
    EXPECT_EQ(r.receiver.Times(0x4A), options);
    EXPECT_EQ(r.receiver.Times(0x06), serial);
    EXPECT_EQ(r.clock.NowMs(), 15000u);
    EXPECT_EQ(r.q->Get_Receiver_ID(), 60);
    EXPECT_FALSE(QuevlanProbe::ReceiverReady(*r.q));
    EXPECT_STREQ(r.q->Get_Serial_Number(), "");
    // Speed 0 skips the search, so there is no report of a speed not found.
    EXPECT_EQ(r.reports.Count(19), 0);
}

TEST(Init, EachInitAsksForTheSerialNumberAgain) {
    Rig r;
    ASSERT_TRUE(r.Init(0));
    EXPECT_STREQ(r.q->Get_Serial_Number(), "0012345678");
    // Still answers the options, no longer the serial number request.
    r.receiver.serial_from = 0;
    const auto before = r.receiver.Times(0x06).size();
    EXPECT_TRUE(r.Init(0));
    // The full forty requests show that the serial number from the first Init is not taken as an
    // answer. It is cleared, and the text ends up empty.
    EXPECT_EQ(r.receiver.Times(0x06).size() - before, 40u);
    EXPECT_STREQ(r.q->Get_Serial_Number(), "");
    EXPECT_EQ(r.q->Get_Receiver_ID(), 31);
}

TEST(Init, FoundSpeedOtherThanTheWantedOneIsChanged) {
    struct Case {
        unsigned long receiver_speed, wanted;
        bool change;
    };
    // The second row is the counterpart: found and wanted speed are equal, so neither the text nor
    // the port command may appear.
    for (const Case& c : {Case{9600, 38400, true}, Case{38400, 38400, false}}) {
        SCOPED_TRACE(c.receiver_speed);
        Rig r;
        r.receiver.speed = c.receiver_speed;
        EXPECT_TRUE(r.Init(static_cast<unsigned>(c.wanted)));
        EXPECT_EQ(r.CountText(Text(1119, c.receiver_speed)), 1);
        EXPECT_EQ(r.CountText(Text(1135, c.receiver_speed, c.wanted)), c.change ? 1 : 0);
        // The decoder's own speed change: the receiver's port first, then the line.
        EXPECT_EQ(r.receiver.Times(0x48, 8).size(), c.change ? 3u : 0u);
        // The scripted receiver keeps its own speed at 9600, so this checks the line alone. Serial
        // number and id below show that the handshake went on after the change.
        EXPECT_EQ(r.receiver.Get_Speed(), c.wanted);
        EXPECT_STREQ(r.q->Get_Serial_Number(), "0012345678");
        EXPECT_EQ(r.q->Get_Receiver_ID(), 31);
    }
}

TEST(Init, FileReplayIsNeverAsked) {
    const std::string path = ::testing::TempDir() + "init_test_replay.dat";
    { std::ofstream(path, std::ios::binary) << "recorded"; }
    // 9600 would start a speed search on a live line and 0 would go straight to the options
    // request. A replay must do neither.
    for (unsigned speed : {0u, 9600u}) {
        SCOPED_TRACE(speed);
        Rig r;
        Simulator_File_Server replay(path.c_str());
        ASSERT_TRUE(replay.IsValid());
        r.q->Set_Decoder_Number(44);
        EXPECT_FALSE(r.q->Init(replay, speed));
        EXPECT_TRUE(r.receiver.Bytes().empty());
        EXPECT_TRUE(r.receiver.SpeedsSet().empty());
        // No virtual time passes either, so Init does not wait for replies that a recording cannot
        // give.
        EXPECT_EQ(r.clock.SleptMs(), 0u);
        // With no options reply, the id is the decoder number set before Init.
        EXPECT_EQ(r.q->Get_Receiver_ID(), 44);
        EXPECT_STREQ(r.q->Get_Serial_Number(), "");
        EXPECT_EQ(r.CountText(Text(1117)), 1);
    }
    std::remove(path.c_str());
}
