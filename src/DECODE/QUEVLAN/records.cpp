// Position, WAAS and met records.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "DECODE/QUEVLAN/big_endian.h"
#include "DECODE/QUEVLAN/quevlan.h"
#include "time/gps_time.h"

namespace {

// The last field read is the 4-byte time at offset 72, so 72 + 4 = 76.
constexpr int kPositionBytes = 76;
constexpr int kWaasBytes = 35;
constexpr int kMetTextMax = 254;

// WGS-84.
constexpr double kSemiMajorAxis = 6378137.0;
constexpr double kEccentricity2 = 0.00669437999013;
// 1 - kEccentricity2, written out; the two must change together.
constexpr double kOneMinusE2 = 0.99330562000987;
constexpr double kDegToRad = 0.017453292519943295;

// Reads 8 bytes from the offset without a bounds check, so the caller's buffer must reach offset +
// 8.
double Dbl(const unsigned char* d, int offset) { return ReadBigEndian(d + offset, 8, 0, 0); }

}  // namespace

// Takes angles in degrees and the height in metres. The sines come from the squared cosines and
// the reverse, so signs lost in the roots have to be restored by range.
void GeodeticToCartesian(double latitude_deg, double longitude_deg, double height, double* x,
                         double* y, double* z) {
    const double s = std::sin(latitude_deg * kDegToRad);
    const double n = kSemiMajorAxis / std::sqrt(1.0 - kEccentricity2 * s * s);
    *z = (n * kOneMinusE2 + height) * s;
    // The root stands for the cosine of the latitude, which is never negative between -90 and 90
    // degrees.
    const double r = std::sqrt(1.0 - s * s) * (n + height);
    const double c = std::cos(longitude_deg * kDegToRad);
    double sin_lon = std::sqrt(1.0 - c * c);
    // The root gives only the size of the sine. Longitude 270 has cosine 0 and root 1, which must
    // become -1; the test covers both the -180 to 180 and the 0 to 360 convention.
    if (longitude_deg < 0.0 || longitude_deg > 180.0) sin_lon = -sin_lon;
    *x = r * c;
    *y = r * sin_lon;
}

bool Quevlan::ProcessPositionType() {
    // A record shorter than its layout is read as far as it goes; the rest
    // counts as zero.
    unsigned char d[kPositionBytes] = {};
    // record_length_ may exceed the layout, so the copy is capped at d's size.
    const int have = std::clamp(record_length_, 0, kPositionBytes);
    std::memcpy(d, record_, static_cast<std::size_t>(have));
    if (have < kPositionBytes)
        QV_REPORT(2, 48, "position record with %d bytes, %d expected; missing fields read as 0",
                  record_length_, kPositionBytes);

    // Angles arrive in half circles: 0.25 * 180 gives 45 degrees.
    const double latitude = Dbl(d, 0) * 180.0;
    const double longitude = Dbl(d, 8) * 180.0;
    const double height = Dbl(d, 16);
    if (latitude == 0.0 && longitude == 0.0 && height == 0.0) return true;  // no fix

    Position* p = Pos_Server::Malloc_Pos();
    if (!p) return true;
    double x = 0.0, y = 0.0, z = 0.0;
    GeodeticToCartesian(latitude, longitude, height, &x, &y, &z);
    const double clock_error = Dbl(d, 24);
    const double clock_drift = Dbl(d, 32);
    const double ms = ReadBigEndian(d + 72, 4, 1, 0);
    // Keeps the time within one week, since the week number is added separately below.
    const double seconds_of_week = std::fmod(ms * 0.001, Gps_Time::kSecondsPerWeek);

    p->Set_Solution(Position::SINGLE_POINT);
    p->Set_WGS(x, y, z);
    p->Set_Clock_Drift(clock_drift);
    p->Set_Clock_Err(clock_error);
    p->Set_Point_Number("000");
    p->Set_Time(gps_week_.load() * Gps_Time::kSecondsPerWeek + seconds_of_week);

    if (gps_week_.load() < 400) {
        // A position without its week would be dated wrongly: withhold it
        // and ask for the time.
        Pos_Server::Free_Pos(p);
        // Reset here because the dispatcher resets only on true, and the result returned below is
        // that of the time request.
        ResetVariables();
        record_length_ = 0;
        QV_REPORT(1, 55, "%s", CST(1121));
        return WriteTimeRequest(false);
    }
    Pos_Server::Send_Pos(p);
    ResetVariables();
    return true;
}

// data is the packet data (packet_length_ bytes); the message is not paged.
bool Quevlan::ProcessWAASType(unsigned char* data, int offset) {
    WAAS_Data* w = WAAS_Server::Malloc_WAAS();
    if (!w) return true;
    // A packet of 20 bytes with offset 4 gives 16 to copy and 19 to zero; one that ends before the
    // offset gives 0.
    const int have = std::clamp(packet_length_ - offset, 0, kWaasBytes);
    if (have > 0) std::memcpy(w->data, data + offset, static_cast<std::size_t>(have));
    std::fill(w->data + have, w->data + kWaasBytes, static_cast<unsigned char>(0));
    if (have < kWaasBytes)
        QV_REPORT(2, 48, "WAAS record with %d bytes, %d expected; missing bytes set to 0", have,
                  kWaasBytes);
    WAAS_Server::Send_WAAS(w);
    return true;
}

bool Quevlan::ProcessMetType() {
    if (gps_week_.load() < 400) return true;  // undated readings are of no use
    Met_Data* m = Met_Server::Malloc_Met();
    if (!m) return true;
    const int length = std::min(record_length_, kRecordBufferSize);
    // The text starts after 4 bytes: a 300-byte record gives 296, cut to 254, and a 3-byte one
    // gives 0, an empty text.
    const int n = std::clamp(length - 4, 0, kMetTextMax);
    if (n > 0) std::memcpy(m->text, record_ + 4, static_cast<std::size_t>(n));
    // n can be 254, so text needs room for 255 bytes.
    m->text[n] = '\0';
    m->kind = -1;
    m->week = gps_week_.load();
    Met_Server::Send_Met(m);
    ResetVariables();
    return true;
}
