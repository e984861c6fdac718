// The module's tilt block.
#include "blocks/tilt_data.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "hostlib/so_archive.h"
#include "time/gps_time.h"

// Checks the tilt block's starting values, how it splits a time into seconds of the week, what a
// clone takes over and that it stores nothing. A clone begins with the initial status again, while
// a cloned position block keeps the status it had.
TEST(TiltData, NewBlockHasTheInitialStatusAndNoStation) {
    const TiltData empty;
    EXPECT_EQ(empty.GetStatus(), 4379);
    EXPECT_EQ(empty.GetStationID(), 0);
    EXPECT_EQ(empty.RSec(), 0.0);
    EXPECT_EQ(empty.Tilt_X_EastWest(), 0.0);

    const TiltData t(100.0, -0.10, 0.25);
    EXPECT_EQ(t.GetStatus(), 4379);
    EXPECT_EQ(t.Tilt_X_EastWest(), -0.10);
    EXPECT_EQ(t.Tilt_Y_NorthSouth(), 0.25);
}

TEST(TiltData, SecondsOfWeekAndWholeTime) {
    struct Case {
        double time, sec;
    };
    // Sec() is the time less its whole weeks: 906124900 - 1498 * 604800 = 134500. A time of
    // exactly one week gives 0, not 604800.
    const std::vector<Case> cases = {
        {1209600.5, 0.5},  // two weeks and a half second
        {604799.25, 604799.25},  // the last quarter second of week 0
        {Gps_Time::kSecondsPerWeek, 0.0},
        {906124900.0, 134500.0},  // week 1498
        {0.0, 0.0},
    };
    for (const Case& c : cases) {
        const TiltData t(c.time, 0, 0);
        EXPECT_DOUBLE_EQ(t.Sec(), c.sec) << c.time;
        EXPECT_EQ(t.RSec(), c.time);
    }
}

TEST(TiltData, CloneKeepsTimeTiltsAndStationButNotTheStatus) {
    TiltData t(1209600.5, 1.5, -2.0);
    // The two setters answer differently: SetStatus returns 0, SetStationID the number just set.
    EXPECT_EQ(t.SetStatus(7), 0);
    EXPECT_EQ(t.GetStatus(), 7);
    EXPECT_EQ(t.SetStationID(42), 42);

    std::unique_ptr<NotifyData> copy(t.Clone());
    auto* c = dynamic_cast<TiltData*>(copy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetStatus(), 4379);
    EXPECT_EQ(c->GetStationID(), 42);
    EXPECT_EQ(c->RSec(), 1209600.5);
    EXPECT_EQ(c->Tilt_X_EastWest(), 1.5);
    EXPECT_EQ(c->Tilt_Y_NorthSouth(), -2.0);
}

TEST(TiltData, IsNotStored) {
    TiltData t(1.0, 2.0, 3.0);
    SOArchive archive;
    // Storing succeeds with zero bytes written, in agreement with BinarySize().
    EXPECT_EQ(t.Serialize(archive), 0);
    EXPECT_TRUE(archive.Bytes().empty());
    EXPECT_EQ(t.BinarySize(), 0);
    EXPECT_EQ((new TiltData())->Delete(), 1);
}
