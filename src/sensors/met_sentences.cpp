#include "sensors/met_sentences.h"
#include "time/gps_time.h"

#include <cstdio>
#include <cstring>

bool ParseMetText(const char* text, int week, MetText& out) {
    if (!text) return false;
    const char* first = std::strchr(text, '|');
    if (!first) return false;
    const char* second = std::strchr(first + 1, '|');
    if (!second || std::strlen(second + 1) < 2) return false;
    // Field 1 is read with %lf; scanning stops at the separator by itself
    // only for a number, so copy the field out first.
    const std::string field1(text, static_cast<std::size_t>(first - text));
    double seconds = 0;
    if (std::sscanf(field1.c_str(), "%lf", &seconds) != 1) return false;
    out.time = week * Gps_Time::kSecondsPerWeek + seconds;
    out.field2.assign(first + 1, static_cast<std::size_t>(second - first - 1));
    out.sentence.assign(second + 1);
    return true;
}

namespace {

struct Format {
    const char* header;
    const char* scan;
    int needed;
};

// Tried in this order; a header found whose scan fails does not stop the
// search.
constexpr Format kFormats[] = {
    {"$PASHS,XDR,P", "$PASHS,XDR,P,%lf,B,%*[^,],C,%lf,C,%*[^,],H,%lf", 3},
    {"$PASHS,XDR,A", "$PASHS,XDR,A,%lf,D,N,A,%lf", 2},
    {"$P", "$P%lfR%lf", 2},
    {"$YXXDR,A", "$YXXDR,A,%lf,D,N,A,%lf", 2},
    {"$", "$%lf,%lf", 2},
};

}  // namespace

SensorReading ParseSensorSentence(const char* sentence) {
    SensorReading r;
    if (!sentence) return r;
    for (std::size_t f = 0; f < std::size(kFormats); ++f) {
        const Format& fmt = kFormats[f];
        const char* at = std::strstr(sentence, fmt.header);
        if (!at) continue;
        double v[3] = {0, 0, 0};
        const int got = std::sscanf(at, fmt.scan, &v[0], &v[1], &v[2]);
        if (got != fmt.needed) continue;
        switch (f) {
            case 0:
                r.kind = SensorReading::kWeather;
                r.temperature = v[1];
                r.humidity = v[2];
                r.pressure = v[0] * 1000.0;  // bar to millibar
                break;
            case 1:
            case 3:  // the transducer named N is the north-south tilt
                r.kind = SensorReading::kTilt;
                r.east_west = v[1];
                r.north_south = v[0];
                break;
            case 2:
                r.kind = SensorReading::kTilt;
                r.east_west = v[1];
                r.north_south = v[0];
                break;
            default:
                r.kind = SensorReading::kTilt;
                r.east_west = v[0];
                r.north_south = v[1];
                break;
        }
        return r;
    }
    return r;
}
