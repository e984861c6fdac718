// Reports: place, level, code and formatted text; capture; catalogue.
#include "kernel/error_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kernel/object.h"
#include "support/labels.h"

namespace {

// An object reporting the way decoders do.
class Reporter : public virtual Object {
public:
    Reporter() : Object("Reporter") {}
    // The report must stay on the line directly above the return: the returned value is the
    // return's own line less one, and the test compares it with the line recorded in the report. A
    // blank line or comment put between the two statements breaks that match.
    int Report(int value) {
        QV_REPORT(2, 36, "value %d of %s", value, "test");
        return __LINE__ - 1;
    }
};

// A handler of its own that keeps what it emits.
class OwnHandler : public Error_Handler {
public:
    std::vector<Report> reports;

protected:
    // Stores a copy, so the report can still be read after the call that emitted it has returned.
    // There is no lock here, so reports must come from one thread at a time.
    void Emit(const Report& r) override { reports.push_back(r); }
};

}  // namespace

// The place is given first by Set and the report itself by Print_Out, so the two calls must keep
// this order for the file and line to appear in the captured report.
TEST(ErrorHandler, SetThenPrintOutGivesTheFormattedReportWithItsPlace) {
    ReportCapture capture;
    Error_Handler& h = Error_Handler::Default();
    h.Set("framer.cpp", 123);
    // The arguments are unsigned because the X conversion takes an unsigned int; 0x7Fu comes out
    // as 7F.
    h.Print_Out(3, 45, "Postamble 0x%02X of message 0x%02X not valid", 0x7Fu, 0x57u);
    const auto reports = capture.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].level, 3);
    EXPECT_EQ(reports[0].code, 45);
    EXPECT_EQ(reports[0].text, "Postamble 0x7F of message 0x57 not valid");
    EXPECT_EQ(reports[0].file, "framer.cpp");
    EXPECT_EQ(reports[0].line, 123);
    // Without a level, Count matches the code alone; with one, both must match. The single report
    // has level 3, so asking for code 45 at level 2 gives 0.
    EXPECT_EQ(capture.Count(45), 1);
    EXPECT_EQ(capture.Count(45, 3), 1);
    EXPECT_EQ(capture.Count(45, 2), 0);
    EXPECT_TRUE(capture.Contains("0x57"));
    EXPECT_EQ(FormatReport(reports[0]), "error [level 3, code 45]: Postamble 0x7F of message 0x57 not valid");
}

TEST(ErrorHandler, ObjectsReportThroughTheirHandlerWithTheSourcePlace) {
    ReportCapture capture;
    Reporter r;
    const int line = r.Report(7);
    auto reports = capture.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "value 7 of test");
    EXPECT_EQ(reports[0].line, line);
    // Only the end of the path is looked for, since the file name recorded at compile time may
    // carry directories that depend on the build.
    EXPECT_NE(reports[0].file.find("error_handler_test.cpp"), std::string::npos);

    OwnHandler own;
    r.Set_Error_Handler(&own);
    r.Report(8);
    // The size is still 1 from the first report, made before the handler was replaced; the second
    // one must appear in the own handler only.
    EXPECT_EQ(capture.Reports().size(), 1u) << "an own handler bypasses the process sink";
    ASSERT_EQ(own.reports.size(), 1u);
    EXPECT_EQ(own.reports[0].text, "value 8 of test");
}

TEST(ErrorHandler, CapturesNestAndRestoreTheSinkBeforeThem) {
    ReportCapture outer;
    Error_Handler::Default().Print_Out(0, 1, "one");
    {
        ReportCapture inner;
        Error_Handler::Default().Print_Out(0, 2, "two");
        EXPECT_EQ(inner.Reports().size(), 1u);
        // Clear empties the inner capture while it stays installed, so nothing is passed to the
        // outer one by it.
        inner.Clear();
        EXPECT_TRUE(inner.Reports().empty());
    }
    // The inner capture went out of scope at the brace above, so this report reaches the outer one
    // again. The outer capture ends with codes 1 and 3; code 2 must be missing.
    Error_Handler::Default().Print_Out(0, 3, "three");
    const auto reports = outer.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].code, 1);
    EXPECT_EQ(reports[1].code, 3);
}

QUEVLAN_LABEL_THREADS(ErrorHandler, EachThreadKeepsItsOwnPlace);
TEST(ErrorHandler, EachThreadKeepsItsOwnPlace) {
    ReportCapture capture;
    Error_Handler& h = Error_Handler::Default();
    // The host sets its place before the stream thread sets another on the same handler. If the
    // place were shared, the host's report would carry stream.cpp and 20.
    h.Set("host.cpp", 10);
    std::thread stream([&h] {
        h.Set("stream.cpp", 20);
        h.Print_Out(3, 43, "from the stream");
    });
    // Joining before the host prints fixes the order of the two reports, which the checks by index
    // below rely on.
    stream.join();
    h.Print_Out(1, 0, "from the host");

    const auto reports = capture.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].file, "stream.cpp");
    EXPECT_EQ(reports[0].line, 20);
    EXPECT_EQ(reports[1].file, "host.cpp");
    EXPECT_EQ(reports[1].line, 10);
}

