// The check a service calls for a closed file: the JSON and the HTML
// report beside it, each whole or not at all; and a recording checked
// without the plug-in is refused with what to do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/qc_recording.h"
#include "support/shared_data.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(QcService, ReportsLandBesideTheFileOrNotAtAll) {
    QV_REQUIRE_SHARED(esbc, "rinex/ESBC00DNK_R_20201770000_01H_30S_GRS.rnx");
    QV_REQUIRE_SHARED(nav, "rinex/ESBC00DNK_R_20201770000_01D_GRS_MN.rnx");
    const fs::path dir = fs::temp_directory_path() / ("qv-qc-service-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path obs = dir / "ESBC.rnx";
    fs::copy_file(esbc, obs);
    quevlan::qc::Report report;
    std::string error;
    ASSERT_TRUE(quevlan::QcBesideFile(obs.string(), nav, report, error)) << error;
    EXPECT_TRUE(report.elevations);
    EXPECT_EQ(Read(dir / "ESBC.rnx.qc.json"), quevlan::qc::JsonReport(report));
    EXPECT_EQ(Read(dir / "ESBC.rnx.qc.html"), quevlan::qc::HtmlReport(report));
    // Without a navigation file the same counts, no elevations.
    ASSERT_TRUE(quevlan::QcBesideFile(obs.string(), "", report, error)) << error;
    EXPECT_FALSE(report.elevations);
    EXPECT_EQ(report.epochs_present, 120);
    // A report that cannot take its name (a folder in the way): false with
    // the reason, no half-written file under another name.
    fs::remove(dir / "ESBC.rnx.qc.html");
    fs::create_directories(dir / "ESBC.rnx.qc.html" / "x");
    EXPECT_FALSE(quevlan::QcBesideFile(obs.string(), nav, report, error));
    EXPECT_NE(error.find("ESBC.rnx.qc.html"), std::string::npos) << error;
    long files = 0;
    for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 2);  // the observation file and its JSON
    // A file that is not there.
    EXPECT_FALSE(quevlan::QcBesideFile((dir / "none.rnx").string(), "", report, error));
    EXPECT_NE(error.find("none.rnx"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir / "none.rnx.qc.json"));
    fs::remove_all(dir);
}

TEST(QcService, ARecordingWithoutThePluginIsRefusedWithWhatToDo) {
    quevlan::qc::Report report;
    std::string error;
    EXPECT_FALSE(quevlan::AnalyseRecording("", "x.qvl", {}, -1, report, error));
    EXPECT_NE(error.find("QUEVLAN_PLUGIN"), std::string::npos) << error;
}

}  // namespace
