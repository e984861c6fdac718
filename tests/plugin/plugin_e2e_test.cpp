// The built plug-in as the host uses it: loaded with dlopen, its factory
// asked for a decoder instance, a receiver connected on a live line, and
// the decoded data received as blocks in the host's data window.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "DECODE/QUEVLAN/observation_records.h"
#include "host/host_app.h"
#include "host/module_loader.h"
#include "host/time_servers.h"
#include "plugin_rig.h"
#include "sim/packets.h"
#include "sim/rt27.h"
#include "support/labels.h"

namespace {

using plugintest::Bytes;
using plugintest::DataTarget;
using plugintest::ScriptedReceiver;

constexpr unsigned short kWeek = 2111;
constexpr double kFirst = 345600.0;

sim::GpsEphemeris Ephemeris(std::uint8_t prn) {
    sim::GpsEphemeris e;
    e.prn = prn;
    e.week = kWeek;
    e.iodc = 77;
    e.iode = 77;
    e.toc = e.toe = 345600;
    e.a = 5153.7 * 5153.7;
    e.e = 0.01;
    e.i0 = 0.96;
    return e;
}

sim::IonoUtc IonoUtc() {
    sim::IonoUtc iu;
    iu.alpha = {1.0e-8, 2.0e-8, -6.0e-8, -1.2e-7};
    iu.beta = {90112.0, 0.0, -196608.0, -65536.0};
    iu.a0 = 1.0e-9;
    iu.tot = 405504.0;
    iu.wnt = kWeek;
    iu.wnLsf = kWeek - 200;
    iu.dn = 7;
    return iu;
}

void PostAll(Queued_Byte_Server& input, const std::vector<Bytes>& packets) {
    for (const Bytes& p : packets) input.Post(p);
}

QUEVLAN_LABEL_THREADS(PluginE2E, *);
TEST(PluginE2E, HostLoadsThePluginAndReceivesTheReceiversData) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    HostApp host;
    ScopedApplicationObject app(&host);
    ReportCapture reports;
    Queued_Byte_Server input;
    ScriptedReceiver receiver(&input);
    // The plug-in shares the platform library and so this clock: its waits
    // let the line's answers arrive.
    const int hook = clock.AddSettleHook([&] { input.Drain(); });
    DataTarget target;
    FixedTimeServer time(kWeek);
    {
        ModuleLoader loader(host);
        ASSERT_TRUE(loader.Load(QUEVLAN_PLUGIN_PATH)) << loader.GetError();
        QHDecoderFactory* factory = loader.GetFactory();
        ASSERT_NE(factory, nullptr);
        EXPECT_STREQ(factory->GetName(), "Quevlan (enhanced)");

        QHRawDecoder* rd = factory->CreateDecoder(0, &time, 1);
        ASSERT_NE(rd, nullptr);
        EXPECT_FALSE(rd->Create(&host)) << "the factory made the window already";
        EXPECT_STREQ(rd->GetName(), "Quevlan");

        DecoderSettings settings;
        settings.input = &input;
        settings.output = &receiver;
        settings.title = "Roof";
        ASSERT_TRUE(rd->ConnectReceiver(&settings));
        EXPECT_EQ(settings.current_type, 44) << "the receiver identified itself";
        EXPECT_EQ(settings.type_id, 44);
        EXPECT_EQ(rd->GetReceiverName(), "Quevlan K300");
        char text[65];
        rd->GetSerialNumber(text);
        EXPECT_STREQ(text, "0012345678");
        rd->GetFirmwareVersion(text);
        EXPECT_STREQ(text, "Nav  5.42 / Boot  1.00");

        ASSERT_EQ(rd->SetDataTarget(&target), rd->GetDecoder());
        input.Drain();
        EXPECT_TRUE(plugintest::TakeBlocks(target.window).empty());

        // Two epochs with an ephemeris between them, then the ionosphere and
        // UTC parameters and a position.
        sim::Rt27Epoch first = obstest::Rt27At(kWeek, kFirst, 3);
        sim::Rt27Epoch second = obstest::Rt27At(kWeek, kFirst + 1, 3);
        PostAll(input, sim::Rt27Packets(first, 1));
        input.Post(sim::Packet55hEphemeris(Ephemeris(3)));
        PostAll(input, sim::Rt27Packets(second, 2));
        input.Post(sim::Packet55hIonoUtc(IonoUtc()));
        sim::PositionFix fix;
        fix.latitudeDeg = 48.1;
        fix.longitudeDeg = 11.6;
        fix.height = 520.0;
        fix.timeMs = static_cast<std::uint32_t>((kFirst + 1) * 1000);
        PostAll(input, sim::PositionPackets(fix, 3));
        input.Drain();

        // The blocks crossed from the line's thread into the window's queue
        // in order; this thread owns them now (TakeBlocks deletes them).
        const std::vector<plugintest::Delivered> blocks = plugintest::TakeBlocks(target.window);
        EXPECT_EQ(plugintest::Names(blocks),
                  (std::vector<std::string>{"RawObsBlock", "RawEphBlock", "RawObsBlock", "IonoRawBlock",
                                            "UTCTimeBlock", "PositionBlock"}));
        for (const plugintest::Delivered& b : blocks)
            EXPECT_EQ(b.instance, reinterpret_cast<LPARAM>(rd)) << b.class_name;

        rd->DisconnectReceiver();
        EXPECT_EQ(rd->GetDecoder(), nullptr);
        EXPECT_EQ(input.Get_Client(), nullptr);
        rd->DisconnectReceiver();
        EXPECT_EQ(rd->Destroy(), 0);
        loader.Unload();
        EXPECT_FALSE(loader.IsLoaded());
    }
    clock.RemoveSettleHook(hook);
    input.Stop();
    EXPECT_EQ(host.Report(), "no live blocks\n");
    EXPECT_EQ(host.InterMan().Registrations(), 1);
    EXPECT_EQ(host.InterMan().Unregistrations(), 1);
    EXPECT_EQ(host.OutstandingInterfaces(), 0);
}

