// The host library's blocks for satellite data, sensor readings, power
// status and WAAS corrections.
#include "hostlib/host_blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "blocks/tilt_data.h"

// Checks that the host library's data blocks keep what they were given and report it correctly. A
// block is built from a record or from plain values, copies them, and is then read through its own
// getters or through the base-class calls for time, cloning and storage. Several tests change the
// source after construction to prove the copy, or hold blocks by base pointer to prove that the
// virtual calls reach the right type. The WAAS tests also cover how the age of a correction is
// worked out from four block times.
TEST(WAASData, CorrectionAgeComesFromTheLatestBlockOfTheMaskPosition) {
    double times[4] = {100.0, -1.0, 50.0, 300.0};
    const WAASData w(300.5, 122, times);
    times[0] = 0.0;  // the block keeps its own copy
    struct Case {
        int position;
        double age;
    };
    const double none = WAASData::kNoCorrection;
    // The four times also serve blocks of 13 positions, and the later of the two candidates
    // counts; -1 marks a block not received. Position 12 lies in block 0 of 13 (time 100) and
    // block 2 of 6 (time 50), so its age is 300.5 - 100 = 200.5. Position 18 has nothing from
    // block 1 of 13 but 300 from block 3 of 6, giving 0.5. Position 24 lies past the blocks of 6
    // and has only the missing block 1.
    const std::vector<Case> cases = {
        // Positions 0-23 may also come from a mixed message's block of 6.
        {0, 200.5},  {12, 200.5}, {13, 250.5}, {17, 250.5}, {18, 0.5},  {23, 0.5},
        {24, none},  {25, none},  {26, 250.5}, {38, 250.5}, {39, 0.5},  {50, 0.5},
        {51, none},  {-1, none},
    };
    for (const Case& c : cases) EXPECT_EQ(w.CorrectionAge(c.position), c.age) << c.position;

    const WAASData without(300.5, 122, nullptr);
    EXPECT_EQ(without.CorrectionAge(0), none) << "no block times: no block received";
    EXPECT_GT(none, 200.0) << "an entry without a block ages out at once";
}

TEST(WAASData, KeepsMessageSenderAndOneEntryPerMaskPosition) {
    const double times[4] = {-1, -1, -1, -1};
    WAASData w(1000.0, 131, times);
    w.SetMessage(2);
    EXPECT_EQ(w.GetMessage(), 2);
    EXPECT_EQ(w.GetSatellite(), 131);
    EXPECT_EQ(w.GetTime(), 1000.0);
    // Sec stays 0 for this block although it has a time; only RSec and GetTime carry it.
    EXPECT_EQ(w.Sec(), 0.0);
    EXPECT_EQ(w.RSec(), 1000.0);

    EXPECT_TRUE(w.Add(5, 3, -0.125, 7));
    ASSERT_EQ(w.GetEntryCount(), 1);
    const WAASData::Entry* e = w.GetEntry(0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->satellite, 5);
    EXPECT_EQ(e->udrei, 3);
    EXPECT_EQ(e->correction, -0.125);
    EXPECT_EQ(e->degradation, 7);
    EXPECT_EQ(w.GetEntry(1), nullptr);
    EXPECT_EQ(w.GetEntry(-1), nullptr);

    // One entry exists already, so starting at 1 fills the block exactly. The loop adds satellite
    // 5 a second time and still gains an entry, so entries are kept in order of arrival and not
    // merged by satellite.
    for (int i = 1; i < WAASData::kMaskPositions; ++i) EXPECT_TRUE(w.Add(i, 0, 0.0, 0));
    EXPECT_FALSE(w.Add(99, 0, 0.0, 0)) << "more entries than mask positions";
    EXPECT_EQ(w.GetEntryCount(), WAASData::kMaskPositions);
}

