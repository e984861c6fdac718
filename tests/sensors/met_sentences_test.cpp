// Met texts and the five sensor sentence formats.
#include "sensors/met_sentences.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/shared_data.h"
#include "time/gps_time.h"

// Checks the two steps from a met text to a sensor reading: ParseMetText cuts a text at its first
// two separators and adds the GPS week to the time, and ParseSensorSentence turns a sentence into
// a weather or tilt reading, or none. Two tests use fixed tables; the last runs a recorded log
// through both, where sentences must come out of the split unchanged and yield no reading.
TEST(MetSentences, MetTextSplitsIntoTimeAndTwoFields) {
    struct Case {
        const char* text;
        bool ok;
        double seconds;
        const char* field2;
        const char* sentence;
    };
    const std::vector<Case> cases = {
        {"10|A|$PASHS,XDR,P,0.95,B", true, 10, "A", "$PASHS,XDR,P,0.95,B"},
        {"12.5||ab", true, 12.5, "", "ab"},
        {"10|x|y", false, 0, "", ""},       // one character after the second separator
        {"10|only one", false, 0, "", ""},  // a single separator
        {"no separator", false, 0, "", ""},
        {"||ab", false, 0, "", ""},         // field 1 holds no number
        {"7|a|b|c", true, 7, "a", "b|c"},
    };
    for (const auto& c : cases) {
        MetText m;
        EXPECT_EQ(ParseMetText(c.text, 1400, m), c.ok) << c.text;
        if (!c.ok) continue;
        // Ten seconds into week 1400 is 1400 * 604800 + 10 = 846720010. The sums are exact in a
        // double, so plain equality holds.
        EXPECT_EQ(m.time, 1400 * Gps_Time::kSecondsPerWeek + c.seconds) << c.text;
        EXPECT_EQ(m.field2, c.field2) << c.text;
        EXPECT_EQ(m.sentence, c.sentence) << c.text;
    }
    MetText m;
    EXPECT_FALSE(ParseMetText(nullptr, 1400, m));
}

TEST(MetSentences, FiveFormatsInTheirOrder) {
    using K = SensorReading::Kind;
    struct Case {
        const char* sentence;
        K kind;
        double a, b, c;  // weather: temperature, humidity, pressure; tilt: ew, ns
    };
    // The axis order depends on the format: the XDR tilt forms and the P/R form give north-south
    // first (0.25, then -0.10 for east-west), while the bare pair gives east-west first. Pressure
    // arrives in bar and is stored times 1000, so 0.95 becomes 950. A field that is no number,
    // such as abc, voids the whole reading.
    const std::vector<Case> cases = {
        {"$PASHS,XDR,P,0.95,B,P1,C,21.5,C,T1,H,48.0", K::kWeather, 21.5, 48.0, 950},
        {"$PASHS,XDR,A,0.25,D,N,A,-0.10,D,E", K::kTilt, -0.10, 0.25, 0},
        {"$P1.5R-2.0", K::kTilt, -2.0, 1.5, 0},
        {"$YXXDR,A,0.3,D,N,A,0.4,D,E", K::kTilt, 0.4, 0.3, 0},
        {"$0.7,0.8", K::kTilt, 0.7, 0.8, 0},
        {"$PASHS,XDR,P,1.0,B,P1,C,abc", K::kNone, 0, 0, 0},
        {"garbage before $0.5,0.6", K::kTilt, 0.5, 0.6, 0},
        {"", K::kNone, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const SensorReading r = ParseSensorSentence(c.sentence);
        EXPECT_EQ(r.kind, c.kind) << c.sentence;
        if (c.kind == K::kWeather) {
            EXPECT_DOUBLE_EQ(r.temperature, c.a);
            EXPECT_DOUBLE_EQ(r.humidity, c.b);
            EXPECT_DOUBLE_EQ(r.pressure, c.c);
        } else if (c.kind == K::kTilt) {
            EXPECT_DOUBLE_EQ(r.east_west, c.a) << c.sentence;
            EXPECT_DOUBLE_EQ(r.north_south, c.b) << c.sentence;
        }
    }
    EXPECT_EQ(ParseSensorSentence(nullptr).kind, K::kNone);
}

// A real weather-station capture: none of its sentences is in one of the
// five formats, so none may be taken for a reading by accident.
TEST(MetSentences, RealCaptureGivesNoFalseReadings) {
    QV_REQUIRE_SHARED(path, "nmea/Dec_28_2024_60979729_0183.LOG");
    std::ifstream in(path);
    std::string line;
    int sentences = 0;
    while (std::getline(in, line)) {
        const auto at = line.find('$');
        if (at == std::string::npos) continue;
        ++sentences;
        std::string s = line.substr(at);
        while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
        EXPECT_EQ(ParseSensorSentence(s.c_str()).kind, SensorReading::kNone) << s;
        MetText m;
        ASSERT_TRUE(ParseMetText(("100|x|" + s).c_str(), 2346, m));
        EXPECT_EQ(m.sentence, s);
    }
    // Without this count, a log that is empty or has no $ lines would pass with nothing checked.
    EXPECT_GT(sentences, 300);
}