// Once DisconnectReceiver returns, the host may end the stream and the
// instance: a delivery still inside the decoder on the line's thread (here
// held in its report of a damaged packet) has left it by then.
TEST(PluginE2E, DisconnectWaitsForTheDeliveryInsideTheDecoder) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    HostApp host;
    ScopedApplicationObject app(&host);
    ReportCapture reports;
    Queued_Byte_Server input;
    ScriptedReceiver receiver(&input);
    const int hook = clock.AddSettleHook([&] { input.Drain(); });
    DataTarget target;
    FixedTimeServer time(kWeek);
    {
        ModuleLoader loader(host);
        ASSERT_TRUE(loader.Load(QUEVLAN_PLUGIN_PATH)) << loader.GetError();
        QHRawDecoder* rd = loader.GetFactory()->CreateDecoder(0, &time, 1);
        ASSERT_NE(rd, nullptr);
        DecoderSettings settings;
        settings.input = &input;
        settings.output = &receiver;
        ASSERT_TRUE(rd->ConnectReceiver(&settings));
        ASSERT_EQ(rd->SetDataTarget(&target), rd->GetDecoder());
        input.Drain();

        const std::thread::id host_thread = std::this_thread::get_id();
        std::atomic<bool> inside{false}, disconnecting{false};
        Error_Handler::Sink previous = Error_Handler::SetSink([&](const Report& report) {
            // The postamble report of the damaged packet, on the line's thread.
            if (report.code != 45 || std::this_thread::get_id() == host_thread) return;
            inside = true;
            while (!disconnecting) std::this_thread::yield();
            for (int i = 0; i < 1000; ++i) std::this_thread::yield();
            inside = false;
        });
        Bytes damaged = sim::Packet55hIonoUtc(IonoUtc());
        damaged.back() = 0x04;
        input.Post(damaged);
        while (!inside) std::this_thread::yield();
        disconnecting = true;
        rd->DisconnectReceiver();
        EXPECT_FALSE(inside.load()) << "the delivery was still inside the decoder";
        EXPECT_EQ(input.Get_Client(), nullptr);
        Error_Handler::SetSink(previous);

        plugintest::TakeBlocks(target.window);
        EXPECT_EQ(rd->Destroy(), 0);
        loader.Unload();
    }
    clock.RemoveSettleHook(hook);
    input.Stop();
    EXPECT_EQ(host.Report(), "no live blocks\n");
    EXPECT_EQ(host.OutstandingInterfaces(), 0);
}

}  // namespace
