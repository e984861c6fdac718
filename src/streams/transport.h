#pragma once
// The I/O under a link: one open line, used on the link's I/O thread only.
// Internal to the stream layer (it brings in Asio).

#include <asio.hpp>

#include <functional>
#include <memory>
#include <string>

#include "streams/status.h"
#include "streams/uri.h"

namespace streams::detail {

using IoHandler = std::function<void(const asio::error_code&, std::size_t)>;

class Transport {
public:
    virtual ~Transport() = default;
    // Opens the line at the speed (serial) and calls done once with the result.
    virtual void AsyncOpen(unsigned long speed, std::function<void(Status)> done) = 0;
    virtual void AsyncReadSome(asio::mutable_buffer buffer, IoHandler handler) = 0;
    virtual void AsyncWrite(asio::const_buffer buffer, IoHandler handler) = 0;
    // Sets the line speed of the open line; false with the reason when refused.
    virtual bool ApplySpeed(unsigned long speed, std::string* why) = 0;
    // A speed the line can take at all.
    virtual bool AcceptsSpeed(unsigned long speed) const = 0;
    // Closes the line and cancels everything outstanding.
    virtual void Close() = 0;
};

std::unique_ptr<Transport> MakeSerialTransport(asio::io_context& io, const std::string& device);
std::unique_ptr<Transport> MakeTcpTransport(asio::io_context& io, const Endpoint& where,
                                            std::chrono::milliseconds connect_timeout);

// The reason a read or write ended, for the report.
std::string DescribeIoError(const asio::error_code& ec);

}  // namespace streams::detail
