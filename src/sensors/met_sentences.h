#pragma once
// Met and tilt sensor sentences, as the receiver relays them in its met
// records: "seconds|field 2|sentence". The sentence is recognised among five
// formats and read into a weather or a tilt reading.

#include <string>

struct MetText {
    double time = 0;       // week * 604800 + seconds of week
    std::string field2;    // text between the two separators
    std::string sentence;  // everything after the second separator
};

// False when the text is no met text: fewer than two separators, fewer than
// two characters after the second, or a first field that holds no number
// (its time would be undefined).
bool ParseMetText(const char* text, int week, MetText& out);

struct SensorReading {
    enum Kind { kNone, kWeather, kTilt };
    Kind kind = kNone;
    // Weather: degrees Celsius, percent, millibar (hectopascal).
    double temperature = 0, humidity = 0, pressure = 0;
    // Tilt: degrees about the north axis (east-west) and the east axis.
    double east_west = 0, north_south = 0;
};

// The reading of the first format that the sentence satisfies; kind kNone
// when none does.
SensorReading ParseSensorSentence(const char* sentence);
