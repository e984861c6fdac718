#pragma once
// A receiver on its network port (tcp:HOST:PORT). A dropped connection is
// reported once and dialled again with a growing back-off.

#include <cstdint>

#include "streams/link.h"

namespace streams {

class TcpLink;

class Tcp_Byte_Server : public Link_Byte_Server {
public:
    explicit Tcp_Byte_Server(TcpLink& link);
    static const char* ClassName() { return "Tcp_Byte_Server"; }
    bool IsInheritedFrom(const char* name) const override;
};

class Tcp_Line_Client : public Link_Line_Client {
public:
    explicit Tcp_Line_Client(TcpLink& link);
    static const char* ClassName() { return "Tcp_Line_Client"; }
    bool IsInheritedFrom(const char* name) const override;
};

class TcpLink : public Link {
public:
    TcpLink(const std::string& host, std::uint16_t port, const LinkOptions& options = {});
    explicit TcpLink(const Endpoint& where, const LinkOptions& options = {});
    ~TcpLink() override;
};

}  // namespace streams