TEST(ErrorHandler, LongTextsAreCutNotOverrun) {
    ReportCapture capture;
    const std::string big(5000, 'x');
    Error_Handler::Default().Print_Out(0, 0, "%s", big.c_str());
    const auto reports = capture.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].text.empty());
    // The exact limit is left open: the text may be shortened or kept whole, but it may not be
    // empty, grow past 5000 characters or hold anything except x, so a mark added at the cut would
    // fail too.
    EXPECT_LE(reports[0].text.size(), big.size());
    EXPECT_EQ(reports[0].text.find_first_not_of('x'), std::string::npos);
}

TEST(ErrorHandler, CatalogueTextsFormatTheArgumentsTheirCallersPass) {
    // Each message the decoders report with arguments, formatted with the
    // kinds of argument they pass: the catalogue's format must take exactly
    // those, and the values must show in the text.
    struct Case {
        // Used only to label a failure. The lambda beside it names the message again, so both
        // numbers must be changed together.
        int number;
        // Each entry makes the call itself so that its arguments keep their exact types, such as
        // int for 17, unsigned long for 115200ul and double for 95.5. A shared list of values
        // would lose that difference.
        void (*emit)(Error_Handler&);
        std::vector<std::string> fragments;
    };
    // The fragments also fix how a value is shown. 0x3B must appear as 3B, so in hexadecimal, and
    // 12345678.25 must keep its digits, where a plain %g would give 1.23457e+07.
    const std::vector<Case> cases = {
        {215, [](Error_Handler& h) { h.Print_Out(2, 36, CST(215), 17); }, {"17"}},
        {273, [](Error_Handler& h) { h.Print_Out(0, 0, CST(273), 17, 18); }, {"17", "18"}},
        {1118, [](Error_Handler& h) { h.Print_Out(1, 0, CST(1118), 115200ul); }, {"115200"}},
        {1119, [](Error_Handler& h) { h.Print_Out(1, 0, CST(1119), 38400ul); }, {"38400"}},
        {1120, [](Error_Handler& h) { h.Print_Out(3, 48, CST(1120), 45); }, {"45"}},
        {1123, [](Error_Handler& h) { h.Print_Out(3, 47, CST(1123), 95.5, 12); }, {"95.5", "12"}},
        {1124, [](Error_Handler& h) { h.Print_Out(3, 47, CST(1124), 361.5, 13); }, {"361.5", "13"}},
        {1125, [](Error_Handler& h) { h.Print_Out(0, 48, CST(1125), 12345678.25, 14); }, {"12345678.25", "14"}},
        {1128, [](Error_Handler& h) { h.Print_Out(0, 48, CST(1128), 15); }, {"15"}},
        {1131, [](Error_Handler& h) { h.Print_Out(3, 48, CST(1131), 0x3B); }, {"3B"}},
        {1133, [](Error_Handler& h) { h.Print_Out(0, 0, CST(1133), 3); }, {"3"}},
        {1135, [](Error_Handler& h) { h.Print_Out(0, 0, CST(1135), 9600ul, 115200ul); }, {"9600", "115200"}},
        {1309, [](Error_Handler& h) { h.Print_Out(3, 47, CST(1309), 23, 4); }, {"23", "4"}},
        {1310, [](Error_Handler& h) { h.Print_Out(3, 47, CST(1310), 24, 5); }, {"24", "5"}},
        {1311, [](Error_Handler& h) { h.Print_Out(2, 47, CST(1311), 25, 6); }, {"25", "6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        // A new capture for each case keeps the count at exactly one report.
        ReportCapture capture;
        c.emit(Error_Handler::Default());
        const auto reports = capture.Reports();
        ASSERT_EQ(reports.size(), 1u);
        for (const auto& f : c.fragments) EXPECT_NE(reports[0].text.find(f), std::string::npos) << f;
        // That phrase begins the text CST gives for a number it does not know, so finding it would
        // mean the catalogue lacks the entry.
        EXPECT_EQ(reports[0].text.find("kernel message"), std::string::npos) << "a text of its own";
    }
}

TEST(ErrorHandler, CatalogueKnowsEveryMessageAndNamesUnknownOnes) {
    // Reported without arguments: their texts must take none.
    for (int n : {1101, 1102, 1106, 1108, 1110, 1116, 1117, 1121, 1122, 1314, 1315}) {
        const std::string text = CST(n);
        // A percent sign would make the formatter look for an argument that these reports do not
        // pass.
        EXPECT_EQ(text.find('%'), std::string::npos) << n;
        EXPECT_EQ(text.find("kernel message"), std::string::npos) << n;
        EXPECT_FALSE(text.empty()) << n;
    }
    EXPECT_STREQ(CST(4711), "kernel message 4711");
    EXPECT_STREQ(CST(-1), "kernel message -1");
    // The text of an unknown number holds no conversion of its own.
    EXPECT_EQ(std::string(CST(99999)).find('%'), std::string::npos);
}
