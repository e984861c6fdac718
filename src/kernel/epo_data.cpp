#include "kernel/epo_data.h"

#include <cstdarg>

void EPO_DATA::Clear() {
    week_ = 0;
    seconds_ = 0;
    has_time_ = false;
    for (double& v : epo_) v = -1.0;
    for (int s = 0; s < used_; ++s) {
        for (double& v : obs_[s]) v = -1.0;
        stored_[s] = 0;
    }
    used_ = 0;
    types_stored_ = 0;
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

bool EPO_DATA::StoreEpo(int type, double v) {
    if (type < 0 || type >= kEpoTypes) return false;
    epo_[type] = v;
    return true;
}

double EPO_DATA::ReadEpo(int type) const {
    if (type < 0 || type >= kEpoTypes) return -1.0;
    return epo_[type];
}

bool EPO_DATA::StoreObs(int type, int sat, double v) {
    if (type < 0 || type >= kObsTypes || sat < 0 || sat >= kMaxSats) return false;
    while (used_ <= sat) {
        for (double& x : obs_[used_]) x = -1.0;
        stored_[used_] = 0;
        ++used_;
    }
    obs_[sat][type] = v;
    stored_[sat] |= std::uint64_t{1} << type;
    types_stored_ |= std::uint64_t{1} << type;
    return true;
}

double EPO_DATA::ReadObs(int type, int sat) const {
    if (type < 0 || type >= kObsTypes || sat < 0 || sat >= used_) return -1.0;
    return obs_[sat][type];
}

bool EPO_DATA::is_ava_obs(int type, ...) const {
    va_list args;
    va_start(args, type);
    bool all = true;
    int guard = 0;
    for (int t = type; t != kListEnd && guard < 64; t = va_arg(args, int), ++guard) {
        if (!HasObsType(t)) all = false;
    }
    va_end(args);
    return all;
}
