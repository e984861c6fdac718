// Satellite data (55h): GPS ephemeris, almanac, ionosphere and UTC.
//
// Every data type is read from a zero-padded copy of the packet data, so no
// field read goes past the packet; a packet too short for the whole layout of
// its data type makes no record at all (half a record of zeros would pass for
// real data downstream).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "DECODE/QUEVLAN/big_endian.h"
#include "DECODE/QUEVLAN/quevlan.h"
#include "time/gps_time.h"

namespace {

// The receiver's value of pi for semicircles.
constexpr double kPi = 3.1415926535898;
constexpr double kWeekSeconds = Gps_Time::kSecondsPerWeek;

// Data bytes each data type's layout takes up.
constexpr int kEphemerisBytes = 176;
constexpr int kAlmanacBytes = 69;
constexpr int kAlmanacClockBytes = 85;
constexpr int kIonoUtcBytes = 117;

constexpr const char* kShortPacket = "55h data type %d with %d data bytes, %d needed; record dropped";

double Dbl(const unsigned char* d, int offset) { return ReadBigEndian(d + offset, 8, 0, 0); }

std::uint32_t Uns(const unsigned char* d, int offset, int size) {
    return static_cast<std::uint32_t>(ReadBigEndian(d + offset, size, 1, 0));
}

// Truncation toward zero that saturates instead of overflowing.
int TruncToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0) return std::numeric_limits<int>::min();
    if (v >= 2147483648.0) return std::numeric_limits<int>::max();
    return static_cast<int>(v);
}

}  // namespace

bool Quevlan::Type55HDecoder(Body body) {
    const int n = static_cast<int>(body.size());
    unsigned char d[256] = {};
    std::memcpy(d, body.data(), body.size());

    const int type = d[0];
    const int sat = d[1];
    if (type > 9) QV_REPORT(3, 48, "data_type_indicator %d out of range in 55h-Message", type);
    if ((type == 1 || type == 2) && (sat < 1 || sat > 32)) {
        QV_REPORT(3, 48, CST(1120), sat);
        return false;
    }

    switch (type) {
        case 0:  // satellite flag words: not used
            break;
        case 1:
            DecodeEphemeris(d, n);
            break;
        case 2:
            DecodeAlmanac(d, n, false);
            break;
        case 7:
            DecodeAlmanac(d, n, true);
            break;
        case 3:
            // False when the time request it needs could not be written;
            // the next packet is taken all the same.
            DecodeIonoUtc(d, n);
            break;
        case 8:
            if (!DecodeGlonassAlmanac(d, n)) return true;
            break;
        case 9:
            if (!DecodeGlonassEphemeris(d, n)) return true;
            break;
        default:  // 4, 5, 6 and out of range: nothing to decode
            break;
    }
    // Only this packet's own state is cleared: a 57h record whose pages are
    // being collected goes on when a 55h packet arrives between its pages.
    packet_status_ = packet_type_ = packet_length_ = 0;
    packet_checksum_ = packet_etx_ = 0;
    return true;
}

void Quevlan::DecodeEphemeris(const unsigned char* d, int n) {
    if (n < kEphemerisBytes) {
        QV_REPORT(3, 48, kShortPacket, 1, n, kEphemerisBytes);
        return;
    }
    KeplerData* e = Eph_Server::Malloc_Eph();
    if (!e) return;
    int week = static_cast<int>(Uns(d, 2, 2));
    if (week < 768) week += 1024;
    const double sqrt_a = Dbl(d, 100);
    const std::uint32_t flags = Uns(d, 172, 4);

    e->prn = d[1];
    e->week = week;
    e->toe = Uns(d, 16, 4);
    e->Omega0 = Dbl(d, 116) * kPi;
    e->i0 = Dbl(d, 132) * kPi;
    e->omega = Dbl(d, 148) * kPi;
    e->A = sqrt_a * sqrt_a;
    e->e = Dbl(d, 84);
    e->M0 = Dbl(d, 68) * kPi;
    e->OmegaDot = Dbl(d, 156) * kPi;
    e->IDOT = Dbl(d, 164) * kPi;
    e->DeltaN = Dbl(d, 60) * kPi;
    e->Crs = Dbl(d, 52);
    e->Crc = Dbl(d, 140);
    e->Cis = Dbl(d, 124) * kPi;
    e->Cic = Dbl(d, 108) * kPi;
    e->Cus = Dbl(d, 92) * kPi;
    e->Cuc = Dbl(d, 76) * kPi;
    e->toc = Uns(d, 12, 4);
    e->af0 = Dbl(d, 44);
    e->af1 = Dbl(d, 36);
    e->af2 = Dbl(d, 28);
    e->TGD = Dbl(d, 20);
    e->ura = static_cast<int>((flags >> 11) & 0xF);
    e->health = static_cast<int>((flags >> 4) & 0x3F);
    e->IODC = static_cast<int>(Uns(d, 4, 2));
    e->IODE = d[7];
    e->TOW = Uns(d, 8, 4);

    LearnWeek(e->week, e->TOW);
    Eph_Server::Send_Eph(e);
}

