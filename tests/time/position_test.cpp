/*
 * Tests the position record, the GLONASS frequency table type and the packed symmetric matrix.
 * Each Read_ operation of a position returns 1 and fills its output once the value has been set,
 * or returns 0 and leaves the output alone, so outputs are preset to a recognisable value wherever
 * a refusal is expected. The matrix does not allocate in these tests: the fixture's Attach lends
 * it a buffer and must run before elements are used, and ExpectGuardsIntact then looks for writes
 * outside the packed triangle.
 */
#include "time/position.h"
#include "time/gps_time.h"
#include "time/symmat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Sentinel that a Read_ operation which reports nothing must leave alone.
constexpr double kUntouched = -12345.0;

TEST(Position, DefaultReadsBackNothing) {
    const Position p;
    double x = kUntouched, y = kUntouched, z = kUntouched, v = kUntouched;
    double xyz[3] = {kUntouched, kUntouched, kUntouched};
    char text[9] = "keep";
    // Differs from the default UNKNOWN, so a refused read that still wrote its output would show.
    Position::Solution_Type s = Position::FIXED_SOL;

    EXPECT_EQ(p.Read_WGS(x, y, z), 0);
    EXPECT_EQ(p.Read_WGS(xyz), 0);
    EXPECT_EQ(p.Read_Clock_Err(v), 0);
    EXPECT_EQ(p.Read_Clock_Drift(v), 0);
    EXPECT_EQ(p.Read_Time(v), 0);
    EXPECT_EQ(p.Read_Point_Number(text), 0);
    EXPECT_EQ(p.Read_Solution(s), 0);
    EXPECT_EQ(x, kUntouched);
    EXPECT_EQ(xyz[0], kUntouched);
    EXPECT_EQ(v, kUntouched);
    EXPECT_STREQ(text, "keep");
    EXPECT_EQ(s, Position::FIXED_SOL);

    // The Get operations have no success flag and report defaults when nothing was set.
    EXPECT_EQ(p.Get_Solution(), Position::UNKNOWN);
    EXPECT_TRUE(p.IsStatic());
    EXPECT_FALSE(p.IsKinematic());
    EXPECT_EQ(p.GetHdop(), 0.0);
    EXPECT_EQ(p.GetNSat(), 0);
}

// Reading needs both a set flag and a value other than UNKNOWN. The output is preset to another
// value before each read that must be refused.
TEST(Position, SolutionIsReadOnlyWhenSetAndKnown) {
    Position::Solution_Type out = Position::NO_SOLUTION;

    Position fixed(Position::FIXED_SOL);
    EXPECT_EQ(fixed.Read_Solution(out), 1);
    EXPECT_EQ(out, Position::FIXED_SOL);

    // Set, but "UNKNOWN" counts as no solution.
    Position unknown(Position::UNKNOWN);
    out = Position::DGPS;
    EXPECT_EQ(unknown.Read_Solution(out), 0);
    EXPECT_EQ(out, Position::DGPS);

    // NO_SOLUTION is a real answer once set.
    Position none;
    none.Set_Solution(Position::NO_SOLUTION);
    out = Position::DGPS;
    EXPECT_EQ(none.Read_Solution(out), 1);
    EXPECT_EQ(out, Position::NO_SOLUTION);

    Position later;
    later.Set_Solution(Position::SINGLE_POINT);
    EXPECT_EQ(later.Get_Solution(), Position::SINGLE_POINT);
    EXPECT_EQ(later.Read_Solution(out), 1);
    EXPECT_EQ(out, Position::SINGLE_POINT);
}

