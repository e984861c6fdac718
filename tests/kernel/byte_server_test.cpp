// The receiver input's delivery contract, as the framer relies on it.
#include "kernel/byte_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kernel/memory_byte_server.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Drains the server and returns what it held. The result is cut to the count GetNBytes reports, so
// a short read shows as missing bytes, not as zeros. A second call would find nothing.
Bytes Remaining(Byte_Server& s) {
    Bytes out(static_cast<std::size_t>(s.MinAvail()));
    out.resize(static_cast<std::size_t>(s.GetNBytes(out.data(), static_cast<long>(out.size()))));
    return out;
}

// Asks for the sizes of its script in turn and takes exactly what it asked.
class ScriptClient : public Byte_Client {
public:
    // The sizes are used round and round, so the list must not be empty: Ask takes the index
    // modulo its length.
    explicit ScriptClient(std::vector<long> sizes) : sizes_(std::move(sizes)) {}

    // A prompt leads to Ask, which places the next request; data ready takes the bytes of that
    // request. Each data ready adds one entry to pieces, requested and avail_at_ready, so the same
    // index in all three means the same delivery.
    bool Send(Byte_Server& s, CL_Mesg m) override {
        log.push_back(m);
        if (m == msg::kRequestPrompt) {
            // The message is already logged here, so size 1 means the very first one. Answering it
            // starts the exchange even when later prompts stay unanswered.
            if (answer_prompt || log.size() == 1) Ask(s);
        } else if (m == msg::kDataReady) {
            // Read before the bytes are taken, since taking them lowers the count.
            avail_at_ready.push_back(s.MinAvail());
            Bytes piece(static_cast<std::size_t>(asked_));
            // A short delivery keeps its real size and so differs from the requested one.
            piece.resize(static_cast<std::size_t>(s.GetNBytes(piece.data(), asked_)));
            pieces.push_back(piece);
            requested.push_back(asked_);
            // Comes last because Ask overwrites asked_, which the lines above still need for the
            // current delivery.
            if (ask_in_data) Ask(s);
        }
        return true;
    }

    Bytes All() const {
        Bytes out;
        for (const auto& p : pieces) out.insert(out.end(), p.begin(), p.end());
        return out;
    }

    bool answer_prompt = true;  // Request on every 70 (else only the first)
    bool ask_in_data = false;   // also Request while handling 80
    std::vector<CL_Mesg> log;
    std::vector<Bytes> pieces;
    std::vector<long> requested;
    std::vector<long> avail_at_ready;

private:
    void Ask(Byte_Server& s) {
        asked_ = sizes_[next_++ % sizes_.size()];
        s.Request(asked_);
    }
    std::vector<long> sizes_;
    std::size_t next_ = 0;
    long asked_ = 0;
};

Bytes TestStream(std::size_t n) {
    Bytes b(n);
    // Since 7 is odd, 256 bytes in a row are all different, so a lost, doubled or swapped byte
    // changes the comparison.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + 3);
    return b;
}

// Splits of a stream of n bytes into chunk sizes.
std::vector<std::size_t> FixedSplit(std::size_t n, std::size_t chunk) {
    std::vector<std::size_t> out;
    // The last chunk takes what is left: 300 bytes in chunks of 29 give ten of 29 and one of 10.
    for (std::size_t off = 0; off < n; off += chunk) out.push_back(std::min(chunk, n - off));
    return out;
}
std::vector<std::size_t> RandomSplit(std::size_t n, unsigned seed) {
    // A fixed seed repeats the split from run to run. Another standard library may map the same
    // engine to other lengths, so no expectation may depend on the exact chunks.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> len(1, 40);
    std::vector<std::size_t> out;
    for (std::size_t off = 0; off < n;) {
        // Trims the last length so that the chunks add up to exactly n.
        const std::size_t l = std::min(len(rng), n - off);
        out.push_back(l);
        off += l;
    }
    return out;
}

}  // namespace

