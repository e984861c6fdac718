// The RT27 observation record: an epoch header, then per satellite a
// measurement header and one block per tracked signal. GPS and GLONASS are
// kept, L1 and L2 stored, L5 read over.
//
// Every structure is walked by its declared length, but never past the end
// of the record; a declared length shorter than the fields read advances by
// the fields, so that no length, not even 0, can stall the walk.
#include <cstring>

#include "DECODE/QUEVLAN/big_endian.h"
#include "DECODE/QUEVLAN/quevlan.h"
#include "DECODE/QUEVLAN/receiver_ids.h"

namespace {

constexpr int kEpochFields = 12;
constexpr int kHeaderFields = 8;
constexpr int kMinBlockLength = 15;
constexpr int kMaxSatellites = 24;
constexpr int kMaxBlocks = 5;
constexpr int kMaxSatelliteId = 140;
constexpr int kMaxSlipId = 64;
constexpr int kGlonassIdOffset = 37;
constexpr int kMaxTrackType = 10;
constexpr int kL5 = 2;
constexpr int kSatTypeGlonass = 2;
// L2 / L1 carrier frequency: 60/77 for GPS, 7/9 for GLONASS (the same for
// every frequency channel).
constexpr double kL2PerL1 = 0.7792207792207791;
constexpr double kGlonassL2PerL1 = 7.0 / 9.0;

// Block flags.
constexpr int kPhaseValid = 0x01;
constexpr int kRangeValid = 0x02;
constexpr int kDopplerPresent = 0x04;
constexpr int kPhaseTracked = 0x20;
// Satellite flags.
constexpr int kNoSlipTest = 0x10;

// Field sizes of a block up to its flags, by kind.
constexpr int kCaBlockFields = 17;     // 4-byte pseudorange
constexpr int kOtherBlockFields = 15;  // 2-byte range difference
constexpr int kL5BlockFields = 7;      // up to the range difference
constexpr int kDopplerSize = 3;

constexpr const char* kTooShort =
    "Record too short: RT27 %s of satellite %d ends after the record's %d bytes";

// A block as the walk over the satellite's blocks found it.
struct BlockInfo {
    int pos;
    int signal;  // -1: not stored
    int flags;
    int track;
    bool ca;
    bool doppler;  // carries a Doppler that is read
};

// Signal index of a block, or -1 for one that is not stored.
inline int SignalIndex(int block_type, int track_type) {
    if (block_type == 0) return track_type == 1 ? 1 : 0;
    if (block_type == 1) {
        if (track_type == 1 || track_type == 2) return 2;
        if (track_type >= 3 && track_type <= 5) return 3;
        return 0;
    }
    return -1;
}

}  // namespace

