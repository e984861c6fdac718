// Stream addresses as the host's command line gives them.
#include "streams/uri.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using streams::Endpoint;
using streams::Error;

TEST(Uri, ReadsTheAddressesOfSerialPortsAndNetworkPorts) {
    // The last two fields are read by kind: device and speed for a serial port, host and port for
    // TCP. In rows that expect an error only uri and error count, and the rest is filler.
    struct Case {
        const char* uri;
        Error error;
        Endpoint::Kind kind;
        const char* device_or_host;
        unsigned long speed_or_port;
    };
    // A serial address without a speed gives 0, while a colon with nothing after it is refused. An
    // IPv6 host needs brackets, since in tcp:::1:5017 nothing marks where the host ends. Ports run
    // from 1 to 65535, so 0 and 65536 are the nearest values outside.
    const std::vector<Case> cases = {
        {"serial:/dev/ttyUSB0", Error::kNone, Endpoint::Kind::kSerial, "/dev/ttyUSB0", 0},
        {"serial:/dev/ttyUSB0:38400", Error::kNone, Endpoint::Kind::kSerial, "/dev/ttyUSB0", 38400},
        {"serial:///dev/pts/3:115200", Error::kNone, Endpoint::Kind::kSerial, "/dev/pts/3", 115200},
        {"serial:/dev/ttyUSB0:14400", Error::kBadSpeed, Endpoint::Kind::kSerial, "", 0},
        {"serial:/dev/ttyUSB0:", Error::kBadUri, Endpoint::Kind::kSerial, "", 0},
        {"serial:", Error::kBadUri, Endpoint::Kind::kSerial, "", 0},
        {"serial::9600", Error::kBadUri, Endpoint::Kind::kSerial, "", 0},
        {"tcp:192.0.2.7:5017", Error::kNone, Endpoint::Kind::kTcp, "192.0.2.7", 5017},
        {"tcp://receiver.local:28001", Error::kNone, Endpoint::Kind::kTcp, "receiver.local", 28001},
        {"tcp:[::1]:5017", Error::kNone, Endpoint::Kind::kTcp, "::1", 5017},
        {"tcp:::1:5017", Error::kBadUri, Endpoint::Kind::kTcp, "", 0},
        {"tcp:[::1]5017", Error::kBadUri, Endpoint::Kind::kTcp, "", 0},
        {"tcp:host", Error::kBadUri, Endpoint::Kind::kTcp, "", 0},
        {"tcp::5017", Error::kBadUri, Endpoint::Kind::kTcp, "", 0},
        {"tcp:host:0", Error::kBadUri, Endpoint::Kind::kTcp, "", 0},
        {"tcp:host:65536", Error::kBadUri, Endpoint::Kind::kTcp, "", 0},
        {"tcp:host:50x", Error::kBadUri, Endpoint::Kind::kTcp, "", 0},
        {"/dev/ttyUSB0", Error::kBadUri, Endpoint::Kind::kSerial, "", 0},
        {"udp:host:5017", Error::kBadUri, Endpoint::Kind::kSerial, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        // A new Endpoint for each row keeps values of an earlier parse from satisfying a later
        // one.
        Endpoint e;
        const streams::Status s = streams::ParseUri(c.uri, e);
        EXPECT_EQ(s.error, c.error) << s.text;
        if (!s) {
            // A refused address names itself and the forms that work.
            EXPECT_NE(s.text.find(c.error == Error::kBadSpeed ? "14400" : c.uri), std::string::npos) << s.text;
            // The endpoint's contents after a refusal are left unchecked.
            continue;
        }
        EXPECT_EQ(e.kind, c.kind);
        if (c.kind == Endpoint::Kind::kSerial) {
            EXPECT_EQ(e.device, c.device_or_host);
            EXPECT_EQ(e.speed, c.speed_or_port);
        } else {
            EXPECT_EQ(e.host, c.device_or_host);
            EXPECT_EQ(e.port, c.speed_or_port);
        }
    }
}

TEST(Uri, DescribesTheLinkForReports) {
    // One Endpoint serves all three parses, so the serial parse must also replace the kind that
    // the TCP ones left.
    Endpoint e;
    ASSERT_TRUE(streams::ParseUri("tcp:[::1]:5017", e).ok());
    // The parsed host is ::1 without brackets, and Describe puts them back to keep the port apart
    // from the address.
    EXPECT_EQ(e.Describe(), "[::1]:5017");
    ASSERT_TRUE(streams::ParseUri("tcp:10.1.2.3:80", e).ok());
    EXPECT_EQ(e.Describe(), "10.1.2.3:80");
    ASSERT_TRUE(streams::ParseUri("serial:/dev/ttyS1:9600", e).ok());
    // The speed is left out of the description.
    EXPECT_EQ(e.Describe(), "/dev/ttyS1");
}

}  // namespace
