#pragma once
// Fixed-column pieces shared by the RINEX 3 writers: header lines, Fortran
// style number fields, calendar breakdown of GPS time, file names.

#include <string>
#include <string_view>

namespace output {

constexpr double kSecondsPerWeek = 604800.0;

// A header line: the content padded (or cut) to 60 columns, the label in
// columns 61-80; a byte that is not printable ASCII becomes '?'.
std::string HeaderLine(std::string_view content, std::string_view label);

// Text left-aligned in a field of n columns, cut when longer.
std::string Left(std::string_view text, std::size_t n);

// Fortran Fw.d: right-aligned, exactly w columns; false (nothing appended)
// when the value is not finite or does not fit.
bool AppendFixed(std::string& out, double value, int width, int decimals);
// The same into out (room for w characters): w, or 0 when nothing fits.
int FormatFixed(char* out, double value, int width, int decimals);
// The same, or w blanks when the value does not fit.
void AppendFixedOrBlank(std::string& out, double value, int width, int decimals);

// Fortran Dw.d written the way RINEX 3 files carry it: one digit before the
// point and an 'E' exponent of two digits ("-1.234567890123E-05" for
// D19.12). Values too small for a two-digit exponent are written as zero,
// values too large and non-finite values as the largest one that fits with
// their sign (non-finite: zero).
std::string Exponential(double value, int width, int decimals);

// The inverse, for readers and tests: a field in D, E or plain notation,
// blank reading 0. False when the field holds anything else.
bool ParseReal(std::string_view field, double& value);

// A GPS time broken into calendar fields, the seconds rounded to the given
// number of decimals first so that 59.99999999 never prints as 60.
struct Calendar {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    double second = 0;
    int day_of_year = 0;
};
Calendar CalendarOf(int week, double seconds_of_week, int second_decimals);
// gps_seconds: week * 604800 + seconds of week. A sum of that size keeps
// about 1e-7 s: for finer seconds pass week and seconds apart.
Calendar CalendarOf(double gps_seconds, int second_decimals);
// GPS seconds of a calendar time on the GPS scale.
double GpsSecondsOf(int year, int month, int day, int hour, int minute, double second);

// Signal strength digit 1-9 of a carrier-to-noise density in dB-Hz
// (below 12 -> 1, 12-17 -> 2, ..., 54 and above -> 9); 0 when the value is
// not positive (unknown).
int SignalStrengthDigit(double dbhz);

// How the writers split their output into files.
enum class Split { kNone, kHourly, kDaily };

// Start of the file period that holds t (GPS seconds); t itself for kNone.
double PeriodStart(double gps_seconds, Split split);
// "01H", "01D", or "00U" (unspecified) for kNone.
std::string PeriodCode(Split split);
// RINEX 3 data frequency code of a sampling interval: "01S", "30S",
// "05M", "10Z" (10 Hz), "01C" (100 Hz), "01H", ...; "00U" when unknown
// (<= 0) or not expressible in two digits of one unit.
std::string IntervalCode(double seconds);

// The parts of a RINEX 3 long file name that name the station.
struct StationName {
    std::string site = "QVLN";   // 4 characters: letters and digits
    int monument = 0;            // 0-9
    int receiver = 0;            // 0-9
    std::string country = "XXX";  // ISO 3166 alpha-3
    char source = 'R';           // R receiver, S stream, U unknown
};

// SSSSMRCCC_S_YYYYDDDHHMM_PPP[_FFF]_TT.rnx, with the start in GPS time
// (the minute it falls in).
// frequency: empty for navigation and met files. content: "MO", "MN", "MM".
std::string LongFileName(const StationName& station, double period_start, Split split,
                         const std::string& frequency, const std::string& content);

// directory/name, or when a file of that name exists already, the first
// free directory/name-with-~1, ~2, ... before the extension: the writers
// never overwrite a file.
std::string UnusedPath(const std::string& directory, const std::string& name);

// The current UTC date for PGM / RUN BY / DATE: "yyyymmdd hhmmss UTC".
std::string CurrentUtcStamp();

}  // namespace output
