// The configuration packets the host's settings trigger: the logging
// configuration in the form of the receiver's model, sent when a setting
// changed, and the met sensor settings, sent every time.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "DECODE/QUEVLAN/quevlan.h"
#include "DECODE/QUEVLAN/receiver_ids.h"
#include "k210/gpsk210.h"
#include "platform/clock.h"
#include "plugin/quevlan_raw.h"

namespace {

// Encoder kinds.
constexpr std::int32_t kLogging = 1100;
constexpr std::int32_t kLoggingWithOutputs = 1356;
constexpr std::int32_t kMetPort = 437;
constexpr std::int32_t kMetText1 = 693;
constexpr std::int32_t kMetText2 = 949;
constexpr std::int32_t kNothing = 0;

constexpr double kRadiansPerDegree = 0.017453292519943295;
// The receiver needs this long between two configuration packets.
constexpr unsigned long kPacketWaitMs = 200;

constexpr unsigned char kLoggingOff[7] = {0x02, 0x00, 0x4D, 0x01, 0x00, 0x4E, 0x03};
constexpr unsigned char kInfraOff[13] = {0x02, 0x00, 0x4C, 0x07, 0x09, 0x49, 0x4E,
                                         0x46, 0x52, 0x41, 0x00, 0xCC, 0x03};
constexpr unsigned char kInfraStart[9] = {0x02, 0x00, 0x4C, 0x03, 0x0B, 0x00, 0x01, 0x5B, 0x03};

template <class T>
void Store(gpsK210_Data& rec, int offset, T value) {
    std::memcpy(rec.input + offset, &value, sizeof value);
}

// A whole number of an interval (seconds, or milliseconds with scale 1000),
// truncated; values outside the int range or not a number give the nearest
// end (0 for not a number).
std::int32_t Truncated(double seconds, double scale) {
    const double v = seconds * scale;
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<std::int32_t>(v);
}

void PutBytes(String_Byte_Server& out, const unsigned char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out.Put(bytes[i]);
}

// The encoder's output as it reports it, but never more than its field.
void PutOutput(String_Byte_Server& out, const gpsK210_Data& rec) {
    PutBytes(out, rec.output, std::min<std::size_t>(rec.output_length, sizeof rec.output));
}

void FillLogging(gpsK210_Data& rec, bool with_outputs, unsigned char mask_degrees, double interval) {
    std::memset(rec.input, 0, with_outputs ? 64 : 56);
    Store<std::int32_t>(rec, 0, 1);
    Store<std::uint16_t>(rec, 4, 60);
    Store<double>(rec, 8, mask_degrees * kRadiansPerDegree);
    Store<std::int32_t>(rec, 16, Truncated(interval, 1000.0));
    Store<std::int32_t>(rec, 20, 0);
    Store<std::uint16_t>(rec, 24, 0);
    Store<std::int32_t>(rec, 28, 0);
    Store<double>(rec, 32, 0.0);
    if (with_outputs) {
        Store<std::int32_t>(rec, 40, 0);
        Store<std::int32_t>(rec, 44, 1);
        rec.input[48] = 1;
    }
}

// The 35-byte INFRA packet with the interval and the mode.
void BuildInfra(unsigned char (&p)[35], double interval, int mode) {
    static constexpr unsigned char kHead[25] = {0x02, 0x00, 0x4C, 0x1D, 0x07, 0x49, 0x4E, 0x46, 0x52,
                                                0x41, 0x00, 0x03, 0x00, 0x00, 0x0E, 0x10, 0x00, 0x00,
                                                0x00, 0x00, 0x05, 0x30, 0x49, 0x00, 0x00};
    std::memcpy(p, kHead, sizeof kHead);
    p[25] = 0x80;
    p[26] = mode != 0 ? 0x82 : 0x80;
    // Whole seconds, or below a second the milliseconds with the top bit.
    const unsigned seconds = static_cast<unsigned>(std::max(0, Truncated(interval, 1.0)));
    const unsigned ms = static_cast<unsigned>(std::max(0, Truncated(interval, 1000.0)));
    const unsigned word = (interval >= 1.0 ? seconds : 0x8000 + ms) & 0xFFFF;
    p[27] = static_cast<unsigned char>(word >> 8);
    p[28] = static_cast<unsigned char>(word);
    p[29] = p[30] = p[31] = 0x00;
    p[32] = 0x3C;
    unsigned sum = 0;
    for (int i = 1; i <= 32; ++i) sum += p[i];
    p[33] = static_cast<unsigned char>(sum);
    p[34] = 0x03;
}

// A met text from byte 1 with its terminating zero, cut to what the record
// holds.
void StoreMetText(gpsK210_Data& rec, const CString& text) {
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(text.GetLength()), CQuevlanRaw::kMaxMetText);
    std::memcpy(rec.input + 1, text.GetString(), n);
    rec.input[1 + n] = 0;
}