TEST(ByteServer, DataReadyOnlyWhenTheRequestedAmountIsBufferedWhateverTheChunking) {
    // A framer-like script: four one-byte header steps, then bodies.
    const std::vector<long> script = {1, 1, 1, 1, 5, 3, 17};
    const Bytes stream = TestStream(300);  // 10 rounds of 29 bytes, 10 left over

    struct Case {
        const char* name;
        std::vector<std::size_t> split;
    };
    const std::vector<Case> cases = {
        {"all at once", {stream.size()}},
        {"byte by byte", FixedSplit(stream.size(), 1)},
        {"chunks of 4", FixedSplit(stream.size(), 4)},
        {"chunks of 29", FixedSplit(stream.size(), 29)},
        {"random chunks, seed 1", RandomSplit(stream.size(), 1)},
        {"random chunks, seed 77", RandomSplit(stream.size(), 77)},
    };

    std::vector<Bytes> reference;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Memory_Byte_Server server;
        ScriptClient client(script);
        ASSERT_TRUE(server.Connect(&client));
        std::size_t off = 0;
        for (std::size_t len : c.split) {
            server.Feed(stream.data() + off, len);
            off += len;
        }

        // Must hold before the loop, which uses one index for both vectors.
        ASSERT_EQ(client.pieces.size(), client.requested.size());
        for (std::size_t i = 0; i < client.pieces.size(); ++i) {
            EXPECT_EQ(static_cast<long>(client.pieces[i].size()), client.requested[i]) << "piece " << i;
            EXPECT_GE(client.avail_at_ready[i], client.requested[i]) << "piece " << i;
        }
        // 10 full rounds (70 pieces) plus 1, 1, 1, 1, 5 of the 11th; the 3
        // asked next wait for bytes that never come.
        EXPECT_EQ(client.pieces.size(), 75u);
        // 10 rounds of 29 are 290 bytes, and 1+1+1+1+5 make 299. The single byte left cannot meet
        // the request for 3, so it stays buffered.
        EXPECT_EQ(client.All(), Bytes(stream.begin(), stream.end() - 1));
        EXPECT_EQ(server.Buffered(), 1u);
        // Strictly prompt, data, prompt, ...: every 80 answered a 70 of its
        // own, and the last prompt's request is still pending.
        ASSERT_EQ(client.log.size(), 2 * client.pieces.size() + 1);
        for (std::size_t i = 0; i < client.log.size(); ++i)
            EXPECT_EQ(client.log[i], i % 2 ? msg::kDataReady : msg::kRequestPrompt) << "message " << i;
        reference.push_back(client.All());
    }
    // Compares the chunkings with each other: how the bytes arrived must not change what the
    // client got.
    for (const auto& r : reference) EXPECT_EQ(r, reference.front());
}

