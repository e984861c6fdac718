/*
 * Builds the fixed-column text of RINEX 3 files and does the time arithmetic behind it. Numbers go
 * through FormatFixed or Exponential into fields of a set width, text through Left, which reduces
 * it to printable ASCII before it counts columns. Times are seconds on the GPS scale: CalendarOf
 * splits them into calendar fields and GpsSecondsOf goes the other way. LongFileName draws on both
 * halves to join station text, start time and period code into one name. The functions keep no
 * state between calls, so they need no set order.
 */
#include "output/rinex_format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "kernel/mtime.h"
#include "output/fixed_field.h"

namespace output {

namespace {

constexpr long kGpsEpochDays = 3657;  // 1980-01-06 in days from 1970-01-01

double Pow10(int n) {
    double p = 1.0;
    for (int i = 0; i < n; ++i) p *= 10.0;
    return p;
}

}  // namespace

namespace {

// Printable ASCII only; a UTF-8 character (its lead byte) becomes one '?',
// its continuation bytes nothing.
std::string Ascii(std::string_view text) {
    std::string s;
    s.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7f) {
            s += ch;
        } else if ((c & 0xc0) != 0x80) {
            // Control characters land here too: a newline in a marker name becomes '?' and cannot
            // split a header line in two.
            s += '?';
        }
    }
    return s;
}

}  // namespace

std::string Left(std::string_view text, std::size_t n) {
    // Converted before it is cut, so n counts printed columns, not bytes, and a cut cannot leave
    // half a UTF-8 character behind.
    std::string s = Ascii(text);
    s.resize(n, ' ');
    return s;
}

// Gives exactly 80 columns without a line end; the caller adds the newline.
std::string HeaderLine(std::string_view content, std::string_view label) { return Left(content, 60) + Left(label, 20); }

namespace {

// Indexed by the number of decimals. Powers of ten of this size convert to double exactly, so the
// scale in FormatFixed carries no error of its own.
constexpr unsigned long long kPow10[] = {1ULL,
                                         10ULL,
                                         100ULL,
                                         1000ULL,
                                         10000ULL,
                                         100000ULL,
                                         1000000ULL,
                                         10000000ULL,
                                         100000000ULL,
                                         1000000000ULL,
                                         10000000000ULL,
                                         100000000000ULL,
                                         1000000000000ULL,
                                         10000000000000ULL,
                                         100000000000000ULL,
                                         1000000000000000ULL,
                                         10000000000000000ULL};

using TicksFormatter = int (*)(char*, double, int);
// FormatTicks takes its decimals as a template argument; this makes one instance per value, so
// that a number known only at run time can pick its instance from a table.
template <int... D>
constexpr std::array<TicksFormatter, sizeof...(D)> Formatters(std::integer_sequence<int, D...>) {
    return {&fixed_field::FormatTicks<D>...};
}
// Entries 0 to 15, the same range FormatFixed lets through; a wider range there needs a longer
// table here.
constexpr auto kFormatters = Formatters(std::make_integer_sequence<int, 16>());

}  // namespace

int FormatFixed(char* out, double value, int width, int decimals) {
    if (!std::isfinite(value) || width <= 0 || width > 40 || decimals < 0 || decimals > 15) return 0;
    // Round once here so the field and the fit test agree.
    const double scale = static_cast<double>(kPow10[decimals]);
    const double x = value * scale;
    // Below this limit the scaled value still fits a 64-bit integer and has a finer step than one
    // tick. With 3 decimals it covers values up to 4.0e12; larger ones take the slower printf
    // route below.
    if (std::fabs(x) < 4.0e15) return kFormatters[static_cast<std::size_t>(decimals)](out, x, width);
    const double rounded = std::round(x) / scale;
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, rounded == 0.0 ? 0.0 : rounded);
    // printf widens a field that is too narrow, so a longer result means the value does not fit.
    // Because n is the full length even when buf cut the text, this test must come before the
    // copy.
    if (n != width) return 0;
    std::memcpy(out, buf, static_cast<std::size_t>(n));
    return n;
}

bool AppendFixed(std::string& out, double value, int width, int decimals) {
    char buf[64];
    const int n = FormatFixed(buf, value, width, decimals);
    if (n == 0) return false;
    out.append(buf, static_cast<std::size_t>(n));
    return true;
}

void AppendFixedOrBlank(std::string& out, double value, int width, int decimals) {
    // Blanks keep the fields that follow in their columns. The width must not be negative, since
    // it becomes an unsigned count here.
    if (!AppendFixed(out, value, width, decimals)) out.append(static_cast<std::size_t>(width), ' ');
}

