// JSON lines of every block kind and of kernel reports: each line parses,
// carries the documented keys in the documented order, and keeps its values.
#include "output/jsonl_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/output/output_rig.h"
#include "blocks/position_block.h"
#include "blocks/tilt_data.h"
#include "hostlib/host_blocks.h"
#include "kernel/error_handler.h"
#include "support/labels.h"

using output::JsonlWriter;
using Json = nlohmann::ordered_json;

namespace {

// The order is that of the text only because Json is ordered_json, which keeps keys as they were
// inserted. With plain nlohmann::json they would come out sorted, and the checks on key order
// would mean nothing.
std::vector<std::string> Keys(const Json& j) {
    std::vector<std::string> k;
    for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
    return k;
}

std::vector<std::string> With(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// These keys open the line of each block kind, so the cases below list only what follows them.
// Report lines start differently and are checked against their own list.
const std::vector<std::string> kHead = {"schema", "type", "class", "station", "status"};

// A block of no kind the schema knows.
class OddBlock : public NotifyData {
public:
    // RefCount is named here because a virtual base is constructed by the most derived class and
    // not by NotifyData.
    OddBlock() : RefCount("OddBlock") {}
    // The copy is made with new and belongs to the caller.
    NotifyData* Clone() const override { return new OddBlock(*this); }
    // Deletes the object itself, so it may only be called on one made with new, and the object
    // must not be used afterwards. The test below keeps its block on the stack and does not call
    // it.
    int Delete() override {
        delete this;
        return 1;
    }
    int Serialize(SOArchive&) override { return 0; }
    long BinarySize() const override { return 0; }
};

}  // namespace

// One block of each kind is written in two ways, through Line and through a writer on a stream.
// The loop checks the keys on the text from Line, and the values are then checked on what reached
// the stream.
TEST(JsonlWriter, EveryBlockKindHasItsDocumentedKeysInOrder) {
    KeplerData eph;
    eph.prn = 5;
    eph.A = 26560000.123;
    GlonassEph glo;
    glo.prn = 3;
    glo.raw25 = -4;
    // A float on purpose: it has to appear as 1.2e-06 in the line and not with the extra digits it
    // gets when widened to double.
    glo.ax = 1.2e-6f;
    almanac alm;
    alm.prn = 40;
    alm.receipt_time = 1277078400;
    IONOT iono;
    iono.alpha[3] = -1.1921e-07;
    UTCT utc;
    utc.dtLS = 18;
    Voltage_Data volt;
    volt.voltage = 12.25;
    std::strcpy(volt.text1, "Battery");
    // The entry's age is worked out from these: 130.0 as the block's time less 100.0 gives the
    // 30.0 expected further down.
    const double waas_times[4] = {100.0, -1.0, -1.0, -1.0};
    auto waas = std::make_unique<WAASData>(130.0, 133, waas_times);
    waas->SetMessage(2);
    waas->Add(7, 3, -1.25, 2);
    auto position = std::make_unique<PositionBlock>();
    position->Base().pos[0] = 3582105.291;
    position->Base().week = 2111;
    position->Base().sec = 345600.0;

    struct Case {
        std::unique_ptr<NotifyData> block;
        const char* type;
        const char* cls;
        std::vector<std::string> keys;
    };
    // Filled with push_back because each case owns its block through a unique_ptr, and an
    // initializer list would have to copy it.
    std::vector<Case> cases;
    cases.push_back({outputrig::Epoch(2111, 345600.0, {OBS_L1_CA},
                                      {outputrig::Sat{5, {outputrig::Sig{OBS_L1_CA, 20947300.931, 110078836.389,
                                                                         1037.205, 45.2f, 1}}}}),
                     "obs", "RawObsBlock",
                     {"week", "sow", "flag", "leap_seconds", "clock_offset", "clock_drift", "epoch_flags",
                      "extra_byte", "obs_types", "satellites"}});
    cases.push_back({std::make_unique<RawEphBlock>(&eph), "gps_eph", "RawEphBlock",
                     {"prn", "week", "toe", "Omega0", "i0", "omega", "A", "e", "M0", "OmegaDot", "IDOT", "DeltaN",
                      "Crs", "Crc", "Cis", "Cic", "Cus", "Cuc", "toc", "af0", "af1", "af2", "TGD", "ura", "health",
                      "IODC", "IODE", "TOW"}});
    cases.push_back({std::make_unique<RawEphGloBlock>(&glo), "glo_eph", "RawEphGloBlock",
                     {"prn", "raw8", "raw10", "day_number", "added_seconds", "flags", "flag_bit7", "raw19",
                      "raw23", "raw24", "raw25", "raw26", "raw27", "raw28", "x", "vx", "ax", "y", "vy", "ay", "z",
                      "vz", "az", "raw101", "raw109", "raw117", "raw125", "raw133", "ref_time_of_day", "ref_time",
                      "receipt_time"}});
    cases.push_back({std::make_unique<RawAlmBlock>(&alm), "alm", "RawAlmBlock",
                     {"prn", "system", "health", "week", "toa", "e", "i0", "sqrtA", "af0", "af1", "Omega0",
                      "omega", "M0", "OmegaDot", "receipt_time"}});
    cases.push_back({std::make_unique<IonoRawBlock>(&iono), "iono", "IonoRawBlock", {"alpha", "beta", "receipt_time"}});
    cases.push_back({std::make_unique<UTCTimeBlock>(&utc), "utc", "UTCTimeBlock",
                     {"A0", "A1", "tot", "WNt", "dtLS", "WN_LSF", "DN", "dtLSF", "receipt_time"}});
    cases.push_back({std::move(position), "position", "PositionBlock",
                     {"week", "sec", "xyz", "covariance", "creator", "quality", "processing", "processing_ok"}});
    cases.push_back({std::make_unique<VoltageBlock>(&volt), "voltage", "VoltageBlock",
                     {"temperature", "value", "voltage", "text1", "text2", "source"}});
    cases.push_back({std::move(waas), "waas", "WAASData", {"time", "satellite", "message", "entries"}});
    cases.push_back({std::make_unique<WeatherData>(1277078400.0, 20.5, 55.0, 1013.25), "weather", "WeatherData",
                     {"time", "temperature", "humidity", "pressure"}});
    cases.push_back({std::make_unique<MetTiltData>(1277078400.0, CString("MET"), CString("0R0,Ta=20.5C")),
                     "met_text", "MetTiltData", {"time", "source", "text"}});
    cases.push_back({std::make_unique<TiltData>(1277078400.0, 0.25, -0.5), "tilt", "TiltData",
                     {"time", "east_west", "north_south"}});

    std::ostringstream out;
    JsonlWriter w(out);
    for (const Case& c : cases) {
        // ASSERT and not EXPECT, since parsing a missing line below would only hide the real
        // failure.
        ASSERT_TRUE(w.Write(*c.block)) << c.type;
        const auto line = JsonlWriter::Line(*c.block);
        ASSERT_TRUE(line.has_value()) << c.type;
        // Line returns the text without its line end, which Write adds. A newline inside would
        // split one record in two for anyone reading by lines.
        EXPECT_EQ(line->find('\n'), std::string::npos) << c.type;
        const Json j = Json::parse(*line);
        EXPECT_EQ(Keys(j), With(kHead, c.keys)) << c.type;
        EXPECT_EQ(j["schema"], 1);
        EXPECT_EQ(j["type"], c.type);
        EXPECT_EQ(j["class"], c.cls);
    }
    EXPECT_EQ(w.lines(), static_cast<long>(cases.size()));

    // One line per block, in order.
    std::istringstream in(out.str());
    std::string l;
    std::vector<Json> lines;
    while (std::getline(in, l)) lines.push_back(Json::parse(l));
    // The checks below pick lines by position: 0 is the observation block, 1 the GPS ephemeris, 2
    // GLONASS, 3 the almanac, 4 iono, 6 the position, 7 the voltage, 8 WAAS and 10 the MET text. A
    // new case therefore belongs at the end of the list, or these indices have to move with it.
    ASSERT_EQ(lines.size(), cases.size());

    const Json& obs = lines[0];
    ASSERT_EQ(obs["satellites"].size(), 1u);
    const Json& sat = obs["satellites"][0];
    EXPECT_EQ(Keys(sat), (std::vector<std::string>{"number", "system", "prn", "elevation", "azimuth", "flags",
                                                   "channel", "signals"}));
    EXPECT_EQ(sat["system"], "G");
    const Json& sig = sat["signals"][0];
    EXPECT_EQ(Keys(sig), (std::vector<std::string>{"obs_type", "status", "snr", "pseudorange", "phase", "doppler"}));
    EXPECT_EQ(sig["pseudorange"].get<double>(), 20947300.931) << "doubles keep every digit";
    // 45.2f widened to double is about 45.20000076, so writing the widened value would fail here;
    // 45.2 is the shortest decimal that gives the same float.
    EXPECT_EQ(sig["snr"].get<double>(), 45.2) << "floats as their shortest decimal";
    EXPECT_EQ(sig["doppler"].get<double>(), 1037.205) << "the block's sign";
    EXPECT_EQ(sig["status"], 1);
    EXPECT_EQ(lines[1]["A"].get<double>(), 26560000.123);
    EXPECT_EQ(lines[2]["raw25"], -4);
    EXPECT_EQ(lines[2]["ax"].get<double>(), 1.2e-6);
    EXPECT_EQ(lines[3]["system"], "R") << "almanac 40 is GLONASS";
    EXPECT_EQ(lines[3]["receipt_time"], 1277078400);
    EXPECT_EQ(lines[4]["alpha"][3].get<double>(), -1.1921e-07);
    EXPECT_EQ(lines[6]["xyz"][0].get<double>(), 3582105.291);
    EXPECT_EQ(lines[7]["text1"], "Battery");
    const Json& entry = lines[8]["entries"][0];
    EXPECT_EQ(Keys(entry), (std::vector<std::string>{"mask_position", "satellite", "udrei", "correction",
                                                     "degradation", "age"}));
    EXPECT_EQ(entry["age"].get<double>(), 30.0);
    EXPECT_EQ(lines[10]["text"], "0R0,Ta=20.5C");
}

// Observation lines are written as text directly: each must be exactly
// what the JSON library writes for the same values (parsed and written
// again it does not change), with the values of the block, for numbers of
// every kind: not finite, negative zero, tiny, huge, and satellites no
// system takes.
TEST(JsonlWriter, ObservationLinesAreTheLibrarysOwnText) {
    // These cases have their expected values in the block itself and their expected text from the
    // library. Only together do they suffice: the text could be well formed with wrong numbers, or
    // have the right numbers in a form the library would not write.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double sow, clock_offset, range, phase, doppler;
        float snr;
        int number;
    };
    const std::vector<Case> cases = {
        {345600.0, 0.0, 20947300.931, 110078836.389, 1037.205, 45.2f, 5},
        {0.1, -0.0, 1e-300, -1.5e300, 123456789012345678.0, 0.1f, 40},
        {604799.9999999, 1.25e-4, inf, nan, -0.0, std::numeric_limits<float>::infinity(), 70},
        {1e21, 5e-324, 1e15, 1e16, 2.5e-7, 1e-30f, 0},
    };
    for (const Case& c : cases) {
        // Two satellites per block, one with a signal and one without, so the separators between
        // satellites and an empty signal list are covered as well. L2_P is announced, but no
        // signal has it.
        const auto block =
            outputrig::Epoch(2111, c.sow, {OBS_L1_CA, OBS_L2_P},
                             {outputrig::Sat{c.number, {outputrig::Sig{OBS_L1_CA, c.range, c.phase, c.doppler, c.snr, 3}},
                                             0xFC},
                              outputrig::Sat{12, {}, 7}},
                             c.clock_offset);
        const std::optional<std::string> line = JsonlWriter::Line(*block);
        ASSERT_TRUE(line);
        const Json j = Json::parse(*line);
        // Parsing keeps the order of keys, so writing the parsed line again gives the same text
        // only if spacing, escapes and each number already have the library's form. A number such
        // as 1.50 would parse well and come back as 1.5.
        EXPECT_EQ(j.dump(), *line) << *line;
        const Json& sat = j["satellites"][0];
        EXPECT_EQ(sat["number"], c.number);
        // JSON has no infinity or NaN, and the library writes null for them. The branch is needed
        // because get<double>() throws on null.
        if (std::isfinite(c.range)) {
            EXPECT_EQ(sat["signals"][0]["pseudorange"].get<double>(), c.range);
        } else {
            EXPECT_TRUE(sat["signals"][0]["pseudorange"].is_null());
        }
        // The byte is written without a sign, as 252. Anyone who wants the signed channel number
        // has to convert it, which gives -4.
        EXPECT_EQ(sat["channel"], 0xFC);
        EXPECT_EQ(j["satellites"][1]["signals"].size(), 0u) << "a satellite without signals";
        // Observation types appear as their numbers, in the order in which the block lists them.
        EXPECT_EQ(j["obs_types"], Json::parse("[0,2]"));
    }
}

