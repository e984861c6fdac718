// The receiver-type selection: the type in force, the lists offered with the
// catalogue's names, the single-frequency entries and what the choice sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/quevlan_raw_factory.h"
#include "plugin_rig.h"

namespace {

using plugintest::InstanceRig;
using plugintest::ScriptedConsole;

// Checks the receiver-type dialog by running SelectReceiverType on a plugin instance against a
// test host's catalogue and a scripted console answer. With a type in force the receiver's own id
// is taken and no dialog opens; otherwise the list is shown and the answer decides the stored
// type. The two name lists are the expected listings in dialog order, and the scripted answers are
// 1-based positions in them, so reordering a list changes what an answer picks. The last two names
// in both are the single-frequency entries, which follow the main list.
const std::vector<std::string> kFull = {
    "Quevlan K210 (L1/L2)", "Quevlan K212 (L1/L2)", "Quevlan K220 (L1/L2)", "Quevlan K222 (L1/L2)",
    "Quevlan K230 (L1/L2)", "Quevlan K240 (L1/L2/L2C/L5)", "Quevlan K242 (L1/L2)", "Quevlan K250 (L1/L2C)",
    "Quevlan K260 (L1/L2C)", "Quevlan K270 (L1/L2C)", "Quevlan K280 GNSS (GPS/GLONASS)",
    "Quevlan K300 GNSS (GPS/GLONASS)", "Quevlan K310 GNSS (GPS/GLONASS)", "Quevlan K400 GNSS (GPS/GLONASS/L5)",
    "Quevlan K350 GNSS (GPS/GLONASS/L5)", "Quevlan K230 (L1/L2)  L1", "Quevlan K270 (L1/L2C)  L1"};
const std::vector<std::string> kShort = {
    "Quevlan K210 (L1/L2)", "Quevlan K212 (L1/L2)", "Quevlan K220 (L1/L2)", "Quevlan K230 (L1/L2)",
    "Quevlan K240 (L1/L2/L2C/L5)", "Quevlan K250 (L1/L2C)", "Quevlan K300 GNSS (GPS/GLONASS)",
    "Quevlan K310 GNSS (GPS/GLONASS)", "Quevlan K400 GNSS (GPS/GLONASS/L5)", "Quevlan K350 GNSS (GPS/GLONASS/L5)",
    "Quevlan K230 (L1/L2)  L1", "Quevlan K270 (L1/L2C)  L1"};

class TypeSelection : public ::testing::Test {
protected:
    // The list switch is not tied to one instance, so it goes back to the short list here;
    // otherwise a full-list case could carry over into the next test.
    ~TypeSelection() override { SetFullTypeList(false); }
};

TEST_F(TypeSelection, TypeInForceTakesTheReceiversIdWithoutAsking) {
    InstanceRig r;
    ScriptedConsole console("1\n");
    // The receiver's id differs from the type in force (44 against 31), so the checks below show
    // which of them lands in type_id.
    r.SetReceiverId(44);
    DecoderSettings s;
    s.current_type = 31;
    EXPECT_TRUE(r.raw->SelectReceiverType(&s));
    EXPECT_EQ(s.type_id, 44);
    EXPECT_EQ(s.current_type, 31) << "the selection leaves the type in force";
    EXPECT_TRUE(console.Listing().empty()) << "no dialog";
    EXPECT_EQ(r.host.Catalogue().Lookups(), 0);

    // A receiver id below 0 leaves the settings alone.
    QuevlanProbe::ReceiverId(r.q()) = -1;
    s.type_id = 7;
    EXPECT_TRUE(r.raw->SelectReceiverType(&s));
    EXPECT_EQ(s.type_id, 7);
}

TEST_F(TypeSelection, ListsChoicesAndWhatTheySet) {
    struct Case {
        const char* name;
        bool full;
        std::string answer;
        std::vector<std::string> entries;
        int type_id;
        bool single_frequency;
    };
    // The full list has 15 main entries, so answer 17 is the second single-frequency one, K270,
    // giving id 37 with the flag set. The short list has 10, so K230 on L1 is answer 11. A blank
    // answer cancels and gives -1.
    const std::vector<Case> cases = {
        {"full list, first entry", true, "1\n", kFull, 17, false},
        {"full list, K350 last of the main list", true, "15\n", kFull, 63, false},
        {"full list, K270 on L1", true, "17\n", kFull, 37, true},
        {"short list, K230 on L1", false, "11\n", kShort, 26, true},
        {"short list, K250", false, "6\n", kShort, 31, false},
        {"cancelled", false, "\n", kShort, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstanceRig r(c.full ? 1 : 0);
        ScriptedConsole console(c.answer);
        DecoderSettings s;
        s.title = "Station B";
        // The result is true even for the cancelled case, so it does not tell a caller whether a
        // type was picked.
        EXPECT_TRUE(r.raw->SelectReceiverType(&s));
        EXPECT_EQ(console.Entries(), c.entries);
        EXPECT_NE(console.Listing().find("Station B"), std::string::npos) << "the dialog shows the title";
        EXPECT_EQ(s.type_id, c.type_id);
        EXPECT_EQ(s.current_type, c.type_id);
        EXPECT_EQ(s.single_frequency, c.single_frequency);
        // Every entry obtained was released; the catalogue itself is kept.
        for (int id : {17, 19, 24, 25, 26, 29, 30, 31, 34, 37, 38, 44, 45, 63, 68}) {
            const ReceiverTypeEntry* e = r.host.Catalogue().Find(id);
            EXPECT_EQ(e->ObtainedCount(), e->ReleasedCount()) << id;
        }
        EXPECT_EQ(r.host.InterfaceReleases(kQHReceiverTypesId), 0);
    }
}

TEST_F(TypeSelection, HiddenModelsAreNotOfferedButReleased) {
    InstanceRig r(1);
    r.host.Catalogue().SetHidden(26, true);
    r.host.Catalogue().SetHidden(63, true);
    ScriptedConsole console("\n");
    DecoderSettings s;
    r.raw->SelectReceiverType(&s);
    std::vector<std::string> expected;
    // K230 is listed twice, so hiding two models drops three names and leaves 14 of 17.
    for (const std::string& e : kFull)
        if (e.find("K230") == std::string::npos && e.find("K350") == std::string::npos) expected.push_back(e);
    EXPECT_EQ(console.Entries(), expected);
    const ReceiverTypeEntry* k230 = r.host.Catalogue().Find(26);
    EXPECT_EQ(k230->ObtainedCount(), 2) << "main and single-frequency list";
    EXPECT_EQ(k230->ReleasedCount(), 2);
    // Whether a model is hidden has to be settled before its name is read.
    EXPECT_EQ(k230->TextReads(), 0);
}

TEST_F(TypeSelection, SingleFrequencyFlagIsNeverClearedHere) {
    InstanceRig r;
    ScriptedConsole console("2\n");
    DecoderSettings s;
    s.single_frequency = true;
    r.raw->SelectReceiverType(&s);
    EXPECT_EQ(s.type_id, 19);
    // Picking a main entry such as K212 sets the id but keeps a flag that was already set, so
    // settings used again carry it along.
    EXPECT_TRUE(s.single_frequency);
}

TEST_F(TypeSelection, WithoutTheCatalogueTheDialogIsEmpty) {
    struct Case {
        const char* name;
        bool create;      // Create stores the host object
        bool catalogue;   // the host supplies it
    };
    for (const Case& c : std::vector<Case>{{"no host object", false, true}, {"no catalogue", true, false}}) {
        SCOPED_TRACE(c.name);
        InstanceRig r(0, c.create);
        r.host.SetSupplied(kQHReceiverTypesId, c.catalogue);
        ScriptedConsole console("1\n");
        DecoderSettings s;
        s.type_id = 44;
        EXPECT_TRUE(r.raw->SelectReceiverType(&s));
        EXPECT_TRUE(console.Entries().empty());
        // Answer 1 has nothing to pick in an empty list, so the 44 set before gives way to -1.
        EXPECT_EQ(s.type_id, -1) << "whatever the dialog gives is stored";
        EXPECT_EQ(s.current_type, -1);
    }
}

}  // namespace
