// The output-file layer on real files: no link followed, no file replaced,
// every failure named, records whole on a full disk.
#include "output/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "apps/output/full_disk.h"
#include "apps/output/output_rig.h"

using output::OutputFile;

namespace {

namespace fs = std::filesystem;

// A path that cannot be opened gives an empty string, the same as an empty file, so a check
// against "" does not show that the file exists.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Truncates what was there and follows a link. The temporary stream closes at the end of the
// statement, so the bytes are in the file before the caller goes on.
void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class OutputFileTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so dir is constructed anew every time.
    outputrig::ScratchDir dir;
};

}  // namespace

// A name that is taken, by a file or a link to one (even a dangling link),
// is never written through.
TEST_F(OutputFileTest, CreateNeitherFollowsALinkNorReplacesAFile) {
    Put(dir / "target", "precious\n");
    struct Case {
        const char* what;
        // A plain function pointer takes only lambdas without captures, so the folder is passed in
        // as an argument.
        void (*plant)(const outputrig::ScratchDir&);
    };
    const Case cases[] = {
        {"a file", [](const outputrig::ScratchDir& d) { Put(d / "out.rnx", "earlier\n"); }},
        {"a link to a file", [](const outputrig::ScratchDir& d) { fs::create_symlink(d / "target", d / "out.rnx"); }},
        {"a dangling link", [](const outputrig::ScratchDir& d) { fs::create_symlink(d / "nowhere", d / "out.rnx"); }},
    };
    for (const Case& c : cases) {
        // Removes the link itself and not its target, and a missing name is no error, so the first
        // round passes here too.
        fs::remove(dir / "out.rnx");
        c.plant(dir);
        OutputFile f;
        EXPECT_FALSE(f.Create(dir.str(), "out.rnx")) << c.what;
        EXPECT_EQ(f.error_number(), EEXIST) << c.what;
        EXPECT_NE(f.error().find(dir / "out.rnx"), std::string::npos) << f.error();
        EXPECT_EQ(Slurp(dir / "target"), "precious\n") << c.what;
        // Creating through the dangling link would have made this file.
        EXPECT_FALSE(fs::exists(dir / "nowhere")) << c.what;
    }
    // The last case's link is still in place here; reading through it finds no file and gives "".
    EXPECT_EQ(Slurp(dir / "out.rnx"), "") << "the dangling link stays dangling";
}

TEST_F(OutputFileTest, ATemporaryNameTakenByALinkIsPassedOver) {
    Put(dir / "target", "precious\n");
    // The link occupies the first temporary name, which is why the name expected below ends in
    // ".tmp.1".
    fs::create_symlink(dir / "target", dir / "nav.rnx.tmp");
    Put(dir / "nav.rnx", "old version\n");
    OutputFile tmp;
    ASSERT_TRUE(tmp.CreateTemporary(dir.str(), "nav.rnx")) << tmp.error();
    EXPECT_EQ(tmp.Name(), "nav.rnx.tmp.1");
    // The content is complete before Replace gives it the final name. Unlike Rename, tested
    // further down, Replace may take a name that is in use.
    ASSERT_TRUE(tmp.Write("new version\n") && tmp.Sync());
    ASSERT_TRUE(tmp.Replace("nav.rnx")) << tmp.error();
    EXPECT_TRUE(tmp.Close());
    EXPECT_EQ(Slurp(dir / "nav.rnx"), "new version\n");
    EXPECT_EQ(Slurp(dir / "target"), "precious\n");
    EXPECT_TRUE(fs::is_symlink(dir / "nav.rnx.tmp"));
}

TEST_F(OutputFileTest, AppendKeepsWhatWasThereAndCutsOnlyAPieceOfALine) {
    struct Case {
        const char* before;
        const char* after;
    };
    // The cut goes back to just after the last newline: "a\nb\npiece of a li" shrinks to its first
    // 4 bytes before "new\n" is added. With no newline at all, as in "only a piece", nothing is
    // kept.
    const Case cases[] = {
        {"", "new\n"},
        {"a\nb\n", "a\nb\nnew\n"},
        {"a\nb\npiece of a li", "a\nb\nnew\n"},
        {"only a piece", "new\n"},
    };
    for (const Case& c : cases) {
        Put(dir / "log.jsonl", c.before);
        OutputFile f;
        ASSERT_TRUE(f.OpenAppend(dir / "log.jsonl")) << f.error();
        ASSERT_TRUE(f.Write("new\n"));
        ASSERT_TRUE(f.Close());
        EXPECT_EQ(Slurp(dir / "log.jsonl"), c.after) << c.before;
    }
}

TEST_F(OutputFileTest, AppendRefusesALinkAndNamesThePath) {
    Put(dir / "target", "precious\n");
    fs::create_symlink(dir / "target", dir / "raw.jsonl");
    OutputFile f;
    EXPECT_FALSE(f.OpenAppend(dir / "raw.jsonl"));
    EXPECT_NE(f.error().find("symbolic link"), std::string::npos) << f.error();
    EXPECT_EQ(Slurp(dir / "target"), "precious\n");

    // The same object is used again after a refusal, and its error must now tell of the second
    // path.
    EXPECT_FALSE(f.OpenAppend(dir / "no/such/folder/x.jsonl"));
    EXPECT_NE(f.error().find("x.jsonl"), std::string::npos) << f.error();
    EXPECT_NE(f.error().find("No such file or directory"), std::string::npos) << f.error();
}

