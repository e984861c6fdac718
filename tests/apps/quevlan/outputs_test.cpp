// The quevlan program's outputs as an operator meets them: the built
// programs run on recordings the simulator made, with folders that cannot be
// written, disks that fill up, links planted at the names the program
// writes, and runs that stop and start again within one hour.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/rinex_obs_reader.h"
#include "support/rinex_validator.h"

namespace {

namespace fs = std::filesystem;

#if defined(QUEVLAN_PROGRAM) && defined(QUEVLAN_SIM_PROGRAM)
const std::string kQuevlan = QUEVLAN_PROGRAM;
const std::string kSim = QUEVLAN_SIM_PROGRAM;
#else
const std::string kQuevlan;
const std::string kSim;
#endif

constexpr int kExitOutput = 3;

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Outcome {
    int rc = -1;
    std::string out, err;
};

// Runs a shell command line with standard input from /dev/null.
Outcome Shell(const std::string& command, const fs::path& scratch) {
    const fs::path out = scratch / "stdout.txt", err = scratch / "stderr.txt";
    const std::string line = command + " </dev/null >" + Quote(out.string()) + " 2>" + Quote(err.string());
    const int status = std::system(line.c_str());
    Outcome r;
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The files the summary says it wrote.
std::vector<std::string> Wrote(const std::string& out) {
    std::vector<std::string> files;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("  wrote ", 0) == 0) files.push_back(line.substr(8));
    return files;
}

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every RINEX file in a folder passes the column checks: none ends in a
// piece of a record.
void ExpectWholeRinexFiles(const fs::path& dir, const std::string& what) {
    for (const std::string& name : Names(dir)) {
        const std::string path = (dir / name).string();
        std::vector<std::string> problems;
        if (name.ends_with("_MO.rnx"))
            problems = testsupport::ValidateRinexObs(path);
        else if (name.ends_with("_MN.rnx"))
            problems = testsupport::ValidateRinexNav(path);
        else if (name.ends_with("_MM.rnx"))
            problems = testsupport::ValidateRinexMet(path);
        else
            continue;
        EXPECT_TRUE(problems.empty()) << what << ": " << name << "\n" << testsupport::JoinProblems(problems);
        const std::string text = Slurp(path);
        EXPECT_TRUE(text.empty() || text.back() == '\n') << what << ": " << name;
    }
}

// A tmpfs of the given size mounted for the test (root only), unmounted after.
class TinyDisk {
public:
    TinyDisk(const fs::path& at, const std::string& size, bool read_only = false) : at_(at) {
        fs::create_directories(at);
        const unsigned long flags = read_only ? MS_RDONLY : 0;
        mounted_ = ::geteuid() == 0 && ::mount("tmpfs", at.c_str(), "tmpfs", flags, ("size=" + size).c_str()) == 0;
    }
    ~TinyDisk() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

class QuevlanOutputs : public ::testing::Test {
protected:
    void SetUp() override {
        if (kQuevlan.empty()) GTEST_SKIP() << "the programs' paths are not known to this build";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(::testing::TempDir()) / ("quevlan_outputs_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A recording of the simulator: epochs from start_tow, one a second.
    fs::path Record(const std::string& name, int epochs, int start_tow = 345600, const std::string& extra = "") {
        const fs::path p = dir_ / name;
        const Outcome r = Shell(Quote(kSim) + " --file " + Quote(p.string()) + " --epochs " + std::to_string(epochs) +
                                    " --start-tow " + std::to_string(start_tow) + " --quiet " + extra,
                                dir_);
        EXPECT_EQ(r.rc, 0) << r.err;
        return p;
    }
    Outcome Replay(const fs::path& recording, const std::string& options, const std::string& prefix = "") {
        return Shell(prefix + Quote(kQuevlan) + " replay " + Quote(recording.string()) + " " + options, dir_);
    }
    fs::path dir_;
};

}  // namespace

// A folder that exists but cannot be written: said at once, with the path
// and the reason, no "wrote", the output error's exit code.
TEST_F(QuevlanOutputs, AFolderThatCannotBeWrittenFailsTheRun) {
    const fs::path rec = Record("rec.qvl", 5);
    const fs::path ro = dir_ / "ro";
    std::string reason;
    TinyDisk disk(ro, "16k", true);
    if (disk.mounted()) {
        reason = "Read-only file system";
    } else if (::geteuid() != 0) {
        fs::create_directories(ro);
        fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
        reason = "Permission denied";
    } else {
        GTEST_SKIP() << "running as root without mount: no folder here is read-only";
    }
    for (const std::string& target : {"--rinex " + Quote(ro.string()), "--jsonl " + Quote((ro / "x.jsonl").string())}) {
        const Outcome r = Replay(rec, target);
        EXPECT_EQ(r.rc, kExitOutput) << target << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(ro.string()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
        EXPECT_EQ(Count(r.out, "wrote"), 0) << r.out;
    }
    if (!disk.mounted()) fs::permissions(ro, fs::perms::owner_all);
}

// A disk that fills up during the run: each file that could not be written
// is named once with the reason, every RINEX file left behind ends on a
// whole record, and only the files written whole are said to be written.
TEST_F(QuevlanOutputs, AFullDiskLeavesWholeFilesAndFailsTheRun) {
    const fs::path rec = Record("rec.qvl", 60, 345600, "--met");
    struct Case {
        const char* what;
        std::string prefix;  // before the program: a file size limit
        std::string options;
    };
    const fs::path tiny = dir_ / "tiny";
    TinyDisk disk(tiny, "48k");
    std::vector<Case> cases = {
        // The size limit of the shell stands in for a full disk on any file
        // system and without privileges; its signal is ignored, so the
        // program sees the write fail.
        {"a file size limit", "trap '' XFSZ; ulimit -f 64; exec ",
         "--rinex " + Quote((dir_ / "limited").string()) + " --jsonl " + Quote((dir_ / "limited.jsonl").string())},
        {"a full device for the JSON lines", "", "--jsonl /dev/full"},
    };
    if (disk.mounted())
        cases.push_back({"a tiny tmpfs", "", "--rinex " + Quote(tiny.string()) + " --split hourly"});
    else
        std::cerr << "[   NOTE   ] no tmpfs could be mounted (not root): the full tmpfs case is left out\n";
    for (const Case& c : cases) {
        const Outcome r = Shell(c.prefix + Quote(kQuevlan) + " replay " + Quote(rec.string()) + " " + c.options, dir_);
        EXPECT_EQ(r.rc, kExitOutput) << c.what << "\n" << r.out << r.err;
        EXPECT_GE(Count(r.err, "code 713"), 1) << c.what << "\n" << r.err;
        // Each failure once: no file is named in two failure reports.
        std::regex failed("cannot write ([^:]+):");
        std::vector<std::string> failed_paths;
        for (std::sregex_iterator it(r.err.begin(), r.err.end(), failed), end; it != end; ++it) {
            const std::string path = (*it)[1];
            EXPECT_EQ(std::count(failed_paths.begin(), failed_paths.end(), path), 0) << c.what << ": " << path;
            failed_paths.push_back(path);
            for (const std::string& w : Wrote(r.out)) EXPECT_NE(w, path) << c.what << ": a failed file said written";
        }
        EXPECT_FALSE(failed_paths.empty()) << c.what << "\n" << r.err;
        for (const std::string& w : Wrote(r.out)) EXPECT_TRUE(fs::exists(w)) << c.what << ": " << w;
        if (c.options.find("--rinex") != std::string::npos) {
            const std::string folder =
                c.options.find("limited") != std::string::npos ? (dir_ / "limited").string() : tiny.string();
            ExpectWholeRinexFiles(folder, c.what);
        }
    }
    if (fs::exists(dir_ / "limited.jsonl")) {
        const std::string jsonl = Slurp(dir_ / "limited.jsonl");
        EXPECT_EQ(jsonl.back(), '\n') << "the JSON lines end on a whole line";
    }
}

// A link planted at the navigation file's temporary name, and at the JSON
// lines' and the log's names: the files they point at stay as they were.
TEST_F(QuevlanOutputs, LinksPlantedAtOutputNamesAreNotWrittenThrough) {
    const fs::path rec = Record("rec.qvl", 30);
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    { std::ofstream(dir_ / "target") << "precious\n"; }
    fs::create_symlink(dir_ / "target", out / "ROOF00XXX_R_20201770000_01H_MN.rnx.tmp");
    Outcome r = Replay(rec, "--marker ROOF --split hourly --rinex " + Quote(out.string()));
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_EQ(Slurp(dir_ / "target"), "precious\n");
    EXPECT_TRUE(fs::is_symlink(out / "ROOF00XXX_R_20201770000_01H_MN.rnx.tmp"));
    EXPECT_NE(r.out.find("wrote " + (out / "ROOF00XXX_R_20201770000_01H_MN.rnx").string()), std::string::npos) << r.out;
    ExpectWholeRinexFiles(out, "a link at the temporary name");

    for (const char* option : {"--jsonl", "--log-file"}) {
        const fs::path link = dir_ / (std::string(option + 2) + ".link");
        fs::create_symlink(dir_ / "target", link);
        r = Replay(rec, std::string(option) + " " + Quote(link.string()));
        EXPECT_EQ(r.rc, kExitOutput) << option << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(link.string() + ": it is a symbolic link"), std::string::npos) << r.err;
        EXPECT_EQ(Slurp(dir_ / "target"), "precious\n") << option;
    }
}

// Stop and start within one hour: two recordings of the same hour replayed
// one after the other into one folder, as a station restarted. Nothing of
// the first run is lost, the names stay standard, and a run of another
// receiver in that hour gets a file named by the minute it starts.
TEST_F(QuevlanOutputs, ARestartWithinTheHourLosesNothingAndKeepsStandardNames) {
    const fs::path a = Record("a.qvl", 120, 345600);
    const fs::path b = Record("b.qvl", 120, 345900);  // five minutes later
    const fs::path c = Record("c.qvl", 30, 346200, "--receiver-id 29");  // GPS only, at 00:10
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    const std::string options = "--split hourly --rinex " + Quote(out.string()) + " --jsonl " +
                                Quote((out / "run.jsonl").string()) + " --log-file " +
                                Quote((out / "run.log").string());
    const std::string obs = (out / "QVLN00XXX_R_20201770000_01H_01S_MO.rnx").string();
    const std::string nav = (out / "QVLN00XXX_R_20201770000_01H_MN.rnx").string();

    Outcome r = Replay(a, options);
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    const std::string first_obs = Slurp(obs);
    const std::string first_log = Slurp(out / "run.log");
    ASSERT_FALSE(first_log.empty());
    r = Replay(b, options);
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_EQ(Names(out), (std::vector<std::string>{"QVLN00XXX_R_20201770000_01H_01S_MO.rnx",
                                                    "QVLN00XXX_R_20201770000_01H_MN.rnx", "run.jsonl", "run.log"}));
    const std::string both = Slurp(obs);
    EXPECT_EQ(Count(both, "END OF HEADER"), 1);
    // The first run's epochs are there as they were.
    const std::size_t header_end = first_obs.find("END OF HEADER");
    EXPECT_EQ(both.substr(header_end, first_obs.size() - header_end), first_obs.substr(header_end));
    testsupport::RinexObsFile f;
    std::string error;
    ASSERT_TRUE(f.Read(obs, &error)) << error;
    EXPECT_EQ(f.epochs.size(), 240u);
    ExpectWholeRinexFiles(out, "after a restart");
    const std::string jsonl = Slurp(out / "run.jsonl");
    EXPECT_EQ(Count(jsonl, "{\"schema\":1,\"type\":\"obs\""), 240);
    EXPECT_EQ(Slurp(out / "run.log").substr(0, first_log.size()), first_log) << "the log goes on";
    EXPECT_GT(Slurp(out / "run.log").size(), first_log.size());

    r = Replay(c, options);
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(out / "QVLN00XXX_R_20201770010_01H_01S_MO.rnx")) << testing::PrintToString(Names(out));
    EXPECT_EQ(Slurp(obs), both);
    for (const std::string& name : Names(out)) EXPECT_EQ(name.find('~'), std::string::npos) << name;
    ExpectWholeRinexFiles(out, "another receiver in the hour");
    EXPECT_EQ(Count(Slurp(nav), "END OF HEADER"), 1);
}

// The raw archive of a live run grows at a restart; its earlier bytes stay.
TEST_F(QuevlanOutputs, TheRawArchiveIsAppendedAtARestart) {
    const fs::path archive = dir_ / "raw.qvl";
    const std::string run = Quote(kQuevlan) + " demo --duration 3 --quiet --rinex " + Quote((dir_ / "demo").string()) +
                            " --record " + Quote(archive.string());
    Outcome r = Shell(run, dir_);
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    const std::string first = Slurp(archive);
    ASSERT_FALSE(first.empty());
    r = Shell(run, dir_);
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    const std::string both = Slurp(archive);
    EXPECT_GT(both.size(), first.size());
    EXPECT_EQ(both.substr(0, first.size()), first);

    // An archive that cannot be made ends the run before it starts.
    r = Shell(Quote(kQuevlan) + " connect tcp:127.0.0.1:1 --record " + Quote((dir_ / "no/such/raw.qvl").string()),
              dir_);
    EXPECT_EQ(r.rc, kExitOutput) << r.out << r.err;
    EXPECT_NE(r.err.find("no/such/raw.qvl"), std::string::npos) << r.err;
}
