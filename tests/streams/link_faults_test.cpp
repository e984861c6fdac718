// Line faults between a live receiver and the decoder: the simulated
// receiver served on a pseudo-terminal or a TCP port goes away and comes
// back, falls silent, or comes back at another line speed. The decoder is the
// real one, on a real streams link; the host recovers (epochs flow again) and
// every drop and return is reported once. The link's timers and the
// simulator's pacing run on real time: waits are bounded, never timed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DECODE/QUEVLAN/quevlan.h"
#include "kernel/error_handler.h"
#include "link_test_support.h"
#include "simrx/model.h"
#include "simrx/recording.h"
#include "simrx/serve.h"
#include "support/labels.h"
#include "support/quevlan_probe.h"

namespace {

using namespace std::chrono_literals;
using namespace streamtest;
using streams::LinkEvent;

constexpr int kReceiverId = 44;

// Bounded wait for a condition; never reached when the code works.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 8000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Counts the epochs the decoder sends, on whatever thread delivers them.
class EpochCounter : public Obs_Client {
public:
    EpochCounter() : Object("EpochCounter") {}
    bool Send(Object_Server& server, CL_Mesg message) override {
        if (message == msg::kDataReady) ++count;
        return Obs_Client::Send(server, message);
    }
    std::atomic<long> count{0};
};

// The simulated receiver, streaming from power-up as one set up to log on
// its own does, every 100 ms.
class SimReceiver {
public:
    struct Where {
        std::string ptyLink;  // pseudo-terminal, reached through this link
        std::uint16_t tcpPort = 0;  // else TCP on 127.0.0.1 (0: any free port)
    };
    SimReceiver(simrx::EpochSource& source, const Where& where, unsigned long speed) {
        simrx::ServeConfig sc;
        sc.receiver.receiverId = kReceiverId;
        sc.receiver.stream.receiverId = kReceiverId;
        sc.receiver.outputAtStart = true;
        sc.receiver.intervalMs = 100;
        sc.receiver.speed = speed;
        sc.ptyLink = where.ptyLink;
        sc.log = [this](const std::string& s) {
            std::lock_guard<std::mutex> lock(mutex_);
            log_.push_back(s);
        };
        sc.receiver.log = sc.log;
        server_ = std::make_unique<simrx::Server>(sc, source);
        std::string error;
        ok_ = where.ptyLink.empty() ? server_->ListenTcp("127.0.0.1", where.tcpPort, &error)
                                    : server_->OpenPty(&error);
        EXPECT_TRUE(ok_) << error;
        if (ok_) thread_ = std::thread([this] { server_->Run(); });
    }
    ~SimReceiver() {
        server_->Stop();
        if (thread_.joinable()) thread_.join();
    }
    bool Ok() const { return ok_; }
    std::uint16_t Port() const { return server_->TcpPort(); }
    bool Logged(const std::string& fragment) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& s : log_)
            if (s.find(fragment) != std::string::npos) return true;
        return false;
    }

private:
    std::unique_ptr<simrx::Server> server_;
    std::thread thread_;
    bool ok_ = false;
    mutable std::mutex mutex_;
    std::vector<std::string> log_;
};

// The host's side: the receiver decoder on a streams link.
class Host {
public:
    explicit Host(const std::string& uri) {
        options_ = FastOptions();
        options_.handler = &reports;
        options_.observer = events.Observer();
        q_ = Quevlan::Construct(false, true, nullptr);
        QuevlanProbe::ReceiverId(*q_) = kReceiverId;
        q_->Set_Decoder_Number(kReceiverId);
        q_->Connect(&epochs);
        const streams::Status s = streams::OpenLink(uri, options_, link_);
        EXPECT_TRUE(s.ok()) << s.text;
        if (!link_) return;
        link_->Input().Connect(q_);
        q_->Connect(static_cast<Byte_Client*>(&link_->Output()));
    }
    ~Host() {
        if (link_) {
            link_->Close();
            link_->Input().Disconnect();
        }
        Object::Destruct(q_);
    }
    bool Ok() const { return link_ != nullptr; }
    streams::Link& link() { return *link_; }
    Quevlan& q() { return *q_; }
    bool WaitEpochs(long n) {
        return WaitUntil([&] { return epochs.count >= n; });
    }
    int Lost() const { return reports.Count(streams::kCodeLinkLost, 2); }
    int Back() const { return reports.Count(streams::kCodeLinkBack, 0); }

