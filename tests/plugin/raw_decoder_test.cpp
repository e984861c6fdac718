// The raw-decoder interface's connection work: connecting, moving and
// disconnecting the receiver, the typed clients, the operations after a
// disconnection, and holding a file replay in step.
#include "plugin/raw_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "DECODE/QUEVLAN/observation_records.h"
#include "kernel/simulator_file_server.h"
#include "plugin/byte_server_send.h"
#include "plugin_rig.h"
#include "sim/bytes.h"
#include "support/labels.h"
#include "time/gps_time.h"

namespace {

using plugintest::Bytes;
using plugintest::DataTarget;
using plugintest::Frame;
using plugintest::InstanceRig;
using plugintest::ScriptedConsole;
using plugintest::ScriptedReceiver;

// A client of a stream that counts its destruction and may answer to one
// more class name.
class NotedClient : public Byte_Client {
public:
    // The counter belongs to the test and must outlive the client. Object is named here because it
    // is a virtual base, which the most derived class has to construct itself.
    NotedClient(int& destroyed, const char* also = nullptr)
        : Object("NotedClient"), destroyed_(destroyed), also_(also) {}
    ~NotedClient() override { ++destroyed_; }
    // Both pointers are tested before strcmp, so a null name or a client without a second name
    // goes on to the base class's answer.
    bool IsInheritedFrom(const char* name) const override {
        return (also_ && name && std::strcmp(name, also_) == 0) || Byte_Client::IsInheritedFrom(name);
    }

private:
    int& destroyed_;
    // Borrowed and not copied, so the name must live as long as the client; a string literal does.
    const char* also_;
};

// An instance whose input is served on a thread of its own, as a live line
// is, with the receiver on its line; waits let the input settle.
struct LiveRig {
    // With a null target the scripted receiver has nowhere to put its answers and stays silent.
    // The hook drains the input whenever the clock settles, so a wait in the decoder lets queued
    // bytes reach it first.
    explicit LiveRig(bool answers, int full_list = 0) : r(full_list), receiver(answers ? &input : nullptr) {
        hook = r.clock.AddSettleHook([this] { input.Drain(); });
        // The settings point at this rig's own members, so they are valid just as long as the rig
        // is.
        settings.input = &input;
        settings.output = &receiver;
        settings.title = "Station C";
    }
    // The order matters. The decoder is disconnected while its input and receiver still exist,
    // then the hook goes because it captures this rig, and then the serving thread stops. Members
    // are destroyed in reverse, so without this the input and receiver would be gone before the
    // instance.
    ~LiveRig() {
        r.rd->DisconnectReceiver();
        r.clock.RemoveSettleHook(hook);
        input.Stop();
    }
    // Take() empties the record, so a second call returns just the frames sent in between.
    std::vector<unsigned char> SentTypes() {
        std::vector<unsigned char> types;
        for (const Frame& f : plugintest::Frames(receiver.Take())) types.push_back(f.type);
        return types;
    }