std::string Exponential(double value, int width, int decimals) {
    if (!std::isfinite(value) || value == 0.0) value = 0.0;  // also drops the sign of -0
    char buf[64];
    // Correctly rounded, as printf's %.*E, without the format parsing.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, decimals);
    // If the digits overflow buf the text stays empty, and the field comes out as blanks.
    std::string s = r.ec == std::errc() ? std::string(buf, r.ptr) : "";
    const auto e = s.find('e');
    if (e != std::string::npos) s[e] = 'E';
    // Exponents of three digits do not fit the field.
    if (e != std::string::npos && s.size() - e > 4) {
        const bool tiny = s[e + 1] == '-';
        if (tiny) {
            // 1.5e-120 has a three-digit exponent and is written as 0.000000000000E+00 with 12
            // decimals.
            std::snprintf(buf, sizeof buf, "%.*E", decimals, 0.0);
        } else {
            // 1e120 with 12 decimals becomes 9.999999999999E+99, and -1e120 the same with a minus
            // sign.
            std::string nines = std::string(value < 0 ? "-" : "") + "9." + std::string(static_cast<std::size_t>(decimals), '9') + "E+99";
            std::snprintf(buf, sizeof buf, "%s", nines.c_str());
        }
        s = buf;
    }
    // The width is a minimum only: a longer number is returned whole, so the caller must choose a
    // width that holds sign, digits and exponent.
    if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
    return s;
}

bool ParseReal(std::string_view field, double& value) {
    value = 0.0;
    std::string f(field);
    // strtod does not know the Fortran exponent letter D.
    for (char& c : f)
        if (c == 'D' || c == 'd') c = 'E';
    const auto first = f.find_first_not_of(' ');
    if (first == std::string::npos) return true;
    const char* begin = f.c_str() + first;
    char* end = nullptr;
    value = std::strtod(begin, &end);
    if (end == begin) return false;
    // Only blanks may follow the number. For "1.5x" the result is false though value already holds
    // 1.5, so callers must go by the result.
    for (; *end; ++end)
        if (*end != ' ') return false;
    return true;
}

namespace {

// Times beyond any GPS week a writer can meet (and non-finite ones) are
// taken as the start of GPS time rather than overflowing the fields.
constexpr double kFarthestSeconds = 1.0e13;

}  // namespace

Calendar CalendarOf(double gps_seconds, int second_decimals) {
    // Written as a negated comparison so that NaN, which fails every comparison, is caught as
    // well.
    if (!(std::fabs(gps_seconds) < kFarthestSeconds)) gps_seconds = 0.0;
    // floor, not truncation, keeps the seconds of week from going negative for times before the
    // GPS epoch: -100 s is week -1, second 604700.
    const double week = std::floor(gps_seconds / kSecondsPerWeek);
    return CalendarOf(static_cast<int>(week), gps_seconds - week * kSecondsPerWeek, second_decimals);
}

Calendar CalendarOf(int week, double seconds_of_week, int second_decimals) {
    if (!(std::fabs(seconds_of_week) < kFarthestSeconds)) seconds_of_week = 0.0;
    if (second_decimals < 0) second_decimals = 0;
    if (second_decimals > 9) second_decimals = 9;
    const double unit = Pow10(second_decimals);
    const double day_of_week = std::floor(seconds_of_week / 86400.0);
    // Whole ticks of the last printed decimal within the day, so the carry
    // into minutes, hours and days is exact.
    const long long ticks = std::llround((seconds_of_week - day_of_week * 86400.0) * unit);
    const long long per_day = 86400LL * static_cast<long long>(unit);
    long long days = static_cast<long long>(week) * 7 + static_cast<long long>(day_of_week) + ticks / per_day;
    long long rest = ticks % per_day;
    // Division of a negative count truncates toward zero, so the rest is moved into the day
    // before: with no decimals, -1 becomes 86399 and the day goes back by one.
    if (rest < 0) {
        rest += per_day;
        --days;
    }
    const long long per_minute = 60LL * static_cast<long long>(unit);
    const long long minutes = rest / per_minute;
    Calendar c;
    c.hour = static_cast<int>(minutes / 60);
    c.minute = static_cast<int>(minutes % 60);
    c.second = static_cast<double>(rest % per_minute) / unit;
    unsigned m = 0, d = 0;
    mTime::CivilFromDays(static_cast<long>(days) + kGpsEpochDays, c.year, m, d);
    c.month = static_cast<int>(m);
    c.day = static_cast<int>(d);
    // The distance from 1 January is 0 on that day, hence the 1 added: 1 February is day 32.
    c.day_of_year = static_cast<int>(days + kGpsEpochDays - mTime::DaysFromCivil(c.year, 1, 1)) + 1;
    return c;
}

// Applies no leap seconds, so the fields must already be on the GPS scale. 1980-01-07 00:00:30
// gives 86430.
double GpsSecondsOf(int year, int month, int day, int hour, int minute, double second) {
    const long days = mTime::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kGpsEpochDays;
    return static_cast<double>(days) * 86400.0 + hour * 3600.0 + minute * 60.0 + second;
}

