// The publisher, its spool and the durable consumer against a real
// nats-server with JetStream, started and killed by each test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bus/consumer.h"
#include "bus/link.h"
#include "bus/publisher.h"
#include "bus/subjects.h"
#include "nats_server.h"
#include "platform/clock.h"
#include "support/labels.h"
#include "support/program_run.h"

namespace {

using bus::Kind;
using bustest::NatsServer;

// Runs publishers and consumers against a NATS server process with JetStream that the fixture
// starts in a directory of its own. Data goes from Record, Raw or a RecordStream into a
// publisher's spool, from there to the stream, and comes back through Drain, where it is compared
// with the lines sent. Flush stands between the two halves: it returns true once the server has
// acknowledged what was spooled, so the tests read from the stream after it. Kill and Start on the
// fixture's server make the outages, and a publisher's or consumer's scope stands for the life of
// a process. The last test runs the bus-check program instead and judges it by exit code and
// output.
QUEVLAN_LABEL_THREADS(BusServerTest, *);

// The epoch is added to a fixed second of the week, so epoch 40 gives "sow":345640.0. Station,
// week and second are what tell one observation from another: the same arguments give the same
// bytes, and the tests use that both to compare payloads and to provoke duplicates.
std::string ObsLine(const std::string& station, int epoch) {
    return R"({"schema":1,"type":"obs","class":"RawObsBlock","station":")" + station +
           R"(","status":0,"week":2300,"sow":)" + std::to_string(345600 + epoch) + R"(.0,"satellites":[]})";
}

// Unlike an observation, a report carries neither station nor time. Two calls with the same number
// give identical text, which the duplicate test uses to show that equal reports are still separate
// messages.
std::string ReportLine(int n) {
    return R"({"schema":1,"type":"report","level":1,"code":3,"text":"report )" + std::to_string(n) +
           R"(","file":"x.cpp","line":1})";
}

