/*
 * Turns a stream address into an Endpoint: the kind before the first ':' picks the branch, and
 * that branch splits the rest into device and speed or host and port. Text is checked to be digits
 * before it is converted to a number. A failure returns at once with a Status that quotes the
 * address or names the speed, and the caller's Endpoint is written only after everything has
 * passed.
 */
#include "streams/uri.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace streams {

namespace {

constexpr std::string_view kForms = "give serial:/dev/ttyUSB0[:SPEED] or tcp:HOST:PORT";

// The speeds a serial port takes (Asio's baud rates on Linux).
constexpr std::array<unsigned long, 28> kSpeeds = {
    50,     75,     110,    134,    150,     200,     300,     600,     1200,    1800,
    2400,   4800,   9600,   19200,  38400,   57600,   115200,  230400,  460800,  500000,
    576000, 921600, 1000000, 1152000, 2000000, 3000000, 3500000, 4000000};

bool AllDigits(std::string_view s) {
    // Nine digits at most keep ToNumber in range, as 999999999 fits even a 32-bit unsigned long.
    // Empty text is refused, so a missing port fails here.
    return !s.empty() && s.size() <= 9 &&
           std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

unsigned long ToNumber(std::string_view s) {
    unsigned long v = 0;
    for (char c : s) v = v * 10 + static_cast<unsigned long>(c - '0');
    return v;
}

Status Bad(std::string_view uri, std::string_view why) {
    return Status::Fail(Error::kBadUri,
                        "bad stream address \"" + std::string(uri) + "\": " + std::string(why) + "; " +
                            std::string(kForms));
}

}  // namespace

bool IsSupportedSpeed(unsigned long speed) {
    return std::find(kSpeeds.begin(), kSpeeds.end(), speed) != kSpeeds.end();
}

std::string Endpoint::Describe() const {
    if (kind == Kind::kSerial) return device;
    // ParseUri strips the brackets of an IPv6 host, so they are put back here: "::1" and 5017 give
    // "[::1]:5017".
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

Status ParseUri(std::string_view uri, Endpoint& out) {
    const std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos) return Bad(uri, "no kind of stream");
    const std::string_view scheme = uri.substr(0, colon);
    std::string_view rest = uri.substr(colon + 1);
    if (rest.substr(0, 2) == "//") rest.remove_prefix(2);
    Endpoint e;
    if (scheme == "serial") {
        e.kind = Endpoint::Kind::kSerial;
        const std::size_t last = rest.rfind(':');
        // Only a numeric tail is taken as the speed: "/dev/ttyUSB0:9600" gives the device and
        // 9600, while a ':' followed by other text stays part of the device name.
        if (last != std::string_view::npos && AllDigits(rest.substr(last + 1))) {
            e.speed = ToNumber(rest.substr(last + 1));
            rest = rest.substr(0, last);
            // A written speed of 0 is refused too, as it is not in kSpeeds, so 0 in a parsed
            // Endpoint means that none was given.
            if (!IsSupportedSpeed(e.speed))
                return Status::Fail(Error::kBadSpeed,
                                    "line speed " + std::to_string(e.speed) +
                                        " bit/s is not supported: use e.g. 9600, 38400 or 115200");
        } else if (last != std::string_view::npos && last + 1 == rest.size()) {
            return Bad(uri, "no line speed after the last ':'");
        }
        if (rest.empty()) return Bad(uri, "no device");
        e.device = std::string(rest);
    } else if (scheme == "tcp") {
        e.kind = Endpoint::Kind::kTcp;
        std::string_view host;
        std::string_view port;
        if (!rest.empty() && rest.front() == '[') {
            const std::size_t close = rest.find(']');
            if (close == std::string_view::npos) return Bad(uri, "no ']' after the IPv6 address");
            host = rest.substr(1, close - 1);
            // With nothing after the ']' substr gives an empty view instead of throwing, since
            // close + 1 is at most the size.
            if (rest.substr(close + 1, 1) != ":") return Bad(uri, "no port");
            port = rest.substr(close + 2);
        } else {
            const std::size_t last = rest.rfind(':');
            if (last == std::string_view::npos) return Bad(uri, "no port");
            host = rest.substr(0, last);
            port = rest.substr(last + 1);
            // For "::1:5017" the split at the last ':' leaves the host "::1", so a ':' here means
            // missing brackets.
            if (host.find(':') != std::string_view::npos)
                return Bad(uri, "an IPv6 address goes in brackets");
        }
        if (host.empty()) return Bad(uri, "no host");
        if (!AllDigits(port)) return Bad(uri, "the port is not a number");
        const unsigned long p = ToNumber(port);
        if (p == 0 || p > 65535) return Bad(uri, "the port must lie between 1 and 65535");
        e.host = std::string(host);
        e.port = static_cast<std::uint16_t>(p);
    } else {
        return Bad(uri, "unknown kind \"" + std::string(scheme) + "\"");
    }
    out = e;
    return Status::Ok();
}

}  // namespace streams
