// The record of the observables a decoder delivers.
#include "DECODE/DECODER/type_code_phase.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Objects made by Construct are given back through Object::Destruct, so the smart pointer needs
// this deleter in place of its default delete.
struct Destruct {
    void operator()(Type_Code_Phase* t) const { Object::Destruct(t); }
};
using CodePhasePtr = std::unique_ptr<Type_Code_Phase, Destruct>;

// Flags in constructor order with the bit each sets.
constexpr std::uint32_t kBits[14] = {1u << 0,  1u << 1,  1u << 2,  1u << 4,  1u << 5,
                                     1u << 6,  1u << 8,  1u << 9,  1u << 10, 1u << 14,
                                     1u << 15, 1u << 17, 1u << 18, 1u << 19};

// Spreads an array over the positional flags of Construct, which lets the tests address a flag by
// its index. The array must hold 14 entries.
CodePhasePtr Make(const bool* f, unsigned long min_interval = 0) {
    return CodePhasePtr(Type_Code_Phase::Construct("cp", f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7],
                                                   f[8], f[9], f[10], f[11], f[12], f[13], min_interval));
}

// The readers in constructor order; none for P1_Doppler and P2_Doppler.
std::vector<bool> Readers(const Type_Code_Phase& t) {
    // Twelve readers face 14 flags, so from the tenth flag on a reader's position is two lower
    // than that of its flag.
    return {t.has_CA_Code(),    t.has_P1_Code(),  t.has_P2_Code(), t.has_CA_Phase(), t.has_P1_Phase(),
            t.has_P2_Phase(),   t.has_CA_Doppler(), t.has_RTCM(),  t.has_Met(),      t.GPS(),
            t.GLONASS(),        t.Generates_RTCM()};
}

}  // namespace

// Sets one flag at a time and checks the raw bits as well as every reader, so two flags swapped in
// the constructor or a reader that tests a neighbour's bit would show up.
TEST(TypeCodePhase, EachConstructorFlagSetsItsOwnBit) {
    for (int i = 0; i < 14; ++i) {
        SCOPED_TRACE(i);
        bool f[14] = {};
        f[i] = true;
        CodePhasePtr t = Make(f, 1000);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->Get_Code_Phase_Value().bits, kBits[i]);
        EXPECT_EQ(t->has_min_inter(), 1000u);
        // Reader positions skip the two Doppler flags that have none.
        std::vector<bool> want(12, false);
        // Flags 0 to 6 have their reader at the same position. Flags 7 and 8 set a bit but no
        // reader may react.
        if (i < 7) want[static_cast<std::size_t>(i)] = true;
        // Flag 9, for example, is read at position 7 and flag 13 at position 11, the last one.
        if (i > 8) want[static_cast<std::size_t>(i - 2)] = true;
        EXPECT_EQ(Readers(*t), want);
    }
    const bool all[14] = {true, true, true, true, true, true, true, true, true, true, true, true, true, true};
    // The groups add up as 0x7 (bits 0 to 2), 0x70 (4 to 6), 0x700 (8 to 10), 0xC000 (14 and 15)
    // and 0xE0000 (17 to 19).
    EXPECT_EQ(Make(all)->Get_Code_Phase_Value().bits, 0xEC777u);
}

TEST(TypeCodePhase, KnownValues) {
    const bool ca_phase_gps[14] = {true, false, false, true, false, false, false,
                                   false, false, false, false, true, false, false};
    // Flags 0, 3 and 11 set bits 0, 4 and 17: 0x1 + 0x10 + 0x20000 = 0x20011.
    EXPECT_EQ(Make(ca_phase_gps)->Get_Code_Phase_Value().bits, 0x20011u);

    // With a name alone, all flags and the minimum interval start at 0.
    CodePhasePtr blank(Type_Code_Phase::Construct("blank"));
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->Get_Code_Phase_Value().bits, 0u);
    EXPECT_EQ(blank->has_min_inter(), 0u);
    EXPECT_STREQ(blank->Name(), "blank");
    blank->P2_Doppler(true);
    EXPECT_EQ(blank->Get_Code_Phase_Value().bits, 0x400u);
}

TEST(TypeCodePhase, SettersChangeOnlyTheirBit) {
    using Setter = void (Type_Code_Phase::*)(bool);
    const std::vector<std::pair<Setter, std::uint32_t>> setters = {
        {&Type_Code_Phase::CA_Code, 1u << 0},     {&Type_Code_Phase::P1_Code, 1u << 1},
        {&Type_Code_Phase::P2_Code, 1u << 2},     {&Type_Code_Phase::CA_Phase, 1u << 4},
        {&Type_Code_Phase::P1_Phase, 1u << 5},    {&Type_Code_Phase::P2_Phase, 1u << 6},
        {&Type_Code_Phase::CA_Doppler, 1u << 8},  {&Type_Code_Phase::P1_Doppler, 1u << 9},
        {&Type_Code_Phase::P2_Doppler, 1u << 10}};
    const bool all[14] = {true, true, true, true, true, true, true, true, true, true, true, true, true, true};
    const bool systems_only[14] = {false, false, false, false, false, false, false,
                                   false, false, true,  true,  true,  true,  true};
    // Two starting points are needed: from all bits set, clearing has a visible effect; from the
    // last five flags alone, setting has one, and the bits above the observables must survive.
    for (const bool* start : {all, systems_only}) {
        for (const auto& [set, bit] : setters) {
            SCOPED_TRACE(bit);
            CodePhasePtr t = Make(start, 5);
            const std::uint32_t before = t->Get_Code_Phase_Value().bits;
            (t.get()->*set)(false);
            // Compares the whole word, so a setter that also touched another bit would fail even
            // though its own is right.
            EXPECT_EQ(t->Get_Code_Phase_Value().bits, before & ~bit);
            (t.get()->*set)(true);
            EXPECT_EQ(t->Get_Code_Phase_Value().bits, before | bit);
            EXPECT_EQ(t->has_min_inter(), 5u);
        }
    }
}

TEST(TypeCodePhase, NamesAndValidity) {
    CodePhasePtr t(Type_Code_Phase::Construct("cp"));
    EXPECT_STREQ(Type_Code_Phase::ClassName(), "Code_Phase");
    EXPECT_TRUE(t->IsInheritedFrom("Code_Phase"));
    EXPECT_TRUE(t->IsInheritedFrom("Object"));
    // The class answers to the name that ClassName() returns and not to its C++ type name.
    EXPECT_FALSE(t->IsInheritedFrom("Type_Code_Phase"));
    EXPECT_FALSE(t->IsInheritedFrom("Command-Server for Receiver"));
    EXPECT_FALSE(t->IsInheritedFrom(nullptr));
    EXPECT_TRUE(t->IsValid());
}
