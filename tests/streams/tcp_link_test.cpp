// The TCP link against a listener on the loopback that plays the receiver's
// network port.
#include "streams/tcp_link.h"

#include <gtest/gtest.h>

#include <string>

#include "link_test_support.h"
#include "support/labels.h"

namespace {

using namespace streamtest;
using streams::LinkEvent;

class TcpLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(receiver.Listening());
        options = FastOptions();
        options.handler = &reports;
        options.observer = events.Observer();
    }

    LoopbackListener receiver;
    CollectingHandler reports;
    EventLog events;
    streams::LinkOptions options;
};

QUEVLAN_LABEL_THREADS(TcpLinkTest, *);
TEST_F(TcpLinkTest, DataFlowsBothWays) {
    std::unique_ptr<streams::Link> link;
    const std::string uri = "tcp:127.0.0.1:" + std::to_string(receiver.Port());
    ASSERT_TRUE(streams::OpenLink(uri, options, link).ok());
    ASSERT_TRUE(receiver.Accept());
    EXPECT_TRUE(link->Input().IsInheritedFrom(streams::Tcp_Byte_Server::ClassName()));
    EXPECT_TRUE(link->Input().IsInheritedFrom(Byte_Server::ClassName()));

    DecoderStandIn decoder(3);
    link->Input().Connect(&decoder);
    const Bytes in = Pattern(3 * 4000);
    ASSERT_TRUE(WriteAll(receiver.Connection(), in));
    ASSERT_TRUE(decoder.WaitBytes(in.size()));
    EXPECT_EQ(decoder.Got(), in);

    String_Byte_Server commands("commands", 0, nullptr);
    commands.Connect(&link->Output());
    const Bytes out = Pattern(500, 9);
    ASSERT_TRUE(commands.PutBin(out.data(), static_cast<long>(out.size())));
    ASSERT_TRUE(commands.Work());
    EXPECT_EQ(ReadExactly(receiver.Connection(), out.size()), out);
    link->Input().Disconnect();
}

// A network port answers at any speed: the speed search finds the receiver
// at the first speed it tries, and the decoder reads back what it set.
TEST_F(TcpLinkTest, SpeedIsKeptNotApplied) {
    streams::TcpLink link("127.0.0.1", receiver.Port(), options);
    EXPECT_EQ(link.Get_Speed(), 0u);
    ASSERT_TRUE(link.Open().ok());
    for (unsigned long s : {115200ul, 14400ul, 38400ul}) {
        EXPECT_TRUE(link.Output().Set_Speed(s));
        EXPECT_EQ(link.Output().Get_Speed(), s);
    }
}

// The receiver drops the connection and is away for a while (refusing), then
// listens again: one report, reconnection, the same decoder goes on.
TEST_F(TcpLinkTest, DropIsReportedOnceAndTheLinkReconnects) {
    const std::uint16_t port = receiver.Port();
    streams::TcpLink link("127.0.0.1", port, options);
    DecoderStandIn decoder;
    link.Input().Connect(&decoder);
    ASSERT_TRUE(link.Open().ok());
    ASSERT_TRUE(receiver.Accept());
    const Bytes before = Pattern(64, 3);
    ASSERT_TRUE(WriteAll(receiver.Connection(), before));
    ASSERT_TRUE(decoder.WaitBytes(before.size()));

    receiver.CloseConnection();
    receiver.CloseListener();
    ASSERT_TRUE(events.WaitFor(LinkEvent::Kind::kLost));
    ASSERT_TRUE(events.WaitFor(LinkEvent::Kind::kRetryFailed, 3));
    EXPECT_EQ(reports.Count(streams::kCodeLinkLost, 2), 1);
    const std::string text = reports.TextOf(streams::kCodeLinkLost);
    EXPECT_NE(text.find("connection to 127.0.0.1:" + std::to_string(port) + " lost: "), std::string::npos)
        << text;
    EXPECT_NE(text.find("; reconnecting in 0.002 s"), std::string::npos) << text;

    ASSERT_TRUE(receiver.Listen(port));
    ASSERT_TRUE(receiver.Accept());
    ASSERT_TRUE(events.WaitFor(LinkEvent::Kind::kRestored));

    const Bytes after = Pattern(64, 4);
    ASSERT_TRUE(WriteAll(receiver.Connection(), after));
    ASSERT_TRUE(decoder.WaitBytes(before.size() + after.size()));
    // Back once the line delivers again.
    EXPECT_EQ(reports.Count(streams::kCodeLinkBack, 0), 1);
    Bytes expected = before;
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(decoder.Got(), expected);
    EXPECT_EQ(link.Input().Get_Client(), &decoder) << "the decoder stays connected across the drop";

    link.Write("\x05", 1);
    EXPECT_EQ(ReadExactly(receiver.Connection(), 1), Bytes{0x05}) << "commands flow on the new connection";
    EXPECT_EQ(reports.Count(streams::kCodeLinkLost, 2), 1);
    link.Input().Disconnect();
}

