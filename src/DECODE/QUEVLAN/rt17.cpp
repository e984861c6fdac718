// The real-time survey record (RT17): one epoch of GPS L1/L2 observations,
// in a concise layout (bytes and floats) or an expanded one (doubles).
//
// A parse over the record's bytes stages one satellite at a time in the
// epoch's row; the store step then does the slip bookkeeping and marks the
// row of a retained satellite stored.
#include <cmath>
#include <cstdint>
#include <limits>

#include "DECODE/QUEVLAN/big_endian.h"
#include "DECODE/QUEVLAN/quevlan.h"
#include "DECODE/QUEVLAN/receiver_ids.h"
#include "DECODE/QUEVLAN/record_cursor.h"

namespace {

// Beyond the float range the value becomes infinite, as the conversion
// itself is not defined there.
float ToFloat(double v) {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (v > kMax) return std::numeric_limits<float>::infinity();
    if (v < -kMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

// The low 8 bits of a whole number; 0 for what no integer holds.
unsigned char ToByte(double v) {
    if (!(v > -9.0e15 && v < 9.0e15)) return 0;
    return static_cast<unsigned char>(static_cast<std::int64_t>(v));
}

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

struct Rt17Options {
    bool concise;
    bool with_extension;
    bool dual;  // the dual-frequency switch
    bool old_model;  // receivers 17 and 19 scale their signal-to-noise values
};

// What the slip bookkeeping needs of a satellite; its values are staged in
// the row.
struct Rt17Satellite {
    int prn;  // 32 for a number out of range
    bool retained;
    int s2;  // signal index of the L2 values
    int l1_status, l2_status;  // before the slip test
    int l1_counter, l2_counter;
};

// The parse: reads the record, stages each satellite's values in a row and
// reports what is wrong; keeps no decoder state.
class Rt17Reader {
public:
    Rt17Reader(RecordCursor::Bytes record, const Rt17Options& options, Error_Handler& reports)
        : cursor_(record), o_(options), lay_(options.concise ? kConcise : kExpanded), reports_(reports) {
        cursor_.Seek(kHeaderSize);
    }
    Error_Handler& Get_Error_Handler() const { return reports_; }

    // Satellite block j of n; false (reported) when the record ends inside
    // it, which ends the walk.
    bool Satellite(int j, int n, Rt17Satellite& sat, EPO_DATA::ObsRow& row);

private:
    void Position(const unsigned char*& p, Rt17Satellite& sat, EPO_DATA::ObsRow& row);
    void L1(const unsigned char*& p, int f1, Rt17Satellite& sat, EPO_DATA::ObsRow& row);
    void L2(const unsigned char*& p, int f1, Rt17Satellite& sat, EPO_DATA::ObsRow& row);

    RecordCursor cursor_;
    Rt17Options o_;
    const Layout& lay_;
    Error_Handler& reports_;
    double l1_range_ = 0.0, l1_phase_ = 0.0, l2_phase_ = 0.0;
    bool l1_phase_valid_ = true;
};

}  // namespace

bool Rt17Reader::Satellite(int j, int n, Rt17Satellite& sat, EPO_DATA::ObsRow& row) {
    const RecordCursor::Bytes fixed = cursor_.Peek(static_cast<std::size_t>(lay_.fixed));
    RecordCursor::Bytes block;
    if (!fixed.empty()) {
        const int f1 = fixed[1];
        const int f3 = o_.concise ? 0x01 : fixed[3];
        const bool blocks = (f3 & 0x01) != 0;
        const int size = lay_.fixed + (blocks && (f1 & 0x40) ? lay_.l1 : 0) + (blocks && (f1 & 0x01) ? lay_.l2 : 0) +
                         (o_.with_extension ? lay_.extension : 0);
        block = cursor_.Take(static_cast<std::size_t>(size));
    }
    if (block.empty()) {
        QV_REPORT(3, 48, "Record too short: RT17 satellite block %d of %d ends after byte %d", j + 1, n,
                  static_cast<int>(cursor_.Size()));
        return false;
    }
    // Every part read below lies within the block's size.
    const unsigned char* p = block.data();
    const int f1 = p[1];
    const int f2 = p[2];
    const bool blocks = o_.concise || (p[3] & 0x01) != 0;
    sat = {p[0], true, (f2 & 0x04) ? 2 : 3, 0, 0, 0, 0};
    l1_range_ = l1_phase_ = l2_phase_ = 0.0;
    l1_phase_valid_ = true;
    row.Set(obs::kChannel, static_cast<unsigned char>(j));
    if (sat.prn < 1 || sat.prn > 32) {
        QV_REPORT(3, 48, CST(1120), sat.prn);
        sat.retained = false;
        sat.prn = 32;
    }
    row.Set(obs::kSatNumber, static_cast<unsigned char>(sat.prn));
    row.Set(obs::kSatFlags, 0);
    const bool l2_set = (f1 & 0x01) && o_.dual;
    row.Set(obs::kObsSet, l2_set ? 5 : 1);
    row.Set(obs::kL2Mode, l2_set ? ((f2 & 0x02) ? 0 : 2) : 3);
    p += o_.concise ? 3 : 4;
    Position(p, sat, row);
    if (blocks && (f1 & 0x40)) {
        L1(p, f1, sat, row);
    } else {
        QV_REPORT(0, 48, CST(1128), sat.prn);
        sat.retained = false;
    }
    if (blocks && (f1 & 0x01)) {
        L2(p, f1, sat, row);
    } else if (o_.dual) {
        row.Set(obs::kPseudorange + sat.s2, 0.0);
        if (f1 & 0x01) sat.retained = false;
    }
    row.Set(obs::kPhase, l1_phase_);
    if (l1_phase_ == 0.0) sat.l1_status = 255;
    if (o_.dual) {
        row.Set(obs::kPhase + sat.s2, l2_phase_);
        if (l2_phase_ == 0.0) sat.l2_status = 255;
    }
    if (o_.with_extension) {
        sat.l1_counter = p[1];
        sat.l2_counter = p[2];
        if (!o_.concise && o_.old_model && o_.dual) row.Set(obs::kDoppler + sat.s2, ToFloat(-Double(p + 4)));
    }
    if (!l1_phase_valid_) sat.l1_counter = 1;
    return true;
}

void Rt17Reader::Position(const unsigned char*& p, Rt17Satellite& sat, EPO_DATA::ObsRow& row) {
    const double elevation = ReadBigEndian(p, o_.concise ? 1 : 2, 0, 0);
    p += o_.concise ? 1 : 2;
    row.Set(obs::kElevation, elevation);
    if (elevation < -10.0 || elevation > 90.0) {
        QV_REPORT(3, 47, CST(1123), elevation, sat.prn);
        sat.retained = false;
    }
    const double azimuth = ReadBigEndian(p, 2, 1, 0);
    p += 2;
    if ((azimuth < -1.0 || azimuth > 361.0) && sat.retained) {
        QV_REPORT(3, 47, CST(1124), azimuth, sat.prn);
        sat.retained = false;
    }
    row.Set(obs::kAzimuth, azimuth);
}

void Rt17Reader::L1(const unsigned char*& p, int f1, Rt17Satellite& sat, EPO_DATA::ObsRow& row) {
    double x;
    if (o_.concise) {
        x = p[0] * 0.25;
        p += 1;
    } else {
        x = Double(p);
        p += 8;
    }
    const double ratio = o_.old_model ? std::floor(10.0 * std::log10(230.0 * x * x) + 0.5) : std::floor(x + 0.5);
    row.Set(obs::kSNR, ToByte(ratio));

    l1_range_ = Double(p);
    p += 8;
    if (!(l1_range_ >= kMinRange && l1_range_ <= kMaxRange)) {
        if (sat.retained) QV_REPORT(0, 48, CST(1125), l1_range_, sat.prn);
        l1_range_ = 0.0;
        sat.retained = false;
    }
    row.Set(obs::kPseudorange, l1_range_);

    const double phase_field = Double(p);
    p += 8;
    if (f1 & 0x10) {
        l1_phase_ = -phase_field;
        if (f1 & 0x02) sat.l1_status = 1;
        if (std::fabs(l1_phase_) < kMinPhase) l1_phase_ = 0.0;
    } else {
        l1_phase_ = 0.0;
        sat.l1_status = 255;
        l1_phase_valid_ = false;
    }

    double doppler;
    if (o_.concise) {
        doppler = ReadBigEndianFloat(p);
        p += 4;
    } else {
        doppler = Double(p);
        p += 16;  // Doppler and the reserved field
    }
    row.Set(obs::kDoppler, ToFloat(doppler));
    if (o_.dual) row.Set(obs::kDoppler + sat.s2, ToFloat(doppler * kL2PerL1));
}

void Rt17Reader::L2(const unsigned char*& p, int f1, Rt17Satellite& sat, EPO_DATA::ObsRow& row) {
    if (!o_.dual) {
        p += lay_.l2;
        return;
    }
    double x;
    if (o_.concise) {
        x = std::floor(p[0] * 0.25 + 0.5);
        p += 1;
    } else {
        x = Double(p);
        p += 8;
    }
    const double ratio =
        o_.old_model ? std::floor(10.0 * std::log10(50.0 * (x - 5.0) * (x - 5.0)) + 0.5) : std::floor(x + 0.5);
    l2_phase_ = Double(p);
    p += 8;
    if (f1 & 0x04) sat.l2_status = 1;
    const double difference = o_.concise ? ReadBigEndianFloat(p) : Double(p);
    p += o_.concise ? 4 : 8;
    double l2_range = l1_range_ + difference;
    if (!(f1 & 0x20)) {
        // No valid L2 code: its phase is not taken either.
        l2_range = 0.0;
        l2_phase_ = 0.0;
        sat.l2_status = 255;
    }
    row.Set(obs::kSNR + sat.s2, ToByte(ratio));
    row.Set(obs::kPseudorange + sat.s2, l2_range);
    l2_phase_ = -l2_phase_;
    if (std::fabs(l2_phase_) < kMinPhase) l2_phase_ = 0.0;
}

namespace {

// The store step: the slip test against the counters kept per satellite
// number, the statuses, and the row of a retained satellite.
bool StoreSatellite(const Rt17Satellite& sat, bool dual, EPO_DATA::ObsRow& row, unsigned short (&l1_slip)[33],
                    unsigned short (&l2_slip)[33]) {
    // Nothing of a satellite that is not retained reaches the epoch or the
    // kept counters.
    if (!sat.retained) return false;
    int l1_status = sat.l1_status, l2_status = sat.l2_status;
    if (sat.l1_counter != l1_slip[sat.prn]) {
        l1_status |= 1;
        l1_slip[sat.prn] = static_cast<unsigned short>(sat.l1_counter);
    }
    if (sat.l2_counter != l2_slip[sat.prn]) {
        l2_status |= 1;
        l2_slip[sat.prn] = static_cast<unsigned short>(sat.l2_counter);
    }
    row.Set(obs::kStatus, ToByte(l1_status));
    if (dual) row.Set(obs::kStatus + sat.s2, ToByte(l2_status));
    row.Commit();
    return true;
}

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
    const RecordCursor::Bytes record(record_, static_cast<std::size_t>(record_length_));
    const RecordCursor::Bytes header = RecordCursor(record).Peek(kHeaderSize);
    if (header.empty()) {
        QV_REPORT(3, 48, "Record too short: RT17 record of %d bytes ends inside its %d-byte header", record_length_,
                  kHeaderSize);
        ResetEpoData();
        return true;
    }
    const double t = Double(header.data()) * 0.001;
    bool retry = true;
    if (!CheckAndStoreReceiverTime(t, retry, true)) return retry;
    if (!epoch_) return true;
    epoch_->StoreDoubleEpo(epo::kClockOffset, Double(header.data() + 8) * 0.001);
    epoch_->StoreUint8Epo(epo::kFlags, 0);
    RefreshAlmanacs();

    const int n = header[16];
    if (n > kMaxSatellites) {
        ResetEpoData();
        QV_REPORT(3, 47, "%s", CST(1110));
        return true;
    }
    const Rt17Options options{(record_flags_ & 0x01) != 0, (record_flags_ & 0x02) != 0, dual_frequency_.load(),
                              receiver_id::Of(id).old_signal_scale};
    Rt17Reader reader(record, options, Get_Error_Handler());
    Rt17Satellite sat;
    int kept = 0;
    for (int j = 0; j < n; ++j) {
        // A satellite that is not kept leaves its staged values unmarked,
        // where the next one's row overwrites them.
        EPO_DATA::ObsRow row = epoch_->Row(kept);
        if (!reader.Satellite(j, n, sat, row)) break;
        if (StoreSatellite(sat, options.dual, row, l1_slip_, l2_slip_)) ++kept;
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
