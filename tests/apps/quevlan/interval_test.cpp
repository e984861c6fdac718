// The sample intervals a live receiver is asked for: a value the observation
// request cannot carry is refused with the range, never sent as nothing or
// as the nearest end.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/session.h"

namespace {

TEST(SampleInterval, OnlyWhatTheRequestCarriesIsTaken) {
    struct Case {
        double seconds;
        bool taken;
    };
    const Case cases[] = {
        {0.02, true},
        {0.1, true},
        {1.0, true},
        {30.0, true},
        {65535.0, true},
        {0.0, false},
        {-1.0, false},
        {1e-300, false},
        {0.019, false},
        {65536.0, false},
        {1e308, false},
        {std::numeric_limits<double>::quiet_NaN(), false},
        {std::numeric_limits<double>::infinity(), false},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(quevlan::ValidInterval(c.seconds, &why), c.taken) << c.seconds;
        if (!c.taken) {
            EXPECT_NE(why.find("0.02 to 65535 seconds"), std::string::npos) << why;
        }
    }
}

}  // namespace
