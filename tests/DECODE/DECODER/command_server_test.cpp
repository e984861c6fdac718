// The receiver-command interface: the text command writer with its escapes,
// the default commands, and the line speed of the connected port.
#include "DECODE/DECODER/command_server.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace {

using Data = std::vector<unsigned char>;

// The most derived class builds the shared bases.
class TestCommands : public Command_Server {
public:
    // The size is passed to String_Byte_Server here because a virtual base takes its arguments
    // from the most derived class alone. The full-stream test lowers it to 4.
    explicit TestCommands(long size = 4096)
        : Object("TestCommands"),
          Semaphore("TestCommands"),
          Client_Server("TestCommands"),
          String_Byte_Server("TestCommands", size, nullptr),
          Command_Server("TestCommands", size) {}
    bool Init(Byte_Server&, unsigned) override { return true; }
};

// The receiver's line: every piece handed on, with the clock time it came.
// Classes below TestCommands build the shared bases again.
#define QV_TEST_COMMANDS_BASES(name) \
    Object(name), Semaphore(name), Client_Server(name), String_Byte_Server(name, 4096, nullptr)

// Keeps each delivery as an entry of its own, so a test can see where a text was split and how
// much time lay between the parts.
class PieceLine : public Collecting_Byte_Client {
public:
    struct Piece {
        Data bytes;
        std::uint64_t at_ms;
    };
    std::vector<Piece> pieces;

protected:
    // Copies the bytes, so a piece does not depend on the sender's buffer afterwards. The tests
    // compare at_ms with the fixture's clock, so CurrentClock() has to be that clock.
    void Received(const unsigned char* p, std::size_t n) override {
        pieces.push_back({Data(p, p + n), platform::CurrentClock().NowMs()});
    }
};

class CommandServerTest : public ::testing::Test {
protected:
    CommandServerTest() = default;
    CommandServerTest(const CommandServerTest&) = delete;
    CommandServerTest& operator=(const CommandServerTest&) = delete;

    // GoogleTest builds a new fixture for each test, so the sleep totals of one test do not reach
    // the next. The clock must be declared before the ScopedClock that refers to it: members are
    // built in this order and destroyed in reverse.
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
};

}  // namespace