// Position lines are written as text too: they must be what the library
// makes of the same keys and values.
TEST(JsonlWriter, PositionLinesAreTheLibrarysOwnText) {
    // Unlike the observation test, this one builds the expected line itself, so missing, extra or
    // misplaced keys also show up.
    struct Case {
        double x, y, z, sec, covariance;
        bool ok;
    };
    const std::vector<Case> cases = {
        {3582106.228253087, 532588.5868509465, 5232753.429281906, 348570.0, 1.0, true},
        {-0.0, 1e-300, 1e16, 0.1, 2.5e-7, false},
        {std::numeric_limits<double>::quiet_NaN(), -1.5, 123456789012345678.0, 604799.9999999, -0.0, true},
    };
    for (const Case& c : cases) {
        PositionBlock b;
        b.Base().pos[0] = c.x;
        b.Base().pos[1] = c.y;
        b.Base().pos[2] = c.z;
        b.Base().week = 2111;
        b.Base().sec = c.sec;
        for (double& v : b.Base().covariance) v = c.covariance;
        // One element differs from the others, so a covariance written in the wrong order or from
        // the wrong place changes the text.
        b.Base().covariance[1] = 0.5;
        b.Base().creator = APositionBlock::CreatorReceiver;
        b.Base().quality = APositionBlock::QualityDifferential;
        b.Base().processing = APositionBlock::ProcessingSinglePoint;
        b.Base().processing_ok = c.ok;
        // Keys must be inserted in the order of the line, because ordered_json writes them in the
        // order in which they were first set.
        Json want;
        want["schema"] = 1;
        want["type"] = "position";
        want["class"] = "PositionBlock";
        // Station and status are taken from the block, as the test sets neither and has no
        // interest in their defaults.
        want["station"] = b.GetStationID();
        want["status"] = b.GetStatus();
        want["week"] = 2111;
        want["sec"] = c.sec;
        want["xyz"] = Json{c.x, c.y, c.z};
        const double* v = b.Covariance();
        want["covariance"] = Json{v[0], v[1], v[2], v[3], v[4], v[5]};
        // Plain numbers here and enumerators on the block: the line carries the numbers, so
        // renumbering an enumerator changes the output and fails this test.
        want["creator"] = 3;
        want["quality"] = 2;
        want["processing"] = 1;
        want["processing_ok"] = c.ok;
        const std::optional<std::string> line = JsonlWriter::Line(b);
        ASSERT_TRUE(line);
        // Compares text and not parsed values. Parsed, 0.0 and -0.0 would count as equal, and a
        // lost sign would go unnoticed.
        EXPECT_EQ(*line, want.dump());
    }
}