    CollectingHandler reports;
    EventLog events;
    EpochCounter epochs;

private:
    ReportCapture decoder_reports_;  // the decoder's own, off stderr
    streams::LinkOptions options_;
    Quevlan* q_ = nullptr;
    std::unique_ptr<streams::Link> link_;
};

simrx::ModelConfig Model() {
    simrx::ModelConfig mc;
    mc.seed = 3;
    return mc;
}

struct Line {
    const char* name;
    bool pty;
};
const std::vector<Line> kLines = {{"TCP", false}, {"pseudo-terminal", true}};

QUEVLAN_LABEL_THREADS(LinkFaults, *);
// The receiver goes away (its port closed, its pseudo-terminal gone), stays
// away while the host's reopen attempts fail, and comes back at the same
// address: one drop and one return reported, and epochs flow again on the
// same decoder.
TEST(LinkFaults, ReceiverGoneAndBackReportedOnceEpochsFlowAgain) {
    for (const Line& line : kLines) {
        SCOPED_TRACE(line.name);
        TempDir dir;
        simrx::ObservationModel model(Model());
        SimReceiver::Where where;
        if (line.pty) where.ptyLink = dir.File("receiver");
        auto receiver = std::make_unique<SimReceiver>(model, where, 38400);
        ASSERT_TRUE(receiver->Ok());
        where.tcpPort = receiver->Port();
        const std::string uri = line.pty ? "serial:" + where.ptyLink + ":38400"
                                         : "tcp:127.0.0.1:" + std::to_string(where.tcpPort);
        Host host(uri);
        ASSERT_TRUE(host.Ok());
        ASSERT_TRUE(host.WaitEpochs(3));

        receiver.reset();
        ASSERT_TRUE(host.events.WaitFor(LinkEvent::Kind::kLost));
        ASSERT_TRUE(WaitUntil([&] { return host.events.Count(LinkEvent::Kind::kRetryFailed) >= 3; }));
        EXPECT_FALSE(host.link().IsUp());

        receiver = std::make_unique<SimReceiver>(model, where, 38400);
        ASSERT_TRUE(receiver->Ok());
        ASSERT_TRUE(WaitUntil([&] { return host.events.Count(LinkEvent::Kind::kRestored) >= 1; }));
        const long atReturn = host.epochs.count;
        ASSERT_TRUE(host.WaitEpochs(atReturn + 3));
        host.link().Close();  // no more line events from here on

        EXPECT_EQ(host.events.Count(LinkEvent::Kind::kLost), 1);
        EXPECT_EQ(host.events.Count(LinkEvent::Kind::kRestored), 1);
        EXPECT_EQ(host.Lost(), 1);
        EXPECT_EQ(host.Back(), 1);
        EXPECT_EQ(host.link().Stats().drops, 1u);
        EXPECT_EQ(host.link().Stats().reopens, 1u);
    }
}

// Stall length: short by default; bench/fault-injection --long-stall sets a
// real minute.
std::chrono::milliseconds StallLength() {
    const char* ms = std::getenv("QUEVLAN_STALL_MS");
    return std::chrono::milliseconds(ms ? std::atol(ms) : 300);
}