// Records queued together, or one by one: either way the file keeps the
// records written whole and nothing of the one cut.
TEST_F(OutputFileTest, AFullDiskLeavesTheLastWholeRecord) {
    // With its newline a record takes 31 bytes. Three end at byte 93 and a fourth would end at
    // 124, past the limit of 100, so the 7 bytes that would still fit must not stay in the file.
    const std::string record(30, 'x');
    for (bool queued : {true, false}) {
        // Create refuses a name that exists, so the first round's file has to go.
        fs::remove(dir / "obs.rnx");
        OutputFile f;
        ASSERT_TRUE(f.Create(dir.str(), "obs.rnx"));
        {
            outputrig::FullDisk full(100);
            ASSERT_TRUE(full.ok());
            bool ok = true;
            for (int i = 0; i < 5 && ok; ++i) ok = queued ? f.Add(record + "\n") : f.Write(record + "\n");
            // Add may accept all five records while they are only queued, so the failure may not
            // show before Flush.
            if (queued) ok = ok && f.Flush();
            EXPECT_FALSE(ok);
        }
        EXPECT_TRUE(f.failed());
        EXPECT_NE(f.error().find("cannot write " + (dir / "obs.rnx")), std::string::npos) << f.error();
        EXPECT_NE(f.error().find("File too large"), std::string::npos) << f.error();
        // The limit object went out of scope above, so the refusal has to come from the file's own
        // failed state.
        EXPECT_FALSE(f.Write("more\n")) << "a failed file takes nothing more";
        f.Close();
        EXPECT_EQ(fs::file_size(dir / "obs.rnx"), 93u) << (queued ? "queued" : "one by one");
        EXPECT_EQ(Slurp(dir / "obs.rnx"), record + "\n" + record + "\n" + record + "\n");
    }
}

TEST_F(OutputFileTest, ADeviceThatIsFullFailsTheFirstWrite) {
    OutputFile f;
    // On Linux this device opens normally and fails each write with ENOSPC, so the error belongs
    // to Write and not to the open.
    ASSERT_TRUE(f.OpenAppend("/dev/full")) << f.error();
    EXPECT_FALSE(f.Write("{}\n"));
    EXPECT_NE(f.error().find("No space left on device"), std::string::npos) << f.error();
}

TEST_F(OutputFileTest, RenameNeverReplacesAFile) {
    Put(dir / "taken.rnx", "other\n");
    OutputFile f;
    ASSERT_TRUE(f.Create(dir.str(), "mine.rnx"));
    ASSERT_TRUE(f.Write("mine\n") && f.Close());
    EXPECT_FALSE(f.Rename("taken.rnx"));
    EXPECT_EQ(f.error_number(), EEXIST);
    EXPECT_EQ(Slurp(dir / "taken.rnx"), "other\n");
    // A refused Rename leaves the old name in force, and the next Rename starts from it.
    EXPECT_EQ(f.Path(), dir / "mine.rnx");
    ASSERT_TRUE(f.Rename("free.rnx"));
    EXPECT_EQ(Slurp(dir / "free.rnx"), "mine\n");
    EXPECT_FALSE(fs::exists(dir / "mine.rnx"));
}

TEST_F(OutputFileTest, WriteAtPatchesInPlaceAndTheEndStays) {
    OutputFile f;
    ASSERT_TRUE(f.Create(dir.str(), "h.rnx"));
    ASSERT_TRUE(f.Write("AAAA\nBBBB\n"));
    // "AAAA\n" fills bytes 0 to 4, so offset 5 is the first B. The four new bytes leave the
    // newline at 9 alone, and the next Write must go on at 10, the end of the file.
    ASSERT_TRUE(f.WriteAt(5, "CCCC"));
    ASSERT_TRUE(f.Write("DDDD\n"));
    ASSERT_TRUE(f.Close());
    EXPECT_EQ(Slurp(dir / "h.rnx"), "AAAA\nCCCC\nDDDD\n");
}

TEST_F(OutputFileTest, AFolderThatCannotBeWrittenIsNamed) {
    // A regular file used as a folder fails for root as well, so this half runs before the skip.
    Put(dir / "blocked", "a file, not a folder\n");
    OutputFile f;
    EXPECT_FALSE(f.Create(dir / "blocked", "x.rnx"));
    EXPECT_NE(f.error().find("cannot create " + (dir / "blocked/x.rnx")), std::string::npos) << f.error();
    EXPECT_NE(f.error().find("Not a directory"), std::string::npos) << f.error();
    // Root bypasses the permission bits, so the refusal expected below would not come.
    if (::geteuid() == 0) GTEST_SKIP() << "as root a folder without write permission is writable";
    fs::create_directories(dir / "ro");
    ::chmod((dir / "ro").c_str(), 0555);
    EXPECT_FALSE(f.Create(dir / "ro", "x.rnx"));
    EXPECT_NE(f.error().find("Permission denied"), std::string::npos) << f.error();
    ::chmod((dir / "ro").c_str(), 0755);
}
