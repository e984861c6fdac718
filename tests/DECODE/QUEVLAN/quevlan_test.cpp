// Construction and state of the receiver decoder.
#include "DECODE/QUEVLAN/quevlan.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/quevlan_harness.h"
#include "time/gps_time.h"

using testsupport::QuevlanHarness;

// Later tests start from these values, such as receiver id 0 where they set none, so a changed
// default here can change what they exercise.
TEST(Quevlan, NewObjectHasInitialState) {
    QuevlanHarness h;
    Quevlan& q = h.q();
    EXPECT_EQ(q.Get_Receiver_ID(), 0);
    EXPECT_EQ(q.Get_Port(), 0u);
    EXPECT_TRUE(q.IsDualFrequency());
    EXPECT_EQ(q.max_Sats(), 24);
    EXPECT_STREQ(q.Get_Receiver_Type(), "UNKNOWN");
    EXPECT_STREQ(q.Get_Serial_Number(), "UNKNOWN");
    EXPECT_STREQ(q.Get_Firmware_Version(), "UNKNOWN");
    EXPECT_EQ(q.Get_Decoder_Number(), 60);
    EXPECT_EQ(QuevlanProbe::FramerState(q), 1);
    // 999 does not fit the one-byte reply number of a page, so it can stand for no record in
    // progress. The decoder returns to it once a record is complete.
    EXPECT_EQ(QuevlanProbe::ReplyNumber(q), 999);
    EXPECT_EQ(QuevlanProbe::LastEpochSecond(q), -1.0);
    EXPECT_EQ(QuevlanProbe::NextEphSat(q), 1);
    EXPECT_EQ(QuevlanProbe::NextGloEph(q), 38);
    EXPECT_EQ(QuevlanProbe::NextAlmSat(q), 1);
    EXPECT_EQ(QuevlanProbe::NextGloAlm(q), 38);
    EXPECT_EQ(QuevlanProbe::CandidateWeek(q), -1);
    EXPECT_EQ(QuevlanProbe::RtcmVersion(q), 5);
    EXPECT_EQ(q.GetL2CType(), OBS_NONE);
    EXPECT_EQ(q.GetL5Type(), OBS_NONE);
    EXPECT_FALSE(q.L2CAvailable());
    EXPECT_FALSE(q.RTCM_Version21Installed());
    EXPECT_EQ(q.Get_Time(), 0.0);
    EXPECT_TRUE(q.IsValid());
}

// The names are plain strings, some with spaces and not equal to the class name, so renaming a
// class must leave them as they are. The list reaches from the class itself up to the root, across
// several base branches.
TEST(Quevlan, AnswersToTheNamesOfItsBases) {
    QuevlanHarness h;
    for (const char* name : {"Quevlan", "Command-Server for Receiver", "Code_Phase",
                             "GPS and GLONASS Decoder", "Decoder Basisklasse", "Obs_Server",
                             "Eph_Server", "Glo_Eph_Server", "Voltage_Server", "Byte_Client",
                             "String_Byte_Server", "Object"})
        EXPECT_TRUE(h.q().IsInheritedFrom(name)) << name;
    EXPECT_FALSE(h.q().IsInheritedFrom("Simulator_File_Server"));
    EXPECT_FALSE(h.q().IsInheritedFrom(nullptr));
}

// The two values differ only in bit 0x400, which is set when the first flag is false and clear
// when it is true.
TEST(Quevlan, CodePhaseValueFollowsTheFirstOutputFlag) {
    struct Case {
        bool first, second;
        std::uint32_t value;
    };
    for (const Case& c : {Case{false, true, 0x24555u}, Case{true, false, 0x24155u}}) {
        testsupport::QuevlanPtr q(Quevlan::Construct(c.first, c.second, nullptr));
        EXPECT_EQ(q->Get_Code_Phase_Value().bits, c.value);
        EXPECT_EQ(q->has_min_inter(), 1000u);
        EXPECT_EQ(QuevlanProbe::FirstOutputFlag(*q), c.first);
        EXPECT_EQ(QuevlanProbe::SecondOutputFlag(*q), c.second);
    }
}

TEST(Quevlan, ResetMessageKeepsEverythingDecoded) {
    // The decoder's Reset_Data clears nothing that is read: message 20000
    // leaves the held epoch, the receiver info, the leap seconds and the
    // receiver time as they were.
    QuevlanHarness h;
    Quevlan& q = h.q();
    // This record and the UTC one below are handed on by sending, which sets the receiver time and
    // the leap seconds. They no longer count as lent out afterwards.
    EPO_DATA* e = q.Obs_Server::Malloc_Obs();
    e->StoreGPSTime(1500, 100000.0);
    e->StoreUint8Epo(1, 0);
    ASSERT_TRUE(q.Send_Obs(e));
    UTCT* u = q.UTC_Server::Malloc_UTC();
    // The change to 15 is announced for day 7 of week 1500. The epoch at 100000 s lies on the
    // second day, so 14 is still the current value.
    u->WN_LSF = 1500;
    u->DN = 7;
    u->dtLS = 14;
    u->dtLSF = 15;
    ASSERT_TRUE(q.Send_UTC(u));
    const char* const texts[] = {"K270", "12345", "5.42"};
    // The fields are filled in the order type, serial number, firmware version; 65 leaves room for
    // 64 characters and the terminator.
    for (int i = 0; i < 3; ++i) std::snprintf(QuevlanProbe::InfoText(q, i), 65, "%s", texts[i]);
    EPO_DATA* held = q.Obs_Server::Malloc_Obs();
    // From here the decoder owns the record and the test must not give it back. It is the single
    // one still outstanding after the reset.
    QuevlanProbe::Epoch(q) = held;

    EXPECT_TRUE(q.Send(h.input(), msg::kResetAll));

    EXPECT_EQ(QuevlanProbe::Epoch(q), held);
    EXPECT_EQ(q.Obs_Server::Outstanding(), 1);
    EXPECT_STREQ(q.Get_Receiver_Type(), "K270");
    EXPECT_STREQ(q.Get_Serial_Number(), "12345");
    EXPECT_STREQ(q.Get_Firmware_Version(), "5.42");
    EXPECT_EQ(q.Current_Leap_Seconds(), 14);
    EXPECT_EQ(q.Announced_Leap_Seconds(), 15);
    // 1500 weeks of 604800 s plus 100000 s make 907,300,000 s.
    EXPECT_EQ(q.Get_rtime(), 1500.0L * Gps_Time::kSecondsPerWeek + 100000);
}

TEST(Quevlan, DestructionGivesTheHeldEpochBack) {
    // A record not given back is a leak and one given back twice a double
    // free: the sanitizer build checks that it goes back exactly once.
    platform::VirtualClock clock;
    // Declared after the clock it refers to, so it is destroyed first.
    platform::ScopedClock scoped(clock);
    for (bool holds : {false, true}) {
        SCOPED_TRACE(holds);
        // The decoder is built without the harness, so that the test itself decides when it is
        // destroyed.
        testsupport::QuevlanPtr q(Quevlan::Construct(false, true, nullptr));
        if (holds) {
            QuevlanProbe::Epoch(*q) = q->Obs_Server::Malloc_Obs();
        }
        // The count has to be read before the reset, since the decoder that keeps it is gone
        // afterwards.
        EXPECT_EQ(q->Obs_Server::Outstanding(), holds ? 1 : 0);
        q.reset();
    }
}
