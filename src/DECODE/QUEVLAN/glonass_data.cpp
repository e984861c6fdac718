// GLONASS almanac and ephemeris (55h data types 8 and 9).
//
// Both decoders get the zero-padded packet data from Type55HDecoder and
// return 0 only when their server gave no record (the 55h decoder then stops
// at once); a packet too short for its layout is reported and makes no record.
#include <cmath>
#include <cstdint>
#include <limits>

#include "DECODE/QUEVLAN/big_endian.h"
#include "DECODE/QUEVLAN/quevlan.h"
#include "kernel/mtime.h"
#include "time/gps_time.h"

namespace {

constexpr int kGlonassAlmanacBytes = 70;
constexpr int kGlonassEphemerisBytes = 141;

// Constants of the almanac conversion. Their digits are part of the converted
// values: a more precise pi moves every almanac the host has stored.
constexpr double kPi = 3.1415926536;
constexpr double kInvPi = 0.3183098861827565;
constexpr double kTwoPi = 6.2831853072;
constexpr double kInclination63 = 1.0995574287599998;  // 0.35 * pi
constexpr double kNominalPeriod = 43200.0;
constexpr double kMu = 3.9860044e14;
constexpr double kEarthRadius = 6378136.0;
constexpr double kJ2Term = 1.010028502314815e-6;
constexpr double kEarthRate = 7.292115e-5;
constexpr double kMoscowOffset = 10800.0;  // Moscow time is UTC + 3 h

constexpr const char* kShortPacket = "55h data type %d with %d data bytes, %d needed; record dropped";

double Dbl(const unsigned char* d, int offset) { return ReadBigEndian(d + offset, 8, 0, 0); }

std::uint32_t Uns(const unsigned char* d, int offset, int size) {
    return static_cast<std::uint32_t>(ReadBigEndian(d + offset, size, 1, 0));
}

// Single precision; magnitudes beyond its range become infinite rather than
// undefined.
float ToFloat(double v) {
    if (v > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (v < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

// Truncation toward zero that saturates instead of overflowing.
long long TruncToLong(double v) {
    if (std::isnan(v)) return 0;
    if (v <= -9.2e18) return std::numeric_limits<long long>::min();
    if (v >= 9.2e18) return std::numeric_limits<long long>::max();
    return static_cast<long long>(v);
}

int TruncToInt(double v) {
    const long long t = TruncToLong(v);
    if (t < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    if (t > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(t);
}

// Seconds of a week before which no receiver time can date an almanac: the
// same limit below which the GPS week counts as not yet known.
constexpr double kEarliestKnownTime = 400 * Gps_Time::kSecondsPerWeek;

}  // namespace

int Quevlan::DecodeGlonassAlmanac(const unsigned char* d, int n) {
    if (n < kGlonassAlmanacBytes) {
        QV_REPORT(3, 48, kShortPacket, 8, n, kGlonassAlmanacBytes);
        return 1;
    }
    GlonassAlmanacRecord r;
    r.slot = d[1];
    r.byte4 = d[4];
    r.health = d[69] == 0 ? 0 : 224;
    r.eccentricity = ToFloat(Dbl(d, 5));
    r.day_number = Uns(d, 2, 2);
    r.inclination_offset = ToFloat((Dbl(d, 53) - kInclination63) * kInvPi);
    r.node_longitude = ToFloat(Dbl(d, 37) * kInvPi);
    r.node_time = ToFloat(Dbl(d, 45));
    r.perigee = ToFloat(Dbl(d, 13) * kInvPi);
    r.period_offset = ToFloat(Dbl(d, 21) - kNominalPeriod);
    r.offset29 = ToFloat(Dbl(d, 29));
    r.clock_correction = ToFloat(Dbl(d, 61));

    almanac* a = Alm_Server::Malloc_Alm();
    if (!a) return 0;
    // The almanac is dated by the year of the receiver time: before an epoch
    // with a known week has set it, any day number would land in 1980. The
    // first epoch asks for the almanacs again.
    const long t = static_cast<long>(TruncToLong(receiver_time_s_));
    if (receiver_time_s_ >= kEarliestKnownTime && ConvertGlonassAlmanac(a, r, t)) {
        a->receipt_time = TruncToInt(static_cast<double>(t));
        Alm_Server::Send_Alm(a);
    } else {
        Alm_Server::Free_Alm(a);
    }
    return 1;
}

bool Quevlan::ConvertGlonassAlmanac(almanac* out, const GlonassAlmanacRecord& in, long t) {
    const mTime t1(static_cast<double>(t));
    const int year = t1.get_year(0.001);
    const mTime t2(year, static_cast<int>(in.day_number), 0, 0, 0.5);
    const int week_difference = t1.get_GPSweek() - t2.get_GPSweek();
    const bool valid = week_difference <= 52 && week_difference >= -52;

    out->week = static_cast<unsigned short>(t2.get_GPSweek());
    const double s = std::trunc(t2.get_GPSsecs());

    const double e = in.eccentricity;
    const double inclination = in.inclination_offset * kPi + kInclination63;
    const double node = in.node_longitude * kPi;
    const double perigee = in.perigee * kPi;
    const double period = in.period_offset + kNominalPeriod;
    const double n = kTwoPi / period;
    const double sqrt_a = std::pow(kMu / (n * n), 0.16666666666666666);
    const double a = sqrt_a * sqrt_a;

    out->e = e;
    out->i = inclination;
    out->omega = perigee;
    out->sqrtA = sqrt_a;
    out->prn = static_cast<unsigned char>(in.slot + 37);
    out->af0 = in.clock_correction;
    out->af1 = 0.0;

    // Secular node and perigee drift from the Earth's flattening.
    const double k = std::pow(kEarthRadius / a, 3.5);
    const double ci = std::cos(inclination);
    out->OmegaDot = ci * k * (-2.0 * kJ2Term);
    const double perigee_rate = (5.0 * ci * ci - 1.0) * k * kJ2Term;

    // Minus the GPS seconds of week at which the satellite crosses the node.
    const double dt = kMoscowOffset - (s + in.node_time);
    out->Omega0 = std::fmod((out->OmegaDot - kEarthRate) * dt + node, kTwoPi);
    const double perigee_at_start = dt * perigee_rate + perigee;

    const double E = 2.0 * std::atan(std::tan(perigee_at_start / 2.0) * std::sqrt((1.0 - e) / (1.0 + e)));
    double tp = (E - e * std::sin(E)) / n;
    if (perigee_at_start > kPi) tp += period;
    out->M0 = std::fmod((dt - tp) * n, kTwoPi);

    out->toa = 0;
    out->health = static_cast<unsigned char>(in.health & 0xFF);
    return valid;
}

int Quevlan::DecodeGlonassEphemeris(const unsigned char* d, int n) {
    if (n < kGlonassEphemerisBytes) {
        QV_REPORT(3, 48, kShortPacket, 9, n, kGlonassEphemerisBytes);
        return 1;
    }
    GlonassEph* g = Glo_Eph_Server::Malloc_Glo_Eph();
    if (!g) return 0;
    g->prn = d[1];
    g->raw8 = static_cast<unsigned short>(Uns(d, 8, 2));
    g->raw10 = static_cast<int>(Uns(d, 10, 4));
    g->day_number = static_cast<int>(Uns(d, 14, 2));
    const int index = d[16];
    g->added_seconds = d[17];
    g->flags = d[18];
    g->flag_bit7 = (d[18] & 0x80) != 0;
    g->raw19 = static_cast<int>(Uns(d, 19, 4));
    g->raw23 = d[23];
    g->raw24 = d[24];
    g->raw25 = static_cast<signed char>(d[25]);
    g->raw26 = d[26];
    g->raw27 = d[27];
    g->raw28 = d[28];
    g->x = Dbl(d, 29);
    g->vx = Dbl(d, 37);
    g->ax = ToFloat(Dbl(d, 45));
    g->y = Dbl(d, 53);
    g->vy = Dbl(d, 61);
    g->ay = ToFloat(Dbl(d, 69));
    g->z = Dbl(d, 77);
    g->vz = Dbl(d, 85);
    g->az = ToFloat(Dbl(d, 93));
    g->raw101 = Dbl(d, 101);
    g->raw109 = ToFloat(Dbl(d, 109));
    g->raw117 = ToFloat(Dbl(d, 117));
    g->raw125 = Dbl(d, 125);
    g->raw133 = Dbl(d, 133);

    // Reference time in seconds of the GPS day (the index counts 15-minute
    // steps of Moscow time).
    g->ref_time_of_day = 900 * index + g->added_seconds - static_cast<int>(kMoscowOffset);
    const mTime t1(receiver_time_s_);
    const mTime t2(t1.get_year(0.001), g->day_number, 0, 0, 0.0);
    g->ref_time = TruncToInt(t2.get_roguetime() + g->ref_time_of_day);
    g->receipt_time = TruncToInt(std::floor(receiver_time_s_ + 0.5));

    Glo_Eph_Server::Send_Glo_Eph(g);
    return 1;
}
