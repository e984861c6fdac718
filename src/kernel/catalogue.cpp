// The kernel's message catalogue: one table, our own wording. Each text is a
// printf format for the arguments its callers pass.
#include <cstdio>

#include "kernel/error_handler.h"

namespace {

// One message: CST compares the number, and a match hands out the text pointer itself. The texts
// are string literals, so those pointers stay valid for the whole run.
struct Entry {
    int number;
    const char* text;
};

// The lookup is a linear scan that stops at the first match, so order does not affect correctness,
// but a repeated number would hide the later entry. Changing a conversion here changes what
// callers must pass: 1118 with %lu needs an unsigned long, for instance.
constexpr Entry kCatalogue[] = {
    {215, "framer in unexpected state %d; restarting the packet search"},
    {273, "leap second change took effect: GPS-UTC %d s -> %d s; requesting new UTC data"},
    {1101, "packet checksum wrong; packet dropped"},
    {1102, "receiver firmware too old: navigation processor 5.40 or later is needed; decoder stopped"},
    {1106, "raw data page with a different reply number; record dropped"},
    {1108, "receive time not usable (GPS week invalid or seconds of week out of range); epoch dropped"},
    {1110, "raw observation record with more than 12 satellites; epoch dropped"},
    {1116, "receiver not found at any line speed; check the cable, the port and the receiver's power"},
    {1117, "starting receiver initialisation"},
    {1118, "trying line speed %lu bit/s"},
    {1119, "receiver answers at %lu bit/s"},
    {1120, "satellite number %d out of range"},
    {1121, "GPS week not yet known; data withheld and receiver time requested"},
    {1122, "raw data record of unknown type; record dropped"},
    {1123, "elevation %g out of range for satellite %d"},
    {1124, "azimuth %g out of range for satellite %d"},
    {1125, "pseudorange %.3f m out of range for satellite %d"},
    {1128, "no L1 observations for satellite %d"},
    {1131, "packet type 0x%02X has no decoder; skipped"},
    {1133, "receiver reports that the host is connected to its port %d"},
    {1135, "line speed is %lu bit/s, switching to %lu bit/s"},
    {1309, "pseudorange out of range for satellite %d (index %d); set to 0"},
    {1310, "carrier phase out of range for satellite %d (index %d); set to 0"},
    {1311, "Doppler out of range for satellite %d (index %d); set to 0"},
    {1314, "receiver is used as a rover"},
    {1315, "receiver is used as a reference station"},
};

}  // namespace

// A known number gives a pointer to static text. An unknown one gives this thread's buffer, which
// the next unknown lookup on the same thread overwrites, so use or copy the text before asking
// again.
const char* CST(int n) {
    for (const auto& e : kCatalogue)
        if (e.number == n) return e.text;
    // Unknown numbers still say which message it was; thread-local so that
    // concurrent callers do not overwrite each other's text.
    thread_local char unknown[48];
    // The longest result, for -2147483648, is 26 characters and fits the 48 bytes with its
    // terminator.
    std::snprintf(unknown, sizeof unknown, "kernel message %d", n);
    return unknown;
}
