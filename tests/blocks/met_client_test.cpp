// The met client: a met-and-tilt block for each met text and a weather or
// tilt block for the sentence it carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "blocks/client_rig.h"
#include "blocks/clients.h"
#include "blocks/tilt_data.h"
#include "hostlib/host_blocks.h"
#include "time/gps_time.h"

namespace {

using testsupport::As;
using testsupport::BlockPtr;

class MetClientTest : public testsupport::ClientFixture {
protected:
    MetClientTest() { server_->Connect(client_.get()); }
    ~MetClientTest() override { server_->Disconnect(); }

    // Sends a met record whose text is the bytes given (not necessarily
    // zero-terminated inside the record).
    std::vector<BlockPtr> Feed(const std::string& text, int week = 1400) {
        Met_Data* m = server_->Malloc_Met();
        m->kind = -1;
        m->week = week;
        std::memcpy(m->text, text.data(), std::min(text.size(), sizeof m->text));
        EXPECT_TRUE(server_->Send_Met(m));
        EXPECT_EQ(server_->Outstanding(), 0);
        return Drain();
    }

    // Held by pointer: a test class may not copy or move kernel objects.
    std::unique_ptr<Met_Server> server_ = std::make_unique<Met_Server>();
    std::unique_ptr<MetClient> client_ = std::make_unique<MetClient>(&target_, &instance_, true);
};

constexpr double kTime = 1400 * Gps_Time::kSecondsPerWeek + 10;

TEST_F(MetClientTest, MetTextsAndTheirSensorBlocks) {
    enum Kind { kNoBlock, kMetOnly, kWeather, kTilt };
    struct Case {
        std::string text;
        Kind kind;
        double a = 0, b = 0, c = 0;  // weather: temperature, humidity, pressure; tilt: east-west, north-south
    };
    const std::vector<Case> cases = {
        {"10|A|$PASHS,XDR,P,0.95,B,P1,C,21.5,C,T1,H,48.0", kWeather, 21.5, 48.0, 950.0},
        {"10|x|$PASHS,XDR,A,0.25,D,N,A,-0.10,D,E", kTilt, -0.10, 0.25},
        {"10|x|$P1.5R-2.0", kTilt, -2.0, 1.5},
        {"10|x|$YXXDR,A,0.3,D,N,A,0.4,D,E", kTilt, 0.4, 0.3},
        {"10|x|$0.7,0.8", kTilt, 0.7, 0.8},
        {"10|x|junk $0.7,0.8 after", kTilt, 0.7, 0.8},
        {"10|x|$PASHS,XDR,P,1.0,B,P1,C,abc", kMetOnly},
        {"10|x|no sentence", kMetOnly},
        {"10|x|y", kNoBlock},
        {"10|x|", kNoBlock},
        {"10|x$0.7,0.8", kNoBlock},
        {"no separators", kNoBlock},
        {"||ab", kNoBlock},  // field 1 holds no number: no time to give it
        {"", kNoBlock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto blocks = Feed(c.text);
        if (c.kind == kNoBlock) {
            EXPECT_TRUE(blocks.empty());
            continue;
        }
        ASSERT_EQ(blocks.size(), c.kind == kMetOnly ? 1u : 2u);
        const auto& met = As<MetTiltData>(blocks[0]);
        EXPECT_EQ(met.RSec(), kTime);
        EXPECT_STREQ(met.GetSourceText(), c.text.substr(3, 1).c_str());
        EXPECT_STREQ(met.GetMetText(), c.text.substr(5).c_str());
        if (c.kind == kWeather) {
            const auto& w = As<WeatherData>(blocks[1]);
            EXPECT_EQ(w.RSec(), kTime);
            EXPECT_DOUBLE_EQ(w.GetTemperature(), c.a);
            EXPECT_DOUBLE_EQ(w.GetHumidity(), c.b);
            EXPECT_DOUBLE_EQ(w.GetPressure(), c.c);
        } else if (c.kind == kTilt) {
            const auto& t = As<TiltData>(blocks[1]);
            EXPECT_EQ(t.RSec(), kTime);
            EXPECT_DOUBLE_EQ(t.Tilt_X_EastWest(), c.a);
            EXPECT_DOUBLE_EQ(t.Tilt_Y_NorthSouth(), c.b);
        }
    }
}

// A text that fills the whole record without a terminating zero is read
// up to the record's end and no further.
TEST_F(MetClientTest, TextFillingTheRecordWithoutATerminator) {
    std::string text = "20|s|$0.5,0.25";
    text.resize(sizeof(Met_Data::text), ' ');
    const auto blocks = Feed(text, 1500);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(std::strlen(As<MetTiltData>(blocks[0]).GetMetText()), sizeof(Met_Data::text) - 5);
    EXPECT_EQ(As<TiltData>(blocks[1]).RSec(), 1500 * Gps_Time::kSecondsPerWeek + 20);
}

TEST(MetClient, SensorBlockOfNoBlockIsNone) { EXPECT_EQ(MetClient::MakeSensorBlock(nullptr), nullptr); }

}  // namespace
