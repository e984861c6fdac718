#pragma once
// Helpers for the live stream tests: a decoder stand-in that can be waited on,
// a report collector, a pseudo-terminal pair that plays the receiver, and a
// loopback TCP listener. Waits are bounded only so a fault fails the test
// instead of hanging it; a passing run never reaches the bounds.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/byte_server.h"
#include "kernel/error_handler.h"
#include "streams/link.h"

namespace streamtest {

using Bytes = std::vector<unsigned char>;

// Upper bound of one wait; never reached when the code works.
constexpr auto kBound = std::chrono::seconds(2);

inline Bytes Pattern(std::size_t n, unsigned seed = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 7 + seed) % 251);
    return b;
}

// Short waits so a test run costs milliseconds.
inline streams::LinkOptions FastOptions() {
    streams::LinkOptions o;
    o.idle_period = std::chrono::milliseconds(5);
    o.first_retry = std::chrono::milliseconds(2);
    o.max_retry = std::chrono::milliseconds(8);
    o.connect_timeout = std::chrono::milliseconds(1000);
    return o;
}

// Stands in for the receiver decoder: asks for `piece` bytes at a time (0: all
// there are), keeps them, counts idle ticks and notes the threads it is
// called on.
class DecoderStandIn : public Byte_Client {
public:
    explicit DecoderStandIn(long piece = 0) : Object("DecoderStandIn"), piece_(piece) {}

    bool Send(Byte_Server& server, CL_Mesg message) override {
        std::lock_guard<std::mutex> lock(mutex_);
        threads_.insert(std::this_thread::get_id());
        if (message == msg::kRequestPrompt) {
            const long n = piece_ > 0 ? piece_ : server.MinAvail();
            if (n > 0) server.Request(n);
        } else if (message == msg::kDataReady) {
            Bytes piece(static_cast<std::size_t>(piece_ > 0 ? piece_ : server.MinAvail()));
            piece.resize(static_cast<std::size_t>(server.GetNBytes(piece.data(), static_cast<long>(piece.size()))));
            bytes_.insert(bytes_.end(), piece.begin(), piece.end());
            ++pieces_;
        } else if (message == msg::kIdle) {
            ++idles_;
        }
        cv_.notify_all();
        return true;
    }

    bool WaitBytes(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, kBound, [&] { return bytes_.size() >= n; });
    }
    bool WaitIdles(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, kBound, [&] { return idles_ >= n; });
    }
    Bytes Got() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }
    int Pieces() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return pieces_;
    }
    std::set<std::thread::id> Threads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

private:
    long piece_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    Bytes bytes_;
    int pieces_ = 0;
    int idles_ = 0;
    std::set<std::thread::id> threads_;
};

// Keeps the reports made through it.
class CollectingHandler : public Error_Handler {
public:
    std::vector<Report> Reports() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }
    int Count(int code, int level) const {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const Report& r : reports_) n += r.code == code && r.level == level;
        return n;
    }
    std::string TextOf(int code) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Report& r : reports_)
            if (r.code == code) return r.text;
        return {};
    }

protected:
    void Emit(const Report& report) override {
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.push_back(report);
    }

private:
    mutable std::mutex mutex_;
    std::vector<Report> reports_;
};

// The link's observer: events in order, waited on by kind.
class EventLog {
public:
    std::function<void(const streams::LinkEvent&)> Observer() {
        return [this](const streams::LinkEvent& e) {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(e.kind);
            cv_.notify_all();
        };
    }
    bool WaitFor(streams::LinkEvent::Kind kind, int count = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, kBound, [&] { return CountLocked(kind) >= count; });
    }
    int Count(streams::LinkEvent::Kind kind) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return CountLocked(kind);
    }

private:
    int CountLocked(streams::LinkEvent::Kind kind) const {
        int n = 0;
        for (auto k : events_) n += k == kind;
        return n;
    }
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<streams::LinkEvent::Kind> events_;
};

// Reads exactly n bytes from fd, or what came within the bound.
inline Bytes ReadExactly(int fd, std::size_t n) {
    Bytes out;
    const auto end = std::chrono::steady_clock::now() + kBound;
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        unsigned char buf[4096];
        const ssize_t got = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (got <= 0) break;
        out.insert(out.end(), buf, buf + got);
    }
    return out;
}

inline bool WriteAll(int fd, const Bytes& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

// A pseudo-terminal pair; the test plays the receiver on the master side.
class PtyPair {
public:
    PtyPair() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        const char* name = ::ptsname(master_);
        if (name) slave_ = name;
    }
    ~PtyPair() { Close(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Ok() const { return master_ >= 0 && !slave_.empty(); }
    int Master() const { return master_; }
    const std::string& SlavePath() const { return slave_; }
    void Close() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }
    // The slave's termios, read through the master.
    speed_t SlaveSpeed() const {
        termios t{};
        if (::tcgetattr(master_, &t) != 0) return static_cast<speed_t>(-1);
        return ::cfgetospeed(&t);
    }

private:
    int master_ = -1;
    std::string slave_;
};

// A folder of its own under the temporary folder, removed with the object.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qv_streams_XXXXXX").string();
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A TCP listener on 127.0.0.1 that plays the receiver's network port.
class LoopbackListener {
public:
    // port 0: any free one.
    explicit LoopbackListener(std::uint16_t port = 0, int backlog = 4) { Listen(port, backlog); }
    ~LoopbackListener() {
        if (filler_ >= 0) ::close(filler_);
        CloseConnection();
        CloseListener();
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool Listen(std::uint16_t port, int backlog = 4) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (listener_ < 0) return false;
        const int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, backlog) != 0) {
            CloseListener();
            return false;
        }
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        return true;
    }
    std::uint16_t Port() const { return port_; }
    bool Listening() const { return listener_ >= 0; }

    // Takes the next connection; false when none came within the bound.
    bool Accept() {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())) <= 0) return false;
        conn_ = ::accept(listener_, nullptr, nullptr);
        return conn_ >= 0;
    }
    int Connection() const { return conn_; }
    // Fills the listener's queue with a connection that is never taken.
    bool FillQueue() {
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        pollfd p{filler_, POLLOUT, 0};
        return ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())) == 1;
    }
    void CloseConnection() {
        if (conn_ >= 0) ::close(conn_);
        conn_ = -1;
    }
    void CloseListener() {
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
    }

private:
    int listener_ = -1;
    int conn_ = -1;
    int filler_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace streamtest
