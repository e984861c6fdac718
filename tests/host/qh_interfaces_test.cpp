// The host interfaces' slot order and the raw-decoder interface's defaults.
// A pointer to a virtual member holds the function's virtual-table offset
// plus one (Itanium C++ ABI), which gives the slot.
#include "host/qh_interfaces.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "hostlib/application.h"
#include "support/stub_raw_decoder.h"

namespace {

// Pins the binary layout of the host interfaces and the behaviour of the functions that have a
// default. Host and plug-in are built apart and call each other by virtual-table position, so a
// moved function would still compile but reach the wrong code. Slot turns a member pointer into
// its position, and the tests feed tables of name, computed slot and expected slot to ExpectSlots.
// The remaining tests call the raw decoder's defaults through a minimal subclass and read the
// initial values of DecoderSettings.
template <class F>
long Slot(F member) {
    // The ABI represents a member function pointer as two words, the function part and an
    // adjustment to the object pointer. The check stops the build where that size does not hold,
    // before the copy below could read a wrong shape.
    static_assert(sizeof(F) == 2 * sizeof(std::ptrdiff_t));
    std::ptrdiff_t words[2];
    // A member pointer cannot be cast to an integer, so its bytes are copied out instead.
    std::memcpy(words, &member, sizeof words);
    // With 8-byte pointers, the function in slot 3 lies at offset 24 and is stored as 25, so (25 -
    // 1) / 8 gives 3. The result has meaning only for virtual functions; for others the first word
    // is an address.
    return static_cast<long>((words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)));
}

struct SlotCase {
    const char* operation;
    long slot;
    long expected;
};

void ExpectSlots(const std::vector<SlotCase>& cases) {
    // EXPECT lets the loop go on after a mismatch, so one run names each function that moved. A
    // function inserted in the middle shows up as failures from that point on.
    for (const SlotCase& c : cases) EXPECT_EQ(c.slot, c.expected) << c.operation;
}

using R = QHRawDecoder;

TEST(QHInterfaces, RawDecoderSlotOrder) {
    // The expected numbers run from 0 to 48 without a gap, so the reserved functions must stay
    // declared even where nothing calls them: dropping Reserved37 would pull each later function
    // down by one. A virtual destructor placed ahead of them would shift them too, since it takes
    // two slots in this ABI.
    ExpectSlots({
        {"Destroy", Slot(&R::Destroy), 0},
        {"ConnectReceiver", Slot(&R::ConnectReceiver), 1},
        {"GetName", Slot(&R::GetName), 2},
        {"Create", Slot(&R::Create), 3},
        {"SetDataTarget", Slot(&R::SetDataTarget), 4},
        {"SetStreams", Slot(&R::SetStreams), 5},
        {"DisconnectReceiver", Slot(&R::DisconnectReceiver), 6},
        {"GetTitle", Slot(&R::GetTitle), 7},
        {"GetDecoderKind", Slot(&R::GetDecoderKind), 8},
        {"RequestUtcIono", Slot(&R::RequestUtcIono), 9},
        {"Start", Slot(&R::Start), 10},
        {"Stop", Slot(&R::Stop), 11},
        {"IsStarted", Slot(&R::IsStarted), 12},
        {"RequestEphemeris", Slot(&R::RequestEphemeris), 13},
        {"RequestAlmanac", Slot(&R::RequestAlmanac), 14},
        {"RequestUtc", Slot(&R::RequestUtc), 15},
        {"RequestVoltage", Slot(&R::RequestVoltage), 16},
        {"GetMakerName", Slot(&R::GetMakerName), 17},
        {"GetReceiverName", Slot(&R::GetReceiverName), 18},
        {"Reinitialise", Slot(&R::Reinitialise), 19},
        {"Reconnect", Slot(&R::Reconnect), 20},
        {"GetObsTypeCount", Slot(&R::GetObsTypeCount), 21},
        {"GetObsType", Slot(&R::GetObsType), 22},
        {"GetMaxSats", Slot(&R::GetMaxSats), 23},
        {"GetFirmwareVersion", Slot(&R::GetFirmwareVersion), 24},
        {"GetSerialNumber", Slot(&R::GetSerialNumber), 25},
        {"SetSampleInterval", Slot(&R::SetSampleInterval), 26},
        {"SetElevationMask", Slot(&R::SetElevationMask), 27},
        {"SetAuxiliaryOption", Slot(&R::SetAuxiliaryOption), 28},
        {"EnableSatellite", Slot(&R::EnableSatellite), 29},
        {"DisableSatellite", Slot(&R::DisableSatellite), 30},
        {"EnableWAAS", Slot(&R::EnableWAAS), 31},
        {"RequestIono", Slot(&R::RequestIono), 32},
        {"GetDecoder", Slot(&R::GetDecoder), 33},
        {"GetCommandDecoder", Slot(&R::GetCommandDecoder), 34},
        {"SetConfigureReceiver", Slot(&R::SetConfigureReceiver), 35},
        {"SetOutputOption", Slot(&R::SetOutputOption), 36},
        {"Reserved37", Slot(&R::Reserved37), 37},
        {"Reserved38", Slot(&R::Reserved38), 38},
        {"Reserved39", Slot(&R::Reserved39), 39},
        {"Reserved40", Slot(&R::Reserved40), 40},
        {"Reserved41", Slot(&R::Reserved41), 41},
        {"SetMetInterface", Slot(&R::SetMetInterface), 42},
        {"ConfigureTrackingModes", Slot(&R::ConfigureTrackingModes), 43},
        {"EnablePhaseSmoothing", Slot(&R::EnablePhaseSmoothing), 44},
        {"Reserved45", Slot(&R::Reserved45), 45},
        {"EnableClockSteering", Slot(&R::EnableClockSteering), 46},
        {"GetHostFlag", Slot(&R::GetHostFlag), 47},
        {"SetHostFlag", Slot(&R::SetHostFlag), 48},
    });
}