    // Members are constructed in this order: the instance with its clock first, then the input,
    // then the receiver, which is given the input's address.
    InstanceRig r;
    Queued_Byte_Server input;
    ScriptedReceiver receiver;
    DecoderSettings settings;
    int hook = 0;
};

bool Contains(const std::vector<unsigned char>& v, unsigned char x) {
    for (unsigned char c : v)
        if (c == x) return true;
    return false;
}

// The macro repeats the suite and test name, so renaming the test means changing both lines.
QUEVLAN_LABEL_THREADS(CRawDecoder, ConnectReceiverStartsTheReceiverAndSettlesItsType);
TEST(CRawDecoder, ConnectReceiverStartsTheReceiverAndSettlesItsType) {
    struct Case {
        const char* name;
        bool answers;        // the receiver identifies itself: Init succeeds
        int type_id, current_type;
        bool single_frequency;
        // Text typed into the selection dialog: "7" and a new line picks the K300, a bare new line
        // cancels.
        std::string answer;  // to the selection dialog
        bool dialog;
        int expect_type, expect_current, expect_number;
    };
    // What the receiver reports wins over the configured type: 31 goes in and 44 comes out. A
    // silent receiver leads to the dialog unless a current type is given, as with 29. Cancelling
    // leaves -1 in all three places.
    const std::vector<Case> cases = {
        {"receiver identifies itself", true, -1, -1, false, "", false, 44, 44, 44},
        {"configured type, receiver says otherwise", true, 31, -1, false, "", false, 44, 44, 44},
        {"silent receiver, user picks K300", false, -1, -1, false, "7\n", true, 44, 44, 44},
        {"silent receiver, type in force", false, 29, 29, false, "", false, 29, 29, 29},
        {"silent receiver, selection cancelled", false, -1, -1, false, "\n", true, -1, -1, -1},
        {"single frequency", true, -1, -1, true, "", false, 44, 44, 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveRig live(c.answers);
        // The console must exist before ConnectReceiver, since the dialog is shown and answered
        // within that call.
        ScriptedConsole console(c.answer);
        live.settings.type_id = c.type_id;
        live.settings.current_type = c.current_type;
        live.settings.single_frequency = c.single_frequency;
        QHRawDecoder* rd = live.r.rd;
        // Connecting succeeds in every row, even with a silent receiver and a cancelled selection.
        // Success therefore does not mean that the type is known.
        ASSERT_TRUE(rd->ConnectReceiver(&live.settings));
        // The input is served on another thread, so it has to run dry before the decoder's state
        // is read here.
        live.input.Drain();

        EXPECT_EQ(!console.Listing().empty(), c.dialog);
        // The settled type is written back into the host's own record, where the host can find it
        // after the call.
        EXPECT_EQ(live.settings.type_id, c.expect_type);
        EXPECT_EQ(live.settings.current_type, c.expect_current);
        // The cast to int lets the cancelled row compare its decoder number with -1.
        EXPECT_EQ(static_cast<int>(live.r.q().Get_Decoder_Number()), c.expect_number);
        EXPECT_EQ(live.r.raw->ReceiverTypeId(), c.expect_type);
        EXPECT_EQ(live.r.q().IsDualFrequency(), !c.single_frequency);

        // The decoder inherits from several servers as well as from Byte_Client, so the conversion
        // may change the address. Both sides are compared as Byte_Client pointers.
        EXPECT_EQ(live.input.Get_Client(), static_cast<Byte_Client*>(rd->GetDecoder()));
        EXPECT_TRUE(Contains(live.SentTypes(), 0x4A)) << "commands reach the receiver";
        ASSERT_NE(live.r.raw->RelayServer(), nullptr);
        EXPECT_EQ(live.r.raw->RelayServer()->Client(), &live.receiver);
        EXPECT_EQ(rd->GetTitle(), "Station C");
    }
}

TEST(CRawDecoder, ConnectingDestroysTheStreamsPreviousClientButNeverItsOwnDecoder) {
    InstanceRig r;
    int destroyed = 0;
    // The client is made with new and the test never deletes it. The connection has to, which the
    // counter confirms.
    r.input.Switch(new NotedClient(destroyed));
    DecoderSettings s;
    s.input = &r.input;
    s.output = &r.line;
    // A type in force is given because no receiver answers on this line; without it the selection
    // dialog would be needed.
    s.current_type = 24;
    ASSERT_TRUE(r.rd->ConnectReceiver(&s));
    EXPECT_EQ(destroyed, 1);
    // Connected again on the same stream: the stream's client is the
    // instance's own decoder, which stays.
    ASSERT_TRUE(r.rd->ConnectReceiver(&s));
    ASSERT_NE(r.rd->GetDecoder(), nullptr);
    // Deleting the stream's client without checking whose it is would have destroyed the decoder
    // in the second call. The Reconnect below goes through the same check.
    EXPECT_EQ(r.input.Get_Client(), static_cast<Byte_Client*>(r.rd->GetDecoder()));
    r.rd->Reconnect(&r.input, &r.line, 24, 24, false, "");
    EXPECT_EQ(r.input.Get_Client(), static_cast<Byte_Client*>(r.rd->GetDecoder()));

    EXPECT_FALSE(r.rd->ConnectReceiver(nullptr));
    DecoderSettings no_stream;
    no_stream.output = &r.line;
    EXPECT_FALSE(r.rd->ConnectReceiver(&no_stream)) << "nothing to start the receiver on";
}

TEST(CRawDecoder, ReconnectMovesTheDecoderWithoutStartUp) {
    InstanceRig r;
    // These are declared after the instance and so are destroyed before it. The decoder has to be
    // detached from both streams before the test ends.
    Memory_Byte_Server kept_stream, other_stream;
    Collecting_Byte_Client line2;
    int kept_destroyed = 0, other_destroyed = 0;
    // The extra class name is what makes Reconnect spare this client. The client on the other
    // stream lacks it and is destroyed.
    auto* host_object = new NotedClient(kept_destroyed, "VO/RA Vazav");
    kept_stream.Switch(host_object);
    other_stream.Switch(new NotedClient(other_destroyed));

    // The third argument becomes the decoder number and the fourth the type id. 31 and 29 differ
    // so that a mix-up would show; true selects single frequency.
    r.rd->Reconnect(&kept_stream, &line2, 31, 29, true, "ignored");
    EXPECT_EQ(kept_destroyed, 0) << "the host's own object stays";
    EXPECT_EQ(kept_stream.Get_Client(), static_cast<Byte_Client*>(r.rd->GetDecoder()));
    EXPECT_EQ(static_cast<int>(r.q().Get_Decoder_Number()), 31);
    EXPECT_EQ(r.raw->ReceiverTypeId(), 29);
    EXPECT_FALSE(r.q().IsDualFrequency());
    ASSERT_NE(r.raw->RelayServer(), nullptr);
    EXPECT_EQ(r.raw->RelayServer()->Client(), &line2);
    EXPECT_TRUE(line2.Bytes().empty()) << "no start-up, no requests";

    // Commands now go to the new line.
    r.rd->RequestUtc();
    EXPECT_FALSE(line2.Bytes().empty());

    r.rd->Reconnect(&other_stream, &r.line, 44, 44, false, "");
    EXPECT_EQ(other_destroyed, 1);
    EXPECT_TRUE(r.q().IsDualFrequency());
    EXPECT_EQ(r.raw->RelayServer()->Client(), &line2) << "the relay server is made once";
    // The stream left behind is the host's to detach.
    kept_stream.Switch(nullptr);
    // Disconnecting detaches the decoder from the stream in use, which is now the other one. That
    // is why the first stream had to be cleared by hand before.
    r.rd->DisconnectReceiver();
    EXPECT_EQ(other_stream.Get_Client(), nullptr);
    // The instance left this object alone, so it still belongs to the test.
    delete host_object;
}

TEST(CRawDecoder, SetStreamsStoresWithoutConnecting) {
    InstanceRig r;
    DecoderSettings s;
    s.type_id = 45;
    s.title = "Station D";
    EXPECT_TRUE(r.rd->SetStreams(&r.input, &r.line, &s, 99));
    EXPECT_EQ(r.raw->InputStream(), &r.input);
    EXPECT_EQ(r.raw->OutputClient(), &r.line);
    EXPECT_EQ(r.raw->Settings(), &s);
    EXPECT_EQ(r.raw->ReceiverTypeId(), 45);
    // Unlike ConnectReceiver and Reconnect, this leaves the input without a client, so no bytes
    // reach the decoder yet. The relay server, however, exists already.
    EXPECT_EQ(r.input.Get_Client(), nullptr);
    ASSERT_NE(r.raw->RelayServer(), nullptr);
    EXPECT_TRUE(r.line.Bytes().empty());
    EXPECT_EQ(r.rd->GetTitle(), "Station D");

    // The started state can be switched although nothing is connected, so it says nothing about a
    // receiver.
    EXPECT_TRUE(r.rd->Start(0));
    EXPECT_TRUE(r.rd->IsStarted());
    EXPECT_TRUE(r.rd->Stop());
    EXPECT_FALSE(r.rd->IsStarted());
}

TEST(CRawDecoder, SetDataTargetMakesTheClientsTheReceiverCanFeed) {
    struct Case {
        int decoder_number;
        // False for decoder numbers 17 and 19, which get neither client; the other eight kinds are
        // made for every number in the table.
        bool sensors;  // voltage and met clients
    };
    for (const Case& c : std::vector<Case>{{44, true}, {17, false}, {19, false}, {24, true}}) {
        SCOPED_TRACE(c.decoder_number);
        InstanceRig r;
        // Joined first, so that the requests sent by SetDataTarget have a line on which they can
        // be seen.
        r.JoinLine();
        // Has to be set before the target, because the number decides which clients are made.
        r.q().Set_Decoder_Number(c.decoder_number);
        DataTarget target;
        EXPECT_EQ(r.rd->SetDataTarget(&target), r.rd->GetDecoder());
        EXPECT_EQ(r.raw->DataWindow(), &target.window);
        Quevlan& q = r.q();
        // Looks the client up at each use instead of keeping a pointer, so after the second target
        // it returns the new object.
        const auto client = [&](int k) { return r.raw->ClientObject(k); };
        // The qualified name picks one of the several Get_Client functions the decoder inherits.
        // Casting to Object lets clients of different types be compared.
        EXPECT_EQ(static_cast<Object*>(q.Eph_Server::Get_Client()), client(CRawDecoder::kEph));
        EXPECT_EQ(static_cast<Object*>(q.Glo_Eph_Server::Get_Client()), client(CRawDecoder::kEphGlo));
        EXPECT_EQ(static_cast<Object*>(q.Alm_Server::Get_Client()), client(CRawDecoder::kAlm));
        EXPECT_EQ(static_cast<Object*>(q.Obs_Server::Get_Client()), client(CRawDecoder::kObs));
        EXPECT_EQ(static_cast<Object*>(q.UTC_Server::Get_Client()), client(CRawDecoder::kUTC));
        EXPECT_EQ(static_cast<Object*>(q.IONO_Server::Get_Client()), client(CRawDecoder::kIono));
        EXPECT_EQ(static_cast<Object*>(q.Pos_Server::Get_Client()), client(CRawDecoder::kPos));
        EXPECT_EQ(static_cast<Object*>(q.WAAS_Server::Get_Client()), client(CRawDecoder::kWAAS));
        // The comparisons above would also hold if both sides were null, so existence is checked
        // on its own.
        for (int k : {CRawDecoder::kAlm, CRawDecoder::kEph, CRawDecoder::kEphGlo, CRawDecoder::kObs,
                      CRawDecoder::kUTC, CRawDecoder::kIono, CRawDecoder::kPos, CRawDecoder::kWAAS})
            EXPECT_NE(client(k), nullptr) << k;
        EXPECT_EQ(client(CRawDecoder::kVoltage) != nullptr, c.sensors);
        EXPECT_EQ(client(CRawDecoder::kMet) != nullptr, c.sensors);
        EXPECT_EQ(static_cast<Object*>(q.Voltage_Server::Get_Client()), client(CRawDecoder::kVoltage));
        EXPECT_EQ(static_cast<Object*>(q.Met_Server::Get_Client()), client(CRawDecoder::kMet));

        // The UTC request went out and the ephemeris request started the
        // hold-off.
        const std::vector<Frame> sent = r.SentFrames();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent[0].type, 0x54);
        EXPECT_EQ(sent[0].data[0], 3);
        // Setting a target also asks for ephemerides, so a request by the host within the next 2 s
        // would be dropped.
        EXPECT_EQ(r.raw->TimerId(), CQuevlanRaw::kEphemerisTimerId);

        // No target: the clients are disconnected but stay until the
        // disconnection.
        EXPECT_EQ(r.rd->SetDataTarget(nullptr), r.rd->GetDecoder());
        EXPECT_EQ(r.raw->DataWindow(), nullptr);
        // The servers let go of their clients, yet the client objects live on. A caller may
        // therefore not take a non-null ClientObject() as a sign that data is flowing.
        EXPECT_EQ(q.Obs_Server::Get_Client(), nullptr);
        EXPECT_EQ(q.Eph_Server::Get_Client(), nullptr);
        EXPECT_NE(client(CRawDecoder::kObs), nullptr);

        // A new target gets new clients; the old ones go.
        r.JoinLine();
        DataTarget second;
        r.rd->SetDataTarget(&second);
        // The server must point at the newly made client; a pointer left from the first target
        // would refer to a destroyed object.
        EXPECT_EQ(static_cast<Object*>(q.Obs_Server::Get_Client()), client(CRawDecoder::kObs));
        EXPECT_EQ(r.raw->DataWindow(), &second.window);
    }
}

TEST(CRawDecoder, DisconnectReceiverReleasesEverythingOnceAndTwiceIsHarmless) {
    InstanceRig r;
    DataTarget target;
    r.rd->Reconnect(&r.input, &r.line, 44, 44, false, "");
    r.rd->SetDataTarget(&target);
    // Makes sure the hold-off really runs, as started by SetDataTarget. Otherwise the later check
    // that the timer was killed would pass without proving anything.
    ASSERT_NE(r.raw->TimerId(), 0u);

    // The total time slept on the rig's clock. It must not grow, since a disconnection with no
    // delivery under way has nothing to wait for.
    const std::uint64_t before = r.clock.SleptMs();
    r.rd->DisconnectReceiver();
    EXPECT_EQ(r.clock.SleptMs(), before) << "no delivery to wait for: nothing sleeps";
    EXPECT_EQ(r.rd->GetDecoder(), nullptr);
    EXPECT_EQ(r.raw->RelayServer(), nullptr);
    for (int k = 0; k < CRawDecoder::kClientKinds; ++k) EXPECT_EQ(r.raw->ClientObject(k), nullptr) << k;
    EXPECT_EQ(r.raw->TimerId(), 0u);
    EXPECT_FALSE(r.raw->HasTimer(CQuevlanRaw::kEphemerisTimerId));
    EXPECT_EQ(r.input.Get_Client(), nullptr);
    // The input has lost its client, but its address is kept. The stored pointer therefore does
    // not show whether the instance is connected.
    EXPECT_EQ(r.raw->InputStream(), &r.input) << "the host's streams stay stored";

    r.rd->DisconnectReceiver();
    EXPECT_EQ(r.clock.SleptMs(), before) << "nothing left to release";
}

// After DisconnectReceiver() the instance has no decoder: every operation
// takes its fallback and nothing is created again.
TEST(CRawDecoder, EveryOperationWithoutADecoder) {
    InstanceRig r;
    DataTarget target;
    // Done before anything else, so every call below meets an instance without a decoder.
    r.rd->DisconnectReceiver();
    QHRawDecoder* rd = r.rd;
    char text[80];
    // Filled with a visible character, so that the empty text expected from GetFirmwareVersion has
    // to be written by the call.
    std::memset(text, 'x', sizeof text);

    DecoderSettings s;
    // Both streams are valid, so the refusal below is due to the missing decoder and not to a
    // missing input.
    s.input = &r.input;
    s.output = &r.line;
    EXPECT_FALSE(rd->ConnectReceiver(&s));
    EXPECT_EQ(r.input.Get_Client(), nullptr);
    EXPECT_EQ(rd->SetDataTarget(&target), nullptr);
    EXPECT_EQ(rd->SetDataTarget(nullptr), nullptr);
    EXPECT_EQ(r.raw->ClientObject(CRawDecoder::kObs), nullptr);
    rd->Reconnect(&r.input, &r.line, 44, 29, false, "");
    EXPECT_EQ(r.input.Get_Client(), nullptr);
    EXPECT_EQ(r.raw->ReceiverTypeId(), -1) << "from the record Reconnect made";
    EXPECT_TRUE(rd->SetStreams(&r.input, &r.line, &s, 0));
    EXPECT_EQ(rd->GetDecoder(), nullptr);
    EXPECT_EQ(rd->GetCommandDecoder(), nullptr);
    EXPECT_EQ(rd->GetMaxSats(), 24);
    EXPECT_EQ(rd->GetFirmwareVersion(text), 1);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(rd->GetSerialNumber(text), 1);
    EXPECT_STREQ(text, "");
    // The fixed prefix with its blank is followed by the empty text of a missing decoder.
    EXPECT_EQ(rd->GetReceiverName(), "Quevlan ");
    EXPECT_EQ(rd->GetMakerName(), "Quevlan");
    EXPECT_STREQ(rd->GetName(), "Quevlan");
    EXPECT_EQ(rd->GetDecoderKind(), 1027);
    // The setters return the same 1 as with a decoder, so the host cannot tell from the result
    // that nothing was sent. SetMetInterface below is different and returns false.
    EXPECT_EQ(rd->SetSampleInterval(1.0), 1);
    EXPECT_EQ(rd->SetElevationMask(12, 0), 1);
    EXPECT_EQ(r.raw->ElevationMask(), 12) << "kept for the configuration";
    EXPECT_EQ(rd->EnableSatellite(3, 0), 1);
    EXPECT_EQ(rd->DisableSatellite(3), 1);
    EXPECT_EQ(rd->SetAuxiliaryOption(1), 1);
    EXPECT_EQ(rd->SetConfigureReceiver(true), 1);
    EXPECT_EQ(rd->SetOutputOption(33, 1), 1);
    EXPECT_FALSE(rd->SetMetInterface("a", "b", 1, 2, 3, 4, 5));
    EXPECT_TRUE(rd->Start(1));
    EXPECT_TRUE(rd->IsStarted());
    EXPECT_TRUE(rd->Reinitialise(0));
    // These calls return nothing. They must get through without a decoder, and the empty line
    // checked at the end shows that none of them sent anything.
    rd->RequestUtcIono();
    rd->RequestUtc();
    rd->RequestIono();
    rd->RequestAlmanac(1);
    rd->RequestVoltage();
    rd->EnableWAAS(true);
    rd->ConfigureTrackingModes(1, 1, 1, 1, 1);
    rd->EnablePhaseSmoothing(true);
    rd->EnableClockSteering(true);
    EXPECT_EQ(rd->GetObsTypeCount(1), 2);
    EXPECT_EQ(rd->GetObsType(0), 0);
    rd->SetHostFlag(true);
    EXPECT_TRUE(rd->GetHostFlag());
    rd->RequestEphemeris(0);
    EXPECT_EQ(r.raw->TimerId(), CQuevlanRaw::kEphemerisTimerId) << "only the hold-off starts";
    EXPECT_TRUE(r.line.Bytes().empty()) << "nothing reached the line";
    // Called once more with the hold-off running, so the disconnection must also cope with a timer
    // started after the decoder was gone.
    rd->DisconnectReceiver();
}

// ---- synchronous replay ---------------------------------------------------

class TempFile {
public:
    // The object's address is part of the file name, so two of these alive at once in one process
    // use different files.
    explicit TempFile(const Bytes& content)
        : path_((std::filesystem::temp_directory_path() /
                 ("qv_plugin_replay_" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".bin"))
                    .string()) {
        if (std::FILE* f = std::fopen(path_.c_str(), "wb")) {
            std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
        }
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const char* Path() const { return path_.c_str(); }

private:
    std::string path_;
};

constexpr unsigned short kWeek = 2111;
// Seconds into the week: 4 days of 86400 s. The three epochs of the replay follow one second apart
// from here.
constexpr double kFirst = 345600.0;

// Week and seconds as one running count, the form in which LatestDispatchedTime() answers. For the
// first epoch this is 2111 * 604800 + 345600 = 1277078400.
double At(double seconds) { return kWeek * Gps_Time::kSecondsPerWeek + seconds; }

// The rule traced here: an epoch at or past the newest announced time holds the replay, and a
// newer announcement releases it if the receiver is behind. The epochs lie at +0, +1 and +2 s from
// kFirst, the announcements at +0, +0.5 and +5.
TEST(CRawDecoder, ReplayRunsUntilItsEpochsReachTheNewestTime) {
    InstanceRig r;
    DataTarget target;
    std::vector<Bytes> packets;
    for (int k = 0; k < 3; ++k) {
        // One epoch can take several packets. They are appended in order, so the file holds the
        // epochs one after another.
        const auto pages = sim::Rt27Packets(obstest::Rt27At(kWeek, kFirst + k), static_cast<std::uint8_t>(k));
        packets.insert(packets.end(), pages.begin(), pages.end());
    }
    TempFile file(sim::Concat(packets));
    // Declared after the file, so the replay is destroyed before the file is removed.
    Simulator_File_Server replay(file.Path());
    r.rd->Reconnect(&replay, &r.line, 44, 44, false, "");
    r.rd->SetDataTarget(&target);
    // Taking the blocks empties the window, so each count covers just the epochs since the
    // previous one.
    auto epochs = [&] { return plugintest::TakeBlocks(target.window).size(); };

    // Nothing has been announced yet, so the newest time is 0 and the first epoch is already past
    // it.
    replay.Pump();
    EXPECT_FALSE(replay.IsEnabled()) << "the first epoch caught up with time 0";
    EXPECT_EQ(epochs(), 1u);

    r.raw->NewestTime(Gps_Time(kWeek, kFirst));
    EXPECT_EQ(r.raw->LatestDispatchedTime(), At(kFirst));
    EXPECT_FALSE(replay.IsEnabled()) << "the receiver is at the announced time, not behind";

    // The receiver stands at +0 and the announcement is +0.5, so the replay runs on. The next
    // epoch, at +1, is past +0.5 and holds it again.
    r.raw->NewestTime(Gps_Time(kWeek, kFirst + 0.5));
    EXPECT_TRUE(replay.IsEnabled()) << "behind a newer time: released";
    replay.Pump();
    EXPECT_FALSE(replay.IsEnabled()) << "held again by the second epoch";
    EXPECT_EQ(epochs(), 1u);

    r.raw->NewestTime(Gps_Time(kWeek, kFirst + 0.5));
    EXPECT_FALSE(replay.IsEnabled()) << "the same time again releases nothing";
    // Ten seconds back: the newest time must not go down, or epochs would be held against a time
    // already passed.
    r.raw->NewestTime(Gps_Time(kWeek, kFirst - 10));
    EXPECT_EQ(r.raw->LatestDispatchedTime(), At(kFirst + 0.5)) << "an older time is not recorded";

    r.raw->NewestTime(Gps_Time(kWeek, kFirst + 5));
    EXPECT_TRUE(replay.IsEnabled());
    // The last epoch at +2 stays below +5, so no hold occurs and the run stops at the end of the
    // file, still enabled.
    replay.RunToEndOrHold();
    EXPECT_TRUE(replay.IsEnabled()) << "the third epoch is still behind";
    EXPECT_EQ(epochs(), 1u);
    EXPECT_TRUE(replay.AtEnd());

    // An epoch time below the newest known does not hold.
    r.raw->EpochTime(Gps_Time(kWeek, kFirst + 4));
    EXPECT_TRUE(replay.IsEnabled());
    // Equality is enough to hold: +4 let the replay go on, while +5 meets the newest time exactly.
    r.raw->EpochTime(Gps_Time(kWeek, kFirst + 5));
    EXPECT_FALSE(replay.IsEnabled());
    // The replay is destroyed before the instance, so the decoder is taken off it while it still
    // exists.
    r.rd->DisconnectReceiver();
}

TEST(CRawDecoder, LiveStreamsAreNeverHeld) {
    InstanceRig r;
    r.rd->Reconnect(&r.input, &r.line, 44, 44, false, "");
    // This input is not a file replay, so there is nothing to hold, and the time announced next is
    // not even recorded: the latest time stays 0.
    r.raw->EpochTime(Gps_Time(kWeek, kFirst));
    r.raw->NewestTime(Gps_Time(kWeek, kFirst + 1));
    EXPECT_EQ(r.raw->LatestDispatchedTime(), 0.0);
    CRawDecoder* base = r.raw;
    // Clears the input and the settings too, so the next call has to cope with a null stream
    // instead of asking it what kind it is.
    r.rd->SetStreams(nullptr, nullptr, nullptr, 0);
    base->NewestTime(Gps_Time(kWeek, kFirst + 1));
    EXPECT_EQ(r.raw->LatestDispatchedTime(), 0.0) << "no stream at all";
}

}  // namespace