class BusServerTest : public ::testing::Test {
protected:
    // GTEST_SKIP returns from here before dir_ and server_ are set. The test body is then not run
    // but TearDown still is, so it has to cope with a null server_ and an empty dir_.
    void SetUp() override {
        if (bustest::NatsServerProgram().empty())
            GTEST_SKIP() << "nats-server is not installed (Debian package nats-server): the bus tests need a real "
                            "server; scripts/install-deps installs it";
        // Process id and test name together keep apart tests that run at the same time in several
        // processes, each with its own server store and spools.
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("bus-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A failed run leaves its directory behind. Were one found under the same name, its stored
        // messages and spool would upset the exact counts the tests expect.
        std::filesystem::remove_all(dir_);
        server_ = std::make_unique<NatsServer>(dir_ / "nats");
        ASSERT_TRUE(server_->Start()) << "nats-server did not start; its log: " << testsupport::ReadAll(server_->log());
    }
    // The server goes first, since its files lie under dir_. After a failure the directory stays,
    // so that the server log and the spools can be looked at.
    void TearDown() override {
        server_.reset();
        if (!HasFailure()) std::filesystem::remove_all(dir_);
    }

    // The settings hold the address as it is at the call. Tests that kill the server and start it
    // again keep using a publisher built before, so the address has to stay the same over a
    // restart. The waits are short to keep the outage tests quick.
    bus::LinkSettings Link() const {
        bus::LinkSettings l;
        l.url = server_->url();
        l.reconnect_wait_ms = 50;
        l.connect_timeout_ms = 500;
        l.request_timeout_ms = 1000;
        // The window has to outlast a test: a message sent again is dropped by its id only while
        // the server still remembers the first copy.
        l.stream.duplicate_window_s = 60;
        return l;
    }

    // The spool name decides who inherits what. Two publishers given the same name one after the
    // other share what the first left on disk; different names make them independent processes
    // with nothing in common but the stream.
    bus::PublisherOptions Options(const std::string& spool = "spool") {
        bus::PublisherOptions o;
        o.link = Link();
        o.spool_dir = (dir_ / spool).string();
        o.ack_wait_ms = 500;
        // The callback may run on another thread than the test's, hence the lock. It also holds a
        // pointer to the fixture, which outlives the publishers because they are locals of the
        // test bodies.
        o.on_problem = [this](const std::string& p) {
            std::lock_guard<std::mutex> lock(mutex_);
            problems_.push_back(p);
        };
        return o;
    }

    // Returns a copy made under the lock, so a caller can walk through it while further problems
    // are being added.
    std::vector<std::string> Problems() {
        std::lock_guard<std::mutex> lock(mutex_);
        return problems_;
    }

    // The durable name is the consumer's identity on the server: opening the same name again goes
    // on from its last acknowledgement, a new name starts with a position of its own. The
    // one-second acknowledgement wait keeps the redelivery test short.
    bus::ConsumerOptions ConsumerFor(const std::string& durable, const std::string& stations = "*") const {
        bus::ConsumerOptions c;
        c.link = Link();
        c.durable = durable;
        c.stations = stations;
        c.ack_wait_s = 1;
        return c;
    }

    // Everything the consumer has now, up to `most`: polls until nothing came
    // for a short while (bounded).
    static std::vector<bus::BusMessage> Drain(bus::Consumer& c, std::size_t most = 100000) {
        std::vector<bus::BusMessage> got;
        std::string why;
        // Two empty polls in a row end the loop, and a poll that handled something starts the
        // count again: results of 3, 0, 5, 0, 0 stop after the fifth. Reaching the limit ends it
        // at once.
        for (int empty = 0; empty < 2 && got.size() < most;) {
            const int n = c.Poll(
                [&](const bus::BusMessage& m) {
                    // A poll may bring more than the caller asked for. The surplus is not kept and
                    // not acknowledged, so it stays due to the durable: with 100 waiting and a
                    // limit of 40, the other 60 are still to come.
                    if (got.size() >= most) return bus::Consumer::Handled::kRetry;
                    got.push_back(m);
                    return bus::Consumer::Handled::kDone;
                },
                150, why);
            EXPECT_GE(n, 0) << why;
            // Without this a failing poll would set the count of empty polls back to 0 and the
            // loop would not end.
            if (n < 0) break;
            empty = n == 0 ? empty + 1 : 0;
        }
        return got;
    }

    // The stream as the server has it.
    bus::StreamState Stream() const {
        // Asks the server over a link of its own, so the count is of messages stored. A
        // publisher's acknowledged count differs from it when the server drops duplicates.
        bus::Link l;
        std::string why;
        bus::StreamState st;
        EXPECT_EQ(l.Open(Link(), false, {}, why), bus::LinkStatus::kOk) << why;
        EXPECT_EQ(l.ReadStream(Link().stream.name, st, why), bus::LinkStatus::kOk) << why;
        return st;
    }

    std::filesystem::path dir_;
    std::unique_ptr<NatsServer> server_;
    std::mutex mutex_;
    std::vector<std::string> problems_;
};

// Payloads per subject, in the order received.
std::map<std::string, std::vector<std::string>> BySubject(const std::vector<bus::BusMessage>& ms) {
    // Order is kept within a subject, while the interleaving between subjects is lost. The map
    // sorts by subject, which the test of chosen kinds needs when it compares the subjects with a
    // list in alphabetical order.
    std::map<std::string, std::vector<std::string>> m;
    for (const auto& x : ms) m[x.subject].push_back(x.data);
    return m;
}

TEST_F(BusServerTest, AStationsRecordsAndRawBytesArriveOnceInOrderOnTheirSubjects) {
    bus::Publisher p(Options());
    std::string why;
    ASSERT_TRUE(p.Start(why)) << why;
    std::vector<std::string> obs, reports, raw;
    // The lines as a JsonlWriter writes them: through a line sink.
    bus::RecordStream out(p, "ROOF1");
    // Fifty observations, fifty raw messages and a report at 0, 10, 20, 30 and 40 make 105
    // messages to be acknowledged.
    for (int i = 0; i < 50; ++i) {
        obs.push_back(ObsLine("ROOF1", i));
        out << obs.back() << '\n';
        if (i % 10 == 0) {
            reports.push_back(ReportLine(i));
            ASSERT_TRUE(p.Record("ROOF1", reports.back()));
        }
        // The zero byte in the middle shows that raw payloads travel by length: anything that
        // treated them as C strings would cut them off there.
        raw.push_back(std::string("\x02\x40") + std::to_string(i) + std::string(1, '\0') + "\x03");
        ASSERT_TRUE(p.Raw("ROOF1", raw.back()));
    }
    ASSERT_TRUE(p.Flush(5000)) << p.stats().pending_bytes << " bytes still in the spool";
    EXPECT_EQ(p.stats().acked, obs.size() + reports.size() + raw.size());

    bus::Consumer c(ConsumerFor("archive"));
    ASSERT_EQ(c.Open(why), bus::LinkStatus::kOk) << why;
    const auto got = Drain(c);
    auto by = BySubject(got);
    EXPECT_EQ(by["quevlan.ROOF1.obs"], obs);
    EXPECT_EQ(by["quevlan.ROOF1.report"], reports);
    EXPECT_EQ(by["quevlan.ROOF1.raw"], raw);
    EXPECT_EQ(got.size(), obs.size() + reports.size() + raw.size());
    for (const auto& m : got) {
        EXPECT_EQ(m.station, "ROOF1");
        EXPECT_EQ(m.delivered, 1u);
    }
    // A match at position 0 makes this a prefix test. The id starts with station and kind,
    // followed by the record's type, week and second, so it can be worked out again from the
    // record alone.
    EXPECT_EQ(got.front().id.rfind("ROOF1:obs:obs:2300:345600.0", 0), 0u) << got.front().id;
}

// A publisher of some kinds leaves the others out, raw bytes among them.
TEST_F(BusServerTest, OnlyTheKindsChosenArePublished) {
    struct Case {
        std::string station;
        std::vector<bus::Kind> kinds;
        std::vector<std::string> subjects;
    };
    const Case cases[] = {
        {"KIND0", {bus::Kind::kRaw}, {"quevlan.KIND0.raw"}},
        {"KIND1", {bus::Kind::kObs, bus::Kind::kReport}, {"quevlan.KIND1.obs", "quevlan.KIND1.report"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.station);
        bus::PublisherOptions o = Options("spool-" + c.station);
        // The kinds are a bit mask with one bit per enum value. It is cleared first so that the
        // default selection does not add to the case's own.
        o.kinds = 0;
        for (bus::Kind k : c.kinds) o.kinds |= 1u << static_cast<unsigned>(k);
        bus::Publisher p(o);
        std::string why;
        ASSERT_TRUE(p.Start(why)) << why;
        for (int i = 0; i < 5; ++i) {
            // A record of a kind left out is still accepted: for KIND0 both Record calls must
            // return true although just the raw bytes may arrive.
            ASSERT_TRUE(p.Record(c.station, ObsLine(c.station, i)));
            ASSERT_TRUE(p.Record(c.station, ReportLine(i)));
            ASSERT_TRUE(p.Raw(c.station, "\x02raw" + std::to_string(i) + "\x03"));
        }
        ASSERT_TRUE(p.Flush(5000));
        // Both cases share one stream, so the consumer is limited to the case's station. Otherwise
        // the second would also read the raw messages of KIND0.
        bus::Consumer consumer(ConsumerFor("kinds" + c.station, c.station));
        ASSERT_EQ(consumer.Open(why), bus::LinkStatus::kOk) << why;
        std::vector<std::string> subjects;
        for (const auto& [subject, messages] : BySubject(Drain(consumer))) {
            subjects.push_back(subject);
            EXPECT_EQ(messages.size(), 5u) << subject;
        }
        EXPECT_EQ(subjects, c.subjects);
    }
}

TEST_F(BusServerTest, AServerKilledMidStreamLosesNothingAndDuplicatesNothing) {
    bus::Publisher p(Options());
    std::string why;
    ASSERT_TRUE(p.Start(why)) << why;
    std::vector<std::string> sent;
    for (int i = 0; i < 100; ++i) {
        sent.push_back(ObsLine("ROOF1", i));
        p.Record("ROOF1", sent.back());
    }
    // Killed while the first hundred are still going out.
    server_->Kill();
    for (int i = 100; i < 300; ++i) {
        sent.push_back(ObsLine("ROOF1", i));
        p.Record("ROOF1", sent.back());
        sent.push_back(ReportLine(i));
        p.Record("ROOF1", sent.back());
    }
    // All on disk (the worker may first wait out a request the dead server
    // will not answer), and not all acknowledged.
    platform::Clock& clock = platform::CurrentClock();
    // 100 observations before the kill, then 200 observations and 200 reports, make 500 messages
    // to wait for, up to five seconds.
    for (int i = 0; i < 500 && p.stats().spooled < sent.size(); ++i) clock.SleepMs(10);
    EXPECT_EQ(p.stats().spooled, sent.size());
    EXPECT_FALSE(p.Flush(100)) << "nothing can be acknowledged with the server gone";
    EXPECT_GT(p.stats().pending_bytes, 0u);
    ASSERT_TRUE(server_->Start()) << testsupport::ReadAll(server_->log());
    ASSERT_TRUE(p.Flush(8000)) << p.stats().pending_bytes << " bytes still in the spool";
    EXPECT_EQ(p.stats().spool_dropped, 0u);
    EXPECT_EQ(p.stats().queue_dropped, 0u);

    bus::Consumer c(ConsumerFor("archive"));
    ASSERT_EQ(c.Open(why), bus::LinkStatus::kOk) << why;
    const auto got = Drain(c);
    std::vector<std::string> obs_sent, rep_sent;
    // The quoted word occurs in observation lines as their type and not in report lines. The two
    // are split because order is promised within a subject, not across them.
    for (const auto& s : sent) (s.find("\"obs\"") != std::string::npos ? obs_sent : rep_sent).push_back(s);
    auto by = BySubject(got);
    EXPECT_EQ(by["quevlan.ROOF1.obs"], obs_sent);
    EXPECT_EQ(by["quevlan.ROOF1.report"], rep_sent);
    // Messages whose acknowledgement was lost in the kill may have been sent twice. A stored count
    // of exactly 500 shows that no second copy was kept.
    EXPECT_EQ(Stream().messages, sent.size());
}

TEST_F(BusServerTest, TheSpoolOfAStoppedProcessIsPublishedByTheNext) {
    std::string why;
    std::vector<std::string> sent;
    server_->Kill();
    {
        bus::Publisher p(Options());
        ASSERT_TRUE(p.Start(why)) << why << ": an absent server is no reason to refuse";
        for (int i = 0; i < 40; ++i) {
            sent.push_back(ObsLine("BASE", i));
            p.Record("BASE", sent.back());
            sent.push_back(ReportLine(i));
            p.Record("BASE", sent.back());
        }
        // This publisher has to be gone before the server returns, so that the spool on disk is
        // the one way its 80 messages can get out.
        EXPECT_FALSE(p.Flush(200));
        EXPECT_EQ(p.stats().spooled, sent.size());
    }
    ASSERT_TRUE(server_->Start());
    bus::Publisher next(Options());
    ASSERT_TRUE(next.Start(why)) << why;
    ASSERT_TRUE(next.Flush(5000));
    // The counters belong to the publisher object, so all 80 are the inherited ones: this
    // publisher recorded nothing itself.
    EXPECT_EQ(next.stats().acked, sent.size());
    bus::Consumer c(ConsumerFor("archive"));
    ASSERT_EQ(c.Open(why), bus::LinkStatus::kOk) << why;
    const auto got = Drain(c);
    ASSERT_EQ(got.size(), sent.size());
    std::vector<std::string> obs_sent, rep_sent;
    for (const auto& s : sent) (s.find("\"obs\"") != std::string::npos ? obs_sent : rep_sent).push_back(s);
    auto by = BySubject(got);
    EXPECT_EQ(by["quevlan.BASE.obs"], obs_sent);
    EXPECT_EQ(by["quevlan.BASE.report"], rep_sent);
}

TEST_F(BusServerTest, RecordsPublishedAgainAreDroppedByTheDuplicateWindow) {
    std::string why;
    // Two processes that both publish the same station's epochs (a station
    // handed from one to the other): each epoch is stored once.
    for (const char* spool : {"spool-a", "spool-b"}) {
        bus::Publisher p(Options(spool));
        ASSERT_TRUE(p.Start(why)) << why;
        for (int i = 0; i < 30; ++i) p.Record("ROOF1", ObsLine("ROOF1", i));
        ASSERT_TRUE(p.Flush(5000));
        // A duplicate is acknowledged like a new message. The second publisher therefore also
        // reaches 30 acknowledged, counts those 30 as duplicates, and empties its spool.
        EXPECT_EQ(p.stats().acked, 30u);
        if (std::string(spool) == "spool-b") {
            EXPECT_EQ(p.stats().duplicates, 30u);
        }
    }
    EXPECT_EQ(Stream().messages, 30u);
    // Records without a time of their own are numbered per run: a second
    // run's are new messages, not taken for the first run's.
    for (const char* spool : {"spool-a", "spool-b"}) {
        bus::Publisher p(Options(spool));
        ASSERT_TRUE(p.Start(why)) << why;
        // Five identical lines per run, so equal text must not make them duplicates. Two runs add
        // ten messages to the 30 epochs, giving 40.
        for (int i = 0; i < 5; ++i) p.Record("ROOF1", ReportLine(1));
        ASSERT_TRUE(p.Flush(5000));
        EXPECT_EQ(p.stats().duplicates, 0u);
    }
    EXPECT_EQ(Stream().messages, 40u);
}

TEST_F(BusServerTest, AFullSpoolDropsTheNewestCountsAndSaysSo) {
    std::string why;
    server_->Kill();
    bus::PublisherOptions o = Options();
    // One length serves for all 25 lines, because seconds 345600 to 345624 have six digits each.
    // The ten entries then fill the spool exactly and an eleventh does not fit.
    const std::size_t line = ObsLine("ROOF1", 0).size();
    // Room for ten lines of obs (each with 16 bytes framing and its id).
    o.spool_bytes = 10 * (line + 16 + bus::MessageId("ROOF1", Kind::kObs, "obs:2300:345600.0").size());
    bus::Publisher p(o);
    ASSERT_TRUE(p.Start(why)) << why;
    for (int i = 0; i < 25; ++i) p.Record("ROOF1", ObsLine("ROOF1", i));
    // The worker has taken all 25: ten spooled, fifteen dropped.
    platform::Clock& clock = platform::CurrentClock();
    for (int i = 0; i < 200 && p.stats().spooled + p.stats().spool_dropped < 25; ++i) clock.SleepMs(10);
    EXPECT_EQ(p.stats().spooled, 10u);
    EXPECT_EQ(p.stats().spool_dropped, 15u);
    // The report of the loss may come after the counters have changed, so it is awaited for up to
    // two seconds. One problem text has to carry the whole count of 15.
    for (int i = 0; i < 200; ++i) {
        bool said = false;
        for (const auto& s : Problems()) said = said || s.find("15 messages dropped") != std::string::npos;
        if (said) break;
        clock.SleepMs(10);
    }
    bool said = false;
    for (const auto& s : Problems()) said = said || s.find("15 messages dropped") != std::string::npos;
    EXPECT_TRUE(said) << "the overflow was not reported";
    ASSERT_TRUE(server_->Start());
    ASSERT_TRUE(p.Flush(5000));
    bus::Consumer c(ConsumerFor("archive"));
    ASSERT_EQ(c.Open(why), bus::LinkStatus::kOk) << why;
    const auto got = Drain(c);
    ASSERT_EQ(got.size(), 10u);
    // The oldest are kept.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)].data, ObsLine("ROOF1", i));
}

TEST_F(BusServerTest, ADurableConsumerStoppedAndStartedAgainGoesOnWhereItStopped) {
    std::string why;
    bus::Publisher p(Options());
    ASSERT_TRUE(p.Start(why)) << why;
    for (int i = 0; i < 100; ++i) p.Record("ROOF1", ObsLine("ROOF1", i));
    ASSERT_TRUE(p.Flush(5000));

    std::vector<std::string> archive;
    {
        // Stopped cleanly after 40: the rest of its batch is handed back.
        bus::Consumer c(ConsumerFor("archive"));
        ASSERT_EQ(c.Open(why), bus::LinkStatus::kOk) << why;
        for (const auto& m : Drain(c, 40)) archive.push_back(m.data);
    }
    ASSERT_EQ(archive.size(), 40u);
    // A type of its own, so that EXPECT_THROW is met by this exception and not by some error
    // thrown inside Poll.
    struct Crash {};
    {
        // The archive wrote the 41st and died before acknowledging it.
        bus::Consumer c(ConsumerFor("archive"));
        ASSERT_EQ(c.Open(why), bus::LinkStatus::kOk) << why;
        // The exception has to pass through Poll without the message being acknowledged. The
        // lambda names its return type because it has no return statement to deduce it from.
        EXPECT_THROW(c.Poll(
                         [&](const bus::BusMessage& m) -> bus::Consumer::Handled {
                             archive.push_back(m.data);
                             throw Crash{};
                         },
                         1000, why),
                     Crash);
    }
    ASSERT_EQ(archive.size(), 41u);
    EXPECT_EQ(archive.back(), ObsLine("ROOF1", 40));
    // It comes again (after the acknowledgement wait), marked, and
    // the archive's write keyed by epoch skips it.
    bus::Consumer c(ConsumerFor("archive"));
    ASSERT_EQ(c.Open(why), bus::LinkStatus::kOk) << why;
    std::set<std::string> written(archive.begin(), archive.end());
    std::vector<bus::BusMessage> rest;
    platform::Clock& clock = platform::CurrentClock();
    // The lost message is due again only after the one-second acknowledgement wait, and a single
    // Drain may give up before that. Hence the repeated rounds until 60 have come, epochs 40 to
    // 99.
    for (int i = 0; i < 40 && rest.size() < 60; ++i) {
        for (auto& m : Drain(c)) rest.push_back(std::move(m));
        if (rest.empty()) clock.SleepMs(50);
    }
    ASSERT_EQ(rest.size(), 60u) << "each unacknowledged message once more, none acknowledged twice";
    // Messages the crashed batch never held may come before its redelivery
    // when the server handed that batch out in parts (a loaded machine).
    const auto again =
        std::find_if(rest.begin(), rest.end(), [](const bus::BusMessage& m) { return m.data == ObsLine("ROOF1", 40); });
    ASSERT_NE(again, rest.end());
    EXPECT_GT(again->delivered, 1u);
    // The set already holds the 41 lines written before, so epoch 40 is not inserted again and the
    // other 59 are appended: 41 + 59 = 100.
    for (const auto& m : rest)
        if (written.insert(m.data).second) archive.push_back(m.data);
    ASSERT_EQ(archive.size(), 100u);
    std::set<std::string> expected;
    for (int i = 0; i < 100; ++i) expected.insert(ObsLine("ROOF1", i));
    EXPECT_EQ(written, expected);
}

TEST_F(BusServerTest, AStationPatternTakesOnlyItsStations) {
    std::string why;
    bus::Publisher p(Options());
    ASSERT_TRUE(p.Start(why)) << why;
    for (const char* st : {"ROOF1", "ROOF2", "BASE"})
        for (int i = 0; i < 5; ++i) p.Record(st, ObsLine(st, i));
    p.Record("ROOF1", ReportLine(0));
    ASSERT_TRUE(p.Flush(5000));
    bus::Consumer roofs(ConsumerFor("roofs", "ROOF*"));
    ASSERT_EQ(roofs.Open(why), bus::LinkStatus::kOk) << why;
    std::map<std::string, int> count;
    for (const auto& m : Drain(roofs)) ++count[m.station];
    EXPECT_EQ(count, (std::map<std::string, int>{{"ROOF1", 6}, {"ROOF2", 5}}));
    // NATS wildcards stand for whole parts of a subject, so a pattern like ROOF* cannot be a
    // server filter. The five BASE messages reach the consumer, which leaves them out and counts
    // them.
    EXPECT_EQ(roofs.skipped(), 5u);
    // One station and one kind: the server filters.
    bus::ConsumerOptions o = ConsumerFor("roof1obs", "ROOF1");
    o.kinds = {Kind::kObs};
    bus::Consumer one(o);
    ASSERT_EQ(one.Open(why), bus::LinkStatus::kOk) << why;
    EXPECT_EQ(one.filter_subject(), "quevlan.ROOF1.obs");
    EXPECT_EQ(Drain(one).size(), 5u);
    EXPECT_EQ(one.skipped(), 0u);
}

TEST_F(BusServerTest, BadNamesAreRefusedAtTheDoor) {
    std::string why;
    bus::Publisher p(Options());
    ASSERT_TRUE(p.Start(why)) << why;
    // A dot separates the parts of a NATS subject and an asterisk is a wildcard, so neither may be
    // in a station name. These two are refused in the call itself; the third record is accepted
    // and rejected later, which is why the count of 3 is awaited.
    EXPECT_FALSE(p.Record("ROOF.1", ObsLine("x", 0)));
    EXPECT_FALSE(p.Record("*", ObsLine("x", 0)));
    EXPECT_TRUE(p.Record("ROOF1", "not a record"));  // refused by the worker
    platform::Clock& clock = platform::CurrentClock();
    for (int i = 0; i < 200 && p.stats().rejected < 3; ++i) clock.SleepMs(10);
    EXPECT_EQ(p.stats().rejected, 3u);
    // Rejected records never enter the spool, so there is nothing left to wait for and nothing to
    // acknowledge.
    EXPECT_TRUE(p.Flush(2000));
    EXPECT_EQ(p.stats().acked, 0u);
    bus::Consumer c(ConsumerFor("bad.name"));
    EXPECT_EQ(c.Open(why), bus::LinkStatus::kUsage);
}

// bus-check as an operator runs it.
TEST_F(BusServerTest, BusCheckCreatesTheStreamAndTellsADeadServerByExitCode) {
    const std::filesystem::path log = dir_ / "check.log";
    std::filesystem::create_directories(dir_);
    const std::string q = testsupport::Quote(QUEVLAN_PROGRAM);
    ASSERT_EQ(testsupport::RunProgram(q + " bus-check --server " + server_->url() + " --max-age 3600", log), 0)
        << testsupport::ReadAll(log);
    std::string out = testsupport::ReadAll(log);
    EXPECT_NE(out.find("stream QUEVLAN (created): subjects quevlan.>"), std::string::npos) << out;
    EXPECT_NE(out.find("max age 3600 s"), std::string::npos) << out;
    // Again: it exists now, and its limits follow the options.
    ASSERT_EQ(testsupport::RunProgram(q + " bus-check --server " + server_->url() + " --max-age 7200", log), 0);
    // The check for a missing "(created)" needs the log to hold this run's output alone, without
    // that of the first run.
    out = testsupport::ReadAll(log);
    EXPECT_EQ(out.find("(created)"), std::string::npos) << out;
    EXPECT_NE(out.find("max age 7200 s"), std::string::npos) << out;

    struct Case {
        std::string args;
        int rc;
        const char* says;
    };
    // A second server, started without JetStream: it can be reached but cannot hold a stream, and
    // bus-check has to name that as the reason.
    NatsServer plain(dir_ / "plain", false);
    ASSERT_TRUE(plain.Start());
    const Case cases[] = {
        {"--server nats://127.0.0.1:" + std::to_string(bustest::FreePort()), 4, "cannot reach the NATS server"},
        {"--server " + plain.url(), 4, "JetStream"},
        {"--server http://127.0.0.1:1", 2, "nats://HOST:PORT"},
        {"--server " + server_->url() + " --creds " + (dir_ / "none.creds").string(), 1,
         "cannot read the credentials file"},
        {"--server " + server_->url() + " --stream bad.name", 2, "stream name"},
    };
    // The exit codes tell the causes apart: 4 for a server that is absent or lacks JetStream, 2
    // for a malformed argument, 1 for a credentials file that cannot be read. The text is checked
    // too, since two cases share code 4 and two share code 2.
    for (const Case& c : cases) {
        EXPECT_EQ(testsupport::RunProgram(q + " bus-check " + c.args, log), c.rc) << c.args;
        out = testsupport::ReadAll(log);
        EXPECT_NE(out.find(c.says), std::string::npos) << c.args << ": " << out;
    }
}

}  // namespace
