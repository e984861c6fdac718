// The host's time servers.
#include "host/time_servers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// Checks the sources of the current GPS week: one that derives it from a Unix clock, which a test
// can replace with a function, and one that holds a week set by hand. Both answer through a
// reference argument and return false, leaving that argument alone, when they have no week to
// give.
TEST(SystemTimeServer, WeekFromTheCalendarClock) {
    struct Case {
        std::int64_t unix_seconds;
        int week;
    };
    // Weeks are whole spans of 604800 s with no leap seconds added: (1704585600 - 315964800) /
    // 604800 = 2296. Any time before the start gives -1, however far back; plain truncating
    // division would turn 315964799 into week 0.
    const std::vector<Case> cases = {
        {315964800, 0},     // 1980-01-06 00:00:00, the start of GPS time
        {316569599, 0},     // the week's last second
        {316569600, 1},
        {1704585599, 2295},  // 2024-01-06 23:59:59
        {1704585600, 2296},  // 2024-01-07 00:00:00
        {315964799, -1},     // before GPS time
        {0, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SystemTimeServer::GpsWeekFromUnix(c.unix_seconds), c.week) << c.unix_seconds;
        SystemTimeServer server([&] { return c.unix_seconds; });
        int week = -7;
        EXPECT_EQ(server.GetCurrentGpsWeek(week), c.week >= 0) << c.unix_seconds;
        EXPECT_EQ(week, c.week >= 0 ? c.week : -7) << "no week leaves the argument alone";
    }
}

TEST(SystemTimeServer, TheSystemClockIsInGpsTime) {
    SystemTimeServer server;
    int week = 0;
    ASSERT_TRUE(server.GetCurrentGpsWeek(week));
    EXPECT_GE(week, 2296) << "this code was written after January 2024";
}

TEST(FixedTimeServer, GivesItsWeekOrNone) {
    FixedTimeServer none;
    int week = 5;
    EXPECT_FALSE(none.GetCurrentGpsWeek(week));
    EXPECT_EQ(week, 5);

    FixedTimeServer fixed(1498);
    EXPECT_TRUE(fixed.GetCurrentGpsWeek(week));
    EXPECT_EQ(week, 1498);
    fixed.ClearWeek();
    EXPECT_FALSE(fixed.GetCurrentGpsWeek(week));
    // Week 0 is a valid week, so having none must be kept apart from the number itself.
    fixed.SetWeek(0);
    EXPECT_TRUE(fixed.GetCurrentGpsWeek(week));
    EXPECT_EQ(week, 0);
}
