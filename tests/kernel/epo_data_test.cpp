// The epoch record as the decoders fill it and the checks read it.
#include "kernel/epo_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace {

// The record is large; tests keep it off the stack.
std::unique_ptr<EPO_DATA> NewEpoch() { return std::make_unique<EPO_DATA>(); }

}  // namespace

TEST(EpoData, UnsetValuesReadMinusOne) {
    auto e = NewEpoch();
    EXPECT_FALSE(e->HasGPSTime());
    EXPECT_EQ(e->SlotsUsed(), 0);
    for (int t = 0; t < EPO_DATA::kEpoTypes; ++t) {
        EXPECT_EQ(e->ReadDoubleEpo(t), -1.0) << t;
        EXPECT_EQ(e->ReadUint8Epo(t), 255) << t;
    }
    // A slot made by a store to a later satellite holds -1 in every type.
    ASSERT_TRUE(e->StoreDoubleObs(1, 3, 45.0));
    for (int sat = 0; sat < 4; ++sat)
        for (int t = 0; t < EPO_DATA::kObsTypes; ++t) {
            if (sat == 3 && t == 1) continue;
            EXPECT_EQ(e->ReadDoubleObs(t, sat), -1.0) << t << "/" << sat;
            EXPECT_EQ(e->ReadFloatObs(t, sat), -1.0f) << t << "/" << sat;
            EXPECT_EQ(e->ReadUint8Obs(t, sat), 255) << t << "/" << sat;
        }
    EXPECT_EQ(e->ReadDoubleObs(1, 4), -1.0) << "beyond the slots used";
}

TEST(EpoData, ValuesKeepThePrecisionOfTheirKind) {
    auto e = NewEpoch();
    const double range = 21234567.123456789;
    const double phase = -111592837.987654321;
    const float doppler = -2345.6789f;
    const float snr = 47.25f;
    ASSERT_TRUE(e->StoreDoubleObs(15, 0, range));
    ASSERT_TRUE(e->StoreDoubleObs(20, 0, phase));
    ASSERT_TRUE(e->StoreFloatObs(25, 0, doppler));
    ASSERT_TRUE(e->StoreFloatObs(30, 0, snr));
    ASSERT_TRUE(e->StoreUint8Obs(4, 0, 200));
    ASSERT_TRUE(e->StoreUint8Obs(5, 0, 0));
    ASSERT_TRUE(e->StoreDoubleEpo(4, 1.25e-7));
    ASSERT_TRUE(e->StoreUint8Epo(1, 12));

    EXPECT_EQ(e->ReadDoubleObs(15, 0), range);
    EXPECT_EQ(e->ReadDoubleObs(20, 0), phase);
    EXPECT_EQ(e->ReadFloatObs(25, 0), doppler);
    EXPECT_EQ(e->ReadDoubleObs(25, 0), static_cast<double>(doppler)) << "a float reads back as that float";
    EXPECT_EQ(e->ReadFloatObs(30, 0), snr);
    EXPECT_EQ(e->ReadUint8Obs(4, 0), 200);
    EXPECT_EQ(e->ReadUint8Obs(5, 0), 0);
    EXPECT_EQ(e->ReadDoubleEpo(4), 1.25e-7);
    EXPECT_EQ(e->ReadUint8Epo(1), 12);

    e->StoreGPSTime(2111, 345600.125);
    unsigned short week = 0;
    double sow = 0;
    e->ReadGPSTime(week, sow);
    EXPECT_EQ(week, 2111);
    EXPECT_EQ(sow, 345600.125);
    EXPECT_TRUE(e->HasGPSTime());
}

