/*
 * Implements the transport for a serial device, and a link with two faces that identify themselves
 * as serial. Opening follows a fixed order: open the device, lock it, set the speed, then the
 * character frame. A failure at one of these steps closes the port and hands a single Status to
 * the callback. Reads and writes go straight to asio, while ApplySpeed serves the opening and can
 * also be called on its own.
 */
#include "streams/serial_link.h"

#include <sys/file.h>

#include <cerrno>
#include <cstring>

#include "streams/transport.h"

namespace streams {

namespace detail {
namespace {

class SerialTransport final : public Transport {
public:
    SerialTransport(asio::io_context& io, std::string device) : port_(io), device_(std::move(device)) {}
    ~SerialTransport() override { Close(); }

    // Opening a tty with O_NONBLOCK does not wait for a carrier, so this runs
    // to its end at once.
    void AsyncOpen(unsigned long speed, std::function<void(Status)> done) override {
        // An asio port that is already open refuses a second open, so a reopen starts by closing.
        Close();
        asio::error_code ec;
        port_.open(device_, ec);
        if (ec) {
            // Here and below, done runs inside AsyncOpen, before it returns; the caller must be
            // ready for that.
            done(SerialOpenError(device_, ec.value()));
            return;
        }
        // Two programs reading one port each get half of the stream: the
        // advisory lock keeps a second link (or a cooperating tool) out.
        if (::flock(port_.native_handle(), LOCK_EX | LOCK_NB) != 0) {
            // Saved before Close, which may change errno.
            const int err = errno;
            Close();
            // A lock held elsewhere shows as EWOULDBLOCK; passed on as EBUSY it becomes
            // kPortInUse.
            done(SerialOpenError(device_, err == EWOULDBLOCK ? EBUSY : err));
            return;
        }
        using base = asio::serial_port_base;
        std::string why;
        if (!ApplySpeed(speed, &why)) {
            Close();
            done(Status::Fail(Error::kBadSpeed, "cannot set " + device_ + " to " + std::to_string(speed) +
                                                    " bit/s: " + why));
            return;
        }
        // Each option is set only if the one before succeeded, so ec still holds the first failure
        // when it is tested.
        port_.set_option(base::character_size(8), ec);
        if (!ec) port_.set_option(base::parity(base::parity::none), ec);
        if (!ec) port_.set_option(base::stop_bits(base::stop_bits::one), ec);
        if (!ec) port_.set_option(base::flow_control(base::flow_control::none), ec);
        if (ec) {
            const int err = ec.value();
            Close();
            done(SerialOpenError(device_, err));
            return;
        }
        done(Status::Ok());
    }

    void AsyncReadSome(asio::mutable_buffer buffer, IoHandler handler) override {
        port_.async_read_some(buffer, std::move(handler));
    }

    void AsyncWrite(asio::const_buffer buffer, IoHandler handler) override {
        // Completes once the whole buffer is written or an error occurs; the bytes must stay valid
        // until then, and no other write may start on the port meanwhile.
        asio::async_write(port_, buffer, std::move(handler));
    }

    // Checks the speed against the supported set before touching the port. On failure the reason
    // goes to why, which may be null.
    bool ApplySpeed(unsigned long speed, std::string* why) override {
        if (!AcceptsSpeed(speed)) {
            if (why) *why = "the port takes no such speed";
            return false;
        }
        asio::error_code ec;
        port_.set_option(asio::serial_port_base::baud_rate(static_cast<unsigned int>(speed)), ec);
        if (ec && why) *why = ec.message();
        return !ec;
    }

    bool AcceptsSpeed(unsigned long speed) const override { return IsSupportedSpeed(speed); }

    void Close() override {
        asio::error_code ignored;
        // Closing ends pending reads and writes with an error to their handlers and gives up the
        // flock with the descriptor.
        if (port_.is_open()) port_.close(ignored);
    }

private:
    asio::serial_port port_;
    std::string device_;
};

}  // namespace

std::unique_ptr<Transport> MakeSerialTransport(asio::io_context& io, const std::string& device) {
    return std::make_unique<SerialTransport>(io, device);
}

}  // namespace detail

namespace {
// strcmp must not be given a null pointer, so a null name matches no class here.
bool Is(const char* name, const char* cls) { return name && std::strcmp(name, cls) == 0; }

// Works on its own copy and forces the kind, so both constructors yield a serial endpoint whatever
// the caller had set.
Endpoint SerialEndpoint(Endpoint where) {
    where.kind = Endpoint::Kind::kSerial;
    return where;
}
Endpoint SerialEndpoint(const std::string& device, unsigned long speed) {
    Endpoint where;
    where.device = device;
    where.speed = speed;
    return SerialEndpoint(where);
}
}  // namespace

Serial_Byte_Server::Serial_Byte_Server(SerialLink& link)
    : Object(ClassName()), Link_Byte_Server(ClassName(), link) {}

bool Serial_Byte_Server::IsInheritedFrom(const char* name) const {
    return Is(name, ClassName()) || Link_Byte_Server::IsInheritedFrom(name);
}

Serial_Line_Client::Serial_Line_Client(SerialLink& link)
    : Object(ClassName()), Link_Line_Client(ClassName(), link) {}

bool Serial_Line_Client::IsInheritedFrom(const char* name) const {
    return Is(name, ClassName()) || Link_Line_Client::IsInheritedFrom(name);
}

SerialLink::SerialLink(const std::string& device, unsigned long speed, const LinkOptions& options)
    : SerialLink(SerialEndpoint(device, speed), options) {}

SerialLink::SerialLink(const Endpoint& where, const LinkOptions& options)
    : Link(SerialEndpoint(where), options) {
    // Done in the body, when the Link base is complete, because both faces take a reference to
    // this link.
    SetFaces(std::make_unique<Serial_Byte_Server>(*this), std::make_unique<Serial_Line_Client>(*this));
}

SerialLink::~SerialLink() = default;

}  // namespace streams
