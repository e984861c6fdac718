/*
 * Implements the transport for a TCP connection, and a link with two faces that identify
 * themselves as TCP. An open is an Attempt shared by the timer, look-up and connect handlers; the
 * first to settle it calls Finish, and the later ones see its finished flag and return. Close sets
 * the same flag, so a closed attempt never reports. The handlers and the methods share this state
 * without a lock, so they must not run at the same time.
 */
#include "streams/tcp_link.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "streams/transport.h"

namespace streams {

namespace detail {
namespace {

class TcpTransport final : public Transport {
public:
    TcpTransport(asio::io_context& io, const Endpoint& where, std::chrono::milliseconds timeout)
        : socket_(io), resolver_(io), timer_(io), where_(where), timeout_(timeout) {}
    ~TcpTransport() override { Close(); }

    void AsyncOpen(unsigned long, std::function<void(Status)> done) override {
        // Drops an attempt still under way: its callback is never called, and its handlers find it
        // finished.
        Close();
        // Each handler holds the attempt by shared_ptr and tests it before using this, so one that
        // runs after the destructor's Close touches no member of the dead transport.
        auto attempt = std::make_shared<Attempt>();
        attempt->done = std::move(done);
        current_ = attempt;
        // One deadline for look-up and connect together: with 5 s allowed and 2 s spent on the
        // name, 3 s remain to connect.
        timer_.expires_after(timeout_);
        timer_.async_wait([this, attempt](const asio::error_code& ec) {
            // Cancelling sets ec, but a timer that has already expired may have its handler queued
            // with no error; finished catches that case.
            if (ec || attempt->finished) return;
            // Answered now, not when a hanging name look-up gives up.
            resolver_.cancel();
            // Finish closes the socket, which also aborts a connect in progress.
            Finish(*attempt, TimedOut());
        });
        // An address needs no look-up, and a look-up costs asio a thread of
        // its own per link.
        asio::error_code numeric;
        const asio::ip::address address = asio::ip::make_address(where_.host, numeric);
        if (!numeric) {
            // A list of one, so that ConnectTo can take it just like the look-up results.
            ConnectTo(attempt, std::vector<asio::ip::tcp::endpoint>{{address, where_.port}});
            return;
        }
        resolver_.async_resolve(
            where_.host, std::to_string(where_.port),
            [this, attempt](const asio::error_code& ec, const asio::ip::tcp::resolver::results_type& results) {
                if (attempt->finished) return;
                if (ec) {
                    Finish(*attempt, Status::Fail(Error::kHostNotFound,
                                                  "cannot find host " + where_.host + " (" + ec.message() +
                                                      "): check the name or give its address"));
                    return;
                }
                ConnectTo(attempt, results);
            });
    }


    void AsyncReadSome(asio::mutable_buffer buffer, IoHandler handler) override {
        socket_.async_read_some(buffer, std::move(handler));
    }

    void AsyncWrite(asio::const_buffer buffer, IoHandler handler) override {
        asio::async_write(socket_, buffer, std::move(handler));
    }

    // A network connection has no line speed: every value is accepted and nothing changes, so why
    // is left untouched.
    bool ApplySpeed(unsigned long, std::string*) override { return true; }
    bool AcceptsSpeed(unsigned long) const override { return true; }

    void Close() override {
        // An attempt cut short by closing answers no one: the link is stopping.
        if (current_) current_->finished = true;
        current_.reset();
        timer_.cancel();
        resolver_.cancel();
        asio::error_code ignored;
        if (socket_.is_open()) socket_.close(ignored);
    }

private:
    // State of one open: done is called at most once, and finished is set as soon as the outcome
    // is settled or no longer wanted.
    struct Attempt {
        std::function<void(Status)> done;
        bool finished = false;
    };

    template <class Endpoints>
    void ConnectTo(const std::shared_ptr<Attempt>& attempt, const Endpoints& endpoints) {
        // Tries the endpoints in turn until one accepts; only when all have failed does cec carry
        // an error, that of the last one tried.
        asio::async_connect(socket_, endpoints,
                            [this, attempt](const asio::error_code& cec, const asio::ip::tcp::endpoint&) {
                                if (attempt->finished) return;
                                if (cec) {
                                    Finish(*attempt, TcpConnectError(where_.Describe(), cec.value()));
                                    return;
                                }
                                Tune();
                                Finish(*attempt, Status::Ok());
                            });
    }