int SignalStrengthDigit(double dbhz) {
    if (!(dbhz > 0.0)) return 0;
    if (dbhz >= 54.0) return 9;
    // 45 dB-Hz gives 7.5, cut to 7. Values below 6 would give 0, which stands for unknown, so they
    // are raised to 1.
    const int digit = static_cast<int>(dbhz / 6.0);
    return digit < 1 ? 1 : digit;
}

// 7300 s with hourly files gives 7200. Whole multiples are exact in a double, which lets
// FilePeriods compare two starts with ==.
double PeriodStart(double gps_seconds, Split split) {
    switch (split) {
        case Split::kHourly: return std::floor(gps_seconds / 3600.0) * 3600.0;
        case Split::kDaily: return std::floor(gps_seconds / 86400.0) * 86400.0;
        case Split::kNone: break;
    }
    return gps_seconds;
}

std::string PeriodCode(Split split) {
    switch (split) {
        case Split::kHourly: return "01H";
        case Split::kDaily: return "01D";
        case Split::kNone: break;
    }
    return "00U";
}

std::string IntervalCode(double seconds) {
    if (!(seconds > 0.0) || !std::isfinite(seconds)) return "00U";
    struct Unit {
        double seconds;
        char code;
    };
    // Largest unit first: 60 s is "01M", not "60S".
    static const Unit kUnits[] = {{86400.0, 'D'}, {3600.0, 'H'}, {60.0, 'M'}, {1.0, 'S'}};
    char buf[8];
    for (const Unit& u : kUnits) {
        const double n = seconds / u.seconds;
        // Only a whole number of units in two digits will do: 90 s is 1.5 minutes and so becomes
        // "90S", while 150 s fits no unit and ends as "00U".
        if (n >= 1.0 && n < 100.0 && std::fabs(n - std::round(n)) < 1e-9) {
            std::snprintf(buf, sizeof buf, "%02d%c", static_cast<int>(std::round(n)), u.code);
            return buf;
        }
    }
    // Sub-second intervals as a rate: 10 Hz is "10Z", 100 Hz "01C".
    const double hz = 1.0 / seconds;
    if (hz >= 1.0 && hz < 100.0 && std::fabs(hz - std::round(hz)) < 1e-6) {
        std::snprintf(buf, sizeof buf, "%02dZ", static_cast<int>(std::round(hz)));
        return buf;
    }
    const double hundreds = hz / 100.0;
    if (hundreds >= 1.0 && hundreds < 100.0 && std::fabs(hundreds - std::round(hundreds)) < 1e-6) {
        std::snprintf(buf, sizeof buf, "%02dC", static_cast<int>(std::round(hundreds)));
        return buf;
    }
    return "00U";
}

std::string LongFileName(const StationName& station, double period_start, Split split,
                         const std::string& frequency, const std::string& content) {
    std::string site;
    // Other characters are dropped first and the gap is filled at the end: "ab-1" becomes "AB1X".
    // The casts matter because isalnum and toupper are undefined for negative char values.
    for (char c : station.site)
        if (std::isalnum(static_cast<unsigned char>(c)))
            site += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    site = Left(site, 4);
    std::replace(site.begin(), site.end(), ' ', 'X');
    std::string country;
    for (char c : station.country)
        if (std::isalpha(static_cast<unsigned char>(c)))
            country += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    country = Left(country, 3);
    std::replace(country.begin(), country.end(), ' ', 'X');
    // One digit each, so that the later parts of the name stay in their places.
    const int monument = std::clamp(station.monument, 0, 9);
    const int receiver = std::clamp(station.receiver, 0, 9);
    const char source = station.source == 'S' || station.source == 'U' ? station.source : 'R';

    // The start is the minute the period starts in, never the next one.
    const Calendar c = CalendarOf(std::floor(period_start / 60.0) * 60.0, 0);
    char buf[96];
    // For an hourly met file of the default station starting on 1 February 2024 at 05:00 the whole
    // name is QVLN00XXX_R_20240320500_01H_MM.rnx.
    std::snprintf(buf, sizeof buf, "%s%d%d%s_%c_%04d%03d%02d%02d_%s", site.c_str(), monument, receiver,
                  country.c_str(), source, c.year, c.day_of_year, c.hour, c.minute, PeriodCode(split).c_str());
    std::string name = buf;
    if (!frequency.empty()) name += "_" + frequency;
    return name + "_" + content + ".rnx";
}

std::string CurrentUtcStamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    // gmtime_r fills the caller's own structure, so threads do not share a buffer as they would
    // with gmtime.
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d %H%M%S UTC", &tm);
    return buf;
}

}  // namespace output
