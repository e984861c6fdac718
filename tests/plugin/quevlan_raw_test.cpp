// The decoder instance: its window and timer, names, texts, the requests and
// settings it forwards and keeps, and the observation types it reports.
#include "plugin/quevlan_raw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "plugin_rig.h"

namespace {

using plugintest::Frame;
using plugintest::InstanceRig;

// The rig's second argument, false, leaves the window unmade, so the Create call in this test is
// the first one. That is why the handle is still null beforehand, and why the refusal of the
// second call can be tied to a window that exists.
TEST(CQuevlanRaw, CreateMakesTheHiddenDialogOnceAndDestroyWorksWithoutIt) {
    InstanceRig r(0, false);
    EXPECT_EQ(r.raw->GetSafeHwnd(), nullptr);
    HostApp other;
    ASSERT_TRUE(r.rd->Create(&r.host));
    // A second, distinct host object is passed so that a refused call which still stored its
    // argument would show in HostObject().
    EXPECT_FALSE(r.rd->Create(&other)) << "a window exists already";
    EXPECT_EQ(r.raw->HostObject(), &r.host) << "the second host object is not stored";
    const DialogTemplate* t = r.raw->GetTemplate();
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->caption, "Quevlan");
    EXPECT_EQ(t->width, 186);
    EXPECT_EQ(t->height, 95);
    EXPECT_FALSE(t->visible);
    // ASSERT rather than EXPECT, because controls[0] is read on the next line and must exist.
    ASSERT_EQ(t->control_count, 1);
    EXPECT_EQ(t->controls[0].id, 1000);
    EXPECT_EQ(r.raw->GetTemplateId(), 101u);

    // Destroyed without a window and without a disconnection: nothing is
    // left behind (the sanitizer build checks).
    QHRawDecoder* bare = new CQuevlanRaw(false, nullptr, 0, nullptr);
    // The test does not delete the instance itself. Destroy() has to release it, even though
    // neither Create nor DisconnectReceiver was called before.
    EXPECT_EQ(bare->Destroy(), 0);
}

// The receiver name is built from the maker's name and text field 0 of the decoder, while the
// title comes from the host's settings record. The two have separate sources and are checked
// separately.
TEST(CQuevlanRaw, NamesAndTexts) {
    InstanceRig r;
    EXPECT_STREQ(r.rd->GetName(), "Quevlan");
    EXPECT_EQ(r.rd->GetMakerName(), "Quevlan");
    EXPECT_EQ(r.rd->GetDecoderKind(), 1027);
    EXPECT_EQ(r.rd->GetTitle(), "") << "no settings yet";

    // The text is written straight into the decoder's field 0, in place of an identification by a
    // receiver.
    std::strcpy(QuevlanProbe::InfoText(r.q(), 0), "K300");
    EXPECT_EQ(r.rd->GetReceiverName(), "Quevlan K300");
    // Field 0 still holds K300 here. The single-frequency setting takes precedence over it, so the
    // name becomes a fixed one.
    r.q().SetDualFrequency(false);
    EXPECT_EQ(r.rd->GetReceiverName(), "Quevlan K370 L1") << "whatever receiver is connected";

    DecoderSettings s;
    s.title = "Station A";
    // The instance keeps the address of the record, not a copy, so s has to stay alive while the
    // title is read. Null streams are accepted here because the title needs none.
    r.rd->SetStreams(nullptr, nullptr, &s, 0);
    EXPECT_EQ(r.rd->GetTitle(), "Station A");
}