// An ephemeris stamped near the other end of the week than the receiver's
// epochs belongs to the neighbouring week; six agreeing votes in a row make
// the week known.
void Quevlan::LearnWeek(int week, double tow) {
    int w = week;
    if (tow > last_epoch_second_ + 300000.0) ++w;
    if (tow < last_epoch_second_ - 300000.0) --w;

    const int current = gps_week_.load();
    if (candidate_count_ > 4 && current > 400 && w > current) {
        week_hint_ = 0;
        candidate_count_ = 0;
    }
    if (!(week_hint_ < 400 && last_epoch_second_ > 0)) return;

    const int shared = LastKnownWeek();
    if (gps_week_.load() < 400 && shared > 1024) {
        gps_week_ = static_cast<unsigned short>(shared);
        const double start = shared * kWeekSeconds;
        if (start > next_time_request_) next_time_request_ += start;
    }
    if (w == candidate_week_) {
        ++candidate_count_;
    } else {
        candidate_count_ = 0;
        candidate_week_ = w;
    }
    if (candidate_count_ > 4) {
        gps_week_ = static_cast<unsigned short>(candidate_week_);
        week_hint_ = gps_week_.load();
        SetLastKnownWeek(week_hint_);
        const double start = week_hint_ * kWeekSeconds;
        if (start > next_time_request_) next_time_request_ += start;
    }
}

void Quevlan::DecodeAlmanac(const unsigned char* d, int n, bool with_clock) {
    const int need = with_clock ? kAlmanacClockBytes : kAlmanacBytes;
    if (n < need) {
        QV_REPORT(3, 48, kShortPacket, with_clock ? 7 : 2, n, need);
        return;
    }
    almanac* a = Alm_Server::Malloc_Alm();
    if (!a) return;
    a->prn = d[1];
    a->health = d[68];
    a->week = static_cast<unsigned short>(Uns(d, 6, 2));
    a->toa = static_cast<int>(Uns(d, 8, 4));
    a->e = Dbl(d, 20);
    a->i = Dbl(d, 28) * kPi;
    a->sqrtA = Dbl(d, 12);
    a->af0 = with_clock ? Dbl(d, 69) : 0.0;
    a->af1 = with_clock ? Dbl(d, 77) : 0.0;
    a->Omega0 = Dbl(d, 44) * kPi;
    a->omega = Dbl(d, 52) * kPi;
    a->M0 = Dbl(d, 60) * kPi;
    a->OmegaDot = Dbl(d, 36) * kPi;
    a->receipt_time = static_cast<int>(Uns(d, 2, 4));

    // Almanacs are coming in: the periodic refresh pauses for two hours.
    next_alm_refresh_ = receiver_time_s_ + 7200.0;
    Alm_Server::Send_Alm(a);
}

int Quevlan::DecodeIonoUtc(const unsigned char* d, int n) {
    if (gps_week_.load() == 0) {
        // The 8-bit weeks cannot be completed yet; ask for the time first.
        QV_REPORT(1, 55, "%s", CST(1121));
        return WriteTimeRequest(true) ? 1 : 0;
    }
    if (n < kIonoUtcBytes) {
        QV_REPORT(3, 48, kShortPacket, 3, n, kIonoUtcBytes);
        return 1;
    }
    const int receipt = TruncToInt(receiver_time_s_);
    const int week = gps_week_.load();

    IONOT* iono = IONO_Server::Malloc_IONO();
    if (!iono) return 1;
    for (int k = 0; k < 4; ++k) {
        iono->alpha[k] = Dbl(d, 2 + 8 * k);
        iono->beta[k] = Dbl(d, 34 + 8 * k);
    }
    iono->receipt_time = receipt;
    IONO_Server::Send_IONO(iono);

    // The broadcast leap-second fields are 8-bit signed numbers; anything
    // else is not a leap second count, and the leap-second watch must not
    // run on it.
    const double leap_now = Dbl(d, 90);
    const double leap_after = Dbl(d, 98);
    if (!(std::fabs(leap_now) < 128.0 && std::fabs(leap_after) < 128.0)) {
        QV_REPORT(3, 48, "leap seconds %g / %g out of range in 55h-Message; UTC data dropped", leap_now,
                  leap_after);
        return 1;
    }
    UTCT* utc = UTC_Server::Malloc_UTC();
    if (!utc) return 1;
    utc->A0 = Dbl(d, 66);
    utc->A1 = Dbl(d, 74);
    utc->tot = Dbl(d, 82);
    utc->WNt = CompleteWeek8(d[114], week);
    utc->dtLS = TruncToInt(leap_now);
    utc->WN_LSF = CompleteWeek8(d[115], week);
    utc->DN = d[116];
    utc->dtLSF = TruncToInt(leap_after);
    utc->receipt_time = receipt;
    // The decoder's own Send_UTC takes note of the leap seconds first.
    Send_UTC(utc);
    return 1;
}

int Quevlan::CompleteWeek8(int v, int week) {
    const int lo = week % 256;
    const int hi = week - lo;
    if (v == lo) return week;
    if (lo - v >= 128) return hi + 256 + v;
    if (v - lo >= 128) return hi - 256 + v;
    return hi + v;
}