TEST(EpoData, ByteReadsOfValuesNoByteHolds) {
    auto e = NewEpoch();
    e->StoreDoubleObs(15, 0, 2.1e7);
    e->StoreDoubleObs(20, 0, -3.0e12);
    e->StoreDoubleObs(1, 0, 1.0e300);
    e->StoreDoubleEpo(4, -7.5e40);
    // Whatever they give, such reads are defined and never trap.
    (void)e->ReadUint8Obs(15, 0);
    EXPECT_EQ(e->ReadUint8Obs(20, 0), 255);
    EXPECT_EQ(e->ReadUint8Obs(1, 0), 255);
    EXPECT_EQ(e->ReadUint8Epo(4), 255);
    EXPECT_EQ(e->ReadFloatObs(1, 0), std::numeric_limits<float>::infinity());
}

TEST(EpoData, OutOfRangeTypesAndSatellitesAreRefusedWithoutWriting) {
    struct Case {
        const char* name;
        int type;
        int sat;
    };
    const std::vector<Case> obs_cases = {
        {"type -1", -1, 0},
        {"type 37", 37, 0},
        {"type 64", 64, 0},
        {"satellite -1", 15, -1},
        {"satellite 255", 15, EPO_DATA::kMaxSats},
        {"satellite far out", 15, 100000},
    };
    for (const auto& c : obs_cases) {
        SCOPED_TRACE(c.name);
        auto e = NewEpoch();
        EXPECT_FALSE(e->StoreDoubleObs(c.type, c.sat, 1.0));
        EXPECT_FALSE(e->StoreFloatObs(c.type, c.sat, 1.0f));
        EXPECT_FALSE(e->StoreUint8Obs(c.type, c.sat, 1));
        EXPECT_EQ(e->SlotsUsed(), 0);
        EXPECT_FALSE(e->HasObsType(c.type));
        EXPECT_EQ(e->ReadDoubleObs(c.type, c.sat), -1.0);
    }
    // The last slot is a slot.
    auto e = NewEpoch();
    EXPECT_TRUE(e->StoreUint8Obs(4, EPO_DATA::kMaxSats - 1, 7));
    EXPECT_EQ(e->ReadUint8Obs(4, EPO_DATA::kMaxSats - 1), 7);
    EXPECT_EQ(e->SlotsUsed(), EPO_DATA::kMaxSats);

    for (int type : {-1, EPO_DATA::kEpoTypes, 100}) {
        SCOPED_TRACE(type);
        auto f = NewEpoch();
        EXPECT_FALSE(f->StoreDoubleEpo(type, 1.0));
        EXPECT_FALSE(f->StoreUint8Epo(type, 1));
        EXPECT_EQ(f->ReadDoubleEpo(type), -1.0);
        for (int t = 0; t < EPO_DATA::kEpoTypes; ++t) EXPECT_EQ(f->ReadDoubleEpo(t), -1.0);
    }
}

TEST(EpoData, ClearForgetsEverythingStored) {
    auto e = NewEpoch();
    e->StoreGPSTime(1500, 100.0);
    e->StoreUint8Epo(1, 9);
    for (int sat = 0; sat < 9; ++sat) {
        e->StoreDoubleObs(15, sat, 2.0e7 + sat);
        e->StoreFloatObs(25, sat, 100.0f);
    }
    e->Clear();
    EXPECT_FALSE(e->HasGPSTime());
    EXPECT_EQ(e->SlotsUsed(), 0);
    EXPECT_EQ(e->ReadUint8Epo(1), 255);
    EXPECT_FALSE(e->HasObsType(15));
    EXPECT_FALSE(e->is_ava_obs(25, 37));

    // Reusing fewer slots: nothing of the earlier epoch shows through,
    // neither in the slots reused nor in those behind them.
    e->StoreDoubleObs(20, 2, 5.0);
    EXPECT_EQ(e->SlotsUsed(), 3);
    for (int sat = 0; sat < 9; ++sat) {
        EXPECT_EQ(e->ReadDoubleObs(15, sat), -1.0) << sat;
        EXPECT_EQ(e->ReadFloatObs(25, sat), -1.0f) << sat;
        EXPECT_FALSE(e->IsStored(15, sat)) << sat;
    }
    EXPECT_TRUE(e->IsStored(20, 2));
    EXPECT_FALSE(e->IsStored(20, 1));
}