void Wait(unsigned long ms) { platform::CurrentClock().SleepMs(ms); }

}  // namespace

bool CQuevlanRaw::SendConfiguration(int mode) {
    if (!decoder_) return false;
    String_Byte_Server& out = *decoder_;
    gpsK210_Data rec{};

    const bool unchanged = config_interval_ == static_cast<double>(last_interval_) &&
                           output_options_ == static_cast<std::uint32_t>(last_output_options_) &&
                           (configure_ ? 1 : 0) == last_configure_ &&
                           elevation_mask_ == last_elevation_mask_ && mode == last_mode_;
    if (!unchanged) {
        last_mode_ = static_cast<unsigned char>(mode);
        if (configure_) {
            const int id = decoder_->Get_Receiver_ID();
            const bool options = output_options_ != 0;
            // Each frame is put under the stream's lock, so the decoder's own
            // commands cannot cut into it; the lock is not held over a wait.
            out.Lock();
            if (id == 63) {
                if (options) {
                    unsigned char infra[35];
                    BuildInfra(infra, config_interval_, mode);
                    PutBytes(out, infra, sizeof infra);
                    out.Work();
                    out.Unlock();
                    Wait(kPacketWaitMs);
                    out.Lock();
                    PutBytes(out, kInfraStart, sizeof kInfraStart);
                } else {
                    PutBytes(out, kInfraOff, sizeof kInfraOff);
                }
            } else if (!options) {
                std::memcpy(rec.output, kLoggingOff, sizeof kLoggingOff);
                rec.output_length = sizeof kLoggingOff;
                PutOutput(out, rec);
            } else {
                const bool with_outputs =
                    receiver_id::In(id, {25, 26, 29, 30, 31, 34, 37, 38, 44, 45, 68});
                if (id == 24 || with_outputs) {
                    rec.kind = with_outputs ? kLoggingWithOutputs : kLogging;
                    FillLogging(rec, with_outputs, elevation_mask_, config_interval_);
                } else {
                    rec.kind = kNothing;
                }
                gpsK210_Encode(&rec);
                PutOutput(out, rec);
            }
            out.Work();
            out.Unlock();
        }
        last_output_options_ = static_cast<int>(output_options_);
        last_interval_ = Truncated(config_interval_, 1.0);
        last_configure_ = configure_ ? 1 : 0;
        last_elevation_mask_ = elevation_mask_;
    }
    Wait(kPacketWaitMs);

    // The met settings go out every time; the record is not cleared between
    // them, and the encoder reads each text only up to its zero.
    const bool no_port = met_port_ < 0;
    const auto encode_and_send = [&](std::int32_t kind) {
        rec.kind = kind;
        gpsK210_Encode(&rec);
        out.Lock();
        PutOutput(out, rec);
        const bool handed_on = out.Work();
        out.Unlock();
        return handed_on;
    };
    StoreMetText(rec, no_port ? CString() : met_text1_);
    encode_and_send(kMetText1);
    Wait(kPacketWaitMs);
    StoreMetText(rec, no_port ? CString() : met_text2_);
    encode_and_send(kMetText2);
    Wait(kPacketWaitMs);
    rec.input[0] = no_port ? 0 : static_cast<unsigned char>(met_port_ & 0xFF);
    return encode_and_send(kMetPort);
}

void CQuevlanRaw::ResendConfiguration(int mode) {
    last_output_options_ = 255;
    SendConfiguration(mode);
}

double CQuevlanRaw::SetConfigInterval(double seconds, int mode) {
    config_interval_ = seconds;
    SendConfiguration(mode);
    return config_interval_;
}