TEST(HostBlocks, RecordBlocksOwnACopyOfTheirRecord) {
    KeplerData eph;
    eph.prn = 9;
    eph.toe = 7200.0;
    RawEphBlock e(&eph);
    // Changing the source after construction would show through if the block held a pointer to the
    // record.
    eph.prn = 10;
    EXPECT_EQ(e.GetEphemeris().prn, 9);
    EXPECT_EQ(e.GetEphemeris().toe, 7200.0);

    GlonassEph glo;
    glo.prn = 4;
    glo.added_seconds = 30;
    RawEphGloBlock g(&glo);
    glo.prn = 5;
    EXPECT_EQ(g.GetEphemeris().prn, 4);
    EXPECT_EQ(g.GetEphemeris().added_seconds, 30);

    Voltage_Data volt;
    volt.voltage = 12.25;
    std::strcpy(volt.text1, "battery");
    VoltageBlock v(&volt);
    std::strcpy(volt.text1, "mains");
    EXPECT_EQ(v.GetVoltage().voltage, 12.25);
    EXPECT_STREQ(v.GetVoltage().text1, "battery");

    UTCT utc;
    utc.dtLS = 18;
    UTCTimeBlock u(&utc);
    utc.dtLS = 19;
    EXPECT_EQ(u.GetUTC().dtLS, 18);

    // A null record gives the record's defaults, not a crash.
    EXPECT_EQ(RawEphBlock(nullptr).GetEphemeris().prn, 0);
    EXPECT_EQ(IonoRawBlock(nullptr).RSec(), 0.0);
    EXPECT_EQ(VoltageBlock(nullptr).GetVoltage().text1[0], '\0');
}

TEST(HostBlocks, AlmanacBlockTakesTheRecordWithoutScalingAgain) {
    almanac r;
    r.prn = 3;
    r.health = 0;
    r.week = 1524;
    r.toa = 61440;
    r.sqrtA = 5153.6;
    r.af0 = 2.5e-7;  // already seconds: the almanac client scaled them
    r.af1 = -1e-12;
    RawAlmBlock b(&r);
    // The block offers the data in two forms: this converted record, where toa is floating point,
    // and the record as received, where it is still an integer. Scaling af0 or af1 during the
    // conversion would apply the factor twice.
    const Almanac& a = b.GetAlmanac();
    EXPECT_EQ(a.prn, 3);
    EXPECT_EQ(a.week, 1524);
    EXPECT_EQ(a.toa, 61440.0);
    EXPECT_EQ(a.sqrtA, 5153.6);
    EXPECT_EQ(a.af0, 2.5e-7);
    EXPECT_EQ(a.af1, -1e-12);
    EXPECT_EQ(b.GetRecord().toa, 61440);
}

