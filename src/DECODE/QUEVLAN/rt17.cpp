// The real-time survey record (RT17): one epoch of GPS L1/L2 observations,
// in a concise layout (bytes and floats) or an expanded one (doubles).
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "DECODE/QUEVLAN/big_endian.h"
#include "DECODE/QUEVLAN/quevlan.h"
#include "DECODE/QUEVLAN/receiver_ids.h"

namespace {

// One satellite's values, gathered while its block is read and written to
// the epoch only when the satellite is kept. A dropped satellite then leaves
// nothing behind at the index that the next kept satellite takes: values the
// next one does not store itself (an L2 on the other signal index, say)
// would otherwise show up under it.
class SatValues {
public:
    void Reset() { mask_ = 0; }
    // Kept in the form of its type (byte, float or double).
    void Set(int type, double v) {
        switch (Kind(type)) {
            case kByte: v = static_cast<double>(ToByte(v)); break;
            case kFloat: v = static_cast<double>(ToFloat(v)); break;
            default: break;
        }
        value_[type] = v;
        mask_ |= std::uint64_t{1} << type;
    }
    void Commit(EPO_DATA& e, int sat) const {
        for (std::uint64_t m = mask_; m; m &= m - 1) {
            const int type = std::countr_zero(m);
            const double v = value_[type];
            switch (Kind(type)) {
                case kByte: e.StoreUint8Obs(type, sat, static_cast<unsigned char>(v)); break;
                case kFloat: e.StoreFloatObs(type, sat, static_cast<float>(v)); break;
                default: e.StoreDoubleObs(type, sat, v); break;
            }
        }
    }

    // Beyond the float range the value becomes infinite, as the conversion
    // itself is not defined there.
    static float ToFloat(double v) {
        constexpr double kMax = std::numeric_limits<float>::max();
        if (v > kMax) return std::numeric_limits<float>::infinity();
        if (v < -kMax) return -std::numeric_limits<float>::infinity();
        return static_cast<float>(v);
    }

    // The low 8 bits of a whole number; 0 for what no integer holds.
    static unsigned char ToByte(double v) {
        if (!(v > -9.0e15 && v < 9.0e15)) return 0;
        return static_cast<unsigned char>(static_cast<std::int64_t>(v));
    }

private:
    enum ValueKind { kByte, kFloat, kDouble };
    // Observation set, satellite flags and number, statuses, L2 tracking
    // mode and channel are bytes; Doppler and signal-to-noise are floats;
    // elevation, azimuth, pseudoranges and phases are doubles.
    static constexpr ValueKind Kind(int type) {
        if (type == 0 || type == 3 || type == 4 || (type >= 5 && type <= 9) || type >= 35)
            return kByte;
        if (type >= 25 && type <= 34) return kFloat;
        return kDouble;
    }

    std::uint64_t mask_ = 0;
    double value_[EPO_DATA::kObsTypes];
};

constexpr int kHeaderSize = 17;
constexpr int kMaxSatellites = 12;
// L2 / L1 carrier frequency, 60/77.
constexpr double kL2PerL1 = 0.7792207792207791;
constexpr double kMinRange = 15000000.0;
constexpr double kMaxRange = 30000000.0;
// Below this a phase is no measurement.
constexpr double kMinPhase = 10.0;

// Part sizes of a satellite block by layout.
struct Layout {
    int fixed;  // number, flags, elevation, azimuth
    int l1, l2, extension;
};
constexpr Layout kConcise{6, 21, 13, 3};
constexpr Layout kExpanded{8, 40, 24, 12};

inline double Double(const unsigned char* p) { return ReadBigEndian(p, 8, 0, 0); }

bool IsOldModel(int id) { return id == 17 || id == 19; }

}  // namespace

