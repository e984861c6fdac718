// The serial link on a real pseudo-terminal: the test plays the receiver on
// the master side, the link opens the slave as its port.
#include "streams/serial_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "link_test_support.h"
#include "support/labels.h"

namespace {

using namespace streamtest;
using streams::LinkEvent;

// The handler and observer in options point into this fixture, which outlives the links because
// each test creates its links as locals. A link's thread can therefore still report while the test
// body unwinds.
class SerialLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
        // slave path without checking it again.
        ASSERT_TRUE(pty.Ok()) << "no pseudo-terminal available";
        options = FastOptions();
        options.handler = &reports;
        options.observer = events.Observer();
    }

    PtyPair pty;
    CollectingHandler reports;
    EventLog events;
    streams::LinkOptions options;
};

QUEVLAN_LABEL_THREADS(SerialLinkTest, *);
TEST_F(SerialLinkTest, ReceiverBytesReachTheDecoderInOrderOnTheIoThread) {
    streams::SerialLink link(pty.SlavePath(), 115200, options);
    // Seven-byte steps, as the framer asks for pieces, over writes of other sizes.
    DecoderStandIn decoder(7);
    link.Input().Connect(&decoder);
    ASSERT_TRUE(link.Open().ok());
    EXPECT_TRUE(link.IsUp());

    // Pattern runs through the values 0 to 250, control characters among them, which a terminal in
    // its default mode would act on or translate. The bytes compare equal only if the link has put
    // the port into raw mode.
    const Bytes data = Pattern(7 * 1500);
    // 10500 bytes go out as ten writes of 1000 and one of 500. As 1000 is not a multiple of 7,
    // pieces straddle the writes: the first write holds 142 whole pieces and 6 bytes of the next.
    for (std::size_t off = 0; off < data.size(); off += 1000)
        ASSERT_TRUE(WriteAll(pty.Master(), Bytes(data.begin() + static_cast<long>(off),
                                                 data.begin() + static_cast<long>(std::min(off + 1000, data.size())))));
    ASSERT_TRUE(decoder.WaitBytes(data.size()));
    EXPECT_EQ(decoder.Got(), data);
    EXPECT_EQ(decoder.Pieces(), 1500);
    const auto threads = decoder.Threads();
    ASSERT_EQ(threads.size(), 1u) << "the decoder is called from one thread only";
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
    EXPECT_EQ(link.Stats().bytes_in, data.size());
    // The decoder is declared after the link and so is destroyed before it. Disconnecting here
    // keeps the link's thread from calling a decoder that is gone.
    link.Input().Disconnect();
}

TEST_F(SerialLinkTest, CommandBytesGoOutOnThePort) {
    streams::SerialLink link(pty.SlavePath(), 0, options);
    ASSERT_TRUE(link.Open().ok());
    String_Byte_Server commands("commands", 0, nullptr);
    commands.Connect(&link.Output());

    // Frames from two threads, each put whole under the stream's lock.
    const Bytes a = {0x02, 0x00, 0x06, 0x00, 0x06, 0x03};
    const Bytes b = Pattern(3000, 5);
    // The lock spans both PutBin and Work, so the other thread cannot slip its bytes in between a
    // frame being stored and being passed on.
    auto put = [&](const Bytes& frame, int times) {
        for (int i = 0; i < times; ++i) {
            commands.Lock();
            ASSERT_TRUE(commands.PutBin(frame.data(), static_cast<long>(frame.size())));
            ASSERT_TRUE(commands.Work());
            commands.Unlock();
        }
    };
    std::thread other([&] { put(b, 2); });
    put(a, 3);
    other.join();

    // Nothing reads the master until both writers are done, so the link and the terminal between
    // them must take all 3 * 6 + 2 * 3000 = 6018 bytes without a reader.
    const Bytes got = ReadExactly(pty.Master(), 3 * a.size() + 2 * b.size());
    ASSERT_EQ(got.size(), 3 * a.size() + 2 * b.size());
    // Whatever the interleaving of frames, each frame is whole.
    std::size_t off = 0;
    int as = 0, bs = 0;
    // The length is checked first so that std::equal stays inside got. The two frames cannot be
    // confused: a starts with 0x02, b with 0x05 (its seed).
    auto at = [&](const Bytes& frame) {
        return off + frame.size() <= got.size() &&
               std::equal(frame.begin(), frame.end(), got.begin() + static_cast<long>(off));
    };
    while (off < got.size()) {
        if (at(a)) {
            off += a.size();
            ++as;
        } else if (at(b)) {
            off += b.size();
            ++bs;
        } else {
            FAIL() << "frames interleaved at " << off;
        }
    }
    EXPECT_EQ(as, 3);
    EXPECT_EQ(bs, 2);
    // Bytes seen at the master do not prove that the link has counted them yet, so the flush comes
    // before the counter is read.
    link.Flush();
    EXPECT_EQ(link.Stats().bytes_out, got.size());
}

