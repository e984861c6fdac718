#include "kernel/epo_data.h"

#include <cstdarg>

void EPO_DATA::Clear() {
    week_ = 0;
    seconds_ = 0;
    has_time_ = false;
    for (double& v : epo_) v = -1.0;
    for (int s = 0; s < used_; ++s) stored_[s] = 0;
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
