#pragma once
// A receiver on a serial port (serial:/dev/ttyUSB0[:SPEED]), 8N1 without flow
// control. The port is locked (flock) against a second user; the decoder's
// speed search and its speed commands change the port's speed through the
// output line.

#include "streams/link.h"

namespace streams {

class SerialLink;

class Serial_Byte_Server : public Link_Byte_Server {
public:
    explicit Serial_Byte_Server(SerialLink& link);
    static const char* ClassName() { return "Serial_Byte_Server"; }
    bool IsInheritedFrom(const char* name) const override;
};

class Serial_Line_Client : public Link_Line_Client {
public:
    explicit Serial_Line_Client(SerialLink& link);
    static const char* ClassName() { return "Serial_Line_Client"; }
    bool IsInheritedFrom(const char* name) const override;
};

class SerialLink : public Link {
public:
    // device: "/dev/ttyUSB0"; speed 0: options.default_speed.
    SerialLink(const std::string& device, unsigned long speed, const LinkOptions& options = {});
    explicit SerialLink(const Endpoint& where, const LinkOptions& options = {});
    ~SerialLink() override;
};

}  // namespace streams