bool Quevlan::ProcessRT27Type() {
    const int id = receiver_id_.load();
    if (receiver_id::LacksRT27(id)) {
        QV_REPORT(3, 48, "Currently selected Receiver ID %d does not support RT27 stream", id);
        return false;
    }
    const unsigned char* const r = record_;
    const int length = record_length_;

    // The header's own fields, then the drift and the extra byte it announces.
    const int epoch_flags = length >= kEpochFields ? r[11] : 0;
    const int drift_at = kEpochFields;
    const int extra_at = kEpochFields + ((epoch_flags & 0x02) ? 3 : 0);
    const int header_fields = extra_at + ((epoch_flags & 0x10) ? 1 : 0);
    if (length < header_fields) {
        QV_REPORT(3, 48, "Record too short: RT27 record of %d bytes ends inside its %d-byte epoch header",
                  length, header_fields);
        ResetEpoData();
        return true;
    }
    const int header_length = r[0];
    if (header_length < kEpochFields)
        QV_REPORT(3, 48, "Epoch Header length too small: %d, 12 bytes length is minimum",
                  header_length);

    gps_week_ = static_cast<unsigned short>(ReadBigEndian(r + 1, 2, 1, 0));
    const double t = ReadBigEndian(r + 3, 4, 1, 0) * 0.001;
    bool retry = true;
    if (!CheckAndStoreReceiverTime(t, retry, false)) return retry;
    if (!epoch_) return true;
    EPO_DATA& e = *epoch_;
    e.StoreDoubleEpo(epo::kClockOffset, ReadBigEndian(r + 7, 3, 0, 19) * 0.001);
    RefreshAlmanacs();

    const int satellites = r[10];
    if (satellites > kMaxSatellites)
        QV_REPORT(3, 48, "Number of satellites: %d over limit 24 Sat", satellites);

    e.StoreUint8Epo(epo::kFlags, static_cast<unsigned char>(epoch_flags & 0x12));
    if (epoch_flags & 0x02) e.StoreDoubleEpo(epo::kClockDrift, ReadBigEndian(r + drift_at, 3, 0, 22));
    if (epoch_flags & 0x10) e.StoreUint8Epo(epo::kExtraByte, r[extra_at]);

    std::memset(rt27_record_slip_, 0, sizeof rt27_record_slip_);

    // Where each block of a satellite lies and what it is, from the walk
    // that comes before any value is stored.
    BlockInfo blocks_of[256];
    int kept = 0;
    int pos = header_length > header_fields ? header_length : header_fields;
    for (int j = 0; j < satellites; ++j) {
        if (pos + kHeaderFields > length) {
            QV_REPORT(3, 48, kTooShort, "measurement header", j + 1, length);
            break;
        }
        const unsigned char* h = r + pos;
        const int h_length = h[0];
        const int h_end = pos + (h_length > kHeaderFields ? h_length : kHeaderFields);
        if (h_end > length) {
            QV_REPORT(3, 48, kTooShort, "measurement header", j + 1, length);
            break;
        }
        const int raw_id = h[1];
        const bool glonass = h[2] == kSatTypeGlonass;
        const int sat_id = glonass ? raw_id + kGlonassIdOffset : raw_id;
        const int blocks = h[4];
        const double elevation = ReadBigEndian(h + 5, 1, 0, 0);
        const double azimuth = h[6] * 2.0;
        // As for the blocks below: one test for the rare reports.
        if (h_length < kHeaderFields || raw_id > kMaxSatelliteId || blocks > kMaxBlocks ||
            elevation > 90.0 || azimuth > 361.0) [[unlikely]] {
            if (h_length < kHeaderFields)
                QV_REPORT(3, 48, "Message Header length too small: %d, 8 bytes length is minimum",
                          h_length);
            if (raw_id > kMaxSatelliteId) QV_REPORT(3, 48, "Invalid Satellite Id: %d", raw_id);
            if (blocks > kMaxBlocks)
                QV_REPORT(3, 48, "Number of Frequency blocks: %d. Max frequency is 5", blocks);
            if (elevation > 90.0) QV_REPORT(3, 47, CST(1123), elevation, sat_id);
            if (azimuth > 361.0) QV_REPORT(3, 47, CST(1124), azimuth, sat_id);
        }

        // The walk: every block must lie within the record, and the
        // satellite is kept only when one of its stored blocks has data.
        bool has_data = false;
        bool complete = true;
        int bpos = h_end;
        for (int k = 0; k < blocks; ++k) {
            if (bpos + 3 > length) {
                complete = false;
                break;
            }
            const unsigned char* b = r + bpos;
            const int b_length = b[0];
            const int block_type = b[1];
            const int track_type = b[2];
            const bool ca = block_type == 0 && track_type == 0;
            int fields = block_type == kL5 ? kL5BlockFields : (ca ? kCaBlockFields : kOtherBlockFields);
            const int s = block_type <= kL5 && track_type <= kMaxTrackType
                              ? SignalIndex(block_type, track_type)
                              : -1;
            const int flags =
                (block_type != kL5 && bpos + fields <= length) ? b[ca ? 16 : 14] : 0;
            const bool read_doppler = (flags & kDopplerPresent) && (s == 0 || s == 1);
            if (read_doppler) fields += kDopplerSize;
            const int b_end = bpos + (b_length > fields ? b_length : fields);
            if (b_end > length) {
                complete = false;
                break;
            }
            // One test on the way through for the four reports, which are
            // rare; the report code stays off the walk's path.
            if (b_length < kMinBlockLength || sat_id > kMaxSatelliteId ||
                track_type > kMaxTrackType || block_type > kL5) [[unlikely]] {
                if (b_length < kMinBlockLength)
                    QV_REPORT(3, 48, "Message Block length too small: %d, 15 bytes length is minimum",
                              b_length);
                if (sat_id > kMaxSatelliteId) QV_REPORT(3, 48, "Invalid Satellite Id: %d", sat_id);
                if (track_type > kMaxTrackType)
                    QV_REPORT(3, 48, "Invalid TrackType: %d. Track Type \"M\" = 10 is maximum",
                              track_type);
                if (block_type > kL5)
                    QV_REPORT(3, 48, "Invalid BlockType: %d. Block Type \"L5\" = 2 is maximum",
                              block_type);
            }
            blocks_of[k] = {bpos, s, flags, track_type, ca, read_doppler};
            if (s >= 0 && (flags & (kPhaseValid | kRangeValid))) has_data = true;
            bpos = b_end;
        }
        if (!complete) {
            QV_REPORT(3, 48, kTooShort, "frequency block", j + 1, length);
            break;
        }

        // Only a kept satellite writes to the epoch, so nothing of one that
        // is not kept stays at the index the next one takes.
        const bool out = sat_id >= 1 && sat_id <= kMaxSlipId && has_data;
        EPO_DATA::ObsRow row = e.Row(kept);
        if (out) {
            row.Set(obs::kChannel, glonass ? h[3] : static_cast<unsigned char>(j));
            row.Set(obs::kSatNumber, static_cast<unsigned char>(sat_id));
            row.Set(obs::kElevation, elevation);
            row.Set(obs::kAzimuth, azimuth);
            row.Set(obs::kSatFlags, h[7]);
        }
        const bool slip_table = sat_id <= kMaxSlipId;
        const bool slip_test = (h[7] & kNoSlipTest) == 0;

        int status[5] = {0, 0, 0, 0, 0};
        double doppler = 0.0;
        // The L2 Doppler is derived from the L1 one; the GPS ratio would be
        // 0.19 % off for a GLONASS satellite.
        const double l2_per_l1 = glonass ? kGlonassL2PerL1 : kL2PerL1;
        // The reference of the range differences: the L1 C/A pseudorange.
        double ca_range = 0.0;
        int l2_mode = 0;
        for (int k = 0; k < blocks; ++k) {
            const BlockInfo& info = blocks_of[k];
            const int s = info.signal;
            // Signals are 0 to 3; said so, the compiler drops the type range
            // tests of the stores below.
            if (s < 0 || s > 3) continue;
            const unsigned char* b = r + info.pos;
            const int flags = info.flags;
            const double snr = ReadBigEndian(b + 3, 2, 1, 0) * 0.1;
            const unsigned char* p;
            double range;
            if (info.ca) {
                range = ReadBigEndian(b + 5, 4, 1, 7);
                p = b + 9;
            } else {
                range = ReadBigEndian(b + 5, 2, 0, 8);
                p = b + 7;
            }
            double phase = -ReadBigEndian(p, 6, 0, 15);
            if (info.doppler) doppler = ReadBigEndian(p + 8, 3, 0, 8);

            if (s == 0) {
                l2_mode = 3;
            } else if (s == 2) {
                l2_mode = info.track == 1 ? 0 : 2;
            } else if (s == 3) {
                l2c_available_ = true;
                l2c_type_ = static_cast<ObsType>(OBS_L2C_M + (info.track - 3));
            }

            // This record's counter: as read, or 1 for a phase not valid.
            unsigned short counter = p[6];
            if (!(flags & kPhaseValid)) {
                status[s] = 255;
                counter = 1;
                phase = 0.0;
            }
            if (slip_table) {
                rt27_record_slip_[sat_id][s] = counter;
                if (slip_test && (flags & kPhaseTracked)) {
                    unsigned short& kept_slip = rt27_slip_[sat_id][s];
                    if (kept_slip != counter) {
                        kept_slip = counter;
                        status[s] |= 1;
                    }
                }
            }
            if (!out) continue;

            // Ranges other than the C/A one are differences from it; without
            // a valid C/A range there is nothing to add them to.
            double pseudorange;
            if (!(flags & kRangeValid)) {
                pseudorange = 0.0;
            } else if (info.ca) {
                pseudorange = range;
            } else {
                pseudorange = ca_range != 0.0 ? ca_range + range : 0.0;
            }
            if (info.ca) ca_range = pseudorange;

            const bool tracked = (flags & kPhaseTracked) != 0;
            row.Set(obs::kSNR + s, static_cast<float>(snr));
            row.Set(obs::kPhase + s, tracked ? phase : 0.0);
            row.Set(obs::kStatus + s, static_cast<unsigned char>(tracked ? status[s] : 255));
            row.Set(obs::kPseudorange + s, pseudorange);
            switch (s) {
                case 0:
                    row.Set(obs::kDoppler, static_cast<float>(doppler));
                    row.Set(obs::kSNR + 1, 0.0f);
                    row.Set(obs::kPseudorange + 1, 0.0);
                    row.Set(obs::kPhase + 1, 0.0);
                    row.Set(obs::kDoppler + 1, 0.0f);
                    row.Set(obs::kStatus + 1, 255);
                    break;
                case 1:
                    row.Set(obs::kDoppler + 1, static_cast<float>(doppler));
                    break;
                default:
                    row.Set(obs::kDoppler + s, static_cast<float>(doppler * l2_per_l1));
                    break;
            }
        }
        if (out) {
            row.Set(obs::kL2Mode, static_cast<unsigned char>(l2_mode));
            row.Set(obs::kObsSet, 7);
            row.Commit();
            ++kept;
        }
        pos = bpos;
    }

    if (kept == 0) {
        ResetEpoData();
    } else {
        e.StoreUint8Epo(epo::kSatCount, static_cast<unsigned char>(kept));
    }
    return FinishEpoch(t);
}
