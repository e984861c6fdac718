// The flood limit on reports: per kind (level, code, place) the first few of
// an interval pass, the rest are counted into one summary per interval, on
// the project's clock.
#include "app/report_throttle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"

namespace {

Report Make(int level, int code, const std::string& text, const char* file = "framing.cpp", int line = 10) {
    Report r;
    r.level = level;
    r.code = code;
    r.text = text;
    r.file = file;
    r.line = line;
    return r;
}

class ReportThrottleTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: the clock must exist before
    // ScopedClock takes a reference to it, and the throttle lives wholly inside that scope.
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    // Five reports of a kind pass per interval of 60000 ms.
    quevlan::ReportThrottle throttle{quevlan::ThrottleOptions{5, 60000}};

    std::vector<Report> Admit(const Report& r) {
        std::vector<Report> out;
        throttle.Admit(r, out);
        return out;
    }
};

TEST_F(ReportThrottleTest, AFloodShowsTheFirstFiveThenOneSummaryPerInterval) {
    // The vector collects over both intervals, because Admit appends to it and may add a summary
    // ahead of the report itself.
    std::vector<Report> shown;
    // 1000 checksum reports in the first interval, 1000 in the second.
    for (int i = 0; i < 1000; ++i) throttle.Admit(Make(3, 43, "checksum " + std::to_string(i)), shown);
    // The text differs in each report, yet only five pass, so the text is no part of the kind.
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown.back().text, "checksum 4");
    clock.Advance(60000);
    for (int i = 0; i < 1000; ++i) throttle.Admit(Make(3, 43, "again " + std::to_string(i)), shown);
    // The summary of the first interval comes before the next report passes.
    ASSERT_EQ(shown.size(), 11u);
    // The 11 entries are five reports, this summary at index 5, and five reports of the second
    // interval. It stands for 1000 - 5 = 995 reports.
    const Report& summary = shown[5];
    EXPECT_EQ(summary.suppressed, 995);
    EXPECT_EQ(summary.code, 43);
    EXPECT_EQ(summary.level, 3);
    EXPECT_NE(summary.text.find("995 more reports like this in the last 60 s"), std::string::npos) << summary.text;
    EXPECT_NE(summary.text.find("checksum 999"), std::string::npos) << "names the last one held back";
    EXPECT_EQ(shown[6].text, "again 0");
    // The count runs over the whole life of the throttle: 995 + 995 = 1990. Issuing the first
    // summary does not lower it.
    EXPECT_EQ(throttle.held(), 1990);
    // At the end of the run whatever is held is summarised.
    std::vector<Report> rest;
    throttle.Drain(rest);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].suppressed, 995);
    rest.clear();
    throttle.Drain(rest);
    EXPECT_TRUE(rest.empty()) << "each held report is summarised once";
}

TEST_F(ReportThrottleTest, KindsAreLevelCodeAndPlace) {
    struct Case {
        const char* name;
        Report other;
    };
    const Report base = Make(3, 43, "x");
    const std::vector<Case> cases = {
        {"another code", Make(3, 44, "x")},
        {"another level", Make(2, 43, "x")},
        {"another file", Make(3, 43, "x", "rt27.cpp")},
        {"another line", Make(3, 43, "x", "framing.cpp", 11)},
    };
    for (const Case& c : cases) {
        // A fresh throttle for each case, otherwise the base kind would have used up its five in
        // the case before.
        quevlan::ReportThrottle t{quevlan::ThrottleOptions{5, 60000}};
        std::vector<Report> out;
        for (int i = 0; i < 10; ++i) t.Admit(base, out);
        for (int i = 0; i < 3; ++i) t.Admit(c.other, out);
        // Five of the ten base reports pass, plus all three of the other kind: 8. If both counted
        // as one kind, the result would be 5.
        EXPECT_EQ(out.size(), 8u) << c.name << ": a kind of its own gets its own five";
    }
}

TEST_F(ReportThrottleTest, DueSummarisesAQuietKindOnceItsIntervalIsOver) {
    std::vector<Report> shown;
    for (int i = 0; i < 7; ++i) throttle.Admit(Make(2, 701, "lost"), shown);
    ASSERT_EQ(shown.size(), 5u);
    std::vector<Report> due;
    // One millisecond short of the interval, then exactly on it: an age of 60000 ms already counts
    // as over. Due needs no further report to bring out the summary of the 7 - 5 = 2 held ones.
    clock.Advance(59999);
    throttle.Due(due);
    EXPECT_TRUE(due.empty()) << "the interval is not over";
    clock.Advance(1);
    throttle.Due(due);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].suppressed, 2);
    // The next interval starts afresh: five pass again.
    shown.clear();
    for (int i = 0; i < 5; ++i) throttle.Admit(Make(2, 701, "lost"), shown);
    EXPECT_EQ(shown.size(), 5u);
}

TEST_F(ReportThrottleTest, FewReportsPassUnchanged) {
    for (int i = 0; i < 5; ++i) {
        // Admit returns a new vector each time, so size 1 means that this report passed alone,
        // with no summary beside it.
        const std::vector<Report> out = Admit(Make(0, 0, "identification " + std::to_string(i)));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].suppressed, 0);
    }
    // Five is exactly the limit, so nothing was held back and Drain has nothing to summarise.
    std::vector<Report> rest;
    throttle.Drain(rest);
    EXPECT_TRUE(rest.empty());
    EXPECT_EQ(throttle.held(), 0);
}

}  // namespace
