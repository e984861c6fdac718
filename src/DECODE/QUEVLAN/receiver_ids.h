#pragma once
// Receiver model codes (receiver IDs) and what each model can do: one table,
// which every operation that depends on the model asks.

#include <array>
#include <cstddef>
#include <initializer_list>
#include <iterator>

namespace receiver_id {

constexpr bool In(int id, std::initializer_list<int> set) {
    for (int v : set)
        if (v == id) return true;
    return false;
}

// Which inputs the power status packet (41h) reports, and how.
enum class PowerLayout {
    kNone,  // no layout known: values only
    kTwoPorts,  // primary and secondary port, millivolts
    kTwoBatteries,  // batteries 1 and 2, external ports 2 and 3
    kLemo,  // external 26 pin, battery 1, external Lemo
    kExternal,  // one external input
};

struct Model {
    int id;
    bool glonass;  // GLONASS-capable: GLONASS requests, 64 satellites
    bool extended_almanac;  // almanac requests of data type 7
    bool multi_system;  // RT27 receivers: 7-byte observation request
    bool selectable_signal;  // takes tracking modes
    bool glonass_tracking;  // takes the GLONASS tracking modes
    bool multi_system_output;  // must enable multi-system output to be decoded (RT17 refused)
    bool rt17_only;  // sends no RT27
    bool reports_options;  // a model code an options packet may report
    bool sensors;  // power status request, met and tilt input
    bool old_signal_scale;  // RT17 signal-to-noise as amplitude, converted to dB-Hz
    bool fine_logging;  // sub-second logging flag (bit 3 of the logging flags)
    bool twice_requested;  // gets the 6-byte observation request before the 7-byte one
    unsigned long interval_unit_ms;  // unit of an interval below 1 s; 0: whole seconds only
    unsigned char fast_logging;  // logging byte 1 below 1 s
    PowerLayout power;
};

// clang-format off
constexpr Model kModels[] = {
    //id glo   xalm   multi  select gtrack mso    rt17   opts   power  oldsnr fine   twice  unit  fast power layout
    {17, false, false, false, false, false, false, true,  true,  false, true,  false, false, 500, 0, PowerLayout::kExternal},
    {19, false, false, false, false, false, false, true,  true,  false, true,  false, false, 500, 0, PowerLayout::kExternal},
    {24, false, false, false, false, false, false, true,  true,  true,  false, false, false, 200, 0, PowerLayout::kExternal},
    {25, false, false, false, false, false, false, false, false, true,  false, false, false, 100, 0, PowerLayout::kNone},
    {26, false, false, false, false, false, false, true,  true,  true,  false, false, false, 100, 0, PowerLayout::kTwoBatteries},
    {29, false, false, true,  true,  false, false, false, true,  true,  false, false, true,  100, 0, PowerLayout::kTwoPorts},
    {30, false, false, false, false, false, false, false, false, true,  false, false, false, 100, 0, PowerLayout::kNone},
    {31, false, true,  false, true,  false, false, true,  true,  true,  false, false, false, 100, 0, PowerLayout::kTwoBatteries},
    {34, false, true,  false, true,  false, false, false, false, true,  false, false, false, 100, 0, PowerLayout::kLemo},
    {37, false, true,  false, false, false, false, false, false, true,  false, false, false, 100, 0, PowerLayout::kLemo},
    {38, true,  true,  true,  true,  true,  false, false, false, true,  false, false, false, 100, 0, PowerLayout::kLemo},
    {44, true,  true,  true,  true,  true,  true,  false, true,  true,  false, false, false, 100, 0, PowerLayout::kLemo},
    {45, true,  true,  true,  true,  true,  true,  false, true,  true,  false, true,  false, 100, 0, PowerLayout::kLemo},
    {63, true,  true,  true,  true,  true,  true,  false, true,  true,  false, true,  false, 20,  20, PowerLayout::kLemo},
    {68, true,  true,  true,  true,  false, true,  false, true,  true,  false, false, false, 100, 0, PowerLayout::kLemo},
};
// clang-format on

// The place of each ID's model in the table, -1 for none: the plug-in asks
// for its model several times an epoch, and a search went through most of
// the table. IDs are one byte.
inline constexpr int kIdCount = 256;
inline constexpr std::array<signed char, kIdCount> kModelAt = [] {
    std::array<signed char, kIdCount> at{};
    at.fill(-1);
    for (std::size_t i = 0; i < std::size(kModels); ++i)
        at[static_cast<std::size_t>(kModels[i].id)] = static_cast<signed char>(i);
    return at;
}();
// Every model at its own place: no ID twice in the table.
static_assert([] {
    for (std::size_t i = 0; i < std::size(kModels); ++i)
        if (kModelAt[static_cast<std::size_t>(kModels[i].id)] != static_cast<signed char>(i)) return false;
    return true;
}());

// The model of an ID; an ID of no model can do nothing of the list (and
// answers the power status request).
constexpr Model Of(int id) {
    if (id >= 0 && id < kIdCount && kModelAt[static_cast<std::size_t>(id)] >= 0)
        return kModels[static_cast<std::size_t>(kModelAt[static_cast<std::size_t>(id)])];
    return Model{id,    false, false, false, false, false, false, false,
                 false, true,  false, false, false, 0,     0,     PowerLayout::kNone};
}

constexpr bool IsGlonassCapable(int id) { return Of(id).glonass; }
constexpr bool UsesExtendedAlmanac(int id) { return Of(id).extended_almanac; }
constexpr bool IsMultiSystem(int id) { return Of(id).multi_system; }
constexpr bool IsSelectableSignal(int id) { return Of(id).selectable_signal; }
constexpr bool IsGlonassTrackingMode(int id) { return Of(id).glonass_tracking; }
// Receivers that must enable multi-system output to be decoded (RT17 refused).
constexpr bool NeedsMultiSystemOutput(int id) { return Of(id).multi_system_output; }
// Receivers whose raw stream is RT17 only.
constexpr bool LacksRT27(int id) { return Of(id).rt17_only; }
// Model codes an options packet may report.
constexpr bool IsKnownOptionsId(int id) { return Of(id).reports_options; }
constexpr bool HasSensors(int id) { return Of(id).sensors; }

// The groups as they were listed, kept as the table's check.
static_assert(IsGlonassCapable(38) && IsGlonassCapable(68) && !IsGlonassCapable(34));
static_assert(UsesExtendedAlmanac(31) && !UsesExtendedAlmanac(29));
static_assert(IsMultiSystem(29) && !IsMultiSystem(31));
static_assert(IsGlonassTrackingMode(63) && !IsGlonassTrackingMode(68));
static_assert(LacksRT27(24) && !LacksRT27(25));
static_assert(IsKnownOptionsId(29) && !IsKnownOptionsId(38));

}  // namespace receiver_id
