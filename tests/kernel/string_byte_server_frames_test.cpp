// The command stream when the line stops taking bytes: frames put under the
// lock reach the line whole or not at all, however full the buffer gets.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "kernel/byte_server.h"
#include "plugin/plugin_rig.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Everything is whole frames (02h 00h type length data checksum 03h); the
// offset of the first byte that is not, or npos.
std::size_t FirstUnframed(const Bytes& b) {
    std::size_t i = 0;
    while (i < b.size()) {
        if (b[i] != 0x02 || i + 4 > b.size() || b[i + 1] != 0x00) return i;
        const std::size_t n = b[i + 3];
        if (i + n + 6 > b.size()) return i;
        unsigned sum = 0;
        for (std::size_t k = i + 1; k < i + 4 + n; ++k) sum += b[k];
        if (b[i + 4 + n] != static_cast<unsigned char>(sum) || b[i + 5 + n] != 0x03) return i;
        i += n + 6;
    }
    return std::string::npos;
}

// One frame put byte by byte under the lock, as the command writers do.
bool PutFrame(String_Byte_Server& s, char fill, int n) {
    s.Lock();
    bool ok = true;
    for (int i = 0; i < n; ++i) ok = s.Put(fill) != 0 && ok;
    const bool handed_on = s.Work();
    s.Unlock();
    return ok && handed_on;
}

}  // namespace

TEST(StringByteServer, FrameThatDoesNotFitIsDroppedWhole) {
    struct Case {
        const char* name;
        std::vector<int> frames;  // sizes, put while the line refuses
        std::string kept;         // what the line gets once it takes bytes again
    };
    const std::vector<Case> cases = {
        {"all fit", {4, 4, 4}, "aaaabbbbcccc"},
        {"the third does not fit", {6, 6, 6}, "aaaaaabbbbbb"},
        {"a later smaller one still fits", {6, 6, 6, 4}, "aaaaaabbbbbbdddd"},
        {"larger than the buffer", {17, 3}, "bbb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        String_Byte_Server s("commands", 16, nullptr);
        Collecting_Byte_Client line;
        s.Connect(&line);
        line.Set_Accepting(false);
        for (std::size_t i = 0; i < c.frames.size(); ++i)
            EXPECT_FALSE(PutFrame(s, static_cast<char>('a' + i), c.frames[i]));
        line.Set_Accepting(true);
        EXPECT_TRUE(s.Work());
        const Bytes got = line.Take();
        EXPECT_EQ(std::string(got.begin(), got.end()), c.kept);
    }

    // Put fails from the first byte that does not fit to the frame's end;
    // the next frame starts afresh.
    String_Byte_Server s("commands", 8, nullptr);
    Collecting_Byte_Client line;
    s.Connect(&line);
    line.Set_Accepting(false);
    s.Lock();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(s.Put('x'), 1);
    EXPECT_FALSE(s.Work());
    for (int i = 0; i < 2; ++i) EXPECT_EQ(s.Put('y'), 1);
    EXPECT_EQ(s.Put('y'), 0) << "the ninth byte";
    EXPECT_EQ(s.Put('y'), 0) << "the frame stays dropped";
    EXPECT_FALSE(s.PutBin("y", 1));
    EXPECT_FALSE(s.Work());
    line.Set_Accepting(true);
    EXPECT_EQ(s.Put('z'), 1);
    s.Unlock();
    EXPECT_TRUE(s.Work());
    const Bytes got = line.Take();
    EXPECT_EQ(std::string(got.begin(), got.end()), "xxxxxxz");
}

// Configuration packets with the longest met texts to a line that takes
// nothing until the command buffer has overflowed several times over: what
// the line finally gets is whole frames, ending with the last configuration.
TEST(StringByteServer, ConfigurationToARefusingLineStaysFramed) {
    plugintest::InstanceRig r;
    r.JoinLine();
    r.SetReceiverId(44);
    r.rd->SetConfigureReceiver(true);
    r.rd->SetOutputOption(0, 1);
    const std::string text(CQuevlanRaw::kMaxMetText, '\xE8');
    r.line.Set_Accepting(false);
    r.rd->SetMetInterface(CString(text), CString(text), 2, 9600, 0, 8, 1);
    for (int i = 0; i < 12; ++i) r.raw->ResendConfiguration(i % 2);

    r.line.Set_Accepting(true);
    EXPECT_TRUE(r.raw->SendConfiguration(1));
    const Bytes got = r.line.Take();
    ASSERT_GT(got.size(), 4096u / 2);
    EXPECT_LE(got.size(), 4096u + 1500u);
    EXPECT_EQ(FirstUnframed(got), std::string::npos);
    // The last configuration's met port packet ends the stream.
    const Bytes port = {0x02, 0x00, 0xB5, 0x02, 0x00, 0x02, 0xB9, 0x03};
    ASSERT_GE(got.size(), port.size());
    EXPECT_EQ(Bytes(got.end() - static_cast<long>(port.size()), got.end()), port);
}