bool Quevlan::ProcessRealTimeSurveyType() {
    const int id = receiver_id_.load();
    if (receiver_id::NeedsMultiSystemOutput(id)) {
        QV_REPORT(3, 48,
                  "Using Receiver ID %d supports Multi System Support.\nYou have to enable the "
                  "Multi-System Support checkbox via web interface of the receiver or contact "
                  "Koradi support",
                  id);
        return false;
    }
    const unsigned char* const r = record_;
    const int length = record_length_;
    if (length < kHeaderSize) {
        QV_REPORT(3, 48, "Record too short: RT17 record of %d bytes ends inside its %d-byte header",
                  length, kHeaderSize);
        ResetEpoData();
        return true;
    }

    const double t = Double(r) * 0.001;
    bool retry = true;
    if (!CheckAndStoreReceiverTime(t, retry, true)) return retry;
    if (!epoch_) return true;
    epoch_->StoreDoubleEpo(epo::kClockOffset, Double(r + 8) * 0.001);
    epoch_->StoreUint8Epo(epo::kFlags, 0);
    RefreshAlmanacs();

    const int n = r[16];
    if (n > kMaxSatellites) {
        ResetEpoData();
        QV_REPORT(3, 47, "%s", CST(1110));
        return true;
    }

    const bool concise = (record_flags_ & 0x01) != 0;
    const bool with_extension = (record_flags_ & 0x02) != 0;
    const Layout& lay = concise ? kConcise : kExpanded;
    const bool dual = dual_frequency_.load();
    const bool old_model = IsOldModel(id);

    SatValues sv;
    int kept = 0;
    int pos = kHeaderSize;
    for (int j = 0; j < n; ++j) {
        if (pos + lay.fixed > length) {
            QV_REPORT(3, 48, "Record too short: RT17 satellite block %d of %d ends after byte %d",
                      j + 1, n, length);
            break;
        }
        const unsigned char* b = r + pos;
        const int f1 = b[1];
        const int f2 = b[2];
        const int f3 = concise ? 0x01 : b[3];
        const bool blocks = (f3 & 0x01) != 0;
        const bool has_l1 = blocks && (f1 & 0x40) != 0;
        const bool has_l2 = blocks && (f1 & 0x01) != 0;
        const int size = lay.fixed + (has_l1 ? lay.l1 : 0) + (has_l2 ? lay.l2 : 0) +
                         (with_extension ? lay.extension : 0);
        if (pos + size > length) {
            QV_REPORT(3, 48, "Record too short: RT17 satellite block %d of %d ends after byte %d",
                      j + 1, n, length);
            break;
        }

        sv.Reset();
        bool retained = true;
        int l1_status = 0, l2_status = 0;
        // L2 values go to signal index 2 or 3.
        const int s2 = (f2 & 0x04) ? 2 : 3;

        sv.Set(obs::kChannel, j);
        int prn = b[0];
        if (prn < 1 || prn > 32) {
            QV_REPORT(3, 48, CST(1120), prn);
            retained = false;
            prn = 32;
        }
        sv.Set(obs::kSatNumber, prn);
        sv.Set(obs::kSatFlags, 0);

        if ((f1 & 0x01) && dual) {
            sv.Set(obs::kObsSet, 5);
            sv.Set(obs::kL2Mode, (f2 & 0x02) ? 0 : 2);
        } else {
            sv.Set(obs::kObsSet, 1);
            sv.Set(obs::kL2Mode, 3);
        }

        const unsigned char* p = b + (concise ? 3 : 4);
        const double elevation = ReadBigEndian(p, concise ? 1 : 2, 0, 0);
        p += concise ? 1 : 2;
        sv.Set(obs::kElevation, elevation);
        if (elevation < -10.0 || elevation > 90.0) {
            QV_REPORT(3, 47, CST(1123), elevation, prn);
            retained = false;
        }
        const double azimuth = ReadBigEndian(p, 2, 1, 0);
        p += 2;
        if ((azimuth < -1.0 || azimuth > 361.0) && retained) {
            QV_REPORT(3, 47, CST(1124), azimuth, prn);
            retained = false;
        }
        sv.Set(obs::kAzimuth, azimuth);

        double l1_range = 0.0, l1_phase = 0.0, l2_phase = 0.0;
        int l1_counter = 0, l2_counter = 0;
        bool l1_phase_valid = true;
        if (has_l1) {
            double x;
            if (concise) {
                x = p[0] * 0.25;
                p += 1;
            } else {
                x = Double(p);
                p += 8;
            }
            const double ratio = old_model ? std::floor(10.0 * std::log10(230.0 * x * x) + 0.5)
                                           : std::floor(x + 0.5);
            sv.Set(obs::kSNR, SatValues::ToByte(ratio));

            l1_range = Double(p);
            p += 8;
            if (!(l1_range >= kMinRange && l1_range <= kMaxRange)) {
                if (retained) QV_REPORT(0, 48, CST(1125), l1_range, prn);
                l1_range = 0.0;
                retained = false;
            }
            sv.Set(obs::kPseudorange, l1_range);

            const double phase_field = Double(p);
            p += 8;
            if (f1 & 0x10) {
                l1_phase = -phase_field;
                if (f1 & 0x02) l1_status = 1;
                if (std::fabs(l1_phase) < kMinPhase) l1_phase = 0.0;
            } else {
                l1_phase = 0.0;
                l1_status = 255;
                l1_phase_valid = false;
            }

            double doppler;
            if (concise) {
                doppler = ReadBigEndianFloat(p);
                p += 4;
            } else {
                doppler = Double(p);
                p += 16;  // Doppler and the reserved field
            }
            sv.Set(obs::kDoppler, doppler);
            if (dual) sv.Set(obs::kDoppler + s2, doppler * kL2PerL1);
        } else {
            QV_REPORT(0, 48, CST(1128), prn);
            retained = false;
        }

        if (has_l2) {
            if (dual) {
                double x;
                if (concise) {
                    x = std::floor(p[0] * 0.25 + 0.5);
                    p += 1;
                } else {
                    x = Double(p);
                    p += 8;
                }
                const double ratio =
                    old_model ? std::floor(10.0 * std::log10(50.0 * (x - 5.0) * (x - 5.0)) + 0.5)
                              : std::floor(x + 0.5);
                l2_phase = Double(p);
                p += 8;
                if (f1 & 0x04) l2_status = 1;
                const double difference = concise ? ReadBigEndianFloat(p) : Double(p);
                p += concise ? 4 : 8;
                double l2_range = l1_range + difference;
                if (!(f1 & 0x20)) {
                    // No valid L2 code: its phase is not taken either.
                    l2_range = 0.0;
                    l2_phase = 0.0;
                    l2_status = 255;
                }
                sv.Set(obs::kSNR + s2, SatValues::ToByte(ratio));
                sv.Set(obs::kPseudorange + s2, l2_range);
                l2_phase = -l2_phase;
                if (std::fabs(l2_phase) < kMinPhase) l2_phase = 0.0;
            } else {
                p += lay.l2;
            }
        } else if (dual) {
            sv.Set(obs::kPseudorange + s2, 0.0);
            if (f1 & 0x01) retained = false;
        }

        sv.Set(obs::kPhase, l1_phase);
        if (l1_phase == 0.0) l1_status = 255;
        if (dual) {
            sv.Set(obs::kPhase + s2, l2_phase);
            if (l2_phase == 0.0) l2_status = 255;
        }

        if (with_extension) {
            l1_counter = p[1];
            l2_counter = p[2];
            if (!concise && old_model && dual) sv.Set(obs::kDoppler + s2, -Double(p + 4));
        }
        if (!l1_phase_valid) l1_counter = 1;

        if (l1_counter != l1_slip_[prn]) {
            l1_status |= 1;
            if (retained) l1_slip_[prn] = static_cast<unsigned short>(l1_counter);
        }
        if (l2_counter != l2_slip_[prn]) {
            l2_status |= 1;
            if (retained) l2_slip_[prn] = static_cast<unsigned short>(l2_counter);
        }

        sv.Set(obs::kStatus, l1_status);
        if (dual) sv.Set(obs::kStatus + s2, l2_status);

        if (retained) {
            sv.Commit(*epoch_, kept);
            ++kept;
        }
        pos += size;
    }

    if (kept == 0) {
        ResetEpoData();
    } else {
        epoch_->StoreUint8Epo(epo::kSatCount, static_cast<unsigned char>(kept));
        epoch_->StoreUint8Epo(epo::kFlags, 0);
        epoch_->StoreUint8Epo(epo::kExtraByte, 0);
    }
    return FinishEpoch(t);
}
