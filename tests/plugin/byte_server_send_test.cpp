// The relay byte server on the host's output client.
#include "plugin/byte_server_send.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The values count up from 0 and wrap at 256, so a shifted or reordered delivery of up to 255
// bytes fails the comparison.
Bytes Count(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i);
    return b;
}

TEST(ByteServerSend, HandsEachPutToItsClientUpToTheMaximum) {
    struct Case {
        const char* name;
        std::size_t put;
        std::size_t delivered;
    };
    const std::vector<Case> cases = {{"short", 10, 10}, {"exactly the maximum", 255, 255},
                                     {"longer", 400, 255}, {"nothing", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Collecting_Byte_Client line;
        ByteServerSend relay(&line, 255);
        const Bytes in = Count(c.put);
        relay.Put(in.data(), static_cast<long>(in.size()));
        // Of 400 bytes put with a maximum of 255, the client sees the values 0 to 254. The other
        // 145 do not wait in the relay, since MinAvail is 0 afterwards.
        EXPECT_EQ(line.Bytes(), Bytes(in.begin(), in.begin() + static_cast<long>(c.delivered)));
        EXPECT_EQ(relay.MinAvail(), 0) << "the client took it all";
    }
}

TEST(ByteServerSend, APutReplacesWhatTheClientDidNotTake) {
    Collecting_Byte_Client line;
    // A refusing client leaves the bytes in the relay, where MinAvail and GetNBytes can reach
    // them.
    line.Set_Accepting(false);
    ByteServerSend relay(&line, 8);
    const Bytes first = Count(6);
    relay.Put(first.data(), 6);
    EXPECT_EQ(relay.MinAvail(), 6);
    // Shorter than the first put and with other values, so leftovers of the bytes 0 to 5 would
    // show in the count or in the reads.
    const Bytes second = {9, 8, 7};
    relay.Put(second.data(), 3);
    EXPECT_EQ(relay.MinAvail(), 3);
    unsigned char out[8] = {};
    EXPECT_EQ(relay.GetNBytes(out, 2), 2);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(out[1], 8);
    // One of the three bytes is left, so a request for 8 gets 1 and the next gets 0.
    EXPECT_EQ(relay.GetNBytes(out, 8), 1);
    EXPECT_EQ(relay.GetNBytes(out, 8), 0);
    EXPECT_EQ(relay.GetNBytes(nullptr, 8), 0);
    EXPECT_TRUE(line.Bytes().empty());
}

TEST(ByteServerSend, NamesItselfAndReadsNoSingleBytes) {
    ByteServerSend relay(nullptr, 255);
    EXPECT_STREQ(relay.Name(), "ByteServerSend");
    EXPECT_TRUE(relay.IsInheritedFrom("ByteServerSend"));
    EXPECT_TRUE(relay.IsInheritedFrom("Byte_Server"));
    EXPECT_EQ(relay.GetByte(), 0xFFFFu);
    EXPECT_FALSE(relay.UnGetByte(1));
    const Bytes in = Count(4);
    relay.Put(in.data(), 4);  // no client to prompt
    EXPECT_EQ(relay.MinAvail(), 4);
    relay.Put(nullptr, 4);
    EXPECT_EQ(relay.MinAvail(), 0);
}

}  // namespace
