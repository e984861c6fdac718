#include "simrx/serve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.h"
#include "sim/frame.h"
#include "simrx/model.h"
#include "simrx/stream_reader.h"
#include "support/labels.h"

namespace {

using sim::Bytes;

// Bytes that arrive on fd within timeoutMs, stopping early once `enough`
// are in.
Bytes ReadFor(int fd, int timeoutMs, std::size_t enough = 1 << 20) {
    Bytes got;
    while (got.size() < enough) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) break;
        std::uint8_t buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

void Write(int fd, const Bytes& b) { ASSERT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size())); }

void SetSpeed(int fd, speed_t speed) {
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    cfmakeraw(&t);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
}

int Connect(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

class ServerTest : public ::testing::Test {
protected:
    void Start() {
        server_ = std::make_unique<simrx::Server>(config_, model_);
    }
    void Run() {
        thread_ = std::thread([this] { server_->Run(); });
    }
    void TearDown() override {
        if (server_) server_->Stop();
        if (thread_.joinable()) thread_.join();
    }

    simrx::ServeConfig config_;
    simrx::ObservationModel model_{simrx::ModelConfig{}};
    std::unique_ptr<simrx::Server> server_;
    std::thread thread_;
};

QUEVLAN_LABEL_THREADS(ServerTest, *);
// Through the pseudo-terminal, as a host at a real line speed: the probe is
// acknowledged at the receiver's speed only, and a request is answered.
TEST_F(ServerTest, PseudoTerminalAnswersAtItsSpeed) {
    config_.receiver.speed = 19200;
    Start();
    std::string error;
    ASSERT_TRUE(server_->OpenPty(&error)) << error;
    Run();
    const int fd = open(server_->PtyPath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);

    SetSpeed(fd, B9600);
    Write(fd, {0x05});
    EXPECT_TRUE(ReadFor(fd, 150).empty());

    SetSpeed(fd, B19200);
    Write(fd, {0x05});
    EXPECT_EQ(ReadFor(fd, 300, 1), Bytes{0x06});

    Write(fd, sim::Frame(0x4A, {}));
    const Bytes answer = ReadFor(fd, 300, 1 + 58);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer[0], 0x06);
    const auto s = simrxtest::Split(answer);
    ASSERT_EQ(s.packets.size(), 1u);
    EXPECT_EQ(s.packets[0].type, 0x4B);
    EXPECT_EQ(s.packets[0].data[44], 44);
    close(fd);

    // The host hangs up and comes back on the same device.
    const int again = open(server_->PtyPath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(again, 0);
    SetSpeed(again, B19200);
    Write(again, {0x05});
    EXPECT_EQ(ReadFor(again, 600, 1), Bytes{0x06});
    close(again);
}

TEST_F(ServerTest, TcpServesOneHostAtATime) {
    Start();
    std::string error;
    ASSERT_TRUE(server_->ListenTcp("127.0.0.1", 0, &error)) << error;
    ASSERT_NE(server_->TcpPort(), 0);
    Run();
    auto connect = [this] { return Connect(server_->TcpPort()); };
    const int first = connect();
    Write(first, {0x05});  // a socket has no line speed: always answered
    EXPECT_EQ(ReadFor(first, 300, 1), Bytes{0x06});

    const int second = connect();
    Write(second, {0x05});
    EXPECT_TRUE(ReadFor(second, 150).empty());  // closed on it
    close(second);

    Write(first, sim::Frame(0x06, {}));
    const auto s = simrxtest::Split(ReadFor(first, 300, 1 + 61));
    ASSERT_EQ(s.packets.size(), 1u);
    EXPECT_EQ(s.packets[0].type, 0x07);
    close(first);
}

// On a virtual clock the receiver's seconds pass as fast as the pacer runs:
// once asked, epochs stream on the interval grid, and the hang-up asked for
// comes after its time, with the next host served afterwards.
TEST_F(ServerTest, StreamsOnTheClockAndHangsUpWhenTold) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    config_.disconnectAfterS = 30.0;
    Start();
    std::string error;
    ASSERT_TRUE(server_->ListenTcp("127.0.0.1", 0, &error)) << error;
    Run();
    const int fd = Connect(server_->TcpPort());
    Write(fd, sim::Frame(0x49, {0x01, 0x01, 0x2F, 0x00, 0x01, 0x0E}));  // every second
    Bytes got;
    for (;;) {  // until the hang-up
        const Bytes b = ReadFor(fd, 500);
        if (b.empty()) break;
        got.insert(got.end(), b.begin(), b.end());
    }
    const auto records = simrxtest::Records(simrxtest::Split(got));
    std::vector<std::uint32_t> times;
    for (const auto& r : records)
        if (r.type == 6) times.push_back(simrxtest::ReadRt27(r.data).ms);
    ASSERT_GE(times.size(), 5u);
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] % 1000, 0u);
    EXPECT_LE(times.size(), 31u);  // no more than the 30 s before the hang-up
    close(fd);

    // The next host is answered. The logging the first one asked for goes
    // on, so records may come before or with the acknowledgement.
    const int next = Connect(server_->TcpPort());
    Write(next, {0x05});
    Bytes answer;
    for (int reads = 0; reads < 50 && simrxtest::Split(answer).singles.empty(); ++reads) {
        const Bytes b = ReadFor(next, 500, 1);
        if (b.empty()) break;
        answer.insert(answer.end(), b.begin(), b.end());
    }
    EXPECT_EQ(simrxtest::Split(answer).singles, Bytes{0x06});
    close(next);
}

TEST_F(ServerTest, RefusesWhatItCannotServe) {
    Start();
    std::string error;
    EXPECT_FALSE(server_->ListenTcp("not-an-address", 1, &error));
    EXPECT_NE(error.find("not an IP address"), std::string::npos) << error;
    config_.ptyLink = "/proc/version";  // a file, not a link: left alone
    Start();
    EXPECT_FALSE(server_->OpenPty(&error));
    EXPECT_NE(error.find("not a symbolic link"), std::string::npos) << error;
}

}  // namespace