// Signal strengths are floats written as their shortest decimal; their text
// is kept per value, so a value met again, or one that takes another's
// place in what is kept, must still come out as the library writes it.
TEST(JsonlWriter, SignalStrengthsAreTheLibrarysTextWhateverCameBefore) {
    // Starts with the awkward values: both zeros, the smallest and largest floats, infinity and
    // NaN. With the 700 steps of 0.1 and the 700 bit patterns below there are 1409 values.
    std::vector<float> values = {0.0f,
                                 -0.0f,
                                 45.2f,
                                 1e-45f,
                                 std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::min(),
                                 7.0385307e-26f};
    for (int i = 0; i < 700; ++i) values.push_back(static_cast<float>(i) * 0.1f);
    std::uint32_t bits = 12345;
    for (int i = 0; i < 700; ++i) {
        // Unsigned arithmetic wraps at 32 bits, which is well defined, and the fixed start value
        // gives the same sequence on each run. The patterns can turn out as infinity or NaN, so
        // the check below has to allow for null.
        bits = bits * 1664525u + 1013904223u;
        float f;
        std::memcpy(&f, &bits, sizeof f);
        values.push_back(f);
    }
    // Twice over: the second pass meets every value again.
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t at = 0; at < values.size(); at += 50) {
            // Each block takes 50 values, one per satellite, and the last one takes the 9 left
            // over from 1409. Satellite numbers run from 1 to 32 and then repeat within a block,
            // so results are found by their position and not by number.
            std::vector<outputrig::Sat> sats;
            for (std::size_t k = at; k < std::min(values.size(), at + 50); ++k)
                sats.push_back(
                    {static_cast<int>(1 + k % 32), {outputrig::Sig{OBS_L1_CA, 2.1e7, 1.1e8, 10.0, values[k], 0}}, 0});
            const auto block = outputrig::Epoch(2111, 1.0, {OBS_L1_CA}, sats, 0.0);
            const std::optional<std::string> line = JsonlWriter::Line(*block);
            ASSERT_TRUE(line);
            const Json j = Json::parse(*line);
            // Covers the whole line, while the loop below covers the values. ASSERT stops at the
            // first bad block, as one mistake would otherwise be reported many times over.
            ASSERT_EQ(j.dump(), *line);
            for (std::size_t k = at; k < std::min(values.size(), at + 50); ++k) {
                const Json& snr = j["satellites"][k - at]["signals"][0]["snr"];
                const float f = values[k];
                if (!std::isfinite(f)) {
                    // Infinity and NaN have no decimal text to compare with, so the loop goes on
                    // to the next value after this check.
                    EXPECT_TRUE(snr.is_null()) << f;
                    continue;
                }
                // The library's own text of the shortest decimal of the float.
                char buf[32];
                *std::to_chars(buf, buf + sizeof buf - 1, f).ptr = '\0';
                // to_chars on a float gives the shortest text that reads back as the same float,
                // "45.2" for 45.2f. strtod makes the double 45.2 of it, and the library writes
                // that as 45.2. Converting the float to double directly would give the long form
                // instead. The last byte of buf was kept free for the terminator strtod needs.
                EXPECT_EQ(snr.dump(), Json(std::strtod(buf, nullptr)).dump()) << "float " << buf;
            }
        }
}