TEST_F(CommandServerTest, SendStringWritesEscapesAndHandsOnAtEachPause) {
    struct Case {
        const char* text;
        std::vector<Data> pieces;  // one per hand-on, 1000 ms apart
        std::uint64_t slept_ms;
    };
    // The rows expect '#' to write 0x0A, '~' to write 0x0D, and '$' or '&' to hand on what is
    // buffered and then pause 1000 ms. A hex escape takes all the digits that follow and keeps the
    // low byte, so 1234 gives 0x34, and it ends at the first other character. An unknown escape
    // and a lone backslash at the end keep the backslash. A pause with nothing buffered still
    // takes its time but hands on no piece, hence one piece and 2000 ms for "$$A".
    const std::vector<Case> cases = {
        {"AB#", {{0x41, 0x42, 0x0A}}, 0},
        {"\\x0D\\x0a~", {{0x0D, 0x0A, 0x0D}}, 0},
        {"\\x1234", {{0x34}}, 0},
        {"\\xfF\\X7z", {{0xFF, 0x07, 'z'}}, 0},
        {"A$B", {{0x41}, {0x42}}, 1000},
        {"A&B", {{0x41}, {0x42}}, 1000},
        {"\\q", {{0x5C, 0x71}}, 0},
        {"\\#\\$\\&\\~\\\\", {{'#', '$', '&', '~', '\\'}}, 0},
        {"a\\nb\\r", {{'a', 0x0A, 'b', 0x0D}}, 0},
        {"ab\\", {{'a', 'b', 0x5C}}, 0},
        {"$$A", {{'A'}}, 2000},
        {"~\\x41$", {{0x0D, 0x41}}, 1000},
        {"$", {}, 1000},
        // A backslash-x without a digit: the next character is written by
        // the escape and then read again as text.
        {"\\xg", {{'g', 'g'}}, 0},
        {"\\x#", {{'#', 0x0A}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TestCommands cmd;
        PieceLine line;
        ASSERT_TRUE(cmd.Connect(&line));
        // The clock runs on from row to row, so each row measures from its own starting values.
        const std::uint64_t start = clock.NowMs(), slept = clock.SleptMs();
        // The text goes through the format: pass it as an argument.
        EXPECT_TRUE(cmd.SendString("%s", c.text));
        // An ASSERT rather than an EXPECT, because the loop below indexes line.pieces by the
        // expected count.
        ASSERT_EQ(line.pieces.size(), c.pieces.size());
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            EXPECT_EQ(line.pieces[i].bytes, c.pieces[i]) << "piece " << i;
        }
        EXPECT_EQ(clock.SleptMs() - slept, c.slept_ms);
        // With two pieces the order of hand-on and pause shows: the first must arrive before the
        // pause, at start, and the second after it, at start + 1000.
        if (c.pieces.size() == 2) {
            EXPECT_EQ(line.pieces[0].at_ms, start);
            EXPECT_EQ(line.pieces[1].at_ms, start + 1000);
        }
    }
}

TEST_F(CommandServerTest, SendStringFormatsLikePrintf) {
    TestCommands cmd;
    Collecting_Byte_Client line;
    ASSERT_TRUE(cmd.Connect(&line));
    // The expansion comes out with its escapes applied: 10 prints as "0A" through %02X, and the
    // '#' that follows it becomes the newline.
    EXPECT_TRUE(cmd.SendString("SET %d,%s,%02X#", 42, "on", 10));
    const std::string text = "SET 42,on,0A\n";
    EXPECT_EQ(line.Bytes(), Data(text.begin(), text.end()));

    // An expansion beyond 2048 characters is cut there, never written past.
    line.Clear();
    // The stream holds 4096 bytes by default, so a result of 2048 comes from the limit on the
    // expansion and not from a full stream.
    const std::string huge(3000, 'x');
    cmd.SendString("%s", huge.c_str());
    EXPECT_EQ(line.Bytes(), Data(2048, 'x'));
}

TEST_F(CommandServerTest, SendStringFailures) {
    {
        SCOPED_TRACE("null format");
        TestCommands cmd;
        Collecting_Byte_Client line;
        ASSERT_TRUE(cmd.Connect(&line));
        const char* none = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
        EXPECT_FALSE(cmd.SendString(none));
#pragma GCC diagnostic pop
        EXPECT_TRUE(line.Bytes().empty());
        // Looks at the stream itself as well, since bytes left there would go out with the next
        // command.
        EXPECT_EQ(cmd.Buffered(), 0u);
    }
    {
        SCOPED_TRACE("no line");
        TestCommands cmd;
        EXPECT_FALSE(cmd.SendString("AB"));
        // This text would hand on twice, at the pause and at the end, and must fail without a line
        // just as the plain one does.
        EXPECT_FALSE(cmd.SendString("A$B"));
        // Nothing of the failed texts waits for a later line.
        Collecting_Byte_Client line;
        ASSERT_TRUE(cmd.Connect(&line));
        // Bytes left over from "AB" or "A$B" would show up in front of the 'C'.
        EXPECT_TRUE(cmd.SendString("C"));
        EXPECT_EQ(line.Bytes(), Data{'C'});
    }
    {
        SCOPED_TRACE("full stream");
        // A stream of 4 bytes: the fifth put fails and nothing more is
        // handed on; what a pause handed on before stays sent.
        TestCommands cmd(4);
        PieceLine line;
        ASSERT_TRUE(cmd.Connect(&line));
        // "ABCD" fills the stream and 'E' is the put that fails; the four bytes that did fit must
        // not reach the line either.
        EXPECT_FALSE(cmd.SendString("ABCDEFG"));
        EXPECT_TRUE(line.pieces.empty());
        TestCommands cmd2(4);
        PieceLine line2;
        ASSERT_TRUE(cmd2.Connect(&line2));
        // The pause hands on "AB" and empties the stream, so "CDEF" fits again and 'G' is the put
        // that fails. Only the first piece may arrive.
        EXPECT_FALSE(cmd2.SendString("AB$CDEFGH"));
        ASSERT_EQ(line2.pieces.size(), 1u);
        EXPECT_EQ(line2.pieces[0].bytes, (Data{'A', 'B'}));
    }
}

TEST_F(CommandServerTest, BaseCommandsAreRefusedAndWriteNothing) {
    TestCommands cmd;
    Collecting_Byte_Client line;
    ASSERT_TRUE(cmd.Connect(&line));
    char text[] = "x";
    // Each call is paired with its name so that a failure says which command it was. The lambdas
    // hold cmd and text by reference and must run while both are in scope.
    const std::vector<std::pair<const char*, std::function<bool()>>> refused = {
        {"Receiver_Ready", [&] { return cmd.Receiver_Ready(); }},
        {"Receiver_Set_Elevation", [&] { return cmd.Receiver_Set_Elevation(10); }},
        {"Receiver_Enable_Sat", [&] { return cmd.Receiver_Enable_Sat(5); }},
        {"Receiver_Disable_Sat", [&] { return cmd.Receiver_Disable_Sat(5); }},
        {"Receiver_Sat", [&] { return cmd.Receiver_Sat(5, true, true); }},
        {"Set_SampleRate", [&] { return cmd.Set_SampleRate(1000); }},
        {"Set_Speed_2", [&] { return cmd.Set_Speed_2(9600); }},
        {"Stop", [&] { return cmd.Stop(); }},
        {"Get_Ephemeris", [&] { return cmd.Get_Ephemeris(); }},
        {"Get_Almanac", [&] { return cmd.Get_Almanac(); }},
        {"Get_UTC_IONO", [&] { return cmd.Get_UTC_IONO(); }},
        {"Get_Info", [&] { return cmd.Get_Info(); }},
        {"Get_OrgFileData", [&] { return cmd.Get_OrgFileData(); }},
        {"Get_Data", [&] { return cmd.Get_Data(); }},
        {"Set_Pos", [&] { return cmd.Set_Pos(1, 2, 3, text, text); }},
        {"RTCM_Start", [&] { return cmd.RTCM_Start(1); }},
        {"RTCM_Stop", [&] { return cmd.RTCM_Stop(); }},
        {"RTCM_Set_Port", [&] { return cmd.RTCM_Set_Port(1); }},
        {"RTCM_UseCA", [&] { return cmd.RTCM_UseCA(); }},
        {"RTCM_UseL1P", [&] { return cmd.RTCM_UseL1P(); }},
        {"RTCM_Set_trans_speed", [&] { return cmd.RTCM_Set_trans_speed(50); }},
        {"RTCM_Set_serial_speed", [&] { return cmd.RTCM_Set_serial_speed(9600); }},
        {"RTCM_Aktiv", [&] { return cmd.RTCM_Aktiv(); }},
        {"RTCM_Set_Health", [&] { return cmd.RTCM_Set_Health(0); }},
        {"RTCM_Set_ID", [&] { return cmd.RTCM_Set_ID(1); }},
        {"RTCM_Set_Quality", [&] { return cmd.RTCM_Set_Quality(1); }},
        {"RTCM_Set_MaxAge", [&] { return cmd.RTCM_Set_MaxAge(1); }},
        {"RTCM_EnableMesg", [&] { return cmd.RTCM_EnableMesg(1, 1); }},
        {"RTCM_DisableMesg", [&] { return cmd.RTCM_DisableMesg(1); }},
        {"RTCM_SetMesg16", [&] { return cmd.RTCM_SetMesg16(text); }},
        {"RTCM_EnableAuto", [&] { return cmd.RTCM_EnableAuto(); }},
        {"RTCM_DisableAuto", [&] { return cmd.RTCM_DisableAuto(); }},
    };
    // EXPECT lets the loop go on after a failure, so one run shows every command that was not
    // refused.
    for (const auto& [name, call] : refused) EXPECT_FALSE(call()) << name;
    // The queries that return a number have no false to give, so 0 is their refusal.
    EXPECT_EQ(cmd.Get_SampleRate(), 0u);
    EXPECT_EQ(cmd.Get_Port(), 0u);
    EXPECT_EQ(cmd.RTCM_Get_Port(), 0u);
    EXPECT_EQ(cmd.RTCM_Get_trans_speed(), 0u);
    EXPECT_EQ(cmd.RTCM_Get_serial_speed(), 0u);
    // Checked once at the end, this covers all the calls above: a byte written by any of them
    // would still be in the line.
    EXPECT_TRUE(line.Bytes().empty());
}

TEST_F(CommandServerTest, SatelliteSwitchesGoThroughReceiverSat) {
    struct SatCommands : TestCommands {
        // TestCommands also names these bases in its constructor, but those initialisers are
        // ignored when it is itself a base, so they have to be given again.
        SatCommands() : QV_TEST_COMMANDS_BASES("SatCommands") {}
        // Records the arguments and returns a result the test can set, which shows both what the
        // two switches pass down and whether they pass the answer back.
        bool Receiver_Sat(unsigned short sat, bool on, bool second) override {
            calls.push_back({sat, on, second});
            return result;
        }
        struct Call {
            unsigned short sat;
            bool on, second;
            // Needed for comparing the whole vector of calls in a single EXPECT_EQ.
            bool operator==(const Call&) const = default;
        };
        std::vector<Call> calls;
        bool result = true;
    };
    SatCommands cmd;
    EXPECT_TRUE(cmd.Receiver_Enable_Sat(5));
    EXPECT_TRUE(cmd.Receiver_Disable_Sat(17));
    cmd.result = false;
    EXPECT_FALSE(cmd.Receiver_Enable_Sat(6));
    // Enable passes on = true and disable on = false, with second false in all three calls. The
    // last entry is the call that was refused, so it must have been made before the false came
    // back.
    EXPECT_EQ(cmd.calls, (std::vector<SatCommands::Call>{{5, true, false}, {17, false, false}, {6, true, false}}));
}

TEST_F(CommandServerTest, OrgFileDataAsksForAllThreeWithPauses) {
    struct OrgCommands : TestCommands {
        OrgCommands() : QV_TEST_COMMANDS_BASES("OrgCommands") {}
        bool Get_UTC_IONO() override { return Note("utc", 0); }
        bool Get_Ephemeris() override { return Note("eph", 1); }
        bool Get_Almanac() override { return Note("alm", 2); }
        // The index picks the prepared answer for this request: 0 for utc, 1 for eph and 2 for
        // alm, the order in which the cases list them.
        bool Note(const char* what, int i) {
            calls.push_back(what);
            at_ms.push_back(platform::CurrentClock().NowMs());
            return results[i];
        }
        std::vector<std::string> calls;
        std::vector<std::uint64_t> at_ms;
        bool results[3] = {true, true, true};
    };
    // Each request fails once on its own and then all fail together, to show that a failure does
    // not keep the later requests from being made.
    const std::vector<std::vector<bool>> cases = {
        {true, true, true}, {false, true, true}, {true, false, true}, {true, true, false}, {false, false, false}};
    for (const auto& r : cases) {
        // A new object per case starts with empty records, while the clock runs on, so start is
        // read again each time.
        OrgCommands cmd;
        for (int i = 0; i < 3; ++i) cmd.results[i] = r[i];
        const std::uint64_t start = clock.NowMs();
        EXPECT_EQ(cmd.Get_OrgFileData(), r[0] && r[1] && r[2]);
        EXPECT_EQ(cmd.calls, (std::vector<std::string>{"utc", "eph", "alm"}));
        // The requests lie 100 ms apart, and the same times are expected after a failed request,
        // so the pauses must not depend on the results.
        EXPECT_EQ(cmd.at_ms, (std::vector<std::uint64_t>{start, start + 100, start + 200}));
    }
}

TEST_F(CommandServerTest, SleepGoesThroughThePlatformClock) {
    TestCommands cmd;
    // The expected 250 ms come from the first argument alone, taken as a single sleep; the 7 must
    // not add to the time.
    cmd.Sleep(250, 7);
    EXPECT_EQ(clock.SleptMs(), 250u);
    EXPECT_EQ(clock.SleepCount(), 1u);
}

TEST_F(CommandServerTest, LineSpeedIsThatOfTheConnectedPort) {
    TestCommands cmd;
    // Without a port there is nothing to set, so the call fails, and the speed reads as 0 and not
    // as the 9600 just asked for.
    EXPECT_FALSE(cmd.Set_Speed(9600));
    EXPECT_EQ(cmd.Get_Speed(), 0u);
    Collecting_Byte_Client line;
    ASSERT_TRUE(cmd.Connect(&line));
    EXPECT_TRUE(cmd.Set_Speed(19200));
    EXPECT_EQ(line.Get_Speed(), 19200u);
    EXPECT_EQ(cmd.Get_Speed(), 19200u);
    // From here on the port refuses a new speed. The failed change to 38400 must leave 19200 in
    // place, so Get_Speed may not simply repeat the last request.
    line.Set_Speed_Result(false);
    EXPECT_FALSE(cmd.Set_Speed(38400));
    EXPECT_EQ(cmd.Get_Speed(), 19200u);
    cmd.Disconnect();
    EXPECT_EQ(cmd.Get_Speed(), 0u);
}

TEST_F(CommandServerTest, NamesAndValidity) {
    TestCommands cmd;
    // The class goes by this text and not by its C++ identifier, which is why "Command_Server" is
    // among the names that must not match below.
    EXPECT_STREQ(Command_Server::ClassName(), "Command-Server for Receiver");
    for (const char* n : {"Command-Server for Receiver", "String_Byte_Server", "Byte_Server", "Server",
                          "Client_Server", "Object"}) {
        EXPECT_TRUE(cmd.IsInheritedFrom(n)) << n;
    }
    for (const char* n : {"Code_Phase", "Decoder Basisklasse", "Byte_Client", "Command_Server"}) {
        EXPECT_FALSE(cmd.IsInheritedFrom(n)) << n;
    }
    // A null name has to be answered with false, so it must be caught before any string
    // comparison.
    EXPECT_FALSE(cmd.IsInheritedFrom(nullptr));
    EXPECT_TRUE(cmd.IsValid());
}