TEST_F(SerialLinkTest, SpeedChangesReachThePort) {
    streams::SerialLink link(pty.SlavePath(), 57600, options);
    ASSERT_TRUE(link.Open().ok());
    EXPECT_EQ(pty.SlaveSpeed(), static_cast<speed_t>(B57600)) << "the address's speed is set at open";
    EXPECT_EQ(link.Output().Get_Speed(), 57600u);

    struct Case {
        unsigned long speed;
        bool ok;
        speed_t expect;  // the port's speed afterwards
    };
    // The order of the rows matters: a refused speed must leave the port as the row before set it,
    // so 14400 and 12345 both expect the B9600 set by the third row.
    const std::vector<Case> cases = {
        {2400, true, B2400},      {115200, true, B115200}, {9600, true, B9600},
        {14400, false, B9600},    {12345, false, B9600},   {38400, true, B38400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        // As the decoder's command stream does: through its connected line.
        EXPECT_EQ(link.Output().Set_Speed(c.speed), c.ok);
        EXPECT_EQ(pty.SlaveSpeed(), c.expect);
    }
    EXPECT_EQ(link.Get_Speed(), 38400u);
    EXPECT_EQ(link.Input().Get_Speed(), 38400u);
}

TEST_F(SerialLinkTest, IdleTicksComeOnTheDeliveryThreadWhenNothingArrives) {
    streams::SerialLink link(pty.SlavePath(), 0, options);
    DecoderStandIn decoder;
    link.Input().Connect(&decoder);
    ASSERT_TRUE(link.Open().ok());
    ASSERT_TRUE(WriteAll(pty.Master(), {0x10}));
    ASSERT_TRUE(decoder.WaitBytes(1));
    ASSERT_TRUE(decoder.WaitIdles(3));
    // The set holds the thread of every call, data and idle alike, so a size of one shows that
    // both kinds share a thread.
    EXPECT_EQ(decoder.Threads().size(), 1u);
    EXPECT_GE(link.Stats().idle_ticks, 3u);
    link.Input().Disconnect();
}

// The receiver hangs up (the master closes): one report, reopen attempts on a
// growing back-off, and once a receiver is there again the same decoder goes
// on receiving at the speed it had set.
TEST_F(SerialLinkTest, HangUpIsReportedOnceAndThePortReopened) {
    TempDir dir;
    const std::string port = dir.File("ttyQV");
    // The link opens the port through a symbolic link, so its address stays the same while the
    // terminal behind it is replaced.
    ASSERT_EQ(::symlink(pty.SlavePath().c_str(), port.c_str()), 0);

    streams::SerialLink link(port, 9600, options);
    DecoderStandIn decoder;
    link.Input().Connect(&decoder);
    ASSERT_TRUE(link.Open().ok());
    // Differs from the 9600 given at construction, so the check after the reopen can tell the
    // speed last set from the initial one.
    ASSERT_TRUE(link.Output().Set_Speed(19200));
    const Bytes before = Pattern(100, 1);
    ASSERT_TRUE(WriteAll(pty.Master(), before));
    // All 100 bytes must be in before the hang-up, so the final comparison does not depend on what
    // happens to unread bytes when the master closes.
    ASSERT_TRUE(decoder.WaitBytes(before.size()));

    // The link is led away from the old number first: another process may be
    // given it as soon as it is free.
    ASSERT_EQ(::unlink(port.c_str()), 0);
    pty.Close();
    ASSERT_TRUE(events.WaitFor(LinkEvent::Kind::kLost));
    ASSERT_TRUE(events.WaitFor(LinkEvent::Kind::kRetryFailed, 3)) << "reopen attempts go on";
    EXPECT_FALSE(link.IsUp());
    // Counted after three failed attempts, so a report made per attempt would show up here.
    EXPECT_EQ(reports.Count(streams::kCodeLinkLost, 2), 1) << "one report per drop";
    const std::string text = reports.TextOf(streams::kCodeLinkLost);
    EXPECT_NE(text.find("connection to " + port + " lost: "), std::string::npos) << text;
    // 0.002 s is the 2 ms first_retry from FastOptions.
    EXPECT_NE(text.find("reconnecting in 0.002 s"), std::string::npos) << text;

    // Command bytes handed over while the line is down are dropped, not kept.
    link.Write("\x05", 1);
    link.Flush();
    EXPECT_GE(link.Stats().bytes_out_dropped, 1u);

    PtyPair again;
    ASSERT_TRUE(again.Ok());
    // Until this link exists the reopen attempts find nothing at the address; the next attempt
    // after it reaches the new terminal.
    ASSERT_EQ(::symlink(again.SlavePath().c_str(), port.c_str()), 0);
    ASSERT_TRUE(events.WaitFor(LinkEvent::Kind::kRestored));
    EXPECT_EQ(again.SlaveSpeed(), static_cast<speed_t>(B19200)) << "the speed last set is applied again";

    const Bytes after = Pattern(50, 2);
    ASSERT_TRUE(WriteAll(again.Master(), after));
    ASSERT_TRUE(decoder.WaitBytes(before.size() + after.size()));
    // Back once the line delivers again.
    EXPECT_EQ(reports.Count(streams::kCodeLinkBack, 0), 1);
    Bytes expected = before;
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(decoder.Got(), expected);
    EXPECT_EQ(link.Stats().drops, 1u);
    EXPECT_EQ(link.Stats().reopens, 1u);
    EXPECT_EQ(reports.Count(streams::kCodeLinkLost, 2), 1);
    link.Input().Disconnect();
}

TEST_F(SerialLinkTest, OpenFailuresSayWhatIsWrong) {
    TempDir dir;
    const std::string plain = dir.File("not_a_tty");
    std::FILE* f = std::fopen(plain.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);

    // Keeps the port open through the whole table, which is what makes the plain slave path fail
    // as in use.
    streams::SerialLink holder(pty.SlavePath(), 0, options);
    ASSERT_TRUE(holder.Open().ok());

    struct Case {
        std::string uri;
        streams::Error error;
        std::string hint;
    };
    // The 14400 row names the port that holder has open and still expects kBadSpeed, so the speed
    // has to be rejected before the port is found to be in use.
    const std::vector<Case> cases = {
        {"serial:" + dir.File("ttyUSB9"), streams::Error::kNoSuchDevice, "does not exist"},
        {"serial:" + plain, streams::Error::kNotSerial, "not a serial device"},
        {"serial:" + pty.SlavePath(), streams::Error::kPortInUse, "in use"},
        {"serial:" + pty.SlavePath() + ":14400", streams::Error::kBadSpeed, "not supported"},
        {"modem:/dev/ttyS0", streams::Error::kBadUri, "serial:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        std::unique_ptr<streams::Link> link;
        const streams::Status s = streams::OpenLink(c.uri, options, link);
        EXPECT_EQ(s.error, c.error) << s.text;
        EXPECT_NE(s.text.find(c.hint), std::string::npos) << s.text;
        EXPECT_EQ(link, nullptr);
    }
    EXPECT_TRUE(holder.IsUp()) << "a refused second user leaves the first alone";
    EXPECT_EQ(streams::SerialLink(pty.SlavePath(), 0, options).Open().error, streams::Error::kPortInUse);
    holder.Close();
    streams::SerialLink later(pty.SlavePath(), 0, options);
    EXPECT_TRUE(later.Open().ok()) << "closing releases the port";
    // Failures to open come back in the Status alone; the handler hears nothing of them, nor of
    // the deliberate Close.
    EXPECT_TRUE(reports.Reports().empty());
}

}  // namespace
