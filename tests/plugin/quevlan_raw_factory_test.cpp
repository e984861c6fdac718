// The module entry and its factory: registration with the host's interface
// manager, decoder instances and the module-wide type list.
#include "plugin/quevlan_raw_factory.h"

#include <gtest/gtest.h>

#include <memory>

#include "host/time_servers.h"
#include "plugin/qh_ptr.h"
#include "plugin_rig.h"

namespace {

using plugintest::ScriptedConsole;

CQuevlanRaw* AsInstance(QHRawDecoder* rd) { return static_cast<CQuevlanRaw*>(static_cast<CRawDecoder*>(rd)); }

// How many entries an instance's type selection offers.
std::size_t OfferedEntries(QHRawDecoder* rd) {
    ScriptedConsole console("\n");
    DecoderSettings s;
    AsInstance(rd)->SelectReceiverType(&s);
    return console.Entries().size();
}

TEST(CQuevlanRawFactory, RegistersAndUnregistersReleasingTheManagerEachTime) {
    HostApp host;
    CQuevlanRawFactory f;
    ASSERT_EQ(f.Register(&host), 0);
    EXPECT_EQ(f.Host(), &host);
    EXPECT_EQ(host.InterMan().GetFactory(kQHQuevlanRawFactoryId), &f);
    EXPECT_EQ(host.InterfaceRequests(kQHInterManId), 1);
    EXPECT_EQ(host.InterfaceReleases(kQHInterManId), 1) << "the manager is released once";

    EXPECT_EQ(f.Release(), 0);
    EXPECT_EQ(host.InterMan().Unregistrations(), 1);
    EXPECT_EQ(host.InterMan().GetFactory(kQHQuevlanRawFactoryId), nullptr);
    EXPECT_EQ(f.Host(), &host) << "the host object stays after Release";
    EXPECT_EQ(host.InterfaceReleases(kQHInterManId), 2);
    EXPECT_EQ(host.OutstandingInterfaces(), 0);

    // The manager is obtained again by a later Release; the host's refusal
    // to unregister twice is not the factory's concern.
    EXPECT_EQ(f.Release(), 0);
    EXPECT_EQ(host.OutstandingInterfaces(), 0);
}

TEST(CQuevlanRawFactory, WithoutAnInterfaceManagerNothingIsStoredOrRegistered) {
    HostApp host;
    host.SetSupplied(kQHInterManId, false);
    CQuevlanRawFactory f;
    EXPECT_EQ(f.Register(&host), -1);
    EXPECT_EQ(f.Host(), nullptr);
    EXPECT_EQ(host.InterMan().Registrations(), 0);
    EXPECT_EQ(f.Release(), -1) << "no host object";
    EXPECT_EQ(f.Register(nullptr), -1);

    // Registered, then the host stops supplying its manager.
    host.SetSupplied(kQHInterManId, true);
    ASSERT_EQ(f.Register(&host), 0);
    host.SetSupplied(kQHInterManId, false);
    EXPECT_EQ(f.Release(), -1);
    EXPECT_EQ(host.InterMan().Unregistrations(), 0);
    EXPECT_EQ(host.OutstandingInterfaces(), 0);
}

TEST(CQuevlanRawFactory, LoadAppRegistersTheModulesOneFactory) {
    HostApp host;
    QHDecoderFactory& module = CQuevlanRawFactory::Module();
    EXPECT_STREQ(module.GetName(), "Quevlan (enhanced)");
    ASSERT_EQ(LoadApp(&host), 0);
    EXPECT_EQ(host.InterMan().GetFactory(kQHQuevlanRawFactoryId), &module);
    EXPECT_EQ(host.InterfaceReleases(kQHInterManId), 1);
    EXPECT_STREQ(module.GetName(), "Quevlan (enhanced)");
    for (int id : {0, kQHInterManId, kQHReceiverTypesId, kQHQuevlanRawFactoryId})
        EXPECT_EQ(module.GetInterface(id), nullptr) << id;
    EXPECT_EQ(module.Release(), 0);
    EXPECT_EQ(host.InterMan().GetFactory(kQHQuevlanRawFactoryId), nullptr);
    EXPECT_EQ(host.OutstandingInterfaces(), 0);
}

TEST(CQuevlanRawFactory, SmartPointerAsksAgainWithoutChangingWhatItHolds) {
    HostApp host;
    {
        QHPtr<QHInterMan> man(&host);
        ASSERT_TRUE(man);
        QHInterMan* again = man.Query();
        EXPECT_EQ(again, man.get());
        again->Release();
        EXPECT_EQ(host.InterfaceRequests(kQHInterManId), 2);
    }
    EXPECT_EQ(host.OutstandingInterfaces(), 0);
    QHPtr<QHInterMan> none(nullptr);
    EXPECT_FALSE(none);
    EXPECT_EQ(none.Query(), nullptr);
}

// The list is module-wide: the instance created last decides for all.
TEST(CQuevlanRawFactory, EveryCreationSetsTheModuleWideTypeList) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    HostApp host;
    CQuevlanRawFactory f;
    ASSERT_EQ(f.Register(&host), 0);
    FixedTimeServer time(2111);