// The receiver falls silent in the middle of a packet while the line stays
// up, then goes on: a stall is not a drop. Nothing is reported, the idle
// ticks go on through the silence, and every epoch arrives, the one cut by
// the stall too.
TEST(LinkFaults, StallIsNoDropEveryEpochArrivesAfterIt) {
    for (const Line& line : kLines) {
        SCOPED_TRACE(line.name);
        simrx::ObservationModel model(Model());
        simrx::RecordingOptions ro;
        ro.receiverId = kReceiverId;
        ro.epochs = 20;
        const simrx::Recording rec = simrx::MakeRecording(ro, model);
        const Bytes first(rec.bytes.begin(), rec.bytes.begin() + static_cast<std::ptrdiff_t>(rec.bytes.size() / 2));
        const Bytes rest(rec.bytes.begin() + static_cast<std::ptrdiff_t>(first.size()), rec.bytes.end());

        PtyPair pty;
        LoopbackListener tcp;
        ASSERT_TRUE(line.pty ? pty.Ok() : tcp.Listening());
        Host host(line.pty ? "serial:" + pty.SlavePath() : "tcp:127.0.0.1:" + std::to_string(tcp.Port()));
        ASSERT_TRUE(host.Ok());
        if (!line.pty) {
            ASSERT_TRUE(tcp.Accept());
        }
        const int fd = line.pty ? pty.Master() : tcp.Connection();

        // The epochs whose last page is in the first part.
        long before = 0;
        for (std::size_t i = 0; i + 6 <= first.size() && first[i] == 0x02;) {
            const std::size_t end = i + 6 + first[i + 3];
            if (end > first.size()) break;
            if (first[i + 2] == 0x57 && first[i + 4] == 6 && first[i + 5] >> 4 == (first[i + 5] & 0x0F)) ++before;
            i = end;
        }
        ASSERT_GT(before, 0);
        ASSERT_LT(before, 20);

        ASSERT_TRUE(WriteAll(fd, first));
        ASSERT_TRUE(host.WaitEpochs(before));
        const std::uint64_t ticks = host.link().Stats().idle_ticks;
        std::this_thread::sleep_for(StallLength());
        EXPECT_GT(host.link().Stats().idle_ticks, ticks);
        EXPECT_EQ(host.epochs.count, before);

        ASSERT_TRUE(WriteAll(fd, rest));
        EXPECT_TRUE(host.WaitEpochs(20));
        EXPECT_EQ(host.epochs.count, 20);
        EXPECT_TRUE(host.link().IsUp());
        EXPECT_EQ(host.link().Stats().drops, 0u);
        EXPECT_EQ(host.Lost(), 0);
        EXPECT_EQ(host.Back(), 0);
        EXPECT_TRUE(host.reports.Reports().empty());
    }
}

// The receiver restarts at its power-up speed, 9600 bit/s, while the host's
// line is at 38400: the line comes back but the receiver is not understood
// and nothing decodes. The decoder's start-up (speed search, identification,
// the receiver's port set back to 38400) brings the epochs back.
TEST(LinkFaults, ReceiverBackAtAnotherSpeedRecoversThroughStartUp) {
    TempDir dir;
    simrx::ObservationModel model(Model());
    SimReceiver::Where where;
    where.ptyLink = dir.File("receiver");
    auto receiver = std::make_unique<SimReceiver>(model, where, 38400);
    ASSERT_TRUE(receiver->Ok());
    Host host("serial:" + where.ptyLink + ":38400");
    ASSERT_TRUE(host.Ok());
    ASSERT_TRUE(host.WaitEpochs(3));

    receiver.reset();
    ASSERT_TRUE(host.events.WaitFor(LinkEvent::Kind::kLost));
    receiver = std::make_unique<SimReceiver>(model, where, 9600);
    ASSERT_TRUE(receiver->Ok());
    ASSERT_TRUE(WaitUntil([&] { return host.events.Count(LinkEvent::Kind::kRestored) >= 1; }));
    EXPECT_EQ(host.link().Get_Speed(), 38400u);
    const long atReturn = host.epochs.count;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(host.epochs.count, atReturn);

    EXPECT_TRUE(host.q().Init(host.link().Input(), 38400));
    EXPECT_EQ(host.link().Get_Speed(), 38400u);
    EXPECT_TRUE(receiver->Logged("now at 38400"));
    const long atStartUp = host.epochs.count;
    EXPECT_TRUE(host.WaitEpochs(atStartUp + 3));
    host.link().Close();

    EXPECT_EQ(host.Lost(), 1);
    EXPECT_EQ(host.Back(), 1);
    EXPECT_EQ(host.events.Count(LinkEvent::Kind::kRestored), 1);
}

}  // namespace
