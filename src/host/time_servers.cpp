/*
 * Answers the GPS week from a clock function or a stored number; without a week, both servers
 * return false and leave the caller's variable unchanged.
 */
#include "host/time_servers.h"

#include <chrono>
#include <utility>

namespace {
constexpr std::int64_t kGpsEpochUnix = 315964800;  // 1980-01-06 00:00:00 UTC
constexpr std::int64_t kSecondsPerDay = 86400;
}  // namespace

SystemTimeServer::SystemTimeServer()
    : clock_([] {
          using namespace std::chrono;
          return static_cast<std::int64_t>(
              duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
      }) {}

SystemTimeServer::SystemTimeServer(UnixClock clock) : clock_(std::move(clock)) {}

int SystemTimeServer::GpsWeekFromUnix(std::int64_t unixSeconds) {
    // Must precede the division, which truncates towards zero: one second before the epoch would
    // otherwise give week 0.
    if (unixSeconds < kGpsEpochUnix) return -1;
    // Whole days only: 604799 s after the epoch is day 6, week 0; 604800 s is day 7, week 1.
    const std::int64_t days = (unixSeconds - kGpsEpochUnix) / kSecondsPerDay;
    return static_cast<int>(days / 7);
}

bool SystemTimeServer::GetCurrentGpsWeek(int& week) {
    const int w = clock_ ? GpsWeekFromUnix(clock_()) : -1;
    if (w < 0) return false;
    week = w;
    return true;
}

bool FixedTimeServer::GetCurrentGpsWeek(int& week) {
    if (week_ < 0) return false;
    week = week_;
    return true;
}