    QHRawDecoder* full = f.CreateDecoder(7, &time, 1);
    ASSERT_NE(full, nullptr);
    EXPECT_TRUE(GetFullTypeList());
    CQuevlanRaw* instance = AsInstance(full);
    EXPECT_TRUE(IsWindow(instance->GetSafeHwnd())) << "the factory creates the window";
    EXPECT_EQ(instance->HostObject(), &host);
    EXPECT_EQ(QuevlanProbe::TimeServer(*static_cast<Quevlan*>(full->GetDecoder())), &time);
    EXPECT_FALSE(QuevlanProbe::FirstOutputFlag(*static_cast<Quevlan*>(full->GetDecoder())));
    EXPECT_TRUE(QuevlanProbe::SecondOutputFlag(*static_cast<Quevlan*>(full->GetDecoder())));
    EXPECT_EQ(OfferedEntries(full), 15u + 2u);

    QHRawDecoder* short_list = f.CreateDecoder(7, &time);
    ASSERT_NE(short_list, nullptr);
    EXPECT_FALSE(GetFullTypeList());
    EXPECT_EQ(OfferedEntries(full), 10u + 2u) << "the earlier instance follows the later one";
    EXPECT_EQ(OfferedEntries(short_list), 10u + 2u);

    // Only the low byte of the list value counts.
    QHRawDecoder* high_byte = f.CreateDecoder(7, &time, 0x100);
    EXPECT_FALSE(GetFullTypeList());
    QHRawDecoder* low_byte = f.CreateDecoder(7, &time, 0x101);
    EXPECT_TRUE(GetFullTypeList());

    for (QHRawDecoder* rd : {full, short_list, high_byte, low_byte}) {
        rd->DisconnectReceiver();
        EXPECT_EQ(rd->Destroy(), 0);
    }
    SetFullTypeList(false);
}

}  // namespace

// Several hosts holding the module at one time (quevlan run: a host per
// station) each get a factory of their own: instances are made with their
// own host, and a host that ends first leaves the others' factories whole.
TEST(CQuevlanRawFactory, EachHostHoldingTheModuleHasAFactoryOfItsOwn) {
    auto a = std::make_unique<HostApp>();
    auto b = std::make_unique<HostApp>();
    ASSERT_EQ(LoadApp(a.get()), 0);
    ASSERT_EQ(LoadApp(b.get()), 0);
    auto* fa = dynamic_cast<CQuevlanRawFactory*>(a->InterMan().GetFactory(kQHQuevlanRawFactoryId));
    auto* fb = dynamic_cast<CQuevlanRawFactory*>(b->InterMan().GetFactory(kQHQuevlanRawFactoryId));
    ASSERT_TRUE(fa && fb);
    EXPECT_NE(fa, fb);
    EXPECT_EQ(fa->Host(), a.get());
    EXPECT_EQ(fb->Host(), b.get());
    EXPECT_EQ(fb->Release(), 0);
    b.reset();
    EXPECT_EQ(fa->Host(), a.get());
    EXPECT_EQ(fa->Release(), 0);
    EXPECT_EQ(a->InterMan().GetFactory(kQHQuevlanRawFactoryId), nullptr);
    // A host loading it next takes a released factory again.
    HostApp c;
    ASSERT_EQ(LoadApp(&c), 0);
    auto* fc = dynamic_cast<CQuevlanRawFactory*>(c.InterMan().GetFactory(kQHQuevlanRawFactoryId));
    ASSERT_TRUE(fc);
    EXPECT_EQ(fc->Host(), &c);
    EXPECT_EQ(fc->Release(), 0);
}
