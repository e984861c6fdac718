// The station interface a decoder instance answers: each operation reaches
// the instance's own receiver decoder with its arguments and gives back the
// decoder's answer; once disconnected, every operation refuses.
#include "plugin/quevlan_station.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "plugin/quevlan_raw_factory.h"
#include "plugin_rig.h"

namespace {

// What the module's factory answers for an instance.
QHUnknown* Answer(QHRawDecoder* instance, int id) {
    return CQuevlanRawFactory::Module().GetInstanceInterface(instance, id);
}

using plugintest::Bytes;
using plugintest::Frame;
using plugintest::InstanceRig;

// An instance joined to its line, the receiver identified as a K300 on port 1.
struct StationRig {
    StationRig() {
        r.JoinLine();
        r.SetReceiverId(44);
        QuevlanProbe::ReceiverPort(r.q()) = 1;
        station = static_cast<QHQuevlanStation*>(Answer(r.rd, kQHQuevlanStationId));
    }
    std::vector<unsigned char> SentTypes() {
        std::vector<unsigned char> types;
        for (const Frame& f : r.SentFrames()) types.push_back(f.type);
        return types;
    }

    InstanceRig r;
    QHQuevlanStation* station = nullptr;
};

TEST(QuevlanStation, TheInstanceAnswersItsIdOnly) {
    StationRig s;
    ASSERT_NE(s.station, nullptr);
    for (int id : {0, kQHInterManId, kQHReceiverTypesId, kQHQuevlanRawFactoryId, kQHQuevlanStationId + 1})
        EXPECT_EQ(Answer(s.r.rd, id), nullptr) << id;
    EXPECT_EQ(s.station->GetInterface(kQHQuevlanStationId), s.station) << "asked again, from itself";
    EXPECT_EQ(s.station->GetInterface(kQHInterManId), nullptr);
    EXPECT_EQ(s.station->Release(), 0);
    EXPECT_EQ(Answer(s.r.rd, kQHQuevlanStationId), s.station) << "the same interface after a release";
    EXPECT_EQ(Answer(nullptr, kQHQuevlanStationId), nullptr);
}

struct StationCase {
    const char* name;
    std::function<bool(QHQuevlanStation&)> call;
    bool accepted;
    std::vector<unsigned char> sent;  // frame types on the line
};

// Values in and out of the decoder's ranges: the decoder decides, and what
// it refuses sends nothing.
const std::vector<StationCase>& StationCases() {
    static const std::vector<StationCase> cases = {
        {"line speed", [](QHQuevlanStation& st) { return st.SetLineSpeed(38400); }, true, {0x48, 0x48, 0x48}},
        {"line speed not a port speed", [](QHQuevlanStation& st) { return st.SetLineSpeed(12345); }, false, {}},
        {"reference position",
         [](QHQuevlanStation& st) { return st.SetReferencePosition(4157222.5, 671163.2, 4774983.1, "MARK", "Roof"); },
         true,
         {0x42}},
        {"antenna height", [](QHQuevlanStation& st) { return st.SetAntennaHeight(8.0); }, true, {}},
        {"antenna height above 8 m", [](QHQuevlanStation& st) { return st.SetAntennaHeight(8.01); }, false, {}},
        {"antenna type", [](QHQuevlanStation& st) { return st.SetAntennaType(3); }, true, {}},
        {"antenna serial", [](QHQuevlanStation& st) { return st.SetAntennaSerial("AB12"); }, true, {}},
        {"RTCM text", [](QHQuevlanStation& st) { return st.SetRtcmText("station Roof"); }, true, {}},
        {"RTCM output", [](QHQuevlanStation& st) { return st.SetRtcmOutput(5, 5); }, true, {0x4E, 0x4E}},
        {"RTCM version above 20", [](QHQuevlanStation& st) { return st.SetRtcmOutput(5, 21); }, false, {}},
        {"RTCM station", [](QHQuevlanStation& st) { return st.SetRtcmStation(1023); }, true, {}},
        {"RTCM station above 1023", [](QHQuevlanStation& st) { return st.SetRtcmStation(1024); }, false, {}},
        {"RTCM message", [](QHQuevlanStation& st) { return st.EnableRtcmMessage(1, 5); }, true, {0x4E, 0x4E}},
        {"RTCM message type 22", [](QHQuevlanStation& st) { return st.EnableRtcmMessage(22, 5); }, false, {}},
        {"RTCM start, default port", [](QHQuevlanStation& st) { return st.StartRtcm(0); }, true, {0x49, 0x49}},
        {"RTCM start on the receiver's port", [](QHQuevlanStation& st) { return st.StartRtcm(1); }, false, {}},
        {"CMR parameters", [](QHQuevlanStation& st) { return st.SetCmrParameters(7, 0, 100); }, true, {0x52, 0x52}},
        {"CMR station above 31", [](QHQuevlanStation& st) { return st.SetCmrParameters(32, 0, 100); }, false, {}},
        {"CMR start", [](QHQuevlanStation& st) { return st.StartCmr(3); }, true, {0x49, 0x49}},
        {"speed search without a speed",
         [](QHQuevlanStation& st) {
             Memory_Byte_Server input;
             return st.FindLineSpeed(&input, 0);
         },
         false,
         {}},
        {"speed search without a stream",
         [](QHQuevlanStation& st) { return st.FindLineSpeed(nullptr, 9600); },
         false,
         {}},
    };
    return cases;
}

TEST(QuevlanStation, EachOperationGivesTheDecodersAnswer) {
    for (const StationCase& c : StationCases()) {
        SCOPED_TRACE(c.name);
        StationRig s;
        ASSERT_NE(s.station, nullptr);
        EXPECT_EQ(c.call(*s.station), c.accepted);
        EXPECT_EQ(s.SentTypes(), c.sent);
    }
}

// The settings stored through the interface are the instance's decoder's:
// they go out in the packets sent later, and the line follows the speed.
TEST(QuevlanStation, StoredSettingsReachTheLaterPackets) {
    StationRig s;
    QHQuevlanStation& st = *s.station;
    ASSERT_TRUE(st.SetAntennaHeight(1.5));
    ASSERT_TRUE(st.SetAntennaType(3));
    ASSERT_TRUE(st.SetCmrParameters(7, 0, 100));
    const std::vector<Frame> cmr = s.r.SentFrames();
    ASSERT_EQ(cmr.size(), 2u);
    ASSERT_EQ(cmr[0].data.size(), 18u);
    EXPECT_EQ(cmr[0].data[2], 7);
    EXPECT_EQ(cmr[0].data[4], 0x3F) << "1.5 m as a single-precision value";
    EXPECT_EQ(cmr[0].data[5], 0xC0);
    EXPECT_EQ(cmr[0].data[16], 3);
    EXPECT_EQ(cmr[0].data[17], 2) << "100 ms in units of 50 ms";

    // Above version 9 the RTCM packet carries the antenna type and serial
    // (last character first) after message 16's text.
    ASSERT_TRUE(st.SetAntennaSerial("AB"));
    ASSERT_TRUE(st.SetRtcmText("hi"));
    ASSERT_TRUE(st.SetRtcmOutput(12, 10));
    const std::vector<Frame> rtcm = s.r.SentFrames();
    ASSERT_EQ(rtcm.size(), 2u);
    const Bytes& d = rtcm[0].data;
    ASSERT_EQ(d.size(), 17u + 2 + 2 + 2);
    EXPECT_EQ(d[1], 10);
    EXPECT_EQ(d[3], 12);
    EXPECT_EQ(std::string(d.begin() + 7, d.begin() + 10), "\x02hi");
    EXPECT_EQ(Bytes(d.end() - 4, d.end()), (Bytes{3, 2, 'B', 'A'}));

    ASSERT_TRUE(st.SetReferencePosition(4157222.5, 671163.2, 4774983.1, "MARK", "Roof on the hill"));
    const std::vector<Frame> position = s.r.SentFrames();
    ASSERT_EQ(position.size(), 1u);
    ASSERT_EQ(position[0].data.size(), 85u);
    EXPECT_EQ(std::string(position[0].data.begin() + 2, position[0].data.begin() + 6), "MARK");
    EXPECT_EQ(std::string(position[0].data.begin() + 10, position[0].data.begin() + 26), "Roof on the hill");

    ASSERT_TRUE(st.SetLineSpeed(38400));
    EXPECT_EQ(s.r.line.Get_Speed(), 38400u) << "the host's line after the receiver's port";
    s.r.line.Set_Speed_Result(false);
    EXPECT_FALSE(st.SetLineSpeed(19200)) << "a line that refuses the speed";
}

// The speed search runs on the stream given: a receiver that never answers
// the enquiries at any speed leaves the search failed and reported, and the
// line at the speed asked for.
TEST(QuevlanStation, TheSpeedSearchAsksOnEveryLineSpeed) {
    StationRig s;
    Memory_Byte_Server input;
    EXPECT_FALSE(s.station->FindLineSpeed(&input, 38400));
    const Bytes sent = s.r.line.Take();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x05), 3 * 7 * 10) << "ENQ: three passes, seven speeds, ten each";
    EXPECT_EQ(s.r.reports.Count(19, 3), 1);
    EXPECT_EQ(s.r.line.Get_Speed(), 38400u);
}

TEST(QuevlanStation, EveryOperationRefusesOnceDisconnected) {
    for (const StationCase& c : StationCases()) {
        SCOPED_TRACE(c.name);
        StationRig s;
        s.r.rd->DisconnectReceiver();
        ASSERT_EQ(Answer(s.r.rd, kQHQuevlanStationId), s.station) << "still answered";
        EXPECT_FALSE(c.call(*s.station));
        EXPECT_TRUE(s.SentTypes().empty());
    }
}

}  // namespace

namespace {

// The host prints "connected" only on this answer: the decoder's own ready
// state, and never once the decoder is gone.
TEST(QuevlanStation, ReadyIsTheDecodersAnswerAndFalseOnceDisconnected) {
    StationRig s;
    EXPECT_EQ(s.station->IsReceiverReady(), s.r.q().Receiver_Ready());
    s.r.rd->DisconnectReceiver();
    EXPECT_FALSE(s.station->IsReceiverReady());
}

}  // namespace
