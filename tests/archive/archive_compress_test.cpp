// The finisher's compression of a closed file (archive::CompressFile):
// what gzip and the Compact RINEX decoder make of its output, cut into one
// gzip member or many.
#include "archive/archive_compress.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crx/crx_codec.h"
#include "support/program_run.h"
#include "support/shared_data.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Quote;

fs::path Scratch(const std::string& name) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("archive-compress-" + std::to_string(::getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The file through the system's gzip, as a data centre unpacks it.
std::string Gunzipped(const fs::path& gz, const fs::path& dir) {
    const fs::path out = dir / "gunzipped";
    const std::string command = "gzip -dc " + Quote(gz.string()) + " > " + Quote(out.string());
    EXPECT_EQ(testsupport::RunProgram("sh -c " + Quote(command), dir / "gzip.log"), 0)
        << testsupport::ReadAll(dir / "gzip.log");
    return Slurp(out);
}

std::string CrxDecoded(const std::string& crx) {
    std::string out;
    quevlan::crx::CrxDecoder decoder([&](std::string_view l) { out.append(l).push_back('\n'); });
    std::istringstream in(crx);
    for (std::string l; std::getline(in, l);) decoder.Put(l);
    decoder.Finish();
    return out;
}

std::size_t Members(const std::string& gz) {
    std::size_t n = 0;
    for (std::size_t at = gz.find("\x1f\x8b\x08"); at != std::string::npos; at = gz.find("\x1f\x8b\x08", at + 1)) ++n;
    return n;
}

// One member (a closed hourly file), several, and one per few lines: each
// gunzips and decodes to exactly the RINEX, whatever the cut.
TEST(ArchiveCompress, ObservationsComeBackExactlyWhateverTheMembers) {
    QV_REQUIRE_SHARED(rnx, "rinex/ESBC00DNK_R_20201770000_01H_30S_GRS.rnx");
    const std::string plain = Slurp(rnx);
    struct Case {
        std::size_t member_bytes;
        bool many;
    };
    for (const Case c : {Case{archive::kMemberBytes, false}, Case{65536, true}, Case{100, true}}) {
        SCOPED_TRACE(c.member_bytes);
        const fs::path dir = Scratch("obs-" + std::to_string(c.member_bytes));
        std::string why;
        ASSERT_TRUE(archive::CompressFile(rnx, (dir / "out.crx.gz").string(), true, why, c.member_bytes)) << why;
        const std::string gz = Slurp(dir / "out.crx.gz");
        if (c.many)
            EXPECT_GT(Members(gz), 2u);
        else
            EXPECT_EQ(Members(gz), 1u);
        EXPECT_EQ(CrxDecoded(Gunzipped(dir / "out.crx.gz", dir)), plain);
    }
}

TEST(ArchiveCompress, OtherFilesAreGzippedAsTheyAre) {
    QV_REQUIRE_SHARED(nav, "rinex/ESBC00DNK_R_20201770000_01D_GRS_MN.rnx");
    const fs::path dir = Scratch("nav");
    std::ofstream(dir / "empty.rnx").close();
    for (const fs::path& in : {fs::path(nav), dir / "empty.rnx"}) {
        SCOPED_TRACE(in.string());
        std::string why;
        ASSERT_TRUE(archive::CompressFile(in.string(), (dir / "out.gz").string(), false, why, 4096)) << why;
        EXPECT_EQ(Gunzipped(dir / "out.gz", dir), Slurp(in));
    }
}

// The level was chosen to give no more bytes than Compact RINEX through
// zlib at level 6, the chain it replaced.
TEST(ArchiveCompress, NoLargerThanZlibLevel6OfTheSameCompactRinex) {
    QV_REQUIRE_SHARED(rnx, "rinex/ESBC00DNK_R_20201770000_01H_30S_GRS.rnx");
    const fs::path dir = Scratch("size");
    std::string why;
    ASSERT_TRUE(archive::CompressFile(rnx, (dir / "out.crx.gz").string(), true, why)) << why;
    const std::string crx = Gunzipped(dir / "out.crx.gz", dir);
    uLongf n = compressBound(static_cast<uLong>(crx.size()));
    std::vector<Bytef> buf(n);
    ASSERT_EQ(compress2(buf.data(), &n, reinterpret_cast<const Bytef*>(crx.data()), static_cast<uLong>(crx.size()), 6),
              Z_OK);
    EXPECT_LE(fs::file_size(dir / "out.crx.gz"), n + 18 - 6);  // gzip's wrapper is 12 bytes more than zlib's
}

// Input the encoder cannot take or cannot read, an output that cannot be
// made: false, with the file named.
TEST(ArchiveCompress, FailuresSayWhatAndWhere) {
    const fs::path dir = Scratch("fail");
    std::ofstream(dir / "cut.rnx")
        << "     3.05           OBSERVATION DATA    M                   RINEX VERSION / TYPE\n"
           "G    1 C1C                                                   SYS / # / OBS TYPES\n"
           "                                                            END OF HEADER\n"
           "> 2020 06 25 00 00  0.0000000  0  2\n"
           "G01  20000000.000\n";
    struct Case {
        fs::path in;
        std::string says;
    };
    for (const Case& c : {Case{dir / "cut.rnx", "cut.rnx"}, Case{dir / "absent.rnx", "absent.rnx"}}) {
        SCOPED_TRACE(c.in.string());
        std::string why;
        EXPECT_FALSE(archive::CompressFile(c.in.string(), (dir / "out.crx.gz").string(), true, why));
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
    std::string why;
    EXPECT_FALSE(archive::CompressFile((dir / "cut.rnx").string(), (dir / "no/such/folder/x.gz").string(), true, why));
    EXPECT_NE(why.find("no/such/folder"), std::string::npos) << why;
}

}  // namespace
