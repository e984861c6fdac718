// Subjects, message ids and the spool file, without a server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bus/spool.h"
#include "bus/subjects.h"

namespace {

using bus::Kind;

// Each case feeds one whole line in and expects a kind and a key back. A key joins the type and
// the record's identifying fields with colons, so the same record read twice gets the same key.
// Fields that don't identify it stay out: the obs line also has a station and a status, yet its
// key is just "obs:2300:345600.5".
TEST(BusKeys, EachRecordTypeHasItsKindAndAKeyFromItsOwnTime) {
    struct Case {
        const char* line;
        Kind kind;
        const char* key;  // "" : numbered by the publisher
    };
    // Numbers in a key come from the parsed value, not from the source text: 1.5e9 turns into
    // 1500000000.0, 352800.0 keeps its ".0" and the integer 61440 gets none. A null time counts as
    // a missing one, so the second iono line has an empty key.
    const Case cases[] = {
        {R"({"schema":1,"type":"obs","class":"RawObsBlock","station":"A","status":0,"week":2300,"sow":345600.5})",
         Kind::kObs, "obs:2300:345600.5"},
        {R"({"schema":1,"type":"gps_eph","prn":5,"week":2300,"toe":352800.0,"IODE":17})", Kind::kEph,
         "gps_eph:5:2300:352800.0:17"},
        {R"({"schema":1,"type":"glo_eph","prn":3,"day_number":120,"ref_time":900.0})", Kind::kEph,
         "glo_eph:3:120:900.0"},
        {R"({"schema":1,"type":"alm","prn":9,"system":"G","week":2300,"toa":61440})", Kind::kEph, "alm:G:9:2300:61440"},
        // Almanacs of a GPS and a GLONASS satellite of one number stay apart.
        {R"({"schema":1,"type":"alm","prn":9,"system":"R","week":2300,"toa":61440})", Kind::kEph, "alm:R:9:2300:61440"},
        {R"({"schema":1,"type":"iono","alpha":[0,0,0,0],"receipt_time":1000.25})", Kind::kEph, "iono:1000.25"},
        {R"({"schema":1,"type":"iono","alpha":[0,0,0,0],"receipt_time":null})", Kind::kEph, ""},
        {R"({"schema":1,"type":"utc","WNt":2300,"tot":405504,"receipt_time":7.0})", Kind::kEph, "utc:2300:405504:7.0"},
        {R"({"schema":1,"type":"position","week":2300,"sec":345601.0})", Kind::kPos, "position:2300:345601.0"},
        {R"({"schema":1,"type":"weather","time":1.5e9})", Kind::kMet, "weather:1500000000.0"},
        {R"({"schema":1,"type":"met_text","time":10.0,"source":"P1"})", Kind::kMet, "met_text:10.0:P1"},
        {R"({"schema":1,"type":"tilt","time":10.0})", Kind::kMet, "tilt:10.0"},
        {R"({"schema":1,"type":"voltage","temperature":20})", Kind::kMet, ""},
        {R"({"schema":1,"type":"waas","time":10.0,"satellite":133,"message":2})", Kind::kWaas, "waas:10.0:133:2"},
        {R"({"schema":1,"type":"report","level":1,"code":3,"text":"x"})", Kind::kReport, ""},
        // A record whose time is missing is numbered, not keyed on what is there.
        {R"({"schema":1,"type":"obs","week":2300})", Kind::kObs, ""},
    };
    for (const Case& c : cases) {
        bus::RecordKey k;
        std::string why;
        // An empty key is still a success. The call must return true for a record without a usable
        // time, since its kind alone decides where it goes.
        ASSERT_TRUE(bus::KeyOfLine(c.line, k, why)) << c.line << ": " << why;
        EXPECT_EQ(k.kind, c.kind) << c.line;
        EXPECT_EQ(k.key, c.key) << c.line;
    }
}

TEST(BusKeys, LinesThatAreNoRecordAreRefused) {
    // In order: nothing, no JSON, JSON that is no object, no type, a type that is no string, an
    // unknown type, and an object cut before its closing brace.
    for (const char* line : {"", "not json", "[1,2]", R"({"schema":1})", R"({"type":5})", R"({"type":"bogus"})",
                             R"({"schema":1,"type":"obs")"}) {
        bus::RecordKey k;
        std::string why;
        EXPECT_FALSE(bus::KeyOfLine(line, k, why)) << line;
        EXPECT_FALSE(why.empty()) << line;
    }
}

TEST(BusSubjects, StationNamesAreOneSubjectToken) {
    // The longest name here has 64 characters and the last refused one below has 65, which pins
    // the length limit from both sides.
    for (const char* ok :
         {"ROOF1", "a", "base_2-x", "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCD"})
        EXPECT_TRUE(bus::ValidStation(ok)) << ok;
    // A dot, a wildcard or a space would change which subject it is.
    for (const char* bad : {"", "RO.OF", "ROOF*", ">", "RO OF", "R\nX", "ROOF/1",
                            "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDE"})
        EXPECT_FALSE(bus::ValidStation(bad)) << bad;
    EXPECT_EQ(bus::Subject("ROOF1", Kind::kObs), "quevlan.ROOF1.obs");
    std::string st;
    Kind k;
    ASSERT_TRUE(bus::ParseSubject("quevlan.ROOF1.raw", st, k));
    EXPECT_EQ(st, "ROOF1");
    EXPECT_EQ(k, Kind::kRaw);
    // One fault each: no kind, an unknown kind, a foreign prefix, an empty station token, the
    // prefix alone.
    for (const char* bad : {"quevlan.ROOF1", "quevlan.ROOF1.nope", "other.ROOF1.obs", "quevlan..obs", "quevlan"})
        EXPECT_FALSE(bus::ParseSubject(bad, st, k)) << bad;
}

TEST(BusSubjects, StationPatternsBecomeSubjectFiltersWhereNatsCanTakeThem) {
    struct Case {
        const char* pattern;
        std::optional<Kind> kind;
        const char* subject;
        // True when the subject lets through more stations than the pattern names, so the receiver
        // still has to sort them with StationMatches.
        bool client_side;
    };
    // Without a kind the subject ends in ">", which takes whatever tokens follow. A partial
    // pattern widens only the station token: "ROOF?" with kEph becomes "quevlan.*.eph", so the
    // server still filters by kind.
    const Case cases[] = {
        {"*", std::nullopt, "quevlan.*.>", false},
        {"", std::nullopt, "quevlan.*.>", false},
        {"ROOF1", std::nullopt, "quevlan.ROOF1.>", false},
        {"ROOF1", Kind::kObs, "quevlan.ROOF1.obs", false},
        // NATS wildcards take whole tokens: a part of a name is matched here.
        {"ROOF*", std::nullopt, "quevlan.*.>", true},
        {"ROOF?", Kind::kEph, "quevlan.*.eph", true},
        {"[AB]X", std::nullopt, "quevlan.*.>", true},
    };
    for (const Case& c : cases) {
        const bus::StationFilter f = bus::FilterFor(c.pattern, c.kind);
        EXPECT_EQ(f.subject, c.subject) << c.pattern;
        EXPECT_EQ(f.client_side, c.client_side) << c.pattern;
    }
    // The pattern has to cover the whole name: "*" takes any tail but no extra head, and "?" takes
    // exactly one character, so ROOF12 is one too long for "ROOF?".
    EXPECT_TRUE(bus::StationMatches("ROOF*", "ROOF12"));
    EXPECT_FALSE(bus::StationMatches("ROOF*", "XROOF"));
    EXPECT_TRUE(bus::StationMatches("ROOF?", "ROOF1"));
    EXPECT_FALSE(bus::StationMatches("ROOF?", "ROOF12"));
}

class SpoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests that run at the same time out of each other's spool
        // files.
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("spool-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that died before TearDown may have left a folder under a process id now used
        // again; its records would be recovered as this test's own.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(SpoolTest, WhatIsNotAcknowledgedComesBackAfterAReopenInOrder) {
    std::string why;
    {
        // The inner scope destroys this spool before the second one opens the same folder, so what
        // comes back can only have come from disk.
        bus::StationSpool s;
        ASSERT_TRUE(s.Open(dir_.string(), "ROOF1", 1 << 20, why)) << why;
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(s.Add(Kind::kObs, "id" + std::to_string(i), "line " + std::to_string(i), why),
                      bus::StationSpool::Added::kOk);
        bus::StationSpool::Entry e;
        ASSERT_TRUE(s.Next(e, why));
        ASSERT_TRUE(s.Next(e, why));
        // Acknowledging is cumulative: e now holds the second entry, and its end offset covers the
        // first as well.
        ASSERT_TRUE(s.Acknowledge(e.end, why)) << why;  // the first two are on the server
        ASSERT_TRUE(s.Next(e, why));  // read, not acknowledged
    }
    bus::StationSpool s;
    ASSERT_TRUE(s.Open(dir_.string(), "ROOF1", 1 << 20, why)) << why;
    // Five added less two acknowledged. The third had been read, but reading alone doesn't move
    // the kept position, so id2 comes first again.
    EXPECT_EQ(s.records_recovered(), 3u);
    for (int i = 2; i < 5; ++i) {
        bus::StationSpool::Entry e;
        ASSERT_TRUE(s.Next(e, why)) << why;
        EXPECT_EQ(e.id, "id" + std::to_string(i));
        EXPECT_EQ(e.payload, "line " + std::to_string(i));
        EXPECT_EQ(e.kind, Kind::kObs);
    }
    bus::StationSpool::Entry e;
    EXPECT_FALSE(s.Next(e, why));
}

TEST_F(SpoolTest, ATornLastRecordIsCutAndTheRestKept) {
    std::string why;
    {
        bus::StationSpool s;
        ASSERT_TRUE(s.Open(dir_.string(), "S", 1 << 20, why));
        // Ids and payloads of equal length make both records the same size, which is why the check
        // on half the file size below finds the boundary between them.
        ASSERT_EQ(s.Add(Kind::kRaw, "a", std::string(100, 'x'), why), bus::StationSpool::Added::kOk);
        ASSERT_EQ(s.Add(Kind::kRaw, "b", std::string(100, 'y'), why), bus::StationSpool::Added::kOk);
    }
    const auto path = dir_ / "S.spool";
    const auto size = std::filesystem::file_size(path);
    // A process killed inside its second write.
    std::filesystem::resize_file(path, size - 30);
    bus::StationSpool s;
    ASSERT_TRUE(s.Open(dir_.string(), "S", 1 << 20, why)) << why;
    EXPECT_EQ(s.records_recovered(), 1u);
    // With 12 header, 1 id, 100 payload and 4 CRC bytes a record takes 117, the file 234. Cut by
    // 30 it has 204, and Open must shorten it to 117, the end of the last whole record.
    EXPECT_EQ(std::filesystem::file_size(path), size / 2);
    // A new record after the cut reads back whole.
    ASSERT_EQ(s.Add(Kind::kRaw, "c", "z", why), bus::StationSpool::Added::kOk);
    bus::StationSpool::Entry e;
    ASSERT_TRUE(s.Next(e, why));
    EXPECT_EQ(e.id, "a");
    // If the torn bytes had stayed, "c" would lie behind them and not be found here.
    ASSERT_TRUE(s.Next(e, why));
    EXPECT_EQ(e.id, "c");
}

TEST_F(SpoolTest, AFullSpoolRefusesTheNewestAndAcknowledgedBytesMakeRoom) {
    std::string why;
    bus::StationSpool s;
    // Each record: 12 header + 2 id + 10 payload + 4 CRC = 28 bytes.
    ASSERT_TRUE(s.Open(dir_.string(), "S", 3 * 28, why));
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(s.Add(Kind::kObs, "i" + std::to_string(i), "0123456789", why), bus::StationSpool::Added::kOk);
    // A fourth record would make 112 bytes against a limit of 84. It is refused and the older ones
    // stay.
    EXPECT_EQ(s.Add(Kind::kObs, "i3", "0123456789", why), bus::StationSpool::Added::kFull);
    bus::StationSpool::Entry e;
    ASSERT_TRUE(s.Next(e, why));
    ASSERT_TRUE(s.Acknowledge(e.end, why));
    // With i0 acknowledged 56 bytes are pending, and 28 more reach exactly 84: a spool may be
    // filled right up to its limit.
    EXPECT_EQ(s.Add(Kind::kObs, "i3", "0123456789", why), bus::StationSpool::Added::kOk);
    // Pending means not acknowledged, whether read or not: i1, i2 and i3 count although Next has
    // returned none of them.
    EXPECT_EQ(s.pending_bytes(), 3u * 28);
}

TEST_F(SpoolTest, AFullyAcknowledgedSpoolStartsAgainEmpty) {
    std::string why;
    bus::StationSpool s;
    ASSERT_TRUE(s.Open(dir_.string(), "S", 1 << 20, why));
    ASSERT_EQ(s.Add(Kind::kPos, "p", "x", why), bus::StationSpool::Added::kOk);
    bus::StationSpool::Entry e;
    ASSERT_TRUE(s.Next(e, why));
    ASSERT_TRUE(s.Acknowledge(e.end, why));
    // Once the last pending record is acknowledged the file itself is cut to nothing, so it
    // doesn't grow with records already delivered.
    EXPECT_EQ(std::filesystem::file_size(dir_ / "S.spool"), 0u);
    EXPECT_EQ(s.pending_bytes(), 0u);
    // A cursor left past the end (killed between cutting and writing it)
    // means all was acknowledged.
    {
        // Each unnamed stream closes at the end of its statement, so both files are complete on
        // disk before Open reads them: a cursor at 500 beside an empty spool.
        std::ofstream(dir_ / "T.acked") << "00000000000000000500\n";
        std::ofstream(dir_ / "T.spool");
    }
    bus::StationSpool t;
    ASSERT_TRUE(t.Open(dir_.string(), "T", 1 << 20, why)) << why;
    EXPECT_EQ(t.pending_bytes(), 0u);
    ASSERT_EQ(t.Add(Kind::kPos, "q", "y", why), bus::StationSpool::Added::kOk);
    // Had the cursor stayed at 500, the new record at the start of the file would lie before it
    // and pass for acknowledged. Getting "q" back shows that Open reset it.
    ASSERT_TRUE(t.Next(e, why));
    EXPECT_EQ(e.id, "q");
}

}  // namespace
