// Three nats-server nodes on loopback ports, the stream on all three: one
// node killed while a station publishes loses nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bus/consumer.h"
#include "bus/publisher.h"
#include "nats_server.h"
#include "platform/clock.h"
#include "support/labels.h"
#include "support/program_run.h"

namespace {

QUEVLAN_LABEL_THREADS(BusClusterTest, *);

std::string ObsLine(int epoch) {
    return R"({"schema":1,"type":"obs","class":"RawObsBlock","station":"ROOF1","status":0,"week":2300,"sow":)" +
           std::to_string(345600 + epoch) + R"(.0,"satellites":[]})";
}

TEST(BusClusterTest, ANodeKilledMidStreamLosesNothing) {
    if (bustest::NatsServerProgram().empty())
        GTEST_SKIP() << "nats-server is not installed (Debian package nats-server): the bus tests need a real server";
    const auto dir = std::filesystem::path(::testing::TempDir()) / ("bus-cluster-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    const int routes[3] = {bustest::FreePort(), bustest::FreePort(), bustest::FreePort()};
    std::vector<std::unique_ptr<bustest::NatsServer>> nodes;
    for (int i = 0; i < 3; ++i) {
        std::string others;
        for (int j = 0; j < 3; ++j)
            if (j != i)
                others += (others.empty() ? "" : ",") + std::string("nats://127.0.0.1:") + std::to_string(routes[j]);
        nodes.push_back(std::make_unique<bustest::NatsServer>(
            dir / ("n" + std::to_string(i)), true,
            std::vector<std::string>{"-n", "n" + std::to_string(i), "--cluster_name", "qv", "--cluster",
                                     "nats://127.0.0.1:" + std::to_string(routes[i]), "--routes", others}));
    }
    for (auto& n : nodes) ASSERT_TRUE(n->Start()) << testsupport::ReadAll(n->log());

    bus::PublisherOptions o;
    o.link.url = nodes[0]->url() + "," + nodes[1]->url() + "," + nodes[2]->url();
    o.link.reconnect_wait_ms = 50;
    o.link.connect_timeout_ms = 500;
    o.link.request_timeout_ms = 2000;
    o.link.stream.replicas = 3;
    o.link.stream.duplicate_window_s = 60;
    o.spool_dir = (dir / "spool").string();
    o.ack_wait_ms = 1000;
    o.on_problem = [](const std::string& s) { std::fprintf(stderr, "problem: %s\n", s.c_str()); };
    bus::Publisher p(o);
    std::string why;
    ASSERT_TRUE(p.Start(why)) << why;
    for (int i = 0; i < 100; ++i) p.Record("ROOF1", ObsLine(i));
    // The cluster elects its leaders first: the stream is made once it can be.
    ASSERT_TRUE(p.Flush(15000)) << "not acknowledged: " << p.stats().pending_bytes << " bytes";
    // The node the publisher is on goes; the others keep the stream.
    nodes[0]->Kill();
    for (int i = 100; i < 300; ++i) p.Record("ROOF1", ObsLine(i));
    ASSERT_TRUE(p.Flush(15000)) << "not acknowledged: " << p.stats().pending_bytes << " bytes";
    EXPECT_EQ(p.stats().spool_dropped, 0u);
    p.Stop();

    bus::ConsumerOptions c;
    c.link.url = nodes[1]->url() + "," + nodes[2]->url();
    c.link.stream.replicas = 3;
    c.durable = "archive";
    c.ack_wait_s = 2;
    c.link.request_timeout_ms = 1000;
    bus::Consumer consumer(c);
    platform::Clock& clock = platform::CurrentClock();
    // The cluster's metadata leader may have been the node killed: the
    // consumer is made once the others elected a new one.
    bus::LinkStatus opened = bus::LinkStatus::kFailed;
    for (int i = 0; i < 20 && (opened = consumer.Open(why)) != bus::LinkStatus::kOk; ++i) clock.SleepMs(250);
    ASSERT_EQ(opened, bus::LinkStatus::kOk) << why;
    std::vector<std::string> got;
    // The new consumer's own group elects its leader before it hands out
    // anything: polled until all came (bounded), then a little longer for
    // any second copy.
    const auto poll = [&] {
        const int n = consumer.Poll(
            [&](const bus::BusMessage& m) {
                got.push_back(m.data);
                return bus::Consumer::Handled::kDone;
            },
            300, why);
        EXPECT_GE(n, 0) << why;
        return n;
    };
    const std::uint64_t until = clock.NowMs() + 15000;
    while (got.size() < 300 && clock.NowMs() < until)
        if (poll() <= 0) clock.SleepMs(10);
    for (int i = 0; i < 2; ++i) poll();
    ASSERT_EQ(got.size(), 300u) << "each epoch once";
    const std::set<std::string> distinct(got.begin(), got.end());
    EXPECT_EQ(distinct.size(), 300u);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(distinct.count(ObsLine(i)), 1u) << i;
    consumer.Close();
    nodes.clear();
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace
