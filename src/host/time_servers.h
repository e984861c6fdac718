#pragma once
// The time servers the host hands to decoders: a live receiver gets the
// system clock's GPS week, a replay a fixed week or none.

#include <cstdint>
#include <functional>

#include "host/atime_server.h"

// The GPS week from the system's calendar clock: days since 1980-01-06
// divided by 7. The clock runs on UTC, which is behind GPS time by the leap
// seconds (18 s since 2017), so during the last 18 s of a GPS week this
// still answers the old week; at week resolution nothing else is affected.
class SystemTimeServer : public ATimeServer {
public:
    // Seconds since 1970-01-01 00:00:00 UTC.
    using UnixClock = std::function<std::int64_t()>;

    SystemTimeServer();
    explicit SystemTimeServer(UnixClock clock);

    // False before the start of GPS time.
    bool GetCurrentGpsWeek(int& week) override;

    // The week of a Unix time; -1 before the start of GPS time.
    static int GpsWeekFromUnix(std::int64_t unixSeconds);

private:
    UnixClock clock_;
};

// A week fixed by the host, or none (a replay whose week is not known).
class FixedTimeServer : public ATimeServer {
public:
    FixedTimeServer() = default;
    explicit FixedTimeServer(int week) : week_(week) {}

    bool GetCurrentGpsWeek(int& week) override;
    void SetWeek(int week) { week_ = week; }
    void ClearWeek() { week_ = -1; }

private:
    int week_ = -1;
};
