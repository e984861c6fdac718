// GLONASS frequency numbers from ephemerides and RT27 channel bytes.
#include "output/glonass_frequencies.h"

#include <gtest/gtest.h>

#include "apps/output/output_rig.h"

using output::GlonassFrequencies;
using outputrig::Epoch;
using outputrig::Sat;
using outputrig::Sig;

TEST(GlonassFrequencies, LearnsFromEphemeridesAndChannelBytes) {
    GlonassFrequencies k;
    struct Case {
        int slot;
        int raw25;
        bool learned;
    };
    // The first four are accepted, with -7 and 13 as the ends of the range; -8 and 14 lie just
    // outside it. The last two have a valid number but a slot, 0 or 28, that is refused.
    const std::vector<Case> cases = {{1, 1, true}, {2, -4, true}, {3, -7, true}, {4, 13, true},
                                     {5, -8, false}, {6, 14, false}, {0, 1, false}, {28, 1, false}};
    for (const Case& c : cases) {
        GlonassEph e;
        e.prn = static_cast<unsigned char>(c.slot);
        e.raw25 = static_cast<signed char>(c.raw25);
        EXPECT_EQ(k.Learn(e), c.learned) << c.slot;
    }
    EXPECT_EQ(k.Map(), (std::map<int, int>{{1, 1}, {2, -4}, {3, -7}, {4, 13}}));

    // Channel bytes are signed: FCh is -4. GPS channels are positions only.
    const auto epoch = Epoch(2111, 0.0, {OBS_L1_CA},
                             {Sat{38, {Sig{OBS_L1_CA, 2e7}}, 0xFC}, Sat{44, {Sig{OBS_L1_CA, 2e7}}, 6},
                              Sat{5, {Sig{OBS_L1_CA, 2e7}}, 3}, Sat{45, {Sig{OBS_L1_CA, 2e7}}, 0x80}});
    // Satellite numbers 38, 44 and 45 are slots 1, 7 and 8. Slots 1 and 7 are learned, which makes
    // 2; 0x80 reads as -128 and is passed over, as is GPS satellite 5.
    EXPECT_EQ(k.Learn(*epoch), 2);
    EXPECT_EQ(k.Map().at(1), -4) << "the later value wins";
    EXPECT_EQ(k.Map().at(7), 6);
    EXPECT_EQ(k.Map().count(8), 0u) << "-128 is no frequency number";
    // Slots 1, 2, 3, 4 and 7 remain.
    EXPECT_EQ(k.Map().size(), 5u);
}
