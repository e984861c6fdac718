// Identification and status packets: who the receiver is, what time it has,
// and which options are installed in it.
#include <cstdio>
#include <cstring>

#include "DECODE/QUEVLAN/command_frame.h"
#include "DECODE/QUEVLAN/quevlan.h"
#include "DECODE/QUEVLAN/receiver_ids.h"
#include "time/gps_time.h"

namespace {

// Packet data copied into a fixed buffer: bytes the packet does not hold read
// as the filler, so a short packet never shows bytes of an earlier one.
template <int N>
struct Fields {
    unsigned char b[N];
    Fields(const unsigned char* data, int length, unsigned char filler) {
        std::memset(b, filler, sizeof b);
        const int n = length < N ? (length > 0 ? length : 0) : N;
        if (n > 0) std::memcpy(b, data, static_cast<std::size_t>(n));
    }
    const char* Text(int offset) const { return reinterpret_cast<const char*>(b + offset); }
};

bool IsTokenEnd(unsigned char c) {
    return c == 0 || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The characters of a field up to the first blank or zero byte, at most width
// of them. out holds at least width + 1 characters.
void Token(const unsigned char* field, int width, char* out) {
    int i = 0;
    while (i < width && !IsTokenEnd(field[i])) {
        out[i] = static_cast<char>(field[i]);
        ++i;
    }
    out[i] = '\0';
}

// A field's characters, zero-terminated, for reading as a number.
void FieldText(const unsigned char* field, int width, char* out) {
    std::memcpy(out, field, static_cast<std::size_t>(width));
    out[width] = '\0';
}

// Plain decimal reading: leading blanks, a sign, digits, a fraction. Stops at
// the first other character; no exponents, no locale, no inf or nan.
double Decimal(const char* s) {
    while (*s == ' ' || *s == '\t') ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    double v = 0.0;
    while (*s >= '0' && *s <= '9') v = v * 10.0 + (*s++ - '0');
    if (*s == '.') {
        double scale = 0.1;
        for (++s; *s >= '0' && *s <= '9'; ++s, scale *= 0.1) v += (*s - '0') * scale;
    }
    return negative ? -v : v;
}

long Whole(const char* s) {
    while (*s == ' ' || *s == '\t') ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    long v = 0;
    // Seven digits at most reach the number; nothing can overflow.
    while (*s >= '0' && *s <= '9') v = v * 10 + (*s++ - '0');
    return negative ? -v : v;
}

void CopyText(char* dst, const char* src) {
    std::strncpy(dst, src, 64);
    dst[64] = '\0';
}

constexpr int kLongSerialOffset = 45;
constexpr int kLongSerialWidth = 10;
constexpr int k07hFields = kLongSerialOffset + kLongSerialWidth;

// Where the week field of each time packet ends: shorter packets are no time.
constexpr int k0ChWeekEnd = 45;
constexpr int k15hWeekEnd = 11;

}  // namespace

void Quevlan::Type07HDecoder(Body body) {
    Fields<k07hFields> f(body.data(), static_cast<int>(body.size()), ' ');

    QV_REPORT(0, 0, "receiver_serial   =\"%8.8s\"\n", f.Text(0));
    QV_REPORT(0, 0, "receiver_type     =\"%8.8s\"\n", f.Text(8));
    QV_REPORT(0, 0, "nav_process_ver   =\"%5.5s\"\n", f.Text(16));
    QV_REPORT(0, 0, "sig_process_ver   =\"%5.5s\"\n", f.Text(21));
    QV_REPORT(0, 0, "boot_process_ver  =\"%8.8s\"\n", f.Text(26));
    QV_REPORT(0, 0, "antenna_serial    =\"%8.8s\"\n", f.Text(31));
    QV_REPORT(0, 0, "antenna_type      =\"%2.2s\"\n", f.Text(39));
    QV_REPORT(0, 0, "number_channels   =\"%2.2s\"\n", f.Text(41));
    QV_REPORT(0, 0, "number_channels_l1=\"%2.2s\"\n", f.Text(43));

    char serial[kLongSerialWidth + 1];
    Token(f.b, 8, serial);
    char type[9];
    Token(f.b + 8, 8, type);
    if (type[0] == '\0') std::strcpy(type, "K210XR");
    CopyText(receiver_type_, type);

    char nav_token[6], boot_token[6];
    Token(f.b + 16, 5, nav_token);
    Token(f.b + 26, 5, boot_token);
    const double nav = Decimal(nav_token) * 0.01;
    const double boot = Decimal(boot_token) * 0.01;
    std::snprintf(firmware_version_, sizeof firmware_version_, "Nav %5.2f / Boot %5.2f", nav,
                  boot);

    int id = receiver_id_.load();
    if (std::strncmp(type, "K210", 4) == 0) {
        id = 17;
        receiver_id_ = id;
        if (nav < 5.4) {
            CopyText(serial_number_, serial);
            serial_known_.store(true, std::memory_order_release);
            QV_REPORT(4, 46, "Nav Process Ver. = \"%s\"!", nav_token);
            QV_REPORT(4, 46, "%s", CST(1102));
            Stop();
            return;
        }
    } else if (std::strncmp(type, "K270", 4) == 0) {
        id = 24;
        receiver_id_ = id;
    } else {
        unsigned char* field = f.b + kLongSerialOffset;
        for (int i = 0; i < kLongSerialWidth && field[i] == ' '; ++i) field[i] = '0';
        Token(field, kLongSerialWidth, serial);
    }
    CopyText(serial_number_, serial);
    serial_known_.store(true, std::memory_order_release);
    // While Init waits for the options reply the ID is 0; that is no model.
    if (id != 0) Set_Decoder_Number(id);
}

void Quevlan::Type0CHDecoder(Body body) {
    if (body.size() < k0ChWeekEnd) {
        QV_REPORT(3, 48, "Time message 0x%02X of %d bytes holds no GPS week; ignored", packet_type_,
                  static_cast<int>(body.size()));
        return;
    }
    char seconds_text[8], week_text[5];
    FieldText(body.data() + 34, 7, seconds_text);
    FieldText(body.data() + 41, 4, week_text);
    const long seconds = Whole(seconds_text);
    long week = Whole(week_text);
    if (week < 800) week += 1024;
    gps_week_ = static_cast<unsigned short>(week);
    SetLastKnownWeek(static_cast<int>(week));
    receiver_time_s_ = static_cast<double>(week) * Gps_Time::kSecondsPerWeek + static_cast<double>(seconds);
}

void Quevlan::Type15HDecoder(Body body) {
    if (body.size() < k15hWeekEnd) {
        QV_REPORT(3, 48, "Time message 0x%02X of %d bytes holds no GPS week; ignored", packet_type_,
                  static_cast<int>(body.size()));
        return;
    }
    char seconds_text[8], week_text[5];
    FieldText(body.data(), 7, seconds_text);
    FieldText(body.data() + 7, 4, week_text);
    const double seconds = Decimal(seconds_text);
    long week = Whole(week_text);
    if (week < 768) week += 1024;
    gps_week_ = static_cast<unsigned short>(week);
    SetLastKnownWeek(static_cast<int>(week));
    receiver_time_s_ = static_cast<double>(week) * Gps_Time::kSecondsPerWeek + seconds;
    next_time_request_ = receiver_time_s_ + 3600.0;
    // A new week has begun: the next epoch is no step back in time.
    if (seconds < last_sow_) last_sow_ = 0.0;
}

void Quevlan::Type4BHDecoder(Body body) {
    Fields<49> f(body.data(), static_cast<int>(body.size()), 0);
    const unsigned char* b = f.b;

    if (b[0] == 0x5B) {
        dual_frequency_ = (b[9] & 0x08) == 0;
        return;
    }

    receiver_port_ = b[6];
    const int id = b[44];
    if (receiver_id::IsKnownOptionsId(id)) {
        receiver_id_ = id;
        Set_Decoder_Number(id);
    } else {
        receiver_id_ = 0;
    }

    if (b[48] & 0x80) {
        // The second options page; its reply is decoded as it comes.
        const unsigned char second_page[1] = {0x01};
        command_frame::Write(*this, 0x4A, second_page);
    }

    rtcm23_installed_ = (b[21] & 0x02) != 0;
    rtcm30_installed_ = (b[21] & 0x04) != 0;
    cmr_installed_ = (b[42] & 0x40) == 0;
    rtcm21_installed_ = (b[43] & 0x04) != 0;
    cmr_plus_installed_ = (b[46] & 0x04) != 0;
    rtcm22_installed_ = (b[46] & 0x40) != 0;
}

// Receiver status and WAAS status replies: taken and checked, nothing read.
void Quevlan::Type40HDecoder(Body) {}
void Quevlan::TypeA3HDecoder(Body) {}
