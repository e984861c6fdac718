// main() of the test executables: gtest's, with the labels of
// support/labels.h turned into filters.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/labels.h"

namespace testsupport {

namespace {

std::vector<std::pair<std::string, std::string>>& ThreadsLabels() {
    static std::vector<std::pair<std::string, std::string>> labels;
    return labels;
}

}  // namespace

bool LabelThreads(const char* suite, const char* test) {
    ThreadsLabels().emplace_back(suite, test);
    return true;
}

}  // namespace testsupport

namespace {

// "Prefix/Suite", "Suite/0" and "Prefix/Suite/0" (instances) name the suite
// "Suite": the last part that is not a number.
std::string SuiteBase(const std::string& s) {
    std::string base, part;
    for (std::size_t from = 0;;) {
        const auto slash = s.find('/', from);
        part = s.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        if (part.find_first_not_of("0123456789") != std::string::npos) base = part;
        if (slash == std::string::npos) return base;
        from = slash + 1;
    }
}

// "Name/3" (a parameter's instance) names the test "Name".
std::string TestBase(const std::string& s) { return s.substr(0, s.find('/')); }

// The tests that carry the label ("@threads") or do not ("-@threads"), as a
// gtest filter of full names; false when a label names no test.
bool LabelFilter(bool with, std::string* filter) {
    const auto& labels = testsupport::ThreadsLabels();
    std::vector<bool> used(labels.size(), false);
    std::string names;
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const testing::TestSuite& suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const testing::TestInfo& info = *suite.GetTestInfo(j);
            bool labelled = false;
            for (std::size_t k = 0; k < labels.size(); ++k) {
                if (labels[k].first == SuiteBase(info.test_suite_name()) &&
                    (labels[k].second == "*" || labels[k].second == TestBase(info.name()))) {
                    used[k] = true;
                    labelled = true;
                }
            }
            if (labelled) names += (names.empty() ? "" : ":") + std::string(info.test_suite_name()) + "." + info.name();
        }
    }
    for (std::size_t k = 0; k < labels.size(); ++k) {
        if (!used[k]) {
            std::fprintf(stderr, "QUEVLAN_LABEL_THREADS(%s, %s) names no test of this executable: correct the name\n",
                         labels[k].first.c_str(), labels[k].second.c_str());
            return false;
        }
    }
    // An empty positive filter would match everything.
    *filter = with ? (names.empty() ? "-*" : names) : "-" + names;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const std::string filter = GTEST_FLAG_GET(filter);
    if (filter == "@threads" || filter == "-@threads") {
        std::string names;
        if (!LabelFilter(filter == "@threads", &names)) return 1;
        GTEST_FLAG_SET(filter, names);
    }
    return RUN_ALL_TESTS();
}