    Status TimedOut() const {
        char seconds[32];
        // %g drops needless zeros: 5000 ms reads "5" and 1500 ms reads "1.5".
        std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(timeout_.count()) / 1000.0);
        return Status::Fail(Error::kTimedOut, "no answer from " + where_.Describe() + " within " + seconds +
                                                  " s: check the address and the network");
    }

    // Settles an attempt and reports it. A failure closes the socket, while success leaves it open
    // for reads and writes.
    void Finish(Attempt& attempt, Status status) {
        attempt.finished = true;
        timer_.cancel();
        if (!status) {
            asio::error_code ignored;
            socket_.close(ignored);
        }
        // Moved to a local and called last: done may start a new open or destroy this transport,
        // so no member may be used after it.
        auto done = std::move(attempt.done);
        // Cleared before done runs, so that a new attempt started there is not wiped out; the
        // handler's shared_ptr keeps this one alive.
        if (current_.get() == &attempt) current_.reset();
        if (done) done(std::move(status));
    }

    // Commands go out at once; a receiver that vanishes without a word (cable
    // pulled) is noticed within half a minute instead of hours.
    void Tune() {
        asio::error_code ignored;
        socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
        socket_.set_option(asio::socket_base::keep_alive(true), ignored);
        const int fd = socket_.native_handle();
        const int idle = 10, interval = 5, count = 3;
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    }

    asio::ip::tcp::socket socket_;
    asio::ip::tcp::resolver resolver_;
    asio::steady_timer timer_;
    Endpoint where_;
    std::chrono::milliseconds timeout_;
    // Null when no open is under way; it lets Close reach the attempt that the handlers hold.
    std::shared_ptr<Attempt> current_;
};

}  // namespace

std::unique_ptr<Transport> MakeTcpTransport(asio::io_context& io, const Endpoint& where,
                                            std::chrono::milliseconds connect_timeout) {
    return std::make_unique<TcpTransport>(io, where, connect_timeout);
}

}  // namespace detail

namespace {
// A null name matches no class, since strcmp must not be given one.
bool Is(const char* name, const char* cls) { return name && std::strcmp(name, cls) == 0; }

// Forces the kind on a copy, so both constructors yield a TCP endpoint.
Endpoint TcpEndpoint(Endpoint where) {
    where.kind = Endpoint::Kind::kTcp;
    return where;
}
Endpoint TcpEndpoint(const std::string& host, std::uint16_t port) {
    Endpoint where;
    where.host = host;
    where.port = port;
    return TcpEndpoint(where);
}
}  // namespace

// The virtual base Object is constructed by the most derived class, hence its own initializer
// beside that of Link_Byte_Server.
Tcp_Byte_Server::Tcp_Byte_Server(TcpLink& link) : Object(ClassName()), Link_Byte_Server(ClassName(), link) {}

bool Tcp_Byte_Server::IsInheritedFrom(const char* name) const {
    // Tests its own name, then asks the base, so the names of base classes match too.
    return Is(name, ClassName()) || Link_Byte_Server::IsInheritedFrom(name);
}

Tcp_Line_Client::Tcp_Line_Client(TcpLink& link) : Object(ClassName()), Link_Line_Client(ClassName(), link) {}

bool Tcp_Line_Client::IsInheritedFrom(const char* name) const {
    return Is(name, ClassName()) || Link_Line_Client::IsInheritedFrom(name);
}

TcpLink::TcpLink(const std::string& host, std::uint16_t port, const LinkOptions& options)
    : TcpLink(TcpEndpoint(host, port), options) {}

TcpLink::TcpLink(const Endpoint& where, const LinkOptions& options) : Link(TcpEndpoint(where), options) {
    // The faces refer to this link, so they are made only after the Link base has been
    // constructed; SetFaces receives their ownership.
    SetFaces(std::make_unique<Tcp_Byte_Server>(*this), std::make_unique<Tcp_Line_Client>(*this));
}

TcpLink::~TcpLink() = default;

}  // namespace streams