TEST(QHInterfaces, QuevlanStationSlotOrder) {
    using S = QHQuevlanStation;
    // Slots 0 and 1 are GetInterface and Release, as in QHUnknown, so the station's own functions
    // start at 2. New functions can go only after the last one, or existing callers would land on
    // the wrong entry.
    ExpectSlots({
        {"GetInterface", Slot(&S::GetInterface), 0},
        {"Release", Slot(&S::Release), 1},
        {"SetLineSpeed", Slot(&S::SetLineSpeed), 2},
        {"FindLineSpeed", Slot(&S::FindLineSpeed), 3},
        {"SetReferencePosition", Slot(&S::SetReferencePosition), 4},
        {"SetAntennaHeight", Slot(&S::SetAntennaHeight), 5},
        {"SetAntennaType", Slot(&S::SetAntennaType), 6},
        {"SetAntennaSerial", Slot(&S::SetAntennaSerial), 7},
        {"SetRtcmText", Slot(&S::SetRtcmText), 8},
        {"SetRtcmOutput", Slot(&S::SetRtcmOutput), 9},
        {"SetRtcmStation", Slot(&S::SetRtcmStation), 10},
        {"EnableRtcmMessage", Slot(&S::EnableRtcmMessage), 11},
        {"StartRtcm", Slot(&S::StartRtcm), 12},
        {"SetCmrParameters", Slot(&S::SetCmrParameters), 13},
        {"StartCmr", Slot(&S::StartCmr), 14},
        {"IsReceiverReady", Slot(&S::IsReceiverReady), 15},
        {"RequestUtcIono", Slot(&S::RequestUtcIono), 16},
        {"RequestEphemerides", Slot(&S::RequestEphemerides), 17},
    });
}

