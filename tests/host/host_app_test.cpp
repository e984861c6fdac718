// The host object, its interface manager and receiver-type catalogue, and
// the reference-count manager.
#include "host/host_app.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "blocks/tilt_data.h"
#include "hostlib/raw_obs_block.h"

namespace {

// A factory that is only an address.
class NullFactory : public QHUnknown {
public:
    QHUnknown* GetInterface(int) override { return nullptr; }
    int Release() override { return 0; }
};

// Three tallies are checked against each other: requests per id, releases per id, and interfaces
// still out, which rises only when a request is answered with a pointer.
TEST(HostApp, SuppliesTheManagerAndTheCatalogueAndCountsTheCalls) {
    HostApp host;
    EXPECT_EQ(host.GetInterface(kQHInterManId), static_cast<QHUnknown*>(&host.InterMan()));
    EXPECT_EQ(host.GetInterface(kQHReceiverTypesId), static_cast<QHUnknown*>(&host.Catalogue()));
    EXPECT_EQ(host.GetInterface(kQHQuevlanRawFactoryId), nullptr) << "factories are not interfaces";
    EXPECT_EQ(host.GetInterface(0), nullptr);
    EXPECT_EQ(host.InterfaceRequests(kQHInterManId), 1);
    EXPECT_EQ(host.InterfaceRequests(kQHQuevlanRawFactoryId), 1);
    // Four requests so far, but the factory id and 0 got null, so 2 are out; the refused factory
    // request still counted as a request.
    EXPECT_EQ(host.OutstandingInterfaces(), 2);

    // Interfaces of one object lead to each other.
    EXPECT_EQ(host.InterMan().GetInterface(kQHReceiverTypesId), static_cast<QHUnknown*>(&host.Catalogue()));
    // A request made through the manager goes into the host's own tally, so 2 becomes 3.
    EXPECT_EQ(host.OutstandingInterfaces(), 3);

    // The catalogue was obtained twice, once from the host and once through the manager, so it
    // takes two releases: 3 - 1 - 2 = 0.
    host.InterMan().Release();
    host.Catalogue().Release();
    host.Catalogue().Release();
    EXPECT_EQ(host.InterfaceReleases(kQHInterManId), 1);
    EXPECT_EQ(host.InterfaceReleases(kQHReceiverTypesId), 2);
    EXPECT_EQ(host.OutstandingInterfaces(), 0);

    // The host's own release is booked under id 0. The host is a local here and is read again
    // afterwards, so Release must not delete it.
    host.Release();
    EXPECT_EQ(host.InterfaceReleases(0), 1);
}

TEST(HostApp, CanPlayAHostWithoutAnInterface) {
    HostApp host;
    host.SetSupplied(kQHInterManId, false);
    EXPECT_EQ(host.GetInterface(kQHInterManId), nullptr);
    EXPECT_EQ(host.InterfaceRequests(kQHInterManId), 1);
    EXPECT_EQ(host.OutstandingInterfaces(), 0) << "nothing was handed out";
    EXPECT_NE(host.GetInterface(kQHReceiverTypesId), nullptr);
    // The switch works both ways on a live host; only requests made after it are affected.
    host.SetSupplied(kQHInterManId, true);
    EXPECT_NE(host.GetInterface(kQHInterManId), nullptr);
}

TEST(InterfaceManager, KeepsOneFactoryPerIdAndCountsRegistrations) {
    HostApp host;
    InterfaceManager& man = host.InterMan();
    NullFactory a, b;
    EXPECT_EQ(man.GetFactory(786), nullptr);
    EXPECT_EQ(man.RegisterFactory(786, &a), 0);
    EXPECT_EQ(man.GetFactory(786), &a);
    EXPECT_EQ(man.RegisterFactory(786, &b), 0) << "a second registration replaces the first";
    EXPECT_EQ(man.GetFactory(786), &b);
    EXPECT_EQ(man.RegisterFactory(700, &a), 0);
    // Replacing counts as a registration too: 786 twice and 700 once.
    EXPECT_EQ(man.Registrations(), 3);

    // Id and address must both match, so the owner of a replaced factory cannot remove its
    // successor.
    EXPECT_EQ(man.UnregisterFactory(786, &a), -1) << "not the factory registered there";
    EXPECT_EQ(man.GetFactory(786), &b);
    EXPECT_EQ(man.UnregisterFactory(786, &b), 0);
    EXPECT_EQ(man.GetFactory(786), nullptr);
    EXPECT_EQ(man.UnregisterFactory(786, &b), -1) << "twice";
    // Refused calls are counted as well: three attempts, of which one removed something.
    EXPECT_EQ(man.Unregistrations(), 3);
    EXPECT_EQ(man.GetFactory(700), &a);

    // Forget needs no factory address, unlike UnregisterFactory.
    man.Forget(700);
    EXPECT_EQ(man.GetFactory(700), nullptr);
}

TEST(ReceiverTypeCatalogue, KnowsTheOfferedModels) {
    HostApp host;
    auto* catalogue = static_cast<QHReceiverTypes*>(host.GetInterface(kQHReceiverTypesId));
    ASSERT_NE(catalogue, nullptr);
    for (int id : {17, 19, 24, 25, 26, 29, 30, 31, 34, 37, 38, 44, 45, 63, 68}) {
        QHReceiverType* e = catalogue->GetReceiverType(id, 1);
        ASSERT_NE(e, nullptr) << id;
        EXPECT_EQ(e->GetTypeId(), id);
        char name[256];
        // The size passed leaves out the terminating zero, so a buffer must hold at least size + 1
        // bytes.
        EXPECT_GT(e->GetText(0, name, 254), 0) << id;
        // Starts as true so that the check below fails if IsHidden writes nothing.
        bool hidden = true;
        EXPECT_EQ(e->IsHidden(&hidden), 0);
        EXPECT_FALSE(hidden) << id;
        EXPECT_EQ(e->GetInterface(kQHInterManId), nullptr);
        e->Release();
    }
    for (int id : {0, -1, 18, 255, 281}) EXPECT_EQ(catalogue->GetReceiverType(id, 1), nullptr) << id;
    // Misses count as lookups: 15 known ids and 5 unknown ones.
    EXPECT_EQ(host.Catalogue().Lookups(), 20);
}

TEST(ReceiverTypeCatalogue, EntryTextHiddenFlagAndReleaseCounts) {
    HostApp host;
    ReceiverTypeCatalogue& catalogue = host.Catalogue();
    QHReceiverType* e = catalogue.GetReceiverType(17, 1);
    ASSERT_NE(e, nullptr);
    // Find reaches the same entry without counting as obtaining it, which is why ObtainedCount is
    // 2 at the end and not 3.
    ReceiverTypeEntry* entry = catalogue.Find(17);
    ASSERT_EQ(static_cast<QHReceiverType*>(entry), e);

    char buffer[256];
    // The filler makes any byte written past the terminating zero visible.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(e->GetText(0, buffer, 254), 12);
    EXPECT_STREQ(buffer, "K210 (L1/L2)");
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(e->GetText(0, buffer, 4), 4) << "at most size characters";
    EXPECT_STREQ(buffer, "K210");
    EXPECT_EQ(buffer[5], 'x') << "and the terminating zero, nothing more";
    EXPECT_EQ(e->GetText(0, buffer, 0), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(e->GetText(0, nullptr, 10), -1);
    EXPECT_EQ(e->GetText(0, buffer, -1), -1);
    EXPECT_EQ(e->GetMakerName(buffer, 254), 7);
    EXPECT_STREQ(buffer, "Quevlan");
    // All five GetText calls count, the two rejected ones included; GetMakerName does not.
    EXPECT_EQ(entry->TextReads(), 5);

    bool hidden = true;
    e->IsHidden(&hidden);
    EXPECT_FALSE(hidden);
    catalogue.SetHidden(17, true);
    e->IsHidden(&hidden);
    EXPECT_TRUE(hidden);
    EXPECT_EQ(e->IsHidden(nullptr), -1);
    // The call rejected for its null pointer is the third query.
    EXPECT_EQ(entry->HiddenQueries(), 3);
    catalogue.SetHidden(9999, true);  // unknown ids are ignored

    QHReceiverType* again = catalogue.GetReceiverType(17, 1);
    EXPECT_EQ(again, e);
    EXPECT_EQ(entry->ObtainedCount(), 2);
    // Release returns what is still out, obtained minus released: 2 - 1 = 1, then 0. The entry
    // stays readable after reaching 0.
    EXPECT_EQ(e->Release(), 1) << "one reference still out";
    EXPECT_EQ(again->Release(), 0);
    EXPECT_EQ(entry->ReleasedCount(), 2);
}

TEST(RefCountManager, CountsPerClassAndPrintsWhatIsLeft) {
    RefCountManager man;
    EXPECT_EQ(man.Report(), "no live blocks\n");
    man.CountUp(0, "RawObsBlock");
    man.CountUp(0, "RawObsBlock");
    man.CountUp(0, "TiltData");
    man.CountDown(0, "TiltData");
    // A count down without a count up is kept as -1 rather than clamped, so a surplus release
    // shows in the report.
    man.CountDown(0, "WAASData");
    EXPECT_EQ(man.Count("RawObsBlock"), 2);
    EXPECT_EQ(man.Count("TiltData"), 0);
    EXPECT_EQ(man.Count("WAASData"), -1);
    EXPECT_EQ(man.Count("PositionBlock"), 0);
    // The total is the signed sum, 2 + 0 - 1, so it can hide a leak that the counts per class
    // show.
    EXPECT_EQ(man.Total(), 1);
    // Classes back at 0 are left out, as TiltData is here, and asking for PositionBlock added
    // none.
    EXPECT_EQ(man.Counts().size(), 2u);
    EXPECT_EQ(man.Report(), "RawObsBlock 2\nWAASData -1\n");
}

// The host object is the application object the blocks count with.
TEST(HostApp, IsTheApplicationObjectTheBlocksCountWith) {
    HostApp host;
    AApplication* app = &host;
    // The cast goes from one base of the host to another at run time; both sides are brought to
    // ARefCountMan pointers so that the same subobject's address is compared.
    EXPECT_EQ(dynamic_cast<ARefCountMan*>(app), static_cast<ARefCountMan*>(&host));

    // Installed before the first block is made, so that every construction below is counted in
    // this host.
    ScopedApplicationObject installed(&host);
    auto* leaked = new RawObsBlock();
    {
        // The original and its clone count separately, and both are gone at the closing brace,
        // leaving only the raw block in the report.
        TiltData t;
        std::unique_ptr<NotifyData> copy(t.Clone());
        EXPECT_EQ(host.Count("TiltData"), 2);
    }
    EXPECT_EQ(host.Report(), "RawObsBlock 1\n") << "a block not released shows";
    leaked->Release();
    EXPECT_EQ(host.Total(), 0);
}

}  // namespace
