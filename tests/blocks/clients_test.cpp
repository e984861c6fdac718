// The typed clients behind real kernel servers: messages, posting to the
// data window, the blocks made and the records given back.
#include "blocks/clients.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "blocks/client_rig.h"
#include "blocks/position_block.h"
#include "hostlib/host_blocks.h"
#include "hostlib/raw_obs_block.h"
#include "time/gps_time.h"

namespace {

using testsupport::As;
using testsupport::BlockPtr;
using testsupport::ClientFixture;
using testsupport::RecordingServer;

// One client connected to its server, type-erased for the table.
class Rig {
public:
    // Rigs are deleted through unique_ptr<Rig>, so the destructor has to be virtual for RigOf to
    // disconnect its server.
    virtual ~Rig() = default;
    virtual Object_Client& Client() = 0;
    virtual Object_Server& Server() = 0;
    // Sends one record filled for the case; true when the client took it.
    virtual bool SendOne() = 0;
    // Reads 0 once the record that SendOne took from the server has been given back.
    virtual long Outstanding() const = 0;
    virtual const std::vector<long>& Requests() const = 0;
};

template <class ClientT, class ServerT, class Rec>
class RigOf final : public Rig {
public:
    // The connection is made in the body, when both server_ and client_ are fully built. Requests
    // made while connecting are recorded too.
    RigOf(QHDataTarget* target, QHRawDecoder* instance, std::function<void(Rec&)> fill)
        : client_(target, instance, true), fill_(std::move(fill)) {
        server_.Connect(&client_);
    }
    // Members are destroyed in reverse order, client_ before server_. Disconnecting here, while
    // both still exist, keeps the server from holding a pointer to a destroyed client.
    ~RigOf() override { server_.Disconnect(); }
    Object_Client& Client() override { return client_; }
    Object_Server& Server() override { return server_; }
    bool SendOne() override {
        // The record has to come from the server's own Malloc_Rec, because Send_Rec hands it on
        // and the server counts it until it comes back.
        Rec* r = server_.Malloc_Rec();
        fill_(*r);
        return server_.Send_Rec(r);
    }
    long Outstanding() const override { return server_.Outstanding(); }
    const std::vector<long>& Requests() const override { return server_.requests; }

private:
    RecordingServer<ServerT> server_;
    ClientT client_;
    std::function<void(Rec&)> fill_;
};

// One row of the table. The name is both the expected Client().Name() and the trace text on
// failure, and query is the message code the client has to accept. make can be called repeatedly,
// giving a new connected rig each time.
struct ClientCase {
    std::string name;
    int query;
    std::function<std::unique_ptr<Rig>(QHDataTarget*, QHRawDecoder*)> make;
    std::vector<std::string> blocks;  // class names posted for the record
    // Reads back what the fill function stored. It indexes the blocks without a size check, so the
    // caller has to compare the class names first.
    std::function<void(const std::vector<BlockPtr>&)> check;
};

// Binds the client, server and record types of one row, so that the table can hold rigs of
// different types. The fill function is captured by value, so the factory stays usable after this
// call returns.
template <class ClientT, class ServerT, class Rec>
std::function<std::unique_ptr<Rig>(QHDataTarget*, QHRawDecoder*)> RigFor(std::function<void(Rec&)> fill) {
    return [fill](QHDataTarget* t, QHRawDecoder* i) {
        return std::unique_ptr<Rig>(new RigOf<ClientT, ServerT, Rec>(t, i, fill));
    };
}


// A row added here is run by three tests: the names and messages, the posting, and the release of
// blocks that cannot be posted. Each fill sets just a few fields.
std::vector<ClientCase> AllClients() {
    return {
        {"AlmClient", query::kAlm,
         RigFor<AlmClient, Alm_Server, almanac>([](almanac& a) { a.prn = 7; a.week = 1100; }),
         {"RawAlmBlock"},
         [](const auto& b) { EXPECT_EQ(As<RawAlmBlock>(b[0]).GetRecord().prn, 7); }},
        {"EphClient", query::kEph,
         RigFor<EphClient, Eph_Server, KeplerData>([](KeplerData& e) { e.prn = 9; e.toe = 7200; }),
         {"RawEphBlock"},
         [](const auto& b) {
             // As ends the whole run if the block is of another class, so the row's class name and
             // the type given here have to change together.
             EXPECT_EQ(As<RawEphBlock>(b[0]).GetEphemeris().prn, 9);
             EXPECT_EQ(As<RawEphBlock>(b[0]).GetEphemeris().toe, 7200);
         }},
        {"EphGloClient", query::kGloEph,
         RigFor<EphGloClient, Glo_Eph_Server, GlonassEph>([](GlonassEph& g) { g.prn = 3; g.added_seconds = 18; }),
         {"RawEphGloBlock"},
         [](const auto& b) { EXPECT_EQ(As<RawEphGloBlock>(b[0]).GetEphemeris().prn, 3); }},
        {"IonoClient", query::kIONO,
         RigFor<IonoClient, IONO_Server, IONOT>([](IONOT& i) { i.alpha[2] = 0.5; }),
         {"IonoRawBlock"},
         [](const auto& b) { EXPECT_EQ(As<IonoRawBlock>(b[0]).GetIono().alpha[2], 0.5); }},
        {"UTCClient", query::kUTC,
         RigFor<UTCClient, UTC_Server, UTCT>([](UTCT& u) { u.dtLS = 18; }),
         {"UTCTimeBlock"},
         [](const auto& b) { EXPECT_EQ(As<UTCTimeBlock>(b[0]).GetUTC().dtLS, 18); }},
        {"VoltageClient", query::kVoltage,
         RigFor<VoltageClient, Voltage_Server, Voltage_Data>([](Voltage_Data& v) { v.voltage = 12.5; }),
         {"VoltageBlock"},
         [](const auto& b) { EXPECT_EQ(As<VoltageBlock>(b[0]).GetVoltage().voltage, 12.5); }},
        {"PosClient", query::kPos,
         RigFor<PosClient, Pos_Server, Position>([](Position& p) { p.Set_WGS(1.0, 2.0, 3.0); }),
         {"PositionBlock"},
         [](const auto& b) { EXPECT_EQ(As<PositionBlock>(b[0]).Pos()[2], 3.0); }},
        {"MetClient", query::kMet,
         RigFor<MetClient, Met_Server, Met_Data>([](Met_Data& m) {
             // One record gives two blocks here, MetTiltData first. The row's check is empty, so
             // only the classes and their order are tested, not the values.
             m.week = 1400;
             std::strcpy(m.text, "10|x|$0.7,0.8");
         }),
         {"MetTiltData", "TiltData"},
         [](const auto&) {}},
        {"ObsClient", query::kObs,
         RigFor<ObsClient, Obs_Server, EPO_DATA>([](EPO_DATA& e) {
             // Epoch field 1 is the number of satellites and observation field 4 the satellite
             // number at an index. Without the count, the block would hold no satellite to read
             // back.
             e.StoreGPSTime(2000, 100.0);
             e.StoreUint8Epo(1, 1);
             e.StoreUint8Obs(4, 0, 17);
         }),
         {"RawObsBlock"},
         [](const auto& b) { EXPECT_EQ(As<RawObsBlock>(b[0]).GetSatNumber(0), 17); }},
        {"WAASClient", query::kWAAS,
         RigFor<WAASClient, WAAS_Server, WAAS_Data>([](WAAS_Data& w) {
             // Byte 6 is what GetSatellite returns. Byte 7 becomes 24, the value 6 above two zero
             // bits, and is not read back here.
             w.data[6] = 131;
             w.data[7] = 6 << 2;
         }),
         {"WAASData"},
         [](const auto& b) { EXPECT_EQ(As<WAASData>(b[0]).GetSatellite(), 131); }},
    };
}

// Inherits the TearDown that fails a test when a block instance is still alive at its end.
class Clients : public ClientFixture {};

// Sends each message straight to the client and checks its answer. Message 80 on an empty server
// is the one case where the clients differ: PosClient answers false and the others true.
TEST_F(Clients, NameAndMessagesOfEveryClient) {
    for (const ClientCase& c : AllClients()) {
        SCOPED_TRACE(c.name);
        auto rig = c.make(&target_, &instance_);
        EXPECT_STREQ(rig->Client().Name(), c.name.c_str());
        Object_Client& client = rig->Client();
        // After message 70 the list has to hold exactly one request, for one record. The list
        // covers the time since the rig was built, connecting included.
        EXPECT_TRUE(client.Send(rig->Server(), 70));
        EXPECT_EQ(rig->Requests(), std::vector<long>{1});
        // 130 is refused (the observation client leaves it to its kernel
        // base, which refuses it too); other messages go to the kernel
        // client, which knows its query code and nothing else.
        EXPECT_FALSE(client.Send(rig->Server(), 130));
        EXPECT_TRUE(client.Send(rig->Server(), c.query));
        EXPECT_FALSE(client.Send(rig->Server(), 12345));
        // Data ready with nothing queued takes nothing.
        EXPECT_EQ(client.Send(rig->Server(), 80), c.name != "PosClient");
        // The rigs share the fixture's window, so the queue has to be empty before the next
        // client's turn.
        EXPECT_TRUE(Drain().empty());
    }
}

TEST_F(Clients, EveryRecordIsPostedAsItsBlocksAndGivenBack) {
    for (const ClientCase& c : AllClients()) {
        SCOPED_TRACE(c.name);
        auto rig = c.make(&target_, &instance_);
        EXPECT_TRUE(rig->SendOne());
        EXPECT_EQ(rig->Outstanding(), 0);
        // Taking one record leaves exactly one request on the server, with no message sent by
        // hand.
        EXPECT_EQ(rig->Requests(), std::vector<long>{1});
        // The record has already gone back to its server, so the values read below come from what
        // the blocks keep. Drain also checks the message number and the decoder pointer of each
        // posted message.
        const auto blocks = Drain();
        // Has to be an ASSERT: the check reads b[0], which would be out of range if nothing had
        // been posted.
        ASSERT_EQ(Names(blocks), c.blocks);
        c.check(blocks);
    }
}

// Where a block cannot be posted it is released, and the record still goes
// back to its server.
TEST_F(Clients, BlocksThatCannotBePostedAreReleased) {
    // A window that once existed and one never created are separate cases, as both give a non-null
    // CWnd pointer that cannot receive a message.
    CWnd destroyed;
    destroyed.Create();
    destroyed.DestroyWindow();
    CWnd never_created;
    testsupport::WindowTarget no_window(nullptr), gone(&destroyed), unborn(&never_created);
    struct Where {
        const char* what;
        QHDataTarget* target;
    };
    for (const Where& w : {Where{"no target", nullptr}, Where{"no window", &no_window},
                           Where{"destroyed window", &gone}, Where{"window never created", &unborn}}) {
        for (const ClientCase& c : AllClients()) {
            SCOPED_TRACE(std::string(w.what) + ", " + c.name);
            auto rig = c.make(w.target, &instance_);
            // Failing to post does not count as refusing the record, so the client still answers
            // true.
            EXPECT_TRUE(rig->SendOne());
            EXPECT_EQ(rig->Outstanding(), 0);
            // Checked for each client and not only in TearDown, so a block left alive is reported
            // under the trace of the client that made it.
            EXPECT_EQ(app_.Total(), 0);
        }
    }
    // Looks at the fixture's own window, which none of these targets points to.
    EXPECT_TRUE(Drain().empty());
}

// The almanac's clock terms become seconds and a week modulo 1024 a full
// week, before the block copies the record.
TEST_F(Clients, AlmanacWeekAndClockTerms) {
    struct Case {
        unsigned short week, expected;
    };
    // Weeks below 1000 gain 1024: 500 becomes 1524 and 999 becomes 2023. From 1000 on, a week
    // counts as full and stays as it is, so 999 and 1000 mark the edge.
    for (const Case& c : {Case{500, 1524}, Case{999, 2023}, Case{1000, 1000}, Case{1500, 1500}}) {
        SCOPED_TRACE(c.week);
        RigOf<AlmClient, Alm_Server, almanac> rig(&target_, &instance_, [&](almanac& a) {
            a.week = c.week;
            a.af0 = 250.0;
            a.af1 = -4.0;
        });
        rig.SendOne();
        const auto blocks = Drain();
        ASSERT_EQ(blocks.size(), 1u);
        // Refers into the block owned by blocks, so it may be used only until the end of this
        // iteration.
        const almanac& a = As<RawAlmBlock>(blocks[0]).GetRecord();
        EXPECT_EQ(a.week, c.expected);
        EXPECT_DOUBLE_EQ(a.af0, 250.0e-9);
        EXPECT_DOUBLE_EQ(a.af1, -4.0e-9);
    }
}

// The record is taken and given back as usual and only the block is missing. This is why the
// EphGloClient row of the table sets added_seconds to 18.
TEST_F(Clients, GlonassEphemerisWithoutAddedSecondsGivesNoBlock) {
    RigOf<EphGloClient, Glo_Eph_Server, GlonassEph> rig(&target_, &instance_,
                                                        [](GlonassEph& g) { g.added_seconds = 0; });
    EXPECT_TRUE(rig.SendOne());
    EXPECT_EQ(rig.Outstanding(), 0);
    EXPECT_TRUE(Drain().empty());
}

TEST_F(Clients, PositionBlockValues) {
    struct Case {
        const char* what;
        bool xyz;
        double time;  // 0: none set
        int week;
        double sec;
    };
    // Times are seconds counted from week 0 and split by 604800: 1498 * 604800 = 905990400, which
    // leaves 134500 of 906124900. Half a second before week 1499 still belongs to week 1498, at
    // 604799.5.
    const std::vector<Case> cases = {
        {"mid-week", true, 906124900.0, 1498, 134500.0},
        {"start of a week", true, 1498 * Gps_Time::kSecondsPerWeek, 1498, 0.0},
        {"last second of a week", true, 1499 * Gps_Time::kSecondsPerWeek - 0.5, 1498, 604799.5},
        {"no time, no coordinates", false, 0, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RigOf<PosClient, Pos_Server, Position> rig(&target_, &instance_, [&](Position& p) {
            if (c.xyz) p.Set_WGS(4000000.5, -700000.25, 4900000.0);
            // A zero time leaves Set_Time uncalled, and the block then reads week 0 and second 0.
            if (c.time > 0) p.Set_Time(c.time);
        });
        EXPECT_TRUE(rig.SendOne());
        EXPECT_EQ(rig.Outstanding(), 0);
        const auto blocks = Drain();
        ASSERT_EQ(blocks.size(), 1u);
        const PositionBlockBase& b = As<PositionBlock>(blocks[0]).Base();
        EXPECT_EQ(b.Week(), c.week);
        // The times are whole or half seconds, which a double holds exactly, so the split can be
        // compared without a tolerance.
        EXPECT_EQ(b.Sec(), c.sec);
        const double xyz[3] = {4000000.5, -700000.25, 4900000.0};
        for (int i = 0; i < 3; ++i) EXPECT_EQ(b.Pos()[i], c.xyz ? xyz[i] : 0.0) << i;
        // The lower triangle of a 3x3 unit matrix, row by row: 1, then 0 1, then 0 0 1.
        const double unit[6] = {1, 0, 1, 0, 0, 1};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(b.Covariance()[i], unit[i]) << i;
        EXPECT_EQ(b.GetCreator(), APositionBlock::CreatorReceiver);
        EXPECT_EQ(b.GetQuality(), APositionBlock::QualityAutonomous);
        EXPECT_EQ(b.GetProcessingType(), APositionBlock::ProcessingSinglePoint);
        // Expected in the case without coordinates too, where Pos() reads zeros, so the flag does
        // not tell whether coordinates were set.
        EXPECT_TRUE(b.position_valid);
        EXPECT_TRUE(b.covariance_valid);
        EXPECT_TRUE(b.ProcessingOK());
    }
}

// No client is connected here; each Send passes the server directly. PosClient answers false both
// for an empty server of its own kind and for another kind, while the ephemeris and observation
// clients answer true when there is nothing to take.
TEST_F(Clients, PositionClientWithoutAPositionOrWithAnotherServer) {
    PosClient client(&target_, &instance_, true);
    Pos_Server empty;
    EXPECT_FALSE(client.Send(empty, 80));
    Obs_Server other;
    EXPECT_FALSE(client.Send(other, 80));
    EphClient eph(&target_, &instance_, true);
    EXPECT_TRUE(eph.Send(other, 80)) << "nothing of its kind to take";
    ObsClient obs(&target_, &instance_, true);
    EXPECT_TRUE(obs.Send(empty, 80)) << "a position server holds no epoch";
    EXPECT_TRUE(obs.Send(other, 80)) << "an observation server with no epoch queued";
    EXPECT_TRUE(Drain().empty());
}

// The observation client: epoch values, satellites and signals.
class ObsClientTest : public ClientFixture, public TimeDispatcherFunction {
protected:
    // The fixture registers itself as a listener for epoch times. The member pointer names the
    // base function, but it is virtual, so the call reaches the override below.
    ObsClientTest() {
        server_->Connect(client_.get());
        client_->Dispatcher().Register(this, &TimeDispatcherFunction::EpochTime);
    }
    // The body runs before the members are destroyed, so both ends of the connection still exist.
    // After it, client_ goes before server_, in reverse order of declaration.
    ~ObsClientTest() override { server_->Disconnect(); }
    void EpochTime(Gps_Time t) override { times_.push_back(t); }

    // Sends the epoch and returns the one block posted for it.
    BlockPtr SendEpoch(const std::function<void(EPO_DATA&)>& fill) {
        // The checks here are EXPECT because an ASSERT cannot be used in a function that returns a
        // value. With nothing posted the result is null, so callers assert the block before
        // reading it.
        EPO_DATA* e = server_->Malloc_Obs();
        fill(*e);
        EXPECT_TRUE(server_->Send_Obs(e));
        EXPECT_EQ(server_->Outstanding(), 0);
        auto blocks = Drain();
        EXPECT_EQ(blocks.size(), 1u);
        return blocks.empty() ? nullptr : std::move(blocks[0]);
    }

    // Held by pointer: a test class may not copy or move kernel objects.
    std::unique_ptr<Obs_Server> server_ = std::make_unique<Obs_Server>();
    // target_ and instance_ belong to the base fixture, which is built first, so their addresses
    // can be taken here.
    std::unique_ptr<ObsClient> client_ = std::make_unique<ObsClient>(&target_, &instance_, true);
    std::vector<Gps_Time> times_;
};

// Satellite i of the epoch with its number and signal 0 and 2 values
// derived from it; unset values read -1.
void StoreSat(EPO_DATA& e, int i, int number) {
    // Fields 4, 1, 2, 3 and 36 come back as satellite number, elevation, azimuth, flags and
    // channel. The channel is the epoch index i, which shows where a satellite stood before others
    // were left out.
    e.StoreUint8Obs(4, i, static_cast<unsigned char>(number));
    e.StoreDoubleObs(1, i, 10.0 + number);
    e.StoreDoubleObs(2, i, 200.0 + number);
    e.StoreUint8Obs(3, i, static_cast<unsigned char>(0x40 + number));
    e.StoreUint8Obs(36, i, static_cast<unsigned char>(i));
    // Each kind of signal value has its own run of fields, with the signal index added to the
    // start: status from 5, pseudorange from 15, phase from 20, Doppler from 25 and SNR from 30.
    // Signal 0 is read back as OBS_L1_CA and signal 2 as OBS_L2_P.
    for (int s : {0, 2}) {
        e.StoreUint8Obs(5 + s, i, static_cast<unsigned char>(s + 1));
        e.StoreDoubleObs(15 + s, i, 2.0e7 + number + s);
        e.StoreDoubleObs(20 + s, i, 1.0e8 + number + s);
        e.StoreFloatObs(25 + s, i, 1200.5f + static_cast<float>(s));
        e.StoreFloatObs(30 + s, i, 45.0f + static_cast<float>(s));
    }
}

TEST_F(ObsClientTest, SatellitesOutsideOneToSixtyFourAreLeftOut) {
    instance_.obs_types = {OBS_L1_CA, OBS_L2_P};
    auto block = SendEpoch([](EPO_DATA& e) {
        e.StoreGPSTime(2086, 345600.0);
        e.StoreUint8Epo(1, 4);
        // 0 and 70 lie outside the range, so 5 stays at position 0 and 12 moves from index 3 to
        // position 1.
        const int numbers[] = {5, 0, 70, 12};
        for (int i = 0; i < 4; ++i) StoreSat(e, i, numbers[i]);
    });
    ASSERT_TRUE(block);
    const auto& b = As<RawObsBlock>(block);
    ASSERT_EQ(b.GetSatCount(), 2);
    EXPECT_EQ(b.GetSatNumber(0), 5);
    EXPECT_EQ(b.GetSatNumber(1), 12);
    // Position 1 holds what the epoch had at index 3.
    EXPECT_EQ(b.GetElevation(1), 22.0);
    EXPECT_EQ(b.GetAzimuth(1), 212.0);
    EXPECT_EQ(b.GetSatFlags(1), 0x40 + 12);
    EXPECT_EQ(b.GetChannel(1), 3);
    // Signal 2 was stored with status 2 + 1. The pseudorange below is 2.0e7 + 12 + 2, from
    // satellite number and signal.
    EXPECT_EQ(b.GetSignalStatus(1, OBS_L2_P), 3);
    EXPECT_EQ(b.GetPseudorange(1, OBS_L2_P), 2.0e7 + 14);
    EXPECT_EQ(b.GetPhase(1, OBS_L1_CA), 1.0e8 + 12);
    EXPECT_EQ(b.GetSNR(1, OBS_L2_P), 47.0f);
    // The block holds the Doppler with its sign reversed: 1200.5 is stored for signal 0, and
    // 1200.5 + 2 for signal 2.
    EXPECT_EQ(b.GetDoppler(0, OBS_L1_CA), -1200.5);
    EXPECT_EQ(b.GetDoppler(1, OBS_L2_P), -1202.5);
}

TEST_F(ObsClientTest, EpochValuesAndTime) {
    struct Case {
        const char* what;
        bool stored;
        double offset, drift;
        unsigned char extra, flags;
    };
    const std::vector<Case> cases = {
        {"all stored", true, 1.5e-4, -2.25, 7, 0x12},
        {"none stored reads as zero", false, 0.0, 0.0, 0, 0},
    };
    // The instance's flag comes back through the block's GetFlag().
    instance_.host_flag = true;
    instance_.obs_types = {OBS_L1_CA, OBS_L1_P, OBS_L2C_ML};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The client stays connected through both cases, so without this the second one would find
        // two times.
        times_.clear();
        auto block = SendEpoch([&](EPO_DATA& e) {
            e.StoreGPSTime(1498, 134500.5);
            if (c.stored) {
                // Epoch fields 4, 7, 8 and 6 are clock offset, clock drift, extra byte and flags.
                // Left unstored, they have to reach the block as 0.
                e.StoreDoubleEpo(4, c.offset);
                e.StoreDoubleEpo(7, c.drift);
                e.StoreUint8Epo(8, c.extra);
                e.StoreUint8Epo(6, c.flags);
            }
        });
        ASSERT_TRUE(block);
        const auto& b = As<RawObsBlock>(block);
        EXPECT_EQ(b.GetWeek(), 1498);
        EXPECT_EQ(b.GetSeconds(), 134500.5);
        EXPECT_EQ(b.GetClockOffset(), c.offset);
        EXPECT_EQ(b.GetClockDrift(), c.drift);
        EXPECT_EQ(b.GetExtraByte(), c.extra);
        EXPECT_EQ(b.GetEpochFlags(), c.flags);
        EXPECT_TRUE(b.GetFlag());
        ASSERT_EQ(b.GetObsTypeCount(), 3);
        EXPECT_EQ(b.GetObsType(2), OBS_L2C_ML);
        // The satellite count in epoch field 1 is stored in neither case, so the block has no
        // satellites but still lists the three observation types.
        EXPECT_EQ(b.GetSatCount(), 0);
        // The listener is called once per epoch, even for one without satellites.
        ASSERT_EQ(times_.size(), 1u);
        EXPECT_EQ(times_[0].gps_week, 1498);
        EXPECT_EQ(times_[0].seconds_of_week, 134500.5);
    }
}

// Values an epoch does not hold read -1 and reach the block as 0, the
// Doppler without its sign change; a type without a signal index is left
// out rather than read at index -1.
TEST_F(ObsClientTest, MissingSignalValuesAndTypesWithoutASignal) {
    // 7 is the type without a signal index. It stands between two usable types to show that the
    // one after it is still read.
    instance_.obs_types = {OBS_L1_CA, 7, OBS_L5};
    auto block = SendEpoch([](EPO_DATA& e) {
        e.StoreGPSTime(2000, 0.0);
        e.StoreUint8Epo(1, 1);
        e.StoreUint8Obs(4, 0, 30);
        e.StoreDoubleObs(15, 0, 2.2e7);
        e.StoreFloatObs(25, 0, -1.0f);
        // OBS_L5 reads signal index 4, so its SNR comes from field 34.
        e.StoreFloatObs(30 + 4, 0, 40.0f);
    });
    ASSERT_TRUE(block);
    const auto& b = As<RawObsBlock>(block);
    ASSERT_EQ(b.GetSatCount(), 1);
    EXPECT_EQ(b.GetPseudorange(0, OBS_L1_CA), 2.2e7);
    EXPECT_EQ(b.GetDoppler(0, OBS_L1_CA), 0.0);
    // Needed besides the comparison above, since -0.0 == 0.0 is true: reversing the sign of a zero
    // would give -0.0 and still pass there.
    EXPECT_FALSE(std::signbit(b.GetDoppler(0, OBS_L1_CA)));
    EXPECT_EQ(b.GetSNR(0, OBS_L1_CA), 0.0f);
    EXPECT_EQ(b.GetPhase(0, OBS_L1_CA), 0.0);
    EXPECT_EQ(b.GetSNR(0, OBS_L5), 40.0f);
    EXPECT_EQ(b.GetPseudorange(0, OBS_L5), 0.0);
    EXPECT_FALSE(b.HasSignal(0, static_cast<ObsType>(7)));
    EXPECT_EQ(b.GetObsTypeCount(), 3) << "the type list stays as the instance gives it";
}

// The client tells a missing value by its reading of -1, as the epoch reads
// it: a Doppler measured as exactly -1.0 Hz reaches the block as 0, as one
// never stored does; its neighbours change sign. (A stored bit would tell
// the two apart; the rule is the -1 reading.)
TEST_F(ObsClientTest, DopplerOfMinusOneHzReadsAsMissing) {
    struct Case {
        const char* what;
        bool stored;
        float doppler;
        double expected;
    };
    // The last expected value is 0.999f widened to double, because the float nearest to 0.999 is
    // not the double 0.999 and the comparison is exact.
    const std::vector<Case> cases = {
        {"-1 Hz", true, -1.0f, 0.0},
        {"not stored", false, 0.0f, 0.0},
        {"-1.5 Hz", true, -1.5f, 1.5},
        {"+1 Hz", true, 1.0f, -1.0},
        {"-0.999 Hz", true, -0.999f, static_cast<double>(0.999f)},
    };
    instance_.obs_types = {OBS_L1_CA};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto block = SendEpoch([&](EPO_DATA& e) {
            e.StoreGPSTime(2000, 0.0);
            e.StoreUint8Epo(1, 1);
            e.StoreUint8Obs(4, 0, 7);
            // The pseudorange is stored in each case, to show that a missing Doppler leaves the
            // satellite's other values alone.
            e.StoreDoubleObs(15, 0, 2.2e7);
            if (c.stored) e.StoreFloatObs(25, 0, c.doppler);
        });
        ASSERT_TRUE(block);
        const auto& b = As<RawObsBlock>(block);
        ASSERT_EQ(b.GetSatCount(), 1);
        EXPECT_EQ(b.GetDoppler(0, OBS_L1_CA), c.expected);
        EXPECT_EQ(b.GetPseudorange(0, OBS_L1_CA), 2.2e7);
    }
}

TEST_F(ObsClientTest, MoreTypesThanABlockHoldsKeepsTheFirst) {
    // Eight types more than the block can hold. The first differs from the rest, so reading it
    // back at index 0 shows that the surplus is dropped from the end of the list.
    instance_.obs_types.assign(RawObsBlock::kMaxObsTypes + 8, OBS_L1_CA);
    instance_.obs_types[0] = OBS_L2_P;
    auto block = SendEpoch([](EPO_DATA& e) { e.StoreGPSTime(2000, 0.0); });
    ASSERT_TRUE(block);
    const auto& b = As<RawObsBlock>(block);
    EXPECT_EQ(b.GetObsTypeCount(), RawObsBlock::kMaxObsTypes);
    EXPECT_EQ(b.GetObsType(0), OBS_L2_P);
}

}  // namespace