TEST(Position, SolutionNames) {
    struct Case {
        // An int, so that rows can hold values outside the enumeration; 11, -1 and 1000 must all
        // fall back to the name of value 1.
        int value;
        const char* name;
    };
    const std::vector<Case> cases = {
        {0, "NO_SOLUTION"},   {1, "UNKNOWN"},        {2, "SINGLE_POINT"},   {3, "CODE"},
        {4, "CODE_SMOOTHED"}, {5, "TRIPLE_DIFF"},    {6, "DGPS"},           {7, "FLOAT_SOL"},
        {8, "APPROX_FIX_SOL"}, {9, "FIXED_SOL"},     {10, "POSITION_KNOWN"}, {11, "UNKNOWN"},
        {-1, "UNKNOWN"},      {1000, "UNKNOWN"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(Position::Get_Solution_Name(static_cast<Position::Solution_Type>(c.value)), c.name)
            << c.value;
}

TEST(Position, ValuesReadBackAfterSet) {
    Position p;
    const double xyz_in[3] = {4027893.5, 307045.25, 4919475.125};
    p.Set_WGS(xyz_in);
    p.Set_Clock_Err(1.5e-4);
    p.Set_Clock_Drift(-2.25);
    p.SetHdop(1.25);
    p.SetNSat(9);

    double xyz[3] = {};
    // Stops the test on failure, since the values checked next would not have been filled in.
    ASSERT_EQ(p.Read_WGS(xyz), 1);
    EXPECT_EQ(xyz[0], xyz_in[0]);
    EXPECT_EQ(xyz[1], xyz_in[1]);
    EXPECT_EQ(xyz[2], xyz_in[2]);
    double v = 0;
    ASSERT_EQ(p.Read_Clock_Err(v), 1);
    EXPECT_EQ(v, 1.5e-4);
    ASSERT_EQ(p.Read_Clock_Drift(v), 1);
    EXPECT_EQ(v, -2.25);
    EXPECT_EQ(p.GetHdop(), 1.25);
    EXPECT_EQ(p.GetNSat(), 9);

    // Flags are independent: none of these set the time or solution.
    EXPECT_EQ(p.Read_Time(v), 0);
    Position::Solution_Type s;
    EXPECT_EQ(p.Read_Solution(s), 0);

    // The three-argument form replaces what the array form stored.
    p.Set_WGS(1.0, 2.0, 3.0);
    double x, y, z;
    ASSERT_EQ(p.Read_WGS(x, y, z), 1);
    EXPECT_EQ(x, 1.0);
    EXPECT_EQ(y, 2.0);
    EXPECT_EQ(z, 3.0);

    // Copies carry values and flags.
    Position copy;
    // Assigns over an already built object, so the set flags must be replaced along with the
    // values.
    copy = p;
    ASSERT_EQ(copy.Read_WGS(x, y, z), 1);
    EXPECT_EQ(z, 3.0);
    ASSERT_EQ(copy.Read_Clock_Drift(v), 1);
    EXPECT_EQ(v, -2.25);
    EXPECT_EQ(copy.GetNSat(), 9);
}

TEST(Position, KinematicFlagToggles) {
    Position p(Position::FIXED_SOL);
    p.SetKinematic();
    EXPECT_TRUE(p.IsKinematic());
    EXPECT_FALSE(p.IsStatic());
    p.SetStatic();
    EXPECT_TRUE(p.IsStatic());
    // Clearing the kinematic bit leaves the other flags alone.
    Position::Solution_Type s;
    EXPECT_EQ(p.Read_Solution(s), 1);
}

// A time given as one total must be above zero. In the two-argument form week 0 is refused, as are
// negative seconds, but zero seconds in week 1500 are accepted and stored as 1500 * 604800 =
// 907200000.
TEST(Position, TimeIsTakenOnlyWhenPositive) {
    struct Case {
        int week;          // < 0: use Set_Time(total)
        double value;
        bool taken;
        double stored;
    };
    const std::vector<Case> cases = {
        {-1, 0.0, false, 0},
        {-1, -5.0, false, 0},
        {-1, 907200000.25, true, 907200000.25},
        {0, 100.0, false, 0},  // week 0 is refused even with seconds
        {1500, 0.0, true, 907200000.0},
        {1500, -0.5, false, 0},
        {1, 604799.5, true, Gps_Time::kSecondsPerWeek + 604799.5},
    };
    for (const auto& c : cases) {
        Position p;
        if (c.week < 0)
            p.Set_Time(c.value);
        else
            p.Set_Time(c.week, c.value);
        double t = kUntouched;
        EXPECT_EQ(p.Read_Time(t), c.taken ? 1 : 0) << c.week << " " << c.value;
        // A refused time must leave the sentinel in place; a taken one reads back as total
        // seconds.
        EXPECT_EQ(t, c.taken ? c.stored : kUntouched) << c.week << " " << c.value;
    }
}

TEST(Position, PointNumberKeepsEightCharacters) {
    struct Case {
        const char* in;
        const char* out;
    };
    const std::vector<Case> cases = {
        {"000", "000"},
        {"ABCDEFGH", "ABCDEFGH"},
        {"ABCDEFGHIJ", "ABCDEFGH"},
        {"", ""},
    };
    for (const auto& c : cases) {
        Position p;
        p.Set_Point_Number(c.in);
        char out[16];
        // The filler reveals how far the read writes: "ABCDEFGHIJ" is cut to eight characters with
        // the terminator at index 8, so index 9 must still be 'x'.
        std::memset(out, 'x', sizeof out);
        // The empty name also returns 1: setting it counts as set.
        ASSERT_EQ(p.Read_Point_Number(out), 1) << c.in;
        EXPECT_STREQ(out, c.out);
        EXPECT_EQ(out[std::strlen(c.out) + 1], 'x') << "wrote past the terminator";
    }

    // A shorter name replaces a longer one entirely; null changes nothing.
    Position p;
    p.Set_Point_Number("LONGNAME");
    p.Set_Point_Number("P1");
    p.Set_Point_Number(nullptr);
    char out[9];
    ASSERT_EQ(p.Read_Point_Number(out), 1);
    EXPECT_STREQ(out, "P1");

    // Null on a fresh position must not mark the name as set.
    Position unset;
    unset.Set_Point_Number(nullptr);
    EXPECT_EQ(unset.Read_Point_Number(out), 0);
}

TEST(Position, GloFreqTableIsPolymorphicAndEmpty) {
    EXPECT_TRUE(std::has_virtual_destructor_v<GloFreqTable>);
    // Deleting through a pointer exercises the virtual destructor.
    GloFreqTable* t = new GloFreqTable();
    delete t;
}

// SymMat over an owner-provided buffer, guarded on both sides to catch any
// index past the packed triangle.
class SymMatTest : public ::testing::Test {
protected:
    static constexpr int kGuard = 4;
    // Differs from every value the tests store in a matrix, so an overwritten guard shows.
    static constexpr double kGuardValue = 777.0;

    // Lays out guard, packed triangle, guard: for n = 3 that is 4 + 6 + 4 = 14 doubles, with
    // elements at index 4. The triangle starts out filled with the guard value too, so a test must
    // write elements before relying on them. Assigning may move the buffer, which is why elements
    // is set again each time.
    void Attach(int n) {
        storage_.assign(static_cast<std::size_t>(n * (n + 1) / 2 + 2 * kGuard), kGuardValue);
        m_.setDim(n);
        m_.elements = storage_.data() + kGuard;
    }
    void ExpectGuardsIntact() const {
        for (int k = 0; k < kGuard; ++k) {
            EXPECT_EQ(storage_[static_cast<std::size_t>(k)], kGuardValue);
            EXPECT_EQ(storage_[storage_.size() - 1 - static_cast<std::size_t>(k)], kGuardValue);
        }
    }

    // Its elements pointer refers into storage_, which keeps ownership of the buffer.
    SymMat m_;
    std::vector<double> storage_;
};

TEST_F(SymMatTest, DefaultHasNoStorage) {
    const SymMat m;
    EXPECT_EQ(m.dim(), 0);
    EXPECT_EQ(m.elements, nullptr);
    EXPECT_EQ(m.reserved0 + m.reserved1 + m.reserved2, 0);
}

// For i <= j the index is j * (j + 1) / 2 + i, so (1, 2) is 3 + 1 = 4. With i > j the two are
// swapped, and (2, 1) lands on 4 as well. Addresses are compared, so both orders must give the
// same element, not merely an equal value.
TEST_F(SymMatTest, PackedLayoutIsColumnsOfUpperTriangle) {
    Attach(3);
    EXPECT_EQ(m_.dim(), 3);
    struct Case {
        int i, j, index;
    };
    const std::vector<Case> cases = {
        {0, 0, 0}, {0, 1, 1}, {1, 1, 2}, {0, 2, 3}, {1, 2, 4}, {2, 2, 5},
        {1, 0, 1}, {2, 0, 3}, {2, 1, 4},
    };
    for (const auto& c : cases) EXPECT_EQ(&m_(c.i, c.j), m_.elements + c.index) << c.i << "," << c.j;
    // One index selects the diagonal element.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(&m_(i), &m_(i, i));
    EXPECT_EQ(&m_(2), m_.elements + 5);

    m_(2, 0) = 4.5;
    EXPECT_EQ(m_(0, 2), 4.5);
}

TEST_F(SymMatTest, ZeroUnitAndVectorCopies) {
    Attach(3);
    // The buffer still holds guard values, so unit has to write the zeros as well as the ones,
    // which sit at packed indexes 0, 2 and 5.
    m_.unit();
    double packed[6];
    m_.storeVector(packed);
    const double want_unit[6] = {1, 0, 1, 0, 0, 1};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(packed[k], want_unit[k]) << k;

    const double in[6] = {1, 2, 3, 4, 5, 6};
    m_.setFromVector(in);
    m_.storeVector(packed);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(packed[k], in[k]);

    m_.zero();
    m_.storeVector(packed);
    for (double v : packed) EXPECT_EQ(v, 0.0);
    ExpectGuardsIntact();
}

TEST_F(SymMatTest, MultUsesBothTriangles) {
    Attach(3);
    // [[1 2 4]
    //  [2 3 5]
    //  [4 5 6]] packed column by column.
    const double in[6] = {1, 2, 3, 4, 5, 6};
    m_.setFromVector(in);
    // Powers of ten keep each column's share apart: the last row gives 4 + 50 + 600 = 654, but
    // only 600 if the lower triangle were skipped.
    const double v[3] = {1, 10, 100};
    double out[3];
    m_.mult(v, out);
    EXPECT_EQ(out[0], 1 + 20 + 400);
    EXPECT_EQ(out[1], 2 + 30 + 500);
    EXPECT_EQ(out[2], 4 + 50 + 600);

    m_.scale(0.5);
    EXPECT_EQ(m_(1, 2), 2.5);
    EXPECT_EQ(m_(0), 0.5);
    ExpectGuardsIntact();
}

// With n = 0 there are only guards, and elements points at the first rear one, so a single stray
// write is caught. Passing out as both input and output is harmless because no element is
// processed.
TEST_F(SymMatTest, EmptyMatrixTouchesNothing) {
    Attach(0);
    m_.zero();
    m_.unit();
    m_.scale(3.0);
    double out[1] = {kUntouched};
    m_.storeVector(out);
    m_.mult(out, out);
    EXPECT_EQ(out[0], kUntouched);
    ExpectGuardsIntact();
}

}  // namespace
