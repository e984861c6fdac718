// Power and voltage status (41h).
#include <cstdio>
#include <cstring>

#include "DECODE/QUEVLAN/big_endian.h"
#include "DECODE/QUEVLAN/command_frame.h"
#include "DECODE/QUEVLAN/quevlan.h"
#include "DECODE/QUEVLAN/receiver_ids.h"

namespace {

// The request uses the same code as the packet type that Type41HDecoder reads.
constexpr unsigned char kVoltageRequest = 0x41;

// Volts per count; receiver 29 counts millivolts.
constexpr double kScale = 0.014365234375;
constexpr double kScaleMillivolt = 0.001;

// Source, value, three readings and the temperature; reading 4 follows in
// packets above 12 bytes.
constexpr int kMinimumBytes = 11;
// Slots in the readings array: the temperature at 0, then four inputs. A source byte of 5 or more
// must never index it.
constexpr int kSources = 5;

constexpr const char* kTwoVoltages = "%.1f V  /  %.1f V";

// Does no length check of its own: the caller must know that offset and offset + 1 lie inside the
// packet.
unsigned Field16(const unsigned char* d, int offset) {
    return static_cast<unsigned>(ReadBigEndian(d + offset, 2, 1, 0));
}

using receiver_id::PowerLayout;

// Name of source s by the model's layout; null when it has none for it.
const char* SourceName(PowerLayout layout, int s) {
    // The tables start with null because slot 0 holds the temperature, so a source number indexes
    // them directly. The range checks differ because the tables do.
    switch (layout) {
        case PowerLayout::kTwoPorts: {
            static const char* const k[] = {nullptr, "Primary port", "Secondary port"};
            return s >= 0 && s < 3 ? k[s] : nullptr;
        }
        case PowerLayout::kTwoBatteries: {
            static const char* const k[] = {nullptr, "Battery 1", "Battery 2", "External port 2", "External port 3"};
            return s >= 0 && s < 5 ? k[s] : nullptr;
        }
        case PowerLayout::kLemo: {
            static const char* const k[] = {nullptr, "External 26 pin", "Battery 1", "External Lemo"};
            return s >= 0 && s < 4 ? k[s] : nullptr;
        }
        case PowerLayout::kExternal: return "External";
        default: return nullptr;
    }
}

// A null name leaves dst untouched, so the caller must have ended it beforehand. Longer names are
// cut to 63 characters.
void CopyName(char (&dst)[64], const char* name) {
    if (!name) return;
    std::snprintf(dst, sizeof dst, "%s", name);
}

}  // namespace

// True means either that the request was written or that the model needs none, so it does not
// promise a reply.
bool Quevlan::Get_Voltage() {
    // Models without a power status are not asked.
    if (!receiver_id::HasSensors(receiver_id_.load())) return true;
    return command_frame::Write(*this, kVoltageRequest, {});
}

void Quevlan::Type41HDecoder(Body body) {
    const int n = static_cast<int>(body.size());
    // The last field read without a further check is the temperature at bytes 9 and 10, hence 11
    // bytes.
    if (n < kMinimumBytes) {
        QV_REPORT(3, 48, "power status packet with %d data bytes, %d needed; dropped", n,
                  kMinimumBytes);
        return;
    }
    const unsigned char* d = body.data();
    const int s = d[0];
    const unsigned value = Field16(d, 1);
    const unsigned temperature = Field16(d, 9);
    // Index 0 is the temperature field, 1 to 4 the input readings.
    unsigned readings[kSources] = {temperature, Field16(d, 3), Field16(d, 5), Field16(d, 7),
                                   n > 12 ? Field16(d, 11) : 0u};
    // Must run before in_use is picked, so that the voltage and the texts agree. At kScale the
    // limit of 255 counts is about 3.66 V. Reading 4 is not filtered.
    for (int k = 1; k <= 3; ++k)
        if (readings[k] <= 255) readings[k] = 0;  // no supply on that input

    const bool known_source = s < kSources;
    if (!known_source) QV_REPORT(2, 48, "power source %d unknown; voltage set to 0", s);
    const unsigned in_use = known_source ? readings[s] : 0u;

    // Without a buffer the reading is dropped and nothing is sent.
    Voltage_Data* v = Voltage_Server::Malloc_Voltage();
    if (!v) return;
    const PowerLayout layout = receiver_id::Of(receiver_id_.load()).power;
    // For example, 835 counts give about 11.99 V. The two-port layout replaces this value below.
    v->voltage = in_use * kScale;
    // Kelvin to Celsius: 298 becomes 25, while a zero field stays 0 instead of becoming -273.
    v->temperature = temperature == 0 ? 0 : static_cast<int>(temperature) - 273;
    v->value = static_cast<int>(value);
    // Not every layout fills both texts, and CopyName may write nothing, so all three must start
    // out empty.
    v->text1[0] = v->text2[0] = v->source[0] = '\0';

    const auto volts = [&](int k, double scale) { return readings[k] * scale; };
    // This layout counts millivolts, so 12000 is 12.0 V, and its temperature is taken without the
    // 273 offset.
    if (layout == PowerLayout::kTwoPorts) {
        v->voltage = in_use * kScaleMillivolt;
        v->temperature = static_cast<int>(temperature);
        std::snprintf(v->text1, sizeof v->text1, kTwoVoltages, volts(1, kScaleMillivolt),
                      volts(2, kScaleMillivolt));
    } else if (layout == PowerLayout::kTwoBatteries) {
        std::snprintf(v->text2, sizeof v->text2, kTwoVoltages, volts(1, kScale), volts(2, kScale));
        std::snprintf(v->text1, sizeof v->text1, kTwoVoltages, volts(3, kScale), volts(4, kScale));
    } else if (layout == PowerLayout::kLemo) {
        // Here the battery is reading 2, not 1; with no second battery, the other place shows a
        // fixed 0.0.
        std::snprintf(v->text2, sizeof v->text2, kTwoVoltages, volts(2, kScale), 0.0);
        std::snprintf(v->text1, sizeof v->text1, kTwoVoltages, volts(1, kScale), volts(3, kScale));
    } else if (layout == PowerLayout::kExternal) {
        std::snprintf(v->text1, sizeof v->text1, "%.1f V  /  %.1f V  /  %.1f V", volts(1, kScale),
                      volts(2, kScale), volts(3, kScale));
    }
    if (known_source) CopyName(v->source, SourceName(layout, s));

    Voltage_Server::Send_Voltage(v);
}