TEST(ByteServer, PromptFollowsEveryDataReadyAlsoWhenTheClientAskedWhileHandlingIt) {
    struct Case {
        const char* name;
        bool answer_prompt;
        bool ask_in_data;
        std::vector<long> script;
        std::vector<std::size_t> expected_sizes;
    };
    const std::vector<Case> cases = {
        // The prompt's answer replaces the request made during data ready:
        // 1, then 2 asked at the prompt over 9 asked during data ready.
        {"prompt answered", true, true, {1, 9, 2}, {1, 2}},
        // Without an answer the request made during data ready stands.
        {"prompt not answered", false, true, {1, 2}, {1, 2, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Memory_Byte_Server server;
        ScriptClient client(c.script);
        client.answer_prompt = c.answer_prompt;
        client.ask_in_data = c.ask_in_data;
        server.Connect(&client);
        // Six bytes, traced for the first case: 1 is delivered, 9 is asked and replaced by 2, 2
        // are delivered, then 1 is asked and replaced by 9, which the 3 bytes left cannot meet. In
        // the second case 1+2+1+2 uses up all six.
        server.Feed(TestStream(6));
        std::vector<std::size_t> sizes;
        for (const auto& p : client.pieces) sizes.push_back(p.size());
        EXPECT_EQ(sizes, c.expected_sizes);
        ASSERT_GE(client.log.size(), 2 * client.pieces.size());
        // Stops one short of the end because each entry is compared with its successor.
        for (std::size_t i = 0; i + 1 < client.log.size(); ++i)
            if (client.log[i] == msg::kDataReady) {
                EXPECT_EQ(client.log[i + 1], msg::kRequestPrompt) << i;
            }
    }
}

TEST(ByteServer, UnGetBytePutsTheByteInFrontOfTheStream) {
    struct Case {
        const char* name;
        std::size_t taken_before;  // bytes of "ABC" taken before the put back
    };
    // Taking one leaves room in front; taking all empties the buffer.
    for (const Case& c : std::vector<Case>{{"partly read", 1}, {"fully read", 3}, {"unread", 0}}) {
        SCOPED_TRACE(c.name);
        Byte_Server server;
        ASSERT_TRUE(server.Append("ABC", 3));
        for (std::size_t i = 0; i < c.taken_before; ++i) server.GetByte();
        EXPECT_TRUE(server.UnGetByte('x'));
        Bytes expected = {'x'};
        // The bytes not yet taken must follow unchanged: after one taken, x is followed by B and
        // C.
        for (std::size_t i = c.taken_before; i < 3; ++i) expected.push_back(static_cast<unsigned char>('A' + i));
        EXPECT_EQ(Remaining(server), expected);
    }
}

TEST(ByteServer, SyncBytesSkipsToTheFirstPatternByte) {
    // The pattern is a set of bytes, not a sequence. The first match in the stream wins, whatever
    // its place in the pattern, so 0x15 ahead of 0x02 gives 0x15.
    const char* const kFramer = "\x02\x06\x15";
    struct Case {
        const char* name;
        std::string input;
        const char* pattern;
        int result;
        std::string left;
    };
    // 0x82, 0x86 and 0x95 are the pattern bytes with the top bit set, so the whole byte has to be
    // compared. A null pattern consumes nothing, unlike a pattern that finds no match.
    const std::vector<Case> cases = {
        {"STX first", std::string("\x02xy", 3), kFramer, 0x02, "xy"},
        {"ACK after junk", std::string("ab\x06\x02z", 5), kFramer, 0x06, std::string("\x02z", 2)},
        {"NAK before STX", std::string("\x15\x02", 2), kFramer, 0x15, std::string("\x02", 1)},
        {"high bytes are not pattern", std::string("\x82\x86\x95\x02", 4), kFramer, 0x02, ""},
        {"none: everything scanned is consumed", "abcdef", kFramer, 0, ""},
        {"empty input", "", kFramer, 0, ""},
        {"null pattern", "abc", nullptr, 0, "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Byte_Server server;
        server.Append(c.input.data(), c.input.size());
        // The matching byte is consumed too, so what is left starts right behind it.
        EXPECT_EQ(server.Sync_Bytes(c.pattern), c.result);
        EXPECT_EQ(Remaining(server), Str(c.left));
    }
}

TEST(ByteServer, SyncByteReportsWhatSyncBytesFoundOnceWhileAClientIsAttached) {
    Byte_Server server;
    ScriptClient client({1});
    server.Connect(&client);
    // The literal is split because b is a hex digit: written together, \x06b would be one escape.
    // Append only buffers, so the attached client has received nothing yet.
    server.Append("a\x06" "b\x06", 4);

    // In the buffer but not yet come through the stream: not seen, untouched.
    EXPECT_FALSE(server.Sync_Byte(0x06));
    EXPECT_EQ(server.Buffered(), 4u);

    // Consumes a and the first 0x06 and leaves the note that the next Sync_Byte picks up.
    EXPECT_EQ(server.Sync_Bytes("\x02\x06\x15"), 0x06);
    EXPECT_TRUE(server.Sync_Byte(0x06));
    EXPECT_FALSE(server.Sync_Byte(0x06)) << "the flag is taken by the first call";
    EXPECT_FALSE(server.Sync_Byte(0x15));
    // The b and the second 0x06 remain: with a client attached, Sync_Byte answers from the note
    // and does not touch the buffer.
    EXPECT_EQ(server.Buffered(), 2u);
}

TEST(ByteServer, SyncByteWithoutClientScansAndConsumesTheBuffer) {
    struct Case {
        const char* name;
        std::string input;
        bool found;
        std::string left;
    };
    // Without a client Sync_Byte searches the buffer itself, and a failed search is not undone:
    // the bytes it passed are gone.
    const std::vector<Case> cases = {
        {"found: consumed up to it", std::string("\x15z\x06rest", 7), true, "rest"},
        {"found last", std::string("xy\x06", 3), true, ""},
        {"absent: all consumed", "no ack here", false, ""},
        {"empty", "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Byte_Server server;
        server.Append(c.input.data(), c.input.size());
        EXPECT_EQ(server.Sync_Byte(0x06), c.found);
        EXPECT_EQ(Remaining(server), Str(c.left));
    }
}

TEST(ByteServer, SwitchMakesTheNewClientCurrentAndReturnsThePrevious) {
    Memory_Byte_Server server;
    ScriptClient a({1}), b({2});
    EXPECT_EQ(server.Switch(&a), nullptr);
    server.Feed(Str("1"));
    // By now a has been prompted again and has asked for one more byte. That request must not
    // carry over to b, or the next bytes would be cut to a's size.
    EXPECT_EQ(server.Switch(&b), &a);
    EXPECT_EQ(server.Get_Client(), &b);
    server.Feed(Str("23"));
    EXPECT_EQ(a.All(), Str("1"));
    EXPECT_EQ(b.All(), Str("23"));
    ASSERT_FALSE(b.log.empty());
    EXPECT_EQ(b.log.front(), msg::kRequestPrompt) << "the new client is prompted first";

    server.Disconnect();
    EXPECT_FALSE(server.IsConnected());
    // Null here shows that Disconnect really dropped b, as Switch returns the client it replaces.
    EXPECT_EQ(server.Switch(nullptr), nullptr);
    EXPECT_FALSE(server.Work()) << "no client";
}

TEST(ByteServer, IdleSendsTheIdleTickAndDeliversAfterIt) {
    Memory_Byte_Server server;
    server.Tick();  // no client: nothing to do

    ScriptClient client({2});
    server.Connect(&client);
    // Leaves the bytes buffered without delivering them, so the tick below has to do it. The idle
    // message being first in the log also shows that Connect sends nothing itself.
    server.Append("xy", 2);  // not worked yet
    server.Tick();
    ASSERT_FALSE(client.log.empty());
    EXPECT_EQ(client.log.front(), msg::kIdle);
    EXPECT_EQ(client.All(), Str("xy"));
}

TEST(ByteServer, AClientThatMakesNoProgressCannotHangWork) {
    // Asks for one byte at each prompt while the buffer stays full, so the request can be met
    // again and again. A loop that ran until no request could be met would never end.
    struct Stall : Byte_Client {
        bool put_back = false;
        int ready = 0;
        bool Send(Byte_Server& s, CL_Mesg m) override {
            if (m == msg::kRequestPrompt) s.Request(1);
            if (m == msg::kDataReady) {
                ++ready;
                // The byte leaves and returns, so the buffer ends as it began although the client
                // did read.
                if (put_back) s.UnGetByte(static_cast<unsigned char>(s.GetByte()));
            }
            return true;
        }
    };
    for (bool put_back : {false, true}) {
        SCOPED_TRACE(put_back ? "takes and puts back" : "never takes");
        Memory_Byte_Server server;
        Stall client;
        client.put_back = put_back;
        server.Connect(&client);
        server.Feed(Str("abc"));  // returns: that is the test
        EXPECT_GT(client.ready, 0);
        // Giving up on a stalled client must not cost data: all three bytes are still there, in
        // order.
        EXPECT_EQ(Remaining(server), Str("abc"));
    }
}

TEST(ByteServer, BufferAccessAtTheEdges) {
    Byte_Server bounded(4);
    EXPECT_TRUE(bounded.Append("abcd", 4));
    EXPECT_FALSE(bounded.Append("e", 1)) << "capacity reached: nothing added";
    EXPECT_EQ(bounded.Buffered(), 4u);
    EXPECT_EQ(bounded.GetByte(), unsigned{'a'});
    // Capacity counts the unread bytes, so taking one makes room for one, however many were
    // appended before.
    EXPECT_TRUE(bounded.Append("e", 1));

    Byte_Server server;
    // An empty buffer gives a value above 255, which cannot be mistaken for a real byte 0xFF.
    EXPECT_EQ(server.GetByte(), 0xFFFFu);
    unsigned char buf[4];
    server.Append("xy", 2);
    EXPECT_EQ(server.GetNBytes(nullptr, 2), 0);
    EXPECT_EQ(server.GetNBytes(buf, 0), 0);
    EXPECT_EQ(server.GetNBytes(buf, 4), 2) << "never more than is buffered";
    EXPECT_EQ(std::memcmp(buf, "xy", 2), 0);
    // Counts the bytes handed out: the two of the last read. The read from the empty buffer and
    // the calls with a null target or zero length add nothing.
    EXPECT_EQ(server.Delivered(), 2u);
}

TEST(ByteServer, AnswersToItsClassNames) {
    Memory_Byte_Server server;
    ScriptClient client({1});
    for (const char* name : {"Memory_Byte_Server", "Byte_Server", "Server", "Client_Server", "Object"})
        EXPECT_TRUE(server.IsInheritedFrom(name)) << name;
    // The cast gives the list one element type; a bare nullptr beside string literals would not
    // deduce. A null name must simply give false, and the message swaps it for text because a null
    // char pointer must not be streamed.
    for (const char* name : {"Byte_Client", "Client", "Simulator_File_Server", "", static_cast<const char*>(nullptr)})
        EXPECT_FALSE(server.IsInheritedFrom(name)) << (name ? name : "null");
    for (const char* name : {"Byte_Client", "Client", "Client_Server", "Object"})
        EXPECT_TRUE(client.IsInheritedFrom(name)) << name;
    // Server and client share the names Client_Server and Object, but neither answers to the
    // other's branch.
    EXPECT_FALSE(client.IsInheritedFrom("Byte_Server"));
}