TEST(HostBlocks, TimeAccessors) {
    struct Case {
        const char* block;
        std::shared_ptr<ADataBlock> b;
        double sec, rsec;
    };
    IONOT iono;
    iono.receipt_time = 1209605;  // two weeks and 5 s
    UTCT utc;
    utc.receipt_time = 1209605;
    const double no_times[4] = {-1, -1, -1, -1};
    const KeplerData eph{};
    const GlonassEph glo{};
    const almanac alm{};
    const Voltage_Data volt{};
    // Weather, met-and-tilt and UTC blocks give Sec as the remainder within the week: 906124900.5
    // - 1498 * 604800 = 134500.5. The ionosphere block gives the quotient instead, so 1209605
    // yields 2 where the UTC block yields 5.
    const std::vector<Case> cases = {
        {"weather", std::make_shared<WeatherData>(906124900.5, 20, 50, 1013), 134500.5, 906124900.5},
        {"met-and-tilt", std::make_shared<MetTiltData>(846720010.0, "x", "y"), 10.0, 846720010.0},
        // The whole weeks of the time value, as the block has always given.
        {"ionosphere", std::make_shared<IonoRawBlock>(&iono), 2.0, 1209605.0},
        {"UTC", std::make_shared<UTCTimeBlock>(&utc), 5.0, 1209605.0},
        {"ephemeris", std::make_shared<RawEphBlock>(&eph), 0.0, 0.0},
        {"GLONASS ephemeris", std::make_shared<RawEphGloBlock>(&glo), 0.0, 0.0},
        {"almanac", std::make_shared<RawAlmBlock>(&alm), 0.0, 0.0},
        {"voltage", std::make_shared<VoltageBlock>(&volt), 0.0, 0.0},
        {"WAAS", std::make_shared<WAASData>(500.0, 120, no_times), 0.0, 500.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(c.b->Sec(), c.sec) << c.block;
        EXPECT_DOUBLE_EQ(c.b->RSec(), c.rsec) << c.block;
    }
}

TEST(HostBlocks, IonosphereTimeIsAnUnsignedValue) {
    IONOT iono;
    iono.receipt_time = -1;
    const IonoRawBlock b(&iono);
    // The receipt time -1 wraps to 4294967295 when taken as unsigned 32 bits. Dividing by 604800
    // gives 7101 whole weeks, which is what Sec returns; a signed reading would make RSec -1.
    EXPECT_EQ(b.GetTimeValue(), 4294967295u);
    EXPECT_EQ(b.RSec(), 4294967295.0);
    EXPECT_EQ(b.Sec(), 7101.0);
}

TEST(HostBlocks, SensorBlocksKeepTheirValues) {
    WeatherData w(100.0, 21.5, 48.0, 950.0);
    EXPECT_EQ(w.GetTemperature(), 21.5);
    EXPECT_EQ(w.GetHumidity(), 48.0);
    EXPECT_EQ(w.GetPressure(), 950.0);

    MetTiltData m(846720010.0, "A", "$PASHS,XDR,P,0.95,B,P1,C,21.5,C,T1,H,48.0");
    EXPECT_EQ(m.GetMetText(), "$PASHS,XDR,P,0.95,B,P1,C,21.5,C,T1,H,48.0");
    EXPECT_EQ(m.GetSourceText(), "A");

    // The met client tells the kinds apart by a run-time type test.
    std::unique_ptr<NotifyData> weather(w.Clone());
    std::unique_ptr<NotifyData> tilt(new TiltData(1, 2, 3));
    EXPECT_NE(dynamic_cast<WeatherData*>(weather.get()), nullptr);
    EXPECT_EQ(dynamic_cast<TiltData*>(weather.get()), nullptr);
    EXPECT_EQ(dynamic_cast<WeatherData*>(tilt.get()), nullptr);
    EXPECT_EQ(dynamic_cast<WeatherData*>(weather.get())->GetPressure(), 950.0);
}

TEST(HostBlocks, StatusStationAndCopies) {
    UTCT utc;
    utc.A0 = 1e-9;
    UTCTimeBlock b(&utc);
    EXPECT_EQ(b.GetStatus(), 0);
    // The two setters answer differently: SetStatus returns 0 here although the status becomes 3,
    // while SetStationID returns the id just set.
    EXPECT_EQ(b.SetStatus(3), 0);
    EXPECT_EQ(b.SetStationID(77), 77);
    std::unique_ptr<NotifyData> copy(b.Clone());
    auto* c = dynamic_cast<AUTCTimeBlock*>(copy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetStatus(), 3);
    EXPECT_EQ(c->GetStationID(), 77);
    EXPECT_EQ(c->GetUTC().A0, 1e-9);
}

TEST(HostBlocks, FixedSizeBlocksStoreTheirValues) {
    const KeplerData eph{};
    const double no_times[4] = {-1, -1, -1, -1};
    std::vector<std::shared_ptr<ADataBlock>> stored = {
        std::make_shared<RawEphBlock>(&eph), std::make_shared<WeatherData>(1, 2, 3, 4)};
    for (auto& b : stored) {
        // Each block gets a fresh archive, so the byte count belongs to that block alone. The size
        // announced, the size returned and the bytes written must all agree.
        SOArchive archive;
        EXPECT_GT(b->BinarySize(), 0);
        EXPECT_EQ(b->Serialize(archive), b->BinarySize());
        EXPECT_EQ(static_cast<long>(archive.Bytes().size()), b->BinarySize());
    }
    // Blocks of these kinds write nothing and announce a size of 0, so the two sizes agree for
    // them as well.
    std::vector<std::shared_ptr<ADataBlock>> not_stored = {
        std::make_shared<WAASData>(1, 120, no_times), std::make_shared<MetTiltData>(1, "a", "b")};
    for (auto& b : not_stored) {
        SOArchive archive;
        EXPECT_EQ(b->Serialize(archive), 0);
        EXPECT_EQ(b->BinarySize(), 0);
        EXPECT_TRUE(archive.Bytes().empty());
    }
}