TEST(JsonlWriter, ReportsBecomeLinesToo) {
    Report r;
    r.level = 3;
    r.code = 48;
    r.text = "Invalid Satellite Id: 141";
    r.file = "rt27.cpp";
    r.line = 120;
    // For a report Line returns the string itself and not an optional: there is no report it has
    // to turn down, whereas a block may be of an unknown kind.
    const Json j = Json::parse(JsonlWriter::Line(r));
    EXPECT_EQ(Keys(j), (std::vector<std::string>{"schema", "type", "level", "code", "text", "file", "line"}));
    EXPECT_EQ(j["type"], "report");
    EXPECT_EQ(j["text"], r.text);
    EXPECT_EQ(j["line"], 120);
}

TEST(JsonlWriter, WritesNothingForUnknownKindsAndSurvivesBadText) {
    std::ostringstream out;
    JsonlWriter w(out);
    const OddBlock odd;
    // An unknown kind is reported by the return value alone. Not even an empty line may reach the
    // stream, or the Json::parse of the whole stream further down would meet more than one record.
    EXPECT_FALSE(w.Write(odd));
    EXPECT_TRUE(out.str().empty());

    Voltage_Data v;
    // Copies five bytes, the two bad ones and " ok", without a terminator. The expected text ends
    // there only because the rest of the field is zero.
    std::memcpy(v.text1, "\xff\xfe ok", 5);
    std::memset(v.source, 'x', sizeof v.source);  // not terminated
    const VoltageBlock block(&v);
    ASSERT_TRUE(w.Write(block));
    const Json j = Json::parse(out.str());
    // Each of the two bad bytes gets its own replacement character, and the valid text after them
    // is kept.
    EXPECT_EQ(j["text1"], "\xEF\xBF\xBD\xEF\xBF\xBD ok") << "bytes that are no UTF-8 become U+FFFD";
    EXPECT_EQ(j["source"].get<std::string>(), std::string(sizeof v.source, 'x')) << "read no further than the field";
}

