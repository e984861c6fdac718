// Passing epoch times to a registered target.
#include "time/time_dispatcher.h"
#include "time/gps_time.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
class Recorder : public TimeDispatcherFunction {
public:
    // Keeps the total seconds, so one number checks both week and seconds.
    void EpochTime(Gps_Time t) override { times.push_back(t.secondsSinceGPS()); }
    std::vector<double> times;
};
}  // namespace

TEST(TimeDispatcher, CallsTheRegisteredOperationOnly) {
    Recorder r;
    TimeDispatcher d;
    d.NewTime(Gps_Time(1500, 1.0));  // nothing registered
    d.Register(&r, nullptr);
    d.NewTime(Gps_Time(1500, 2.0));  // target without operation
    d.Register(nullptr, &TimeDispatcherFunction::EpochTime);
    d.NewTime(Gps_Time(1500, 3.0));  // operation without target
    d.Register(&r, &TimeDispatcherFunction::EpochTime);
    d.NewTime(Gps_Time(1500, 4.0));
    // The copy carries the registration, so 5.0 reaches the same recorder.
    TimeDispatcher copy = d;
    copy.NewTime(Gps_Time(1500, 5.0));
    // Drops the registration, so 6.0 goes nowhere.
    d.Reset_Members();
    d.NewTime(Gps_Time(1500, 6.0));
    // Only 4.0 and 5.0 had both target and operation. Stopping here on a mismatch protects the
    // indexing below.
    ASSERT_EQ(r.times.size(), 2u);
    EXPECT_EQ(r.times[0], 1500 * Gps_Time::kSecondsPerWeek + 4.0);
    EXPECT_EQ(r.times[1], 1500 * Gps_Time::kSecondsPerWeek + 5.0);
}
