// The command stream: bytes in order, capacity, hand-over to the line.
#include "kernel/byte_server.h"
#include "support/labels.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

}  // namespace

// A capacity of 0 does not mean a buffer without room: the bytes below are all accepted.
TEST(StringByteServer, PutAndPutBinAppendInOrderAndWorkHandsEverythingOn) {
    String_Byte_Server stream("commands", 0, nullptr);
    Collecting_Byte_Client line;
    ASSERT_TRUE(stream.Connect(&line));

    EXPECT_NE(stream.Put('\x02'), 0);
    EXPECT_NE(stream.Put(static_cast<unsigned char>(0xFF)), 0);
    const unsigned char body[] = {0x00, 0x03, 0x80};
    EXPECT_TRUE(stream.PutBin(body, 3));
    EXPECT_TRUE(stream.PutBin(nullptr, 0)) << "an empty block is a success";
    EXPECT_TRUE(stream.Work());
    // Take also empties the line's collection, which is why the later check can expect no bytes
    // after a second Work.
    EXPECT_EQ(line.Take(), (Bytes{0x02, 0xFF, 0x00, 0x03, 0x80}));
    EXPECT_EQ(stream.Buffered(), 0u);

    EXPECT_TRUE(stream.Work()) << "nothing buffered is no failure";
    EXPECT_TRUE(line.Bytes().empty());
    EXPECT_TRUE(stream.IsValid());
}

TEST(StringByteServer, CapacityIsRespected) {
    String_Byte_Server stream("commands", 4, nullptr);
    Collecting_Byte_Client line;
    stream.Connect(&line);

    for (char c : std::string("abcd")) EXPECT_EQ(stream.Put(c), 1) << c;
    // Nothing is locked here, and the refused byte leaves the four before it in the buffer; they
    // are still handed on below.
    EXPECT_EQ(stream.Put('e'), 0) << "full";
    EXPECT_EQ(stream.Put(static_cast<unsigned char>('e')), 0);
    EXPECT_FALSE(stream.PutBin("ef", 2));
    EXPECT_TRUE(stream.Work());
    EXPECT_EQ(line.Take(), (Bytes{'a', 'b', 'c', 'd'}));

    // Room again after the hand-over; a block larger than the whole buffer
    // never fits and is not partly added.
    EXPECT_FALSE(stream.PutBin("12345", 5));
    // A block of exactly the capacity fits.
    EXPECT_TRUE(stream.PutBin("1234", 4));
    EXPECT_TRUE(stream.Work());
    EXPECT_EQ(line.Take(), (Bytes{'1', '2', '3', '4'}));
}

TEST(StringByteServer, WorkFailsWithoutAClientAndWhenTheClientLeavesBytes) {
    String_Byte_Server stream("commands", 64, nullptr);
    EXPECT_NE(stream.Put('x'), 0);
    EXPECT_FALSE(stream.Work()) << "no client";
    // The two failures of Work differ. Without a client the bytes are lost; with a client that
    // refuses them they stay buffered, so the y below arrives at the next Work.
    EXPECT_EQ(stream.Buffered(), 0u) << "the bytes are dropped";

    Collecting_Byte_Client line;
    stream.Connect(&line);
    EXPECT_TRUE(stream.Work());
    EXPECT_TRUE(line.Bytes().empty()) << "dropped bytes never reach a later client";

    line.Set_Accepting(false);
    stream.Put('y');
    EXPECT_FALSE(stream.Work()) << "the client took nothing";
    line.Set_Accepting(true);
    EXPECT_TRUE(stream.Work());
    EXPECT_EQ(line.Take(), Bytes{'y'});

    // A negative length fails, and so does a null pointer with a length above zero; null with
    // length zero was a success in the first test.
    EXPECT_FALSE(stream.PutBin("z", -1));
    EXPECT_FALSE(stream.PutBin(nullptr, 2));
}

QUEVLAN_LABEL_THREADS(StringByteServer, FramesWrittenUnderTheLockNeverInterleave);
TEST(StringByteServer, FramesWrittenUnderTheLockNeverInterleave) {
    String_Byte_Server stream("commands", 0, nullptr);
    Collecting_Byte_Client line;
    stream.Connect(&line);
    constexpr int kFrames = 200;
    // The lock is held over all four Puts and the Work, so that no byte of the other writer can
    // fall inside a frame. Put and Work must therefore be callable by the thread that already
    // holds the lock.
    auto writer = [&stream](char c) {
        for (int i = 0; i < kFrames; ++i) {
            stream.Lock();
            for (int k = 0; k < 4; ++k) stream.Put(c);
            stream.Work();
            stream.Unlock();
        }
    };
    std::thread a(writer, 'A');
    std::thread b(writer, 'B');
    a.join();
    b.join();
    const Bytes all = line.Take();
    // Two writers with 200 frames of 4 bytes give 1600 bytes. The check must stop the test on
    // failure, because the loop below reads up to three bytes past each frame start.
    ASSERT_EQ(all.size(), 2u * 4 * kFrames);
    // Only the bytes within a frame must be equal; the order in which A and B frames follow each
    // other is left to the scheduler.
    for (std::size_t i = 0; i < all.size(); i += 4)
        for (std::size_t k = 1; k < 4; ++k) ASSERT_EQ(all[i + k], all[i]) << "frame at " << i;
}

TEST(StringByteServer, TheLineAnswersTheSpeedInterface) {
    Collecting_Byte_Client line;
    EXPECT_TRUE(line.Set_Speed(38400));
    EXPECT_EQ(line.Get_Speed(), 38400u);
    // From here on the line refuses speed changes, so Get_Speed must keep giving the last accepted
    // value, 38400.
    line.Set_Speed_Result(false);
    EXPECT_FALSE(line.Set_Speed(9600));
    EXPECT_EQ(line.Get_Speed(), 38400u) << "a refused speed is not taken";

    String_Byte_Server stream("commands", 0, nullptr);
    for (const char* name : {"String_Byte_Server", "Byte_Server", "Server", "Object"})
        EXPECT_TRUE(stream.IsInheritedFrom(name)) << name;
    EXPECT_STREQ(stream.Name(), "commands");
}
