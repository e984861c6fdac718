// The receiver type selection: on a terminal, and from the preset.
#include "hostlib/select_decoder_type.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/window.h"

namespace {

// Runs the dialog against string streams owned by the fixture. The console and the preset are
// static in the class under test, so they outlast a dialog object and a test, while gtest builds a
// new fixture with new streams for each test.
class SelectDecoderTypeTest : public ::testing::Test {
protected:
    // Runs before in_ and out_ are destroyed, so the static console pointers are dropped while the
    // streams still exist. A later test then starts with no console and no preset.
    ~SelectDecoderTypeTest() override {
        CSelectDecoderType::SetConsole(nullptr, nullptr, false);
        CSelectDecoderType::SetPreset(-1);
    }

    // A dialog with three entries, run with the given input.
    int Run(bool terminal, const std::string& input, int preset, int& result) {
        CSelectDecoderType::SetPreset(preset);
        in_.str(input);
        // str() replaces the text but leaves the state flags. After a case that read to the end of
        // input, the next one would otherwise fail its first read and look like a cancel.
        in_.clear();
        out_.str("");
        CSelectDecoderType::SetConsole(&in_, &out_, terminal);
        CSelectDecoderType d("Station A", nullptr);
        // The ids differ from the list positions, so a position returned in place of an id shows
        // up: answering 2 must give 44.
        d.Add("Quevlan K210 (L1/L2)", 17);
        d.Add("Quevlan K300 GNSS (GPS/GLONASS)", 44);
        d.Add("Quevlan K270 (L1/L2C)  L1", 292);
        result = d.DoModal();
        return d.GetSelected();
    }

    std::istringstream in_;
    std::ostringstream out_;
};

TEST_F(SelectDecoderTypeTest, ChoosesByNumberOnATerminalAndFromThePresetWithout) {
    struct Case {
        const char* name;
        bool terminal;
        const char* input;
        int preset;
        int selected;
    };
    // In the case with wrong answers, x, 9, 0 and -1 are refused in turn and 1 then gives id 17. A
    // typed -1 is just another number out of range.
    const std::vector<Case> cases = {
        {"number", true, "2\n", -1, 44},
        {"number with blanks", true, "  3 \n", -1, 292},
        {"wrong answers are asked again", true, "x\n9\n0\n-1\n1\n", -1, 17},
        {"the preset does not answer a terminal", true, "1\n", 44, 17},
        {"empty line cancels", true, "\n", -1, -1},
        {"end of input cancels", true, "", -1, -1},
        {"end of input after a wrong answer", true, "7", -1, -1},
        {"preset", false, "", 44, 44},
        {"preset of a single-frequency entry", false, "", 292, 292},
        {"preset not offered", false, "", 26, -1},
        {"no preset", false, "2\n", -1, -1},
    };
    for (const Case& c : cases) {
        int result = 0;
        EXPECT_EQ(Run(c.terminal, c.input, c.preset, result), c.selected) << c.name;
        EXPECT_EQ(result, c.selected == -1 ? IDCANCEL : IDOK) << c.name;
    }
}

TEST_F(SelectDecoderTypeTest, TerminalShowsTheNumberedListAndSaysWhatIsWrong) {
    int result = 0;
    // With three entries, 5 draws the error text and 2 then ends the run.
    Run(true, "5\n2\n", -1, result);
    const std::string shown = out_.str();
    EXPECT_NE(shown.find("Receiver type for Station A:"), std::string::npos) << shown;
    EXPECT_NE(shown.find("  1. Quevlan K210 (L1/L2)  (id 17)\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("  3. Quevlan K270 (L1/L2C)  L1  (id 292)\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Not a number from 1 to 3."), std::string::npos) << shown;
}

TEST_F(SelectDecoderTypeTest, WithoutTerminalTheCancelIsExplained) {
    int result = 0;
    Run(false, "", -1, result);
    EXPECT_NE(out_.str().find("no receiver type preset"), std::string::npos) << out_.str();
    // Run empties out_ first, so this text cannot come from the run before.
    Run(false, "", 26, result);
    EXPECT_NE(out_.str().find("Preset receiver type 26 is not offered for this receiver (offered: 17 44 292)"),
              std::string::npos)
        << out_.str();
}

TEST_F(SelectDecoderTypeTest, EmptyDialogAndStateBeforeTheRun) {
    std::istringstream in("1\n");
    std::ostringstream out;
    CSelectDecoderType::SetConsole(&in, &out, true);
    CSelectDecoderType d("", nullptr);
    EXPECT_EQ(d.GetSelected(), -1) << "nothing chosen before the run";
    EXPECT_EQ(d.GetCount(), 0);
    // With no entries even the waiting answer 1 can choose nothing.
    EXPECT_EQ(d.DoModal(), IDCANCEL);
    EXPECT_EQ(d.GetSelected(), -1);

    d.Add("Quevlan K210 (L1/L2)", 17);
    EXPECT_EQ(d.GetCount(), 1);
    EXPECT_EQ(d.GetText(0), "Quevlan K210 (L1/L2)");
    EXPECT_EQ(d.GetId(0), 17);
}

}  // namespace
