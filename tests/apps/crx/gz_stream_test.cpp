// The file streams under the Compact RINEX commands: gzip that gzip reads,
// gzip cut short noticed, nothing left under a final name on failure.
#include "crx/gz_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using quevlan::crx::LineReader;
using quevlan::crx::OutputFile;

namespace {

namespace fs = std::filesystem;

// A directory for one test, removed with all its contents when the object goes. The process id
// keeps test programs running at the same time apart, but two objects alive together in one
// process would share the directory, and the second would empty it.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("qv-gz-" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
    // Counts the entries directly in the directory, under whatever name, so a working file left
    // behind is noticed too.
    std::size_t Count() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(path), {})); }
};

// Next returns false both at the end and on an error, so callers look at error() afterwards to
// tell the two apart.
std::vector<std::string> ReadAll(LineReader& in) {
    std::vector<std::string> lines;
    std::string l;
    while (in.Next(l)) lines.push_back(l);
    return lines;
}

TEST(GzStream, GzipWrittenIsReadByGzipAndBack) {
    TempDir dir;
    const std::string path = dir / "x.rnx.gz";
    std::vector<std::string> lines;
    {
        OutputFile out;
        ASSERT_TRUE(out.Open(path, true)) << out.error();
        // More than one buffer's worth.
        for (int i = 0; i < 20000; ++i) {
            // The lengths vary with i % 70, so line ends fall at changing places in the buffers.
            // All lines together come to about 900000 bytes before compression.
            lines.push_back("line " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 70), 'x'));
            ASSERT_TRUE(out.WriteLine(lines.back()));
        }
        EXPECT_FALSE(fs::exists(path)) << "final name before the file is complete";
        ASSERT_TRUE(out.Commit()) << out.error();
    }
    // Only the final file may remain after Commit, with no working file beside it.
    EXPECT_EQ(dir.Count(), 1u);
    // The gzip program checks the file independently of LineReader, which could share a mistake
    // with the writer.
    EXPECT_EQ(std::system(("gzip -t '" + path + "'").c_str()), 0);
    LineReader in;
    ASSERT_TRUE(in.Open(path));
    EXPECT_EQ(ReadAll(in), lines);
    EXPECT_TRUE(in.error().empty()) << in.error();
    EXPECT_TRUE(in.gzipped());
    EXPECT_FALSE(in.unterminated());
}

TEST(GzStream, PlainFilesConcatenatedMembersAndCutInput) {
    TempDir dir;
    { std::ofstream(dir / "plain.txt") << "a\r\nb\nlast without end"; }
    LineReader plain;
    ASSERT_TRUE(plain.Open(dir / "plain.txt"));
    // The '\r' before a newline is dropped, and text without a final newline still comes out as a
    // line; unterminated() reports that case.
    EXPECT_EQ(ReadAll(plain), (std::vector<std::string>{"a", "b", "last without end"}));
    EXPECT_FALSE(plain.gzipped());
    EXPECT_TRUE(plain.unterminated());

    // Two gzip members one after the other read as one text (as gzip -d does).
    ASSERT_EQ(std::system(("printf 'one\\n' | gzip > '" + (dir / "two.gz") + "' && printf 'two\\n' | gzip >> '" +
                           (dir / "two.gz") + "'")
                              .c_str()),
              0);
    LineReader two;
    ASSERT_TRUE(two.Open(dir / "two.gz"));
    EXPECT_EQ(ReadAll(two), (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(two.error().empty()) << two.error();

    // The first 50000 bytes must end inside the compressed data, so big.gz has to be larger than
    // that.
    ASSERT_EQ(std::system(("seq 1 100000 | gzip > '" + (dir / "big.gz") + "' && head -c 50000 '" + (dir / "big.gz") +
                           "' > '" + (dir / "cut.gz") + "'")
                              .c_str()),
              0);
    LineReader cut;
    ASSERT_TRUE(cut.Open(dir / "cut.gz"));
    // The lines are not needed, but reading has to reach the cut before error() can report it.
    ReadAll(cut);
    EXPECT_NE(cut.error().find("unexpected end of file"), std::string::npos) << cut.error();

    LineReader none;
    EXPECT_FALSE(none.Open(dir / "none"));
    EXPECT_NE(none.error().find("cannot open"), std::string::npos);
}

TEST(GzStream, OutputNotCommittedLeavesNothing) {
    TempDir dir;
    for (bool gzip : {false, true}) {
        {
            OutputFile out;
            ASSERT_TRUE(out.Open(dir / "half.crx", gzip));
            // Both the plain and the gzip output go out of scope without Commit while they hold
            // data.
            ASSERT_TRUE(out.WriteLine(std::string(200000, 'x')));
        }
        EXPECT_EQ(dir.Count(), 0u) << "gzip " << gzip;
    }
    OutputFile out;
    // Missing parent directories are not created, and the object then refuses lines.
    EXPECT_FALSE(out.Open(dir / "no/such/dir/x.crx", false));
    EXPECT_NE(out.error().find("cannot create"), std::string::npos) << out.error();
    EXPECT_FALSE(out.WriteLine("x"));
}

}  // namespace
