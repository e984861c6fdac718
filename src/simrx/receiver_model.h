#pragma once
// What a simulated receiver model is: the groups of receiver IDs that decide
// its record format and satellite systems, and the packets that describe it
// (identification, options, power status) or answer a satellite data
// request.

#include <cstdint>
#include <optional>

#include "sim/bytes.h"
#include "simrx/epoch_source.h"
#include "simrx/gps_time.h"

namespace simrx {

// Receiver IDs the simulator knows; any other is refused with the list.
bool KnownReceiverId(int id);
inline constexpr const char* kKnownReceiverIds = "17, 19, 24, 25, 26, 29, 30, 31, 34, 37, 38, 44, 45, 63, 68";

bool GlonassCapable(int id);      // 38, 44, 45, 63, 68
bool ExtendedAlmanac(int id);     // 31, 34, 37, 38, 44, 45, 63, 68
bool MultiSystem(int id);         // RT27: 29, 38, 44, 45, 63, 68
bool K210Family(int id);          // 17, 19: signal strength in amplitude units

// Unit of the sub-second rate value of the observation request, ms.
int SubSecondRateUnitMs(int id);

// Packets the receiver sends about itself.
sim::Bytes IdentificationPacket(int receiverId);
sim::Bytes OptionsPacket(int receiverId, std::uint8_t port);
sim::Bytes OptionsSecondPacket();
sim::Bytes PowerPacket(int receiverId);
sim::Bytes TimePacket(const GpsTime& now);      // 15h
sim::Bytes TimePacket0C(const GpsTime& now);    // 0Ch

// The 55h answer to a satellite data request (data type, index) at now, or
// none when the receiver has no such data (no ephemeris for the satellite,
// no GLONASS in the model).
std::optional<sim::Bytes> SatelliteDataPacket(const EpochSource& source, int receiverId, std::uint8_t dataType,
                                              std::uint8_t index, const GpsTime& now);

}  // namespace simrx
