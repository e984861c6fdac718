// The host's observation block.
#include "hostlib/raw_obs_block.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// Exercises the observation block, which holds one epoch: values for the whole epoch, values for
// each satellite position, and signal values found by position and observation type. Setters
// report whether they accepted the position or list, and getters answer with zero or OBS_NONE
// where nothing is stored. The tests write through single setters and through the forms that set
// many values at once, then compare what comes back. They go past the number of signals a
// satellite keeps in place, so both stores are covered, and end with range checks and cloning.
TEST(RawObsBlock, SignalIndexOfEachObservationType) {
    struct Case {
        int type;
        int index;
    };
    // The three L2C variants share index 3, so the index alone does not tell them apart. Types
    // without an index, including OBS_NONE and negative codes, give -1, which a caller must check
    // before using the result as a subscript.
    const std::vector<Case> cases = {
        {OBS_L1_CA, 0}, {OBS_L1_P, 1},  {OBS_L2_P, 2},  {OBS_L2C_M, 3}, {OBS_L2C_L, 3},
        {OBS_L2C_ML, 3}, {OBS_L5, 4},   {3, -1},        {12, -1},       {16, -1},
        {18, -1},        {20, -1},      {OBS_NONE, -1}, {-1, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RawObsBlock::GetFreqTypeFromObsType(static_cast<ObsType>(c.type)), c.index) << c.type;
}

TEST(RawObsBlock, KeepsEpochValues) {
    RawObsBlock b;
    const ObsType types[3] = {OBS_L1_CA, OBS_L2_P, OBS_L2C_ML};
    EXPECT_TRUE(b.SetSeconds(134500.5));
    EXPECT_TRUE(b.SetWeek(1498));
    EXPECT_TRUE(b.SetClockOffset(-1.5e-4));
    EXPECT_TRUE(b.SetClockDrift(2.5e-9));
    // The value has its top bit set, so it would come back negative if it were held as a signed
    // char.
    EXPECT_TRUE(b.SetExtraByte(0x81));
    EXPECT_TRUE(b.SetEpochFlags(0x40));
    EXPECT_TRUE(b.SetObsTypes(3, types));
    EXPECT_TRUE(b.SetFlag(true));
    EXPECT_TRUE(b.SetSatCount(2));

    EXPECT_EQ(b.GetSeconds(), 134500.5);
    EXPECT_EQ(b.GetWeek(), 1498);
    EXPECT_EQ(b.Sec(), 134500.5);
    // RSec joins week and seconds into one count: 1498 * 604800 + 134500.5 = 906124900.5. Sec is
    // the seconds of the week alone.
    EXPECT_EQ(b.RSec(), 906124900.5);
    EXPECT_EQ(b.GetClockOffset(), -1.5e-4);
    EXPECT_EQ(b.GetClockDrift(), 2.5e-9);
    EXPECT_EQ(b.GetExtraByte(), 0x81);
    EXPECT_EQ(b.GetEpochFlags(), 0x40);
    EXPECT_TRUE(b.GetFlag());
    EXPECT_EQ(b.GetSatCount(), 2);
    ASSERT_EQ(b.GetObsTypeCount(), 3);
    EXPECT_EQ(b.GetObsType(2), OBS_L2C_ML);
    // Three types were set, so index 3 is the first one past the list.
    EXPECT_EQ(b.GetObsType(3), OBS_NONE);
    EXPECT_EQ(b.GetObsType(-1), OBS_NONE);
}

TEST(RawObsBlock, StoresEachSignalUnderItsTypeAndEachSatelliteAtItsPosition) {
    RawObsBlock b;
    // The first argument is a position in the block, not a satellite number: position 1 holds
    // satellite 12. The later calls go by position too.
    b.SetSatNumber(0, 5);
    b.SetSatNumber(1, 12);
    b.SetElevation(1, 45.5);
    b.SetAzimuth(1, 270.25);
    b.SetSatFlags(1, 0x0C);
    b.SetChannel(1, 9);
    // The same satellite, two types; the other satellite, one.
    b.SetPseudorange(1, OBS_L1_CA, 21000000.125);
    b.SetPseudorange(1, OBS_L2_P, 21000003.5);
    b.SetPhase(1, OBS_L1_CA, 110000000.25);
    b.SetDoppler(1, OBS_L1_CA, -1200.5);
    b.SetSNR(1, OBS_L2_P, 41.5f);
    b.SetSignalStatus(1, OBS_L2_P, 3);
    b.SetPseudorange(0, OBS_L1_CA, 22000000.0);

    EXPECT_EQ(b.GetSatNumber(0), 5);
    EXPECT_EQ(b.GetSatNumber(1), 12);
    EXPECT_EQ(b.GetElevation(1), 45.5);
    EXPECT_EQ(b.GetAzimuth(1), 270.25);
    EXPECT_EQ(b.GetSatFlags(1), 0x0C);
    EXPECT_EQ(b.GetChannel(1), 9);
    EXPECT_EQ(b.GetPseudorange(1, OBS_L1_CA), 21000000.125);
    EXPECT_EQ(b.GetPseudorange(1, OBS_L2_P), 21000003.5);
    EXPECT_EQ(b.GetPhase(1, OBS_L1_CA), 110000000.25);
    // This signal exists, but its phase was never set, so the getter gives 0. A zero therefore
    // does not prove that a signal is missing; HasSignal answers that.
    EXPECT_EQ(b.GetPhase(1, OBS_L2_P), 0.0);
    EXPECT_EQ(b.GetDoppler(1, OBS_L1_CA), -1200.5);
    EXPECT_EQ(b.GetSNR(1, OBS_L2_P), 41.5f);
    EXPECT_EQ(b.GetSNR(1, OBS_L1_CA), 0.0f);
    EXPECT_EQ(b.GetSignalStatus(1, OBS_L2_P), 3);
    EXPECT_EQ(b.GetPseudorange(0, OBS_L1_CA), 22000000.0);
    EXPECT_EQ(b.GetPseudorange(0, OBS_L2_P), 0.0);

    EXPECT_TRUE(b.HasSignal(1, OBS_L1_CA));
    // Setting any one value is enough to create the signal: this one has a pseudorange, SNR and
    // status but no phase.
    EXPECT_TRUE(b.HasSignal(1, OBS_L2_P));
    EXPECT_FALSE(b.HasSignal(1, OBS_L5));
    EXPECT_FALSE(b.HasSignal(0, OBS_L2_P));
    EXPECT_FALSE(b.HasSignal(2, OBS_L1_CA)) << "a position never filled";
    EXPECT_EQ(b.GetSatNumber(2), 0);
}

// More types on one satellite than it keeps in place: each keeps its own
// values, whichever store holds it.
TEST(RawObsBlock, ManyTypesOnOneSatelliteKeepTheirValues) {
    RawObsBlock b;
    constexpr int kTypes = 20;
    // Type codes are multiples of 7, from 0 to 133, so they are neither dense nor usable as small
    // subscripts.
    for (int t = 0; t < kTypes; ++t) b.SetPseudorange(3, static_cast<ObsType>(t * 7), 1000.0 + t);
    // The phases go in backwards, so each call has to find the signal made by the first loop by
    // its type and not by order of arrival. A second entry for the same type would separate the
    // two values.
    for (int t = kTypes - 1; t >= 0; --t) b.SetPhase(3, static_cast<ObsType>(t * 7), 2000.0 + t);
    for (int t = 0; t < kTypes; ++t) {
        SCOPED_TRACE(t);
        const auto type = static_cast<ObsType>(t * 7);
        EXPECT_TRUE(b.HasSignal(3, type));
        EXPECT_EQ(b.GetPseudorange(3, type), 1000.0 + t);
        EXPECT_EQ(b.GetPhase(3, type), 2000.0 + t);
    }
    // Code 1 lies between the stored codes 0 and 7, so only an exact match may count.
    EXPECT_FALSE(b.HasSignal(3, static_cast<ObsType>(1)));
}

// The writers' one-look-up forms read and set what the single accessors do,
// in place and past it, and nothing where there is nothing.
TEST(RawObsBlock, SignalAndSatelliteAtOnceAgreeWithTheSingleAccessors) {
    RawObsBlock b;
    constexpr int kTypes = 12;
    for (int t = 0; t < kTypes; ++t)
        b.SetSignal(2, static_cast<ObsType>(t), static_cast<unsigned char>(t), 30.5f + static_cast<float>(t), 2.0e7 + t,
                    1.1e8 + t, -t);
    for (int t = 0; t < kTypes; ++t) {
        SCOPED_TRACE(t);
        const auto type = static_cast<ObsType>(t);
        // The struct starts zeroed, and ASSERT_TRUE stops the test if nothing was read, so the
        // comparisons never run on unfilled values.
        ObsData::SignalValues g{};
        ASSERT_TRUE(b.GetSignal(2, type, g));
        EXPECT_EQ(g.status, b.GetSignalStatus(2, type));
        EXPECT_EQ(g.snr, b.GetSNR(2, type));
        EXPECT_EQ(g.pseudorange, b.GetPseudorange(2, type));
        EXPECT_EQ(g.phase, b.GetPhase(2, type));
        EXPECT_EQ(g.doppler, b.GetDoppler(2, type));
    }
    ObsData::SignalValues untouched{7, 1.0f, 2.0, 3.0, 4.0};
    // Positions -1 and kMaxSats are out of range, and 0 and 3 are in range but empty. Position 2
    // is filled, so it is asked for type 12, one past the types 0 to 11 stored there.
    for (int sat : {-1, 0, 2, 3, RawObsBlock::kMaxSats}) {
        const ObsType type = sat == 2 ? static_cast<ObsType>(kTypes) : OBS_L1_CA;
        EXPECT_FALSE(b.GetSignal(sat, type, untouched)) << sat;
    }
    // A failed read must leave the caller's struct as it was, so the starting values are still
    // there after five refusals.
    EXPECT_EQ(untouched.status, 7);
    EXPECT_EQ(untouched.doppler, 4.0);

    // Many at once, past the ones kept in place, a type given twice taking
    // the later values: as SetSignal one by one.
    std::vector<ObsType> types;
    std::vector<ObsData::SignalValues> values;
    for (int t = 0; t < kTypes; ++t) {
        // Twelve items over ten codes make types 0 and 1 appear twice, at items 0 and 10 and at
        // items 1 and 11. The later item wins, so the phase of type 1 ends as 1.1e8 + 11.
        types.push_back(static_cast<ObsType>(t % 10));
        values.push_back({static_cast<unsigned char>(t), 30.5f, 2.0e7 + t, 1.1e8 + t, -1.0 * t});
    }
    EXPECT_TRUE(b.SetSignals(5, kTypes, types.data(), values.data()));
    RawObsBlock one_by_one;
    for (int t = 0; t < kTypes; ++t)
        one_by_one.SetSignal(5, types[t], values[t].status, values[t].snr, values[t].pseudorange, values[t].phase,
                             values[t].doppler);
    for (int t = 0; t < 10; ++t) {
        const auto type = static_cast<ObsType>(t);
        EXPECT_EQ(b.GetSignalStatus(5, type), one_by_one.GetSignalStatus(5, type)) << t;
        EXPECT_EQ(b.GetPhase(5, type), one_by_one.GetPhase(5, type)) << t;
    }
    EXPECT_EQ(b.GetPhase(5, static_cast<ObsType>(1)), 1.1e8 + 11) << "the later values";
    EXPECT_FALSE(b.SetSignals(RawObsBlock::kMaxSats, 1, types.data(), values.data()));

    // The arguments after the position are satellite number, flags, elevation, azimuth and
    // channel; the values all differ, so a swapped pair would show below.
    EXPECT_TRUE(b.SetSatellite(4, 40, 0x21, 12.5, 271.0, 9));
    EXPECT_EQ(b.GetSatNumber(4), 40);
    EXPECT_EQ(b.GetSatFlags(4), 0x21);
    EXPECT_EQ(b.GetElevation(4), 12.5);
    EXPECT_EQ(b.GetAzimuth(4), 271.0);
    EXPECT_EQ(b.GetChannel(4), 9);
    EXPECT_FALSE(b.SetSatellite(RawObsBlock::kMaxSats, 1, 0, 0.0, 0.0, 0));
    EXPECT_FALSE(b.SetSatellite(-1, 1, 0, 0.0, 0.0, 0));
}

TEST(RawObsBlock, RefusesPositionsAndTypeListsOutOfRange) {
    RawObsBlock b;
    // Getters have no way to report a bad position, so they answer as for an empty one, while
    // setters return false.
    for (int sat : {-1, RawObsBlock::kMaxSats, 100000}) {
        EXPECT_FALSE(b.SetSatNumber(sat, 5)) << sat;
        EXPECT_FALSE(b.SetPseudorange(sat, OBS_L1_CA, 1.0)) << sat;
        EXPECT_FALSE(b.SetChannel(sat, 1)) << sat;
        EXPECT_FALSE(b.HasSignal(sat, OBS_L1_CA)) << sat;
        EXPECT_EQ(b.GetSatNumber(sat), 0) << sat;
    }
    EXPECT_TRUE(b.SetSatNumber(RawObsBlock::kMaxSats - 1, 64));
    EXPECT_EQ(b.GetSatNumber(RawObsBlock::kMaxSats - 1), 64);

    const ObsType types[2] = {OBS_L1_CA, OBS_L2_P};
    EXPECT_TRUE(b.SetObsTypes(2, types));
    EXPECT_FALSE(b.SetObsTypes(-1, types));
    EXPECT_FALSE(b.SetObsTypes(1, nullptr));
    // The array holds two types, so the count has to be refused before the list is read, or the
    // read would run past its end.
    EXPECT_FALSE(b.SetObsTypes(RawObsBlock::kMaxObsTypes + 1, types));
    EXPECT_EQ(b.GetObsTypeCount(), 2) << "a refused list leaves the one before";
    // A null list is accepted only with a count of 0, which clears the types set before.
    EXPECT_TRUE(b.SetObsTypes(0, nullptr));
    EXPECT_EQ(b.GetObsTypeCount(), 0);

    EXPECT_FALSE(b.SetSatCount(-1));
    EXPECT_FALSE(b.SetSatCount(RawObsBlock::kMaxSats + 1));
}

TEST(RawObsBlock, CloneHoldsValuesOfItsOwn) {
    RawObsBlock b;
    b.SetWeek(2000);
    b.SetSatNumber(3, 17);
    b.SetPhase(3, OBS_L5, 5.5);
    std::unique_ptr<NotifyData> copy(b.Clone());
    // The original changes after the clone is taken, in a signal value and in an epoch value, so
    // storage shared between the two would show in the checks below.
    b.SetPhase(3, OBS_L5, 9.0);
    b.SetWeek(1);
    auto* c = dynamic_cast<RawObsBlock*>(copy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetWeek(), 2000);
    EXPECT_EQ(c->GetSatNumber(3), 17);
    EXPECT_EQ(c->GetPhase(3, OBS_L5), 5.5);
}