TEST(QHInterfaces, HostInterfaceSlotOrder) {
    using Full = QHRawDecoder* (QHDecoderFactory::*)(int, ATimeServer*, int);
    using Short = QHRawDecoder* (QHDecoderFactory::*)(int, ATimeServer*);
    // CreateDecoder is overloaded, so its address is ambiguous until a cast to one of the two
    // signatures picks the function. The factory's functions fill slots 2 to 4 after the two of
    // QHUnknown, which puts the first addition of QHQuevlanRawFactory at 5. QHDataTarget and
    // ARefCountMan do not begin with GetInterface and Release, as their low slot numbers show.
    ExpectSlots({
        {"QHUnknown::GetInterface", Slot(&QHUnknown::GetInterface), 0},
        {"QHUnknown::Release", Slot(&QHUnknown::Release), 1},
        {"QHInterMan::RegisterFactory", Slot(&QHInterMan::RegisterFactory), 2},
        {"QHInterMan::UnregisterFactory", Slot(&QHInterMan::UnregisterFactory), 3},
        {"CreateDecoder (full list)", Slot(static_cast<Full>(&QHDecoderFactory::CreateDecoder)), 2},
        {"CreateDecoder", Slot(static_cast<Short>(&QHDecoderFactory::CreateDecoder)), 3},
        {"QHDecoderFactory::GetName", Slot(&QHDecoderFactory::GetName), 4},
        {"QHQuevlanRawFactory::GetInstanceInterface", Slot(&QHQuevlanRawFactory::GetInstanceInterface), 5},
        {"QHReceiverTypes::GetReceiverType", Slot(&QHReceiverTypes::GetReceiverType), 2},
        {"QHReceiverType::Release", Slot(&QHReceiverType::Release), 1},
        {"QHReceiverType::GetText", Slot(&QHReceiverType::GetText), 2},
        {"QHReceiverType::IsHidden", Slot(&QHReceiverType::IsHidden), 7},
        {"QHDataTarget::GetDataWindow", Slot(&QHDataTarget::GetDataWindow), 1},
        {"ARefCountMan::CountUp", Slot(&ARefCountMan::CountUp), 0},
        {"ARefCountMan::CountDown", Slot(&ARefCountMan::CountDown), 1},
    });
}

// Every abstract slot answered trivially, to reach the defaults.
class MinimalDecoder final : public testsupport::StubRawDecoder {};

TEST(QHInterfaces, RawDecoderDefaults) {
    MinimalDecoder d;
    QHRawDecoder& r = d;
    EXPECT_EQ(r.SetConfigureReceiver(true), 0);
    EXPECT_EQ(r.SetOutputOption(0xFFFFFFFFu, 1), 0);
    // Reserved37 and Reserved38 hand back their first argument, while Reserved39 answers zero for
    // the same arguments. The negative value shows that the sign survives.
    EXPECT_EQ(r.Reserved37(-42, 9), -42);
    EXPECT_EQ(r.Reserved38(7, 9), 7);
    EXPECT_EQ(r.Reserved39(7, 9), 0.0);
    EXPECT_EQ(r.Reserved40(7), 0);
    EXPECT_FALSE(r.SetMetInterface("a", "b", 1, 2, 3, 4, 5));
    EXPECT_FALSE(r.GetHostFlag());
    r.SetHostFlag(true);
    EXPECT_FALSE(r.GetHostFlag()) << "without the feature the flag is not kept";
    // These calls give nothing to compare; the test shows only that the defaults can be called and
    // return.
    r.Reserved41(1);
    r.ConfigureTrackingModes(1, 2, 3, 4, 5);
    r.EnablePhaseSmoothing(true);
    r.Reserved45(1);
    r.EnableClockSteering(true);
}

TEST(QHInterfaces, SettingsOfARecordMadeByTheInstance) {
    // The constructor argument reaches first_flag alone. Both type fields start at -1 rather than
    // 0, so they can be told apart from a type numbered 0.
    const DecoderSettings s(true);
    EXPECT_TRUE(s.first_flag);
    EXPECT_FALSE(s.second_flag);
    for (int w : s.words) EXPECT_EQ(w, 0);
    EXPECT_EQ(s.output, nullptr);
    EXPECT_EQ(s.input, nullptr);
    EXPECT_TRUE(s.title.IsEmpty());
    EXPECT_EQ(s.current_type, -1);
    EXPECT_EQ(s.type_id, -1);
    EXPECT_FALSE(s.single_frequency);
    EXPECT_TRUE(s.second_text.IsEmpty());
    EXPECT_EQ(s.last_word, 0);
    EXPECT_FALSE(DecoderSettings().first_flag);
}

}  // namespace
