// What a bus message names, from text of any bytes: a subject taken is a
// valid station and a kind the subject is made again from, and a raw
// message's id taken gives back its run and number through the id the
// publisher makes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bus/subjects.h"
#include "service/bus_feed.h"

namespace {

void Require(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::string station;
    bus::Kind kind = bus::Kind::kReport;
    if (bus::ParseSubject(text, station, kind)) {
        Require(bus::ValidStation(station));
        Require(bus::Subject(station, kind) == text);
    }

    std::string run;
    std::uint64_t n = 0;
    if (service::ParseRawId(text, run, n)) {
        Require(!run.empty() && run.find(':') == std::string::npos);
        std::string run2;
        std::uint64_t n2 = 0;
        Require(service::ParseRawId(bus::MessageId("ROOF00DNK", bus::Kind::kRaw, run, n), run2, n2));
        Require(run2 == run && n2 == n);
    }

    if (const auto k = bus::KindFromName(text)) Require(text == bus::KindName(*k));
    return 0;
}
