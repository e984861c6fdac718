// What the session derives for the RINEX headers from the decoder's texts
// and records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/session.h"
#include "kernel/mtime.h"
#include "output/rinex_format.h"
#include "output/rinex_nav_writer.h"

namespace {

TEST(SessionMetadata, FirmwareFitsTwentyColumns) {
    struct Case {
        const char* decoder;
        const char* header;
    };
    const std::vector<Case> cases = {
        {"Nav  5.42 / Boot  3.10", "NAV 5.42 BOOT 3.10"},
        {"Nav 12.34 / Boot 99.99", "NAV 12.34 BOOT 99.99"},
        {"UNKNOWN", "UNKNOWN"},
        {"Nav  5.42 / Boot  3.10 extra", "Nav  5.42 / Boot  3.10 extra"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quevlan::CompactFirmware(c.decoder), c.header) << c.decoder;
        if (std::string(c.header).starts_with("NAV")) {
            EXPECT_LE(quevlan::CompactFirmware(c.decoder).size(), 20u);
        }
    }
}

// The decoder dates a GLONASS ephemeris from its day number in the year of
// the receiver time: 1980 while the week is unknown. Dated again from the
// first epoch, the day lands in the year nearest to it.
TEST(SessionMetadata, GlonassEphemerisIsDatedAgainFromTheFirstEpoch) {
    struct Case {
        int day_number;
        int tod;  // reference time of day, GPS seconds
        double epoch;  // GPS seconds of the first epoch
        double want;  // GPS seconds of the reference time
    };
    const double june25 = output::GpsSecondsOf(2020, 6, 25, 0, 0, 0.0);
    const double dec31 = output::GpsSecondsOf(2020, 12, 31, 23, 50, 0.0);
    const double jan1 = output::GpsSecondsOf(2021, 1, 1, 0, 5, 0.0);
    const std::vector<Case> cases = {
        {177, 900, june25 + 2.0, june25 + 900.0},
        {1, 600, dec31, output::GpsSecondsOf(2021, 1, 1, 0, 10, 0.0)},  // tomorrow's day 1
        {366, 85800, jan1, output::GpsSecondsOf(2020, 12, 31, 23, 50, 0.0)},  // yesterday's day 366
    };
    for (const Case& c : cases) {
        GlonassEph e;
        e.prn = 3;
        e.day_number = c.day_number;
        e.ref_time_of_day = c.tod;
        e.ref_time = static_cast<int>(output::GpsSecondsOf(1980, 1, 6, 0, 0, 0.0) + (c.day_number - 6) * 86400.0 +
                                      c.tod - mTime::kGpsToRogue);
        ASSERT_FALSE(output::RinexNavWriter::GlonassDated(e));
        const GlonassEph d = quevlan::RedateGlonass(e, c.epoch);
        EXPECT_TRUE(output::RinexNavWriter::GlonassDated(d));
        EXPECT_EQ(d.ref_time + mTime::kGpsToRogue, c.want) << c.day_number;
    }
}

}  // namespace