TEST_F(TcpLinkTest, RefusedConnectionIsAnOpenError) {
    const std::uint16_t port = receiver.Port();
    receiver.CloseListener();
    streams::TcpLink link("127.0.0.1", port, options);
    const streams::Status s = link.Open();
    EXPECT_EQ(s.error, streams::Error::kConnectionRefused) << s.text;
    EXPECT_NE(s.text.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << s.text;
    EXPECT_NE(s.text.find("receiver is on"), std::string::npos) << s.text;
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.Stats().reopen_attempts, 0u) << "a failed open is not retried";
}

// A listener whose queue is full takes no more connections and lets them
// wait: the open gives up after the connect time.
TEST_F(TcpLinkTest, SilentPortTimesOut) {
    LoopbackListener busy(0, 0);
    ASSERT_TRUE(busy.Listening());
    ASSERT_TRUE(busy.FillQueue());
    options.connect_timeout = std::chrono::milliseconds(30);
    streams::TcpLink link("127.0.0.1", busy.Port(), options);
    const streams::Status s = link.Open();
    EXPECT_EQ(s.error, streams::Error::kTimedOut) << s.text;
    EXPECT_NE(s.text.find("within 0.03 s"), std::string::npos) << s.text;
    EXPECT_FALSE(link.IsOpen());
}

}  // namespace

namespace {

// A peer that accepts every connection and closes it at once (a port server
// whose receiver is off): one outage, reported lost once and back once when
// a connection finally holds, however often the link reconnected meanwhile;
// the back-off grows instead of hammering the peer.
TEST_F(TcpLinkTest, PeerThatClosesAtOnceIsOneOutage) {
    constexpr int kQuickCloses = 4;
    // Before the link, so that it outlives the link's deliveries.
    DecoderStandIn decoder;
    streams::TcpLink link("127.0.0.1", receiver.Port(), options);
    link.Input().Connect(&decoder);
    ASSERT_TRUE(link.Open().ok());
    ASSERT_TRUE(receiver.Accept());
    const Bytes before = Pattern(32, 5);
    ASSERT_TRUE(WriteAll(receiver.Connection(), before));
    ASSERT_TRUE(decoder.WaitBytes(before.size()));
    receiver.CloseConnection();
    for (int i = 0; i < kQuickCloses; ++i) {
        ASSERT_TRUE(receiver.Accept()) << "reconnect " << i;
        receiver.CloseConnection();
    }
    ASSERT_TRUE(receiver.Accept());
    const Bytes after = Pattern(32, 6);
    ASSERT_TRUE(WriteAll(receiver.Connection(), after));
    ASSERT_TRUE(decoder.WaitBytes(before.size() + after.size()));

    EXPECT_EQ(reports.Count(streams::kCodeLinkLost, 2), 1);
    EXPECT_EQ(reports.Count(streams::kCodeLinkBack, 0), 1);
    EXPECT_NE(reports.TextOf(streams::kCodeLinkBack).find("(" + std::to_string(kQuickCloses) + " connections before"),
              std::string::npos)
        << reports.TextOf(streams::kCodeLinkBack);
    const streams::LinkStats st = link.Stats();
    EXPECT_EQ(st.outages, 1u);
    EXPECT_EQ(st.drops, static_cast<std::uint64_t>(kQuickCloses + 1));
    EXPECT_EQ(events.Count(LinkEvent::Kind::kLost), kQuickCloses + 1) << "the observer still sees every drop";
}

}  // namespace