TEST(EpoData, IsAvaObsTellsWhetherEveryListedTypeIsHeld) {
    auto e = NewEpoch();
    e->StoreDoubleObs(15, 1, 2.1e7);  // on a later satellite only
    e->StoreDoubleObs(20, 0, 1.0e8);
    e->StoreUint8Obs(36, 0, 0);

    struct Case {
        const char* name;
        bool (*call)(const EPO_DATA&);
        bool expected;
    };
    const std::vector<Case> cases = {
        {"one held", [](const EPO_DATA& d) { return d.is_ava_obs(15, 37); }, true},
        {"two held", [](const EPO_DATA& d) { return d.is_ava_obs(15, 20, 37); }, true},
        {"last type held", [](const EPO_DATA& d) { return d.is_ava_obs(36, 37); }, true},
        {"one missing", [](const EPO_DATA& d) { return d.is_ava_obs(15, 25, 37); }, false},
        {"missing first", [](const EPO_DATA& d) { return d.is_ava_obs(16, 15, 37); }, false},
        {"out of range type", [](const EPO_DATA& d) { return d.is_ava_obs(40, 37); }, false},
        {"empty list", [](const EPO_DATA& d) { return d.is_ava_obs(37); }, true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(*e), c.expected) << c.name;
}

TEST(EpoData, RowStoresItsValuesTogetherAndOnlyAtCommit) {
    auto e = NewEpoch();
    // An earlier epoch left values in the slot; Clear hides them.
    e->StoreDoubleObs(16, 2, 99.0);
    e->StoreDoubleObs(21, 2, 98.0);
    e->Clear();

    EPO_DATA::ObsRow row = e->Row(2);
    row.Set(15, 2.1e7);
    row.Set(25, static_cast<float>(-1234.5f));
    row.Set(5, 255);
    row.Set(-1, 1.0);  // outside the record: ignored
    row.Set(EPO_DATA::kObsTypes, 1.0);
    EXPECT_FALSE(e->IsStored(15, 2)) << "nothing is stored before Commit";
    EXPECT_EQ(e->SlotsUsed(), 0);

    EXPECT_TRUE(row.Commit());
    EXPECT_EQ(e->SlotsUsed(), 3);
    EXPECT_EQ(e->ReadDoubleObs(15, 2), 2.1e7);
    EXPECT_EQ(e->ReadFloatObs(25, 2), -1234.5f);
    EXPECT_EQ(e->ReadUint8Obs(5, 2), 255);
    EXPECT_TRUE(e->HasObsType(25));
    // What the row did not set reads -1, the stale values included.
    EXPECT_EQ(e->ReadDoubleObs(16, 2), -1.0);
    EXPECT_EQ(e->ReadDoubleObs(21, 2), -1.0);
    EXPECT_FALSE(e->IsStored(15, 1));

    // A second row on the slot adds to it and keeps what it does not set.
    EPO_DATA::ObsRow more = e->Row(2);
    more.Set(20, 1.0e8);
    EXPECT_TRUE(more.Commit());
    EXPECT_EQ(e->ReadDoubleObs(20, 2), 1.0e8);
    EXPECT_EQ(e->ReadDoubleObs(15, 2), 2.1e7);

    for (int sat : {-1, EPO_DATA::kMaxSats, 100000}) {
        SCOPED_TRACE(sat);
        auto f = NewEpoch();
        EPO_DATA::ObsRow outside = f->Row(sat);
        outside.Set(15, 1.0);
        EXPECT_FALSE(outside.Commit());
        EXPECT_EQ(f->SlotsUsed(), 0);
        EXPECT_FALSE(f->HasObsType(15));
    }
}

// A client's view of one satellite reads what the record's own reads give,
// stale values hidden by Clear, types and satellites out of range included.
TEST(EpoData, SatelliteViewReadsAsTheRecord) {
    auto e = NewEpoch();
    e->StoreDoubleObs(16, 1, 99.0);
    e->Clear();
    e->StoreUint8Obs(4, 0, 200);
    e->StoreDoubleObs(15, 0, 2.1e7);
    e->StoreDoubleObs(20, 0, 1.0e300);  // no float or byte holds it
    e->StoreFloatObs(25, 0, -1234.5f);
    e->StoreDoubleObs(1, 2, -7.25);
    for (int sat : {-1, 0, 1, 2, 3, EPO_DATA::kMaxSats, 100000}) {
        const EPO_DATA::ObsView view = e->View(sat);
        for (int t = -1; t <= EPO_DATA::kObsTypes; ++t) {
            SCOPED_TRACE(testing::Message() << "sat " << sat << " type " << t);
            EXPECT_EQ(view.Double(t), e->ReadDoubleObs(t, sat));
            EXPECT_EQ(view.Float(t), e->ReadFloatObs(t, sat));
            EXPECT_EQ(view.Uint8(t), e->ReadUint8Obs(t, sat));
        }
    }
    // HasAll: every type of the mask stored, then the unchecked reads agree.
    const EPO_DATA::ObsView sat0 = e->View(0);
    const std::uint64_t stored = (1u << 4) | (1u << 15) | (1u << 20) | (1u << 25);
    EXPECT_TRUE(sat0.HasAll(stored));
    EXPECT_FALSE(sat0.HasAll(stored | (1u << 16)));
    EXPECT_FALSE(e->View(1).HasAll(1u << 16)) << "a value cleared is not stored";
    EXPECT_TRUE(e->View(EPO_DATA::kMaxSats).HasAll(0));
    for (int t : {4, 15, 20, 25}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(sat0.StoredDouble(t), sat0.Double(t));
        EXPECT_EQ(sat0.StoredFloat(t), sat0.Float(t));
        EXPECT_EQ(sat0.StoredUint8(t), sat0.Uint8(t));
    }
}

// A copy carries only the slots in use; what the target held before, in
// slots beyond them, must not show through, whether stored or only set.
TEST(EpoData, CopiesReadWhatTheSourceHolds) {
    auto src = NewEpoch();
    src->StoreGPSTime(2300, 12.5);
    src->StoreDoubleEpo(3, 7.0);
    src->StoreDoubleObs(5, 2, 21.5);
    EPO_DATA::ObsRow row = src->Row(6);
    row.Set(1, 3.25);
    ASSERT_TRUE(row.Commit());
    src->Row(9).Set(4, 99.0);  // set, never committed

    auto check = [](const EPO_DATA& e) {
        unsigned short week = 0;
        double sow = 0;
        e.ReadGPSTime(week, sow);
        EXPECT_EQ(week, 2300);
        EXPECT_EQ(sow, 12.5);
        EXPECT_EQ(e.ReadDoubleEpo(3), 7.0);
        EXPECT_EQ(e.SlotsUsed(), 7);
        EXPECT_EQ(e.ReadDoubleObs(5, 2), 21.5);
        EXPECT_EQ(e.ReadDoubleObs(1, 6), 3.25);
        EXPECT_EQ(e.ReadDoubleObs(1, 2), -1.0);
        for (int sat : {9, 20, 200}) EXPECT_EQ(e.ReadDoubleObs(4, sat), -1.0) << sat;
        EXPECT_FALSE(e.HasObsType(4));
    };
    check(EPO_DATA(*src));

    // A target that had used more slots than the source.
    auto target = NewEpoch();
    for (int sat : {0, 2, 20, 200}) target->StoreDoubleObs(4, sat, 1.0 + sat);
    *target = *src;
    check(*target);
    // The copy goes on as a record of its own: new slots read as stored.
    target->StoreDoubleObs(4, 30, 8.0);
    EXPECT_EQ(target->ReadDoubleObs(4, 30), 8.0);
    EXPECT_EQ(target->ReadDoubleObs(4, 20), -1.0);
    EXPECT_EQ(target->SlotsUsed(), 31);
    *target = *target;
    EXPECT_EQ(target->ReadDoubleObs(4, 30), 8.0);
}
