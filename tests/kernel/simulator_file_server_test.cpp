// Replay of a recorded stream: chunks, the hold and its release.
#include "kernel/simulator_file_server.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Keeps a file with the given bytes on disk for as long as the object lives. The tests declare it
// before the replay, so the replay is destroyed first and the file removed afterwards.
class TempFile {
public:
    explicit TempFile(const Bytes& content) {
        // The object's address is part of the name, so two of these alive at once in one process
        // get different files.
        path_ = (std::filesystem::temp_directory_path() /
                 ("qv_replay_" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".bin"))
                    .string();
        // Binary mode keeps the bytes unchanged on platforms that translate line ends. If the file
        // cannot be opened nothing is written, and the replay then has no file to open.
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        if (f) {
            std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
        }
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const char* Path() const { return path_.c_str(); }

private:
    std::string path_;
};

Bytes Content(std::size_t n) {
    Bytes b(n);
    // The pattern repeats every 251 bytes, out of step with the chunk sizes used here: offset 300
    // holds 49, not 0 again. A chunk delivered twice or left out therefore shows in the
    // comparison.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i % 251);
    return b;
}

// Takes n bytes at a time; can hold the replay after a given number of
// pieces, as a time dispatcher holds a replay that runs ahead.
class PieceClient : public Byte_Client {
public:
    explicit PieceClient(long n) : n_(n) {}
    bool Send(Byte_Server& s, CL_Mesg m) override {
        if (m == msg::kRequestPrompt) s.Request(n_);
        if (m == msg::kIdle) ++ticks;
        if (m == msg::kDataReady) {
            // The piece size must be positive. The contents used, 1000 and 350 bytes, divide
            // evenly by the piece size of 10, so no shorter remainder is left at the end.
            Bytes piece(static_cast<std::size_t>(n_));
            s.GetNBytes(piece.data(), n_);
            got.insert(got.end(), piece.begin(), piece.end());
            ++pieces;
            // The count already includes the piece just taken, so 7 holds after 70 bytes. Disable
            // is called from inside the delivery, which is how a hold can fall in the middle of a
            // chunk.
            for (int p : hold_at)
                if (p == pieces) replay->Disable();
        }
        return true;
    }
    Bytes got;
    int pieces = 0;
    int ticks = 0;
    std::vector<int> hold_at;  // piece counts after which to hold
    // Must be set before the first delivery whenever hold_at has entries, as it is used without a
    // null check.
    Simulator_File_Server* replay = nullptr;

private:
    long n_;
};

}  // namespace

TEST(SimulatorFileServer, ReplaysTheFileInChunksWithATickAfterEach) {
    const Bytes content = Content(1000);
    TempFile file(content);
    Simulator_File_Server replay(file.Path(), 300);
    ASSERT_TRUE(replay.IsValid());
    EXPECT_EQ(replay.FileSize(), 1000u);
    PieceClient client(10);
    replay.Connect(&client);

    int pumps = 0;
    while (replay.Pump()) ++pumps;
    EXPECT_EQ(pumps, 3) << "300, 300, 300, then the last 100 ends the file";
    EXPECT_TRUE(replay.AtEnd());
    EXPECT_EQ(client.got, content);
    // The short last chunk is followed by a tick as well, so there are four ticks although only
    // three pumps returned true.
    EXPECT_EQ(client.ticks, 4);
    EXPECT_EQ(replay.BytesRead(), 1000u);
    EXPECT_FALSE(replay.Pump());
}

TEST(SimulatorFileServer, DisableHoldsDeliveryAndEnableWithPumpResumes) {
    constexpr std::size_t kChunk = 100;
    struct Case {
        const char* name;
        bool held_from_start;
        std::vector<int> hold_at;         // pieces of 10 bytes
        std::vector<std::size_t> held_with;  // bytes delivered at each hold
    };
    const std::vector<Case> cases = {
        {"mid-buffer", false, {7}, {70}},
        {"twice in one buffer", false, {3, 5}, {30, 50}},
        // Released mid-buffer and held again with its last byte: no new
        // chunk may be read while held.
        {"with the last byte of the buffer", false, {7, 10}, {70, 100}},
        {"before the start", true, {}, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes content = Content(350);
        TempFile file(content);
        Simulator_File_Server replay(file.Path(), kChunk);
        PieceClient client(10);
        client.replay = &replay;
        client.hold_at = c.hold_at;
        replay.Connect(&client);
        if (c.held_from_start) replay.Disable();

        std::vector<std::size_t> held_with;
        // The bound turns a replay that never finishes into failed checks below instead of a test
        // that hangs.
        for (int guard = 0; guard < 100; ++guard) {
            const bool more = replay.Pump();
            if (!replay.IsEnabled()) {
                const std::size_t got = client.got.size();
                const std::uint64_t read = replay.BytesRead();
                // Rounds the delivered bytes up to whole chunks: 70 gives 169 / 100 * 100 = 100,
                // 100 stays 100 and 0 stays 0. This holds only for stops within the first 300
                // bytes; in the last chunk it would expect 400 from a file of 350.
                EXPECT_EQ(read, (got + kChunk - 1) / kChunk * kChunk) << "read only what was delivered";
                // Held: pumping and working deliver nothing and read nothing.
                EXPECT_TRUE(replay.Pump());
                replay.RunToEndOrHold();
                replay.Work();
                EXPECT_EQ(client.got.size(), got);
                EXPECT_EQ(replay.BytesRead(), read);
                held_with.push_back(got);
                replay.Enable();
                // Goes back to Pump without looking at its earlier result; after Enable the next
                // call delivers what is left of the chunk.
                continue;
            }
            if (!more) break;
        }
        EXPECT_EQ(held_with, c.held_with);
        EXPECT_EQ(client.got, content) << "the whole stream, in order, once";
        EXPECT_TRUE(replay.AtEnd());
    }
}

TEST(SimulatorFileServer, AnswersToItsClassNameAndSurvivesAMissingFile) {
    Simulator_File_Server missing("/nonexistent/dir/replay.bin");
    EXPECT_FALSE(missing.IsValid());
    EXPECT_FALSE(missing.Pump());
    EXPECT_TRUE(missing.AtEnd());

    EXPECT_STREQ(Simulator_File_Server::ClassName(), "Simulator_File_Server");
    // Asked through the base class, the object must still answer with its own class and every base
    // in the list.
    const Byte_Server& as_input = missing;
    EXPECT_TRUE(as_input.IsInheritedFrom(Simulator_File_Server::ClassName()));
    for (const char* name : {"Byte_Server", "Server", "Client_Server", "Object"})
        EXPECT_TRUE(as_input.IsInheritedFrom(name)) << name;
    EXPECT_FALSE(as_input.IsInheritedFrom("Memory_Byte_Server"));
}
