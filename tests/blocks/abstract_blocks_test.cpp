// The almanac value of the almanac block, and the abstract blocks' names.
#include "blocks/abstract_blocks.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The virtual-table offset a pointer to a virtual member holds (Itanium
// C++ ABI: offset + 1).
template <class F>
std::ptrdiff_t Offset(F member) {
    // A member pointer is two words in this ABI, and the first one carries the table offset. With
    // 8-byte table entries, successive slots therefore read 1, 9, 17. The assertion stops the
    // build where the representation has another size.
    std::ptrdiff_t words[2];
    static_assert(sizeof(F) == sizeof words);
    // The language has no cast from a member pointer to an integer, so the bytes are copied out.
    std::memcpy(words, &member, sizeof words);
    return words[0];
}

}  // namespace

// The destructor takes table entries of its own, so only the order of the
// common operations is fixed, not their absolute slots.
TEST(AbstractBlocks, CommonOperationsInSlotOrder) {
    // Listed in the order the slots must have. The entries from Week on are taken through
    // APositionBlock, and their offsets can be compared with the earlier ones because a derived
    // class's table continues that of its base. Reordering the virtual declarations breaks this
    // test.
    const std::vector<std::pair<const char*, std::ptrdiff_t>> order = {
        {"Clone", Offset(&ADataBlock::Clone)},
        {"Delete", Offset(&ADataBlock::Delete)},
        {"Serialize", Offset(&ADataBlock::Serialize)},
        {"BinarySize", Offset(&ADataBlock::BinarySize)},
        {"Release", Offset(&ADataBlock::Release)},
        {"SetStatus", Offset(&ADataBlock::SetStatus)},
        {"GetStatus", Offset(&ADataBlock::GetStatus)},
        {"GetStationID", Offset(&ADataBlock::GetStationID)},
        {"SetStationID", Offset(&ADataBlock::SetStationID)},
        {"Sec", Offset(&ADataBlock::Sec)},
        {"RSec", Offset(&ADataBlock::RSec)},
        {"Week", Offset(&APositionBlock::Week)},
        {"Pos", Offset(&APositionBlock::Pos)},
        {"Covariance", Offset(&APositionBlock::Covariance)},
        {"GetQuality", Offset(&APositionBlock::GetQuality)},
        {"GetProcessingType", Offset(&APositionBlock::GetProcessingType)},
        {"GetCreator", Offset(&APositionBlock::GetCreator)},
        {"ProcessingOK", Offset(&APositionBlock::ProcessingOK)},
    };
    // The value 1 stands for byte offset 0.
    EXPECT_EQ(order.front().second, 1) << "Clone is the first slot";
    // Strictly less, so two names that share one slot fail as well.
    for (std::size_t i = 1; i < order.size(); ++i)
        EXPECT_LT(order[i - 1].second, order[i].second) << order[i - 1].first << " before " << order[i].first;
    EXPECT_LT(Offset(&ATiltData::Tilt_X_EastWest), Offset(&ATiltData::Tilt_Y_NorthSouth));
}

TEST(Almanac, TakesTheRecordWithClockTermsScaled) {
    almanac r;
    r.prn = 7;
    r.health = 0;
    r.week = 1524;
    r.toa = 405504;
    r.e = 0.01;
    r.i = 0.95;
    r.sqrtA = 5153.6;
    // The record's clock terms are in units of 1e-9: 250.0 has to arrive as 2.5e-7.
    r.af0 = 250.0;
    r.af1 = -3.0;
    r.Omega0 = 1.1;
    r.omega = -0.5;
    r.M0 = 2.2;
    r.OmegaDot = -8e-9;

    Almanac a;
    a = r;
    EXPECT_EQ(a.prn, 7);
    EXPECT_EQ(a.health, 0);
    EXPECT_EQ(a.week, 1524);
    EXPECT_EQ(a.toa, 405504.0);
    EXPECT_EQ(a.e, 0.01);
    // The record's i arrives under the name i0, with its value unchanged.
    EXPECT_EQ(a.i0, 0.95);
    EXPECT_EQ(a.sqrtA, 5153.6);
    // The two scaled terms are compared within a few units in the last place, since the scaling
    // may round. The copied fields must match exactly.
    EXPECT_DOUBLE_EQ(a.af0, 250.0e-9);
    EXPECT_DOUBLE_EQ(a.af1, -3.0e-9);
    EXPECT_EQ(a.Omega0, 1.1);
    EXPECT_EQ(a.omega, -0.5);
    EXPECT_EQ(a.M0, 2.2);
    EXPECT_EQ(a.OmegaDot, -8e-9);
}

// The test reads the square-root-of-A field as it stands, so a record that
// holds the square root of a GPS orbit (about 5154) is not valid.
TEST(Almanac, ValidWhenHealthyAndTheFieldLiesWithinTheBounds) {
    struct Case {
        unsigned char health;
        double sqrtA;
        bool valid;
    };
    // Both bounds are inclusive: 2e7 and 3e7 pass, and 0.001 beyond either one fails. A nonzero
    // health fails even with 2.66e7, which lies well inside the range.
    const std::vector<Case> cases = {
        {0, 2e7, true},          {0, 3e7, true},          {0, 2.66e7, true},
        {0, 2e7 - 1e-3, false},  {0, 3e7 + 1e-3, false},  {1, 2.66e7, false},
        {0x3F, 2.66e7, false},   {0, 5153.6, false},      {0, 0.0, false},
    };
    for (const Case& c : cases) {
        almanac r;
        r.health = c.health;
        // Only health and the square-root field are set, so the verdict has to rest on these two.
        r.sqrtA = c.sqrtA;
        Almanac a;
        a = r;
        // The cast prints health as a number; an unsigned char would be printed as a character.
        EXPECT_EQ(a.valid(), c.valid) << int(c.health) << " " << c.sqrtA;
    }
    EXPECT_FALSE(Almanac().valid()) << "an almanac never assigned";
}

TEST(AbstractBlocks, NamesGivenToRefCount) {
    // The expected texts are fixed strings, not derived from the class names: AIonoRawBlock gives
    // "AIonoBlock", without the "Raw", while the others match their class. Both sides are held as
    // std::string, so the text is compared and not the addresses.
    const std::vector<std::pair<std::string, std::string>> names = {
        {NotifyData::kClassName, "NotifyData"},         {ADataBlock::kClassName, "ADataBlock"},
        {AMetTiltData::kClassName, "AMetTiltData"},     {AWeatherData::kClassName, "AWeatherData"},
        {ATiltData::kClassName, "ATiltData"},           {ARawAlmBlock::kClassName, "ARawAlmBlock"},
        {ARawEphBlock::kClassName, "ARawEphBlock"},     {ARawEphGloBlock::kClassName, "ARawEphGloBlock"},
        {AIonoRawBlock::kClassName, "AIonoBlock"},      {ARawObsBlock::kClassName, "ARawObsBlock"},
        {APositionBlock::kClassName, "APositionBlock"}, {APositionVelBlock::kClassName, "APositionVelBlock"},
        {AUTCTimeBlock::kClassName, "AUTCTimeBlock"},   {AVoltageBlock::kClassName, "AVoltageBlock"},
        {AWAASData::kClassName, "AWAASData"},
    };
    for (const auto& [given, expected] : names) EXPECT_EQ(given, expected);
}