// The decoder's texts fill 65-byte fields; the caller's buffer has no
// length, so never more than 65 bytes are written.
TEST(CQuevlanRaw, FirmwareAndSerialNumberWriteAtMost65Bytes) {
    InstanceRig r;
    struct Case {
        const char* name;
        int field;  // 1 serial number, 2 firmware version
        std::string text;
        // True when the text fills all 65 bytes and leaves no room for a terminating zero in the
        // field.
        bool unterminated;
        std::string expected;
    };
    // A full field has to lose its last character: 64 characters plus the terminating zero make
    // exactly 65 bytes written. Shorter texts come through whole.
    const std::vector<Case> cases = {
        {"short firmware", 2, "5.42", false, "5.42"},
        {"short serial", 1, "12345678", false, "12345678"},
        {"full firmware field", 2, std::string(65, 'f'), true, std::string(64, 'f')},
        {"full serial field", 1, std::string(65, 's'), true, std::string(64, 's')},
        {"empty", 2, "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char* field = QuevlanProbe::InfoText(r.q(), c.field);
        // Clearing the field first supplies the terminator for the short texts. For "5.42" four
        // bytes are copied and byte 4 stays zero.
        std::memset(field, 0, 65);
        std::memcpy(field, c.text.data(), c.unterminated ? 65 : c.text.size());
        char buffer[80];
        // The buffer is 80 bytes, so 15 bytes (65 to 79) lie beyond the permitted length. The
        // non-zero fill makes any write there visible, a stray terminator included.
        std::memset(buffer, 0x5A, sizeof buffer);
        const int result = c.field == 2 ? r.rd->GetFirmwareVersion(buffer) : r.rd->GetSerialNumber(buffer);
        EXPECT_EQ(result, 1);
        // The string is read up to the first zero byte. As the buffer was filled with 0x5A, that
        // zero must have been written by the call, at byte 64 for the full fields.
        EXPECT_EQ(std::string(buffer), c.expected);
        for (std::size_t i = 65; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0x5A) << "byte " << i;
    }
    // A null buffer gives 0 instead of the 1 returned above, and nothing is written.
    EXPECT_EQ(r.rd->GetFirmwareVersion(nullptr), 0);
}

// Requests reach the receiver at most once per 2 s; one during the
// hold-off is dropped, not queued. The timer runs on the clock in force and
// fires when the window's loop looks after its time.
TEST(CQuevlanRaw, EphemerisRequestsAreHeldOffForTwoSeconds) {
    InstanceRig r;
    // A forwarded request sets the decoder's sweep back to satellite 1. The helper reads that and
    // then puts 7 there, so each call reports just the requests made since the previous call.
    // Calling it twice after one request gives true, then false.
    auto requested = [&] {
        const bool sent = QuevlanProbe::NextEphSat(r.q()) == 1;
        QuevlanProbe::NextEphSat(r.q()) = 7;  // the sweep has moved on
        return sent;
    };
    // This first call is for its side effect: it moves the sweep to 7, so that a starting value of
    // 1 is not taken for a sent request.
    requested();
    r.rd->RequestEphemeris(0);
    EXPECT_TRUE(requested());
    EXPECT_EQ(r.raw->TimerId(), CQuevlanRaw::kEphemerisTimerId);
    EXPECT_TRUE(r.raw->HasTimer(CQuevlanRaw::kEphemerisTimerId));

    // Half of the 2000 ms hold-off. Pump() returns the number of timers that fired, so 0 means the
    // hold-off is still running.
    r.clock.Advance(1000);
    EXPECT_EQ(r.Pump(), 0);
    r.rd->RequestEphemeris(3);
    EXPECT_FALSE(requested()) << "one second later: held off";

    // Together with the first step this makes exactly 2000 ms, so the timer is due at its time and
    // not a tick later.
    r.clock.Advance(1000);
    EXPECT_EQ(r.Pump(), 1) << "the timer fired";
    EXPECT_EQ(r.raw->TimerId(), 0u);
    EXPECT_FALSE(r.raw->HasTimer(CQuevlanRaw::kEphemerisTimerId)) << "and was killed";
    r.rd->RequestEphemeris(0);
    EXPECT_TRUE(requested()) << "after the timer: sent again";
    EXPECT_EQ(r.raw->TimerId(), CQuevlanRaw::kEphemerisTimerId);

    // A timer that is not the instance's leaves the hold-off alone.
    r.raw->SetTimer(77, 10);
    r.clock.Advance(10);
    // The count of 1 is timer 77. The hold-off was restarted just before and has 1990 ms left, so
    // its id must still be set.
    EXPECT_EQ(r.Pump(), 1);
    EXPECT_EQ(r.raw->TimerId(), CQuevlanRaw::kEphemerisTimerId);
    r.raw->KillTimer(77);

    // Disconnecting kills the timer; then a request only starts the hold-off.
    r.rd->DisconnectReceiver();
    EXPECT_EQ(r.raw->TimerId(), 0u);
    EXPECT_FALSE(r.raw->HasTimer(CQuevlanRaw::kEphemerisTimerId));
    // The decoder is gone at this point, so the sweep position can no longer be read through
    // r.q(). The timer id is what shows that the request was taken.
    r.rd->RequestEphemeris(0);
    EXPECT_EQ(r.raw->TimerId(), CQuevlanRaw::kEphemerisTimerId);
}

TEST(CQuevlanRaw, WithoutAWindowEveryEphemerisRequestIsForwarded) {
    // The hold-off lives in a window timer. With no window there is no timer to end it, so the
    // instance must not start one, or later requests would be blocked for good.
    InstanceRig r(0, false);
    for (int i = 0; i < 3; ++i) {
        // Reset on every pass, so that a 1 afterwards comes from this pass's request and not from
        // the one before.
        QuevlanProbe::NextEphSat(r.q()) = 7;
        r.rd->RequestEphemeris(0);
        EXPECT_EQ(QuevlanProbe::NextEphSat(r.q()), 1) << i;
        EXPECT_EQ(r.raw->TimerId(), 0u);
    }
}

TEST(CQuevlanRaw, ObservationTypesByReceiverAndSignals) {
    struct Case {
        const char* name;
        // The type id goes in through the settings and the decoder number is set on the decoder.
        // They are separate fields because the answers depend on both: type id 24 gives a count of
        // 2 with number 24, but 1 with number 65 or 165.
        int type_id;            // the instance's receiver type id
        int decoder_number;
        bool dual;
        bool l2c, l5;           // available
        ObsType l2c_type, l5_type;
        // The argument matters in the type id 0 row, which gives 0 for 4 and 2 for 1. In the other
        // rows both counts agree.
        int count4, count1;     // GetObsTypeCount(4), (1)
        // Indexes beyond the count are asked too. Index 4 gives 19 in rows whose count is just 3,
        // and index 5, past the largest count, gives 2.
        std::vector<int> types; // GetObsType(0..5)
    };
    // The dual-frequency RT27 and GLONASS rows start from 3 types. L2C raises that to 4, and L5
    // raises it to 5 even without L2C, since L5 sits at index 4 and the L2C place before it is
    // still counted. The L2C answer follows its type: 13 for M, 14 for L, 15 for ML or none. It
    // stands at index 3, and at index 2 as well when index 1 is not the GLONASS answer 1.
    const std::vector<Case> cases = {
        {"type id 0", 0, 60, true, false, false, OBS_NONE, OBS_NONE, 0, 2, {0, 2, 2, 2, 2, 2}},
        {"single frequency", 44, 44, false, true, true, OBS_L2C_M, OBS_L5, 1, 1, {0, 1, 2, 13, 19, 2}},
        {"decoder number 65", 24, 65, true, false, false, OBS_NONE, OBS_NONE, 1, 1, {0, 2, 2, 2, 2, 2}},
        {"decoder number 165", 24, 165, true, false, false, OBS_NONE, OBS_NONE, 1, 1, {0, 2, 2, 2, 2, 2}},
        {"plain dual frequency", 24, 24, true, false, false, OBS_NONE, OBS_NONE, 2, 2, {0, 2, 2, 2, 2, 2}},
        {"selectable, one system", 31, 31, true, true, false, OBS_L2C_L, OBS_NONE, 3, 3, {0, 2, 14, 14, 19, 2}},
        {"RT27 without L2C and L5", 29, 29, true, false, false, OBS_NONE, OBS_NONE, 3, 3, {0, 2, 15, 15, 19, 2}},
        {"RT27 with L2C", 29, 29, true, true, false, OBS_L2C_M, OBS_NONE, 4, 4, {0, 2, 13, 13, 19, 2}},
        {"RT27 with L5 only", 29, 29, true, false, true, OBS_NONE, OBS_L5, 5, 5, {0, 2, 15, 15, 19, 2}},
        {"GLONASS with both", 44, 44, true, true, true, OBS_L2C_ML, OBS_L5, 5, 5, {0, 1, 2, 15, 19, 2}},
        {"GLONASS without", 63, 63, true, false, false, OBS_NONE, OBS_NONE, 3, 3, {0, 1, 2, 15, 19, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new instance for each row, so that no signal or type is carried over from the row
        // before.
        InstanceRig r;
        DecoderSettings s;
        s.type_id = c.type_id;
        r.rd->SetStreams(nullptr, nullptr, &s, 0);
        // Set after SetStreams, which has taken the type id, so the row's own decoder number is
        // the last one in force.
        r.q().Set_Decoder_Number(c.decoder_number);
        r.q().SetDualFrequency(c.dual);
        // Availability and signal types are put into the decoder directly, as no receiver reports
        // them in this test.
        QuevlanProbe::L2CAvailable(r.q()) = c.l2c;
        QuevlanProbe::L5Available(r.q()) = c.l5;
        QuevlanProbe::L2CType(r.q()) = c.l2c_type;
        QuevlanProbe::L5Type(r.q()) = c.l5_type;
        EXPECT_EQ(r.rd->GetObsTypeCount(4), c.count4);
        EXPECT_EQ(r.rd->GetObsTypeCount(1), c.count1);
        std::vector<int> types;
        for (int i = 0; i < 6; ++i) types.push_back(r.rd->GetObsType(i));
        EXPECT_EQ(types, c.types);
    }
}

TEST(CQuevlanRaw, ObservationTypesWithoutADecoder) {
    InstanceRig r;
    // Null streams are enough here, as the call is made to give the instance type id 29 before its
    // decoder is taken away.
    r.rd->Reconnect(nullptr, nullptr, 29, 29, false, "");
    r.rd->DisconnectReceiver();
    // The receiver type id stays; no signals are known.
    EXPECT_EQ(r.rd->GetObsTypeCount(4), 3);
    // These are the answers of the row "RT27 without L2C and L5" above: a count of 3, then 15 and
    // 19. A missing decoder counts as one without either signal.
    EXPECT_EQ(r.rd->GetObsType(2), 15);
    EXPECT_EQ(r.rd->GetObsType(4), 19);
}

// Everything the host asks, on an instance with its decoder: what reaches
// the decoder and what the instance answers.
TEST(CQuevlanRaw, RequestsAndSettingsReachTheDecoder) {
    InstanceRig r;
    r.JoinLine();
    // Receiver id and port are in place before any row runs, so the expected frame lists hold for
    // a receiver of id 44 on port 1.
    r.SetReceiverId(44);
    QuevlanProbe::ReceiverPort(r.q()) = 1;
    struct Case {
        const char* name;
        std::function<int()> call;        // the interface call; its result
        int result;
        // Asked after the call. Rows that return true here have no decoder state to look at and
        // are judged by their result and frames alone.
        std::function<bool()> effect;     // what the decoder shows afterwards
        std::vector<unsigned char> types; // frame types sent, in order
    };
    Quevlan& q = r.q();
    // The rows share one instance and run in order, so state builds up. Option 33 sets bit 1
    // (value 2), option 0 adds bit 0 (value 3), and clearing option 1 leaves 1; 33 and 1 therefore
    // name the same bit. Sample intervals are stored in whole milliseconds: 0.5 s becomes 500,
    // while 0.4 ms, a negative value and a NaN all become 0 and send nothing.
    const std::vector<Case> cases = {
        {"SetSampleInterval 0.5 s",
         [&] { return r.rd->SetSampleInterval(0.5); },
         1,
         [&] { return QuevlanProbe::SampleInterval(q) == 500; },
         {0x4F, 0x49, 0x14, 0x4A}},
        {"SetSampleInterval below 1 ms",
         [&] { return r.rd->SetSampleInterval(0.0004); },
         1,
         [&] { return QuevlanProbe::SampleInterval(q) == 0; },
         {}},
        {"SetSampleInterval negative",
         [&] { return r.rd->SetSampleInterval(-3.0); },
         1,
         [&] { return QuevlanProbe::SampleInterval(q) == 0; },
         {}},
        {"SetSampleInterval not a number",
         [&] { return r.rd->SetSampleInterval(std::numeric_limits<double>::quiet_NaN()); },
         1,
         [&] { return QuevlanProbe::SampleInterval(q) == 0; },
         {}},
        {"EnableSatellite", [&] { return r.rd->EnableSatellite(5, 1); }, 1, [] { return true; }, {0x54}},
        {"DisableSatellite", [&] { return r.rd->DisableSatellite(5); }, 1, [] { return true; }, {0x54}},
        {"EnableWAAS",
         [&] {
             // The interface call returns nothing, so the lambda supplies a 0 that matches the
             // row's result. The frames are the real check.
             r.rd->EnableWAAS(true);
             return 0;
         },
         0,
         [] { return true; },
         {0xA3, 0x49, 0x49}},
        {"ConfigureTrackingModes",
         [&] {
             r.rd->ConfigureTrackingModes(0, 1, 0, 0, 0);
             return 0;
         },
         0,
         [] { return true; },
         {0x53}},
        {"EnablePhaseSmoothing",
         [&] {
             r.rd->EnablePhaseSmoothing(true);
             return 0;
         },
         0,
         [&] { return QuevlanProbe::PhaseSmoothing(q).load(); },
         {}},
        {"EnableClockSteering",
         [&] {
             r.rd->EnableClockSteering(true);
             return 0;
         },
         0,
         [&] { return QuevlanProbe::ClockSteering(q).load(); },
         {}},
        {"RequestAlmanac",
         [&] {
             // Moved away from 1 first, so that the restart shows. The sweep goes back to 1
             // although 4 is passed, and no frame leaves at once.
             QuevlanProbe::NextAlmSat(q) = 9;
             r.rd->RequestAlmanac(4);
             return 0;
         },
         0,
         [&] { return QuevlanProbe::NextAlmSat(q) == 1; },
         {}},
        {"RequestUtc",
         [&] {
             r.rd->RequestUtc();
             return 0;
         },
         0,
         [] { return true; },
         {0x54, 0x14}},
        {"RequestIono",
         [&] {
             r.rd->RequestIono();
             return 0;
         },
         0,
         [] { return true; },
         {0x54, 0x14}},
        {"RequestUtcIono",
         [&] {
             // The combined request sends the same two frame types as each single one, not twice
             // as many.
             r.rd->RequestUtcIono();
             return 0;
         },
         0,
         [] { return true; },
         {0x54, 0x14}},
        {"RequestVoltage",
         [&] {
             r.rd->RequestVoltage();
             return 0;
         },
         0,
         [] { return true; },
         {0x41}},
        {"GetMaxSats", [&] { return r.rd->GetMaxSats(); }, 24, [] { return true; }, {}},
        {"SetAuxiliaryOption", [&] { return r.rd->SetAuxiliaryOption(12345); }, 1, [] { return true; }, {}},
        {"SetConfigureReceiver",
         [&] { return r.rd->SetConfigureReceiver(true); },
         1,
         [&] { return r.raw->ConfigureSwitch(); },
         {}},
        {"SetOutputOption 33 on",
         [&] { return r.rd->SetOutputOption(33, 1); },
         1,
         [&] { return r.raw->OutputOptions() == 2u; },
         {}},
        {"SetOutputOption 0 on",
         [&] { return r.rd->SetOutputOption(0, 7); },
         7,
         [&] { return r.raw->OutputOptions() == 3u; },
         {}},
        {"SetOutputOption 1 off",
         [&] { return r.rd->SetOutputOption(1, 0); },
         0,
         [&] { return r.raw->OutputOptions() == 1u; },
         {}},
        {"SetHostFlag",
         [&] {
             r.rd->SetHostFlag(true);
             return r.rd->GetHostFlag() ? 1 : 0;
         },
         1,
         [] { return true; },
         {}},
        {"Reserved slots",
         [&] { return r.rd->Reserved37(5, 1) + r.rd->Reserved38(6, 1) + r.rd->Reserved40(9); },
         11,
         [&] { return r.rd->Reserved39(1, 2) == 0.0; },
         {}},
        {"GetDecoder",
         [&] { return r.rd->GetDecoder() == &q && r.rd->GetCommandDecoder() == &q ? 1 : 0; },
         1,
         [] { return true; },
         {}},
        {"Stop", [&] { return r.rd->Stop() && !r.rd->IsStarted() ? 1 : 0; }, 1, [] { return true; }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what JoinLine or an earlier row left on the line, so the frames compared below
        // belong to this row.
        r.line.Clear();
        // The call must come first: the effect and the frames read below are its consequences.
        EXPECT_EQ(c.call(), c.result);
        EXPECT_TRUE(c.effect());
        std::vector<unsigned char> types;
        for (const Frame& f : r.SentFrames()) types.push_back(f.type);
        EXPECT_EQ(types, c.types);
    }
}

TEST(CQuevlanRaw, MetInterfaceIsRememberedForTheConfiguration) {
    InstanceRig r;
    r.JoinLine();
    // Reading the sent frames also empties the line, so each use returns the met frames sent since
    // the previous one.
    auto met_frames = [&] {
        std::vector<std::vector<unsigned char>> data;
        for (const Frame& f : r.SentFrames())
            if (f.type == 0xB5) data.push_back(f.data);
        return data;
    };

    // Port -1: the line settings stay as they were, the decoder is still
    // told (with no port and empty texts).
    EXPECT_TRUE(r.rd->SetMetInterface("PA", "TA", -1, 9600, 1, 8, 1));
    EXPECT_EQ(r.raw->MetPort(), -1);
    EXPECT_EQ(r.raw->MetText(0), "PA");
    // All four settings still hold their initial -1, although 9600, 1, 8 and 1 were passed with
    // port -1.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.raw->MetLineSetting(i), -1);
    using Data = std::vector<unsigned char>;
    // The first data byte tells what follows: 0 the port, 1 the first text, 2 the second. Port -1
    // goes out as 0, and the texts go out empty although "PA" is stored.
    EXPECT_EQ(met_frames(), (std::vector<Data>{{0, 0}, {1}, {2}}));

    EXPECT_TRUE(r.rd->SetMetInterface("P1", "T2", 2, 4800, 0, 8, 1));
    EXPECT_EQ(r.raw->MetPort(), 2);
    EXPECT_EQ(r.raw->MetText(1), "T2");
    // The settings keep the argument order after the port, 4800, 0, 8, 1, so slot 0 is 4800 and
    // slot 2 is 8.
    EXPECT_EQ(r.raw->MetLineSetting(0), 4800);
    EXPECT_EQ(r.raw->MetLineSetting(2), 8);
    const auto sent = met_frames();
    // Needed before the index from the end below. The number is left open because other met frames
    // may stand between the port and the two texts, whose places are fixed.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent.front(), (Data{0, 2}));
    EXPECT_EQ(sent[sent.size() - 2], (Data{1, 'P', '1'}));
    EXPECT_EQ(sent.back(), (Data{2, 'T', '2'}));

    // Back to no port: the texts and port are stored, the line settings stay.
    r.rd->SetMetInterface("X", "Y", -1, 1200, 2, 7, 2);
    EXPECT_EQ(r.raw->MetPort(), -1);
    EXPECT_EQ(r.raw->MetText(0), "X");
    // The 1200 passed with port -1 was not taken over; the value from the last call with a real
    // port remains.
    EXPECT_EQ(r.raw->MetLineSetting(0), 4800);

    r.rd->DisconnectReceiver();
    // The call has to refuse before it stores anything: otherwise port 3 and text "Z" would be
    // found below.
    EXPECT_FALSE(r.rd->SetMetInterface("Z", "Z", 3, 1, 1, 1, 1)) << "without a decoder";
    EXPECT_EQ(r.raw->MetText(0), "X") << "nothing stored";
    EXPECT_EQ(r.raw->MetPort(), -1);
}

}  // namespace
