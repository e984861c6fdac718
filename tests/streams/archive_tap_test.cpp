// The raw archive of a live stream: every byte received, unchanged, so that
// the file replays to what the decoder saw live.
#include "streams/archive_tap.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kernel/simulator_file_server.h"
#include "link_test_support.h"
#include "streams/serial_link.h"
#include "support/labels.h"

namespace {

using namespace streamtest;

// Binary mode keeps every byte as it is. A file that cannot be opened reads as empty.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

QUEVLAN_LABEL_THREADS(ArchiveTap, *);
TEST(ArchiveTap, RecordsWhatTheLinkReceivedAndReplaysToTheSameResult) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    TempDir dir;
    streams::LinkOptions options = FastOptions();
    options.record_path = dir.File("record.bin");
    // Declared outside the block because its results are compared with the replay after the link
    // is gone.
    DecoderStandIn live(5);
    {
        streams::SerialLink link(pty.SlavePath(), 0, options);
        link.Input().Connect(&live);
        ASSERT_TRUE(link.Open().ok());
        // Every byte value, also the ones a text mode would change.
        Bytes data;
        for (int round = 0; round < 20; ++round)
            for (int v = 0; v < 256; ++v) data.push_back(static_cast<unsigned char>(v));
        // The 5120 bytes go out as six writes of 777 and one of 458, so the write boundaries do
        // not fall in step with the 256-byte rounds.
        for (std::size_t off = 0; off < data.size(); off += 777)
            ASSERT_TRUE(WriteAll(pty.Master(), Bytes(data.begin() + static_cast<long>(off),
                                                     data.begin() + static_cast<long>(std::min(off + 777, data.size())))));
        // Delivery does not happen within the write, so the test waits for the last byte; closing
        // earlier could cut the archive short.
        ASSERT_TRUE(live.WaitBytes(data.size()));
        // The file is compared only after Close, when the whole record must be in it.
        link.Close();
        EXPECT_EQ(ReadFile(options.record_path), data);
        link.Input().Disconnect();
    }
    Simulator_File_Server replay(options.record_path.c_str(), 1000);
    // Built with the same argument as the live one, so that the bytes and the pieces of both can
    // be compared directly.
    DecoderStandIn replayed(5);
    replay.Connect(&replayed);
    replay.RunToEndOrHold();
    EXPECT_EQ(replayed.Got(), live.Got());
    EXPECT_EQ(replayed.Pieces(), live.Pieces());
}

TEST(ArchiveTap, FailuresSayWhatIsWrong) {
    TempDir dir;
    streams::ArchiveTap tap;
    // The parent folders do not exist, and Open is expected to report that, not to create them.
    const streams::Status bad = tap.Open(dir.File("no/such/folder/record.bin"));
    EXPECT_EQ(bad.error, streams::Error::kRecordFile);
    EXPECT_NE(bad.text.find("cannot create record file"), std::string::npos) << bad.text;

    // A full disk: the tap stops and keeps the reason.
    ASSERT_TRUE(tap.Open("/dev/full").ok());
    // /dev/full opens normally but refuses written data for lack of space. The failure has to show
    // in this very call, so three bytes may not just wait in a buffer.
    EXPECT_FALSE(tap.Write("abc", 3));
    EXPECT_FALSE(tap.IsOpen());
    EXPECT_NE(tap.Failure().find("disk full"), std::string::npos) << tap.Failure();
    // Bytes that were refused do not count as written.
    EXPECT_EQ(tap.Written(), 0u);

    // A link whose record file cannot be made does not open.
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    streams::LinkOptions options = FastOptions();
    options.record_path = dir.File("no/such/folder/record.bin");
    streams::SerialLink link(pty.SlavePath(), 0, options);
    // The terminal itself is fine, so the record file alone stops the link, and the tap's error
    // code is passed on.
    EXPECT_EQ(link.Open().error, streams::Error::kRecordFile);
    EXPECT_FALSE(link.IsOpen());
}

// A restart adds to the archive of the run before; a link at its name is
// never written through.
TEST(ArchiveTap, ARestartAppendsAndALinkAtTheNameIsRefused) {
    TempDir dir;
    // Each round uses a new tap on the same name, as a restarted program would. If the second Open
    // emptied the file, only "second run" would be left.
    for (const char* piece : {"first run ", "second run"}) {
        streams::ArchiveTap tap;
        ASSERT_TRUE(tap.Open(dir.File("raw.qvl")).ok());
        ASSERT_TRUE(tap.Write(piece, std::char_traits<char>::length(piece)));
        EXPECT_TRUE(tap.Close()) << tap.Failure();
    }
    const Bytes both = ReadFile(dir.File("raw.qvl"));
    EXPECT_EQ(std::string(both.begin(), both.end()), "first run second run");

    { std::ofstream(dir.File("target")) << "precious"; }
    // The target exists and can be written, so simply following the link would succeed; the
    // refusal must come from noticing the link.
    std::filesystem::create_symlink(dir.File("target"), dir.File("link.qvl"));
    streams::ArchiveTap tap;
    const streams::Status linked = tap.Open(dir.File("link.qvl"));
    EXPECT_EQ(linked.error, streams::Error::kRecordFile);
    EXPECT_NE(linked.text.find("symbolic link"), std::string::npos) << linked.text;
    // An error alone is not enough: the target could have been emptied or added to before Open
    // gave up.
    const Bytes target = ReadFile(dir.File("target"));
    EXPECT_EQ(std::string(target.begin(), target.end()), "precious");
}

TEST(ArchiveTap, AFailingRecordIsReportedOnceAndTheStreamGoesOn) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    CollectingHandler reports;
    streams::LinkOptions options = FastOptions();
    options.handler = &reports;
    // Unlike a missing folder, this file opens, so the link opens too and the record fails only
    // once data arrives.
    options.record_path = "/dev/full";
    streams::SerialLink link(pty.SlavePath(), 0, options);
    DecoderStandIn decoder;
    link.Input().Connect(&decoder);
    ASSERT_TRUE(link.Open().ok());
    const Bytes first = Pattern(10), second = Pattern(10, 3);
    ASSERT_TRUE(WriteAll(pty.Master(), first));
    // Waiting here keeps the two patterns apart, so the second arrives after the record has met
    // its first data and could wrongly cause another report.
    ASSERT_TRUE(decoder.WaitBytes(first.size()));
    ASSERT_TRUE(WriteAll(pty.Master(), second));
    // All 20 bytes reach the decoder although none of them could be archived.
    ASSERT_TRUE(decoder.WaitBytes(first.size() + second.size()));
    EXPECT_EQ(reports.Count(streams::kCodeRecordFailed, 2), 1);
    // The decoder is declared after the link and is destroyed before it, so it has to be detached
    // while both still exist.
    link.Input().Disconnect();
}

}  // namespace
