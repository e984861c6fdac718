/*
 * Resets, copies and queries an epoch record whose satellite values count only where their stored
 * bit is set. Clear therefore drops the bits and leaves old values in place, and copying moves
 * only the slots in use. ZeroSlotsTo prepares slots on first use, before a store or row reaches
 * them.
 */
#include "kernel/epo_data.h"

#include <algorithm>
#include <cstdarg>

void EPO_DATA::Clear() {
    week_ = 0;
    seconds_ = 0;
    has_time_ = false;
    for (double& v : epo_) v = -1.0;
    // Must run before used_ is reset, since used_ bounds the slots that can have bits set.
    for (int s = 0; s < used_; ++s) stored_[s] = 0;
    used_ = 0;
    types_stored_ = 0;
}

void EPO_DATA::ZeroSlotsTo(int sat) {
    for (int s = zeroed_; s <= sat; ++s) std::fill_n(obs_[s], kObsTypes, 0.0);
    zeroed_ = sat + 1;
}

void EPO_DATA::CopyFrom(const EPO_DATA& other) {
    week_ = other.week_;
    seconds_ = other.seconds_;
    has_time_ = other.has_time_;
    std::copy_n(other.epo_, kEpoTypes, epo_);
    types_stored_ = other.types_stored_;
    used_ = other.used_;
    std::copy_n(other.stored_, kMaxSats, stored_);
    // The slots lie row after row, so 3 used slots copy as 111 consecutive doubles.
    std::copy_n(&other.obs_[0][0], static_cast<std::size_t>(other.used_) * kObsTypes, &obs_[0][0]);
    // Slots just copied count as initialised, and those this record zeroed earlier remain so; the
    // maximum keeps used_ <= zeroed_.
    zeroed_ = std::max(zeroed_, other.used_);
}

void EPO_DATA::StoreGPSTime(unsigned short week, double seconds) {
    week_ = week;
    seconds_ = seconds;
    has_time_ = true;
}

void EPO_DATA::ReadGPSTime(unsigned short& week, double& seconds) const {
    week = week_;
    seconds = seconds_;
}

bool EPO_DATA::is_ava_obs(int type, ...) const {
    va_list args;
    va_start(args, type);
    bool all = true;
    int guard = 0;
    // The guard ends the walk after 64 types if kListEnd has not appeared.
    for (int t = type; t != kListEnd && guard < 64; t = va_arg(args, int), ++guard) {
        if (!HasObsType(t)) all = false;
    }
    va_end(args);
    return all;
}