QUEVLAN_LABEL_THREADS(JsonlWriter, LinesFromManyThreadsNeverInterleave);
TEST(JsonlWriter, LinesFromManyThreadsNeverInterleave) {
    std::ostringstream out;
    JsonlWriter w(out, false);
    const WeatherData weather(1277078400.0, 20.5, 55.0, 1013.25);
    std::vector<std::thread> threads;
    // Threads 1 and 3 write blocks while 0 and 2 write reports, so both kinds of Write run against
    // each other on one writer. The index t is captured by value, because the loop changes it
    // while the threads are running.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                if (t % 2) {
                    w.Write(weather);
                } else {
                    Report r;
                    // 200 equal letters, 'a' from thread 0 and 'c' from thread 2, make the lines
                    // long and show in a failure message whose text was mixed up.
                    r.text = std::string(200, static_cast<char>('a' + t));
                    w.Write(r);
                }
            }
        });
    // Joining comes first: the stream and the line counter may only be read once no thread is
    // writing.
    for (std::thread& t : threads) t.join();
    std::istringstream in(out.str());
    std::string l;
    int n = 0;
    while (std::getline(in, l)) {
        // If two writes had mixed, a line would hold parts of two objects and would not parse.
        EXPECT_TRUE(Json::accept(l)) << l;
        ++n;
    }
    // Four threads with 100 lines each. The writer's own counter has to reach the same number, so
    // no count may be lost between threads either.
    EXPECT_EQ(n, 400);
    EXPECT_EQ(w.lines(), 400);
}
