#pragma once
// Receiver model codes (receiver IDs) and the groups that operations test.

#include <initializer_list>

namespace receiver_id {

constexpr bool In(int id, std::initializer_list<int> set) {
    for (int v : set)
        if (v == id) return true;
    return false;
}

constexpr bool IsGlonassCapable(int id) { return In(id, {38, 44, 45, 63, 68}); }
constexpr bool UsesExtendedAlmanac(int id) { return In(id, {31, 34, 37, 38, 44, 45, 63, 68}); }
constexpr bool IsMultiSystem(int id) { return In(id, {29, 38, 44, 45, 63, 68}); }
constexpr bool IsSelectableSignal(int id) { return In(id, {29, 31, 34, 38, 44, 45, 63, 68}); }
constexpr bool IsGlonassTrackingMode(int id) { return In(id, {38, 44, 45, 63}); }
// Receivers that must enable multi-system output to be decoded (RT17 refused).
constexpr bool NeedsMultiSystemOutput(int id) { return In(id, {44, 45, 63, 68}); }
// Receivers whose raw stream is RT17 only.
constexpr bool LacksRT27(int id) { return In(id, {17, 19, 24, 26, 31}); }
// Model codes an options packet may report.
constexpr bool IsKnownOptionsId(int id) { return In(id, {17, 19, 24, 26, 29, 31, 44, 45, 63, 68}); }

}  // namespace receiver_id
