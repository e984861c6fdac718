// The RT27 observation record: an epoch header, then per satellite a
// measurement header and one block per tracked signal. GPS and GLONASS are
// kept, L1 and L2 stored, L5 read over.
//
// A parse over the record's bytes yields one satellite at a time; the store
// step then does the slip bookkeeping and writes a kept satellite's row.
// Every structure is walked by its declared length, but never past the end
// of the record; a declared length shorter than the fields read advances by
// the fields, so that no length, not even 0, can stall the walk.
#include <algorithm>

#include "DECODE/QUEVLAN/big_endian.h"
#include "DECODE/QUEVLAN/quevlan.h"
#include "DECODE/QUEVLAN/receiver_ids.h"
#include "DECODE/QUEVLAN/record_cursor.h"

namespace {

constexpr std::size_t kEpochFields = 12;
constexpr std::size_t kHeaderFields = 8;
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
constexpr std::size_t kCaBlockFields = 17;  // 4-byte pseudorange
constexpr std::size_t kOtherBlockFields = 15;  // 2-byte range difference
constexpr std::size_t kL5BlockFields = 7;  // up to the range difference
constexpr std::size_t kDopplerSize = 3;

constexpr const char* kTooShort =
    "Record too short: RT27 %s of satellite %d ends after the record's %d bytes";

struct Rt27Epoch {
    int header_length;
    int flags;
    unsigned short week;
    double seconds;  // of the week
    double clock_offset;  // s
    int satellites;
    double drift;
    unsigned char extra;
};

// The values of a block of a signal that is stored (signal index 0 to 3),
// as the epoch takes them.
struct Rt27Block {
    int signal;
    int flags;
    unsigned short counter;
    float snr;
    double doppler;  // Hz: the L1 Doppler, from which L2's is derived
    double pseudorange;  // metres; 0 when not valid
    double phase;  // cycles; 0 when not valid
};

struct Rt27Satellite {
    int sat_id;  // GLONASS moved up by 37
    bool glonass;
    unsigned char channel_byte;
    double elevation;
    double azimuth;
    unsigned char flags;
    bool has_data;  // a stored block has a valid phase or range
    int l2_mode;
    int l2c_track;  // track type of the last L2C block, or -1
    int stored;  // blocks in block[]
    Rt27Block block[256];
};

// Signal index of a block, or -1 for one that is not stored.
inline int SignalIndex(int block_type, int track_type) {
    if (block_type > kL5 || track_type > kMaxTrackType) return -1;
    if (block_type == 0) return track_type == 1 ? 1 : 0;
    if (block_type == 1) {
        if (track_type == 1 || track_type == 2) return 2;
        if (track_type >= 3 && track_type <= 5) return 3;
        return 0;
    }
    return -1;
}

// The parse: reads the record and reports what is wrong with it; keeps no
// decoder state.
class Rt27Reader {
public:
    Rt27Reader(RecordCursor::Bytes record, Error_Handler& reports) : cursor_(record), reports_(reports) {}
    Error_Handler& Get_Error_Handler() const { return reports_; }

    // False (reported) when the record ends inside its epoch header.
    bool Epoch(Rt27Epoch& e);
    // Satellite j; false (reported) when the record ends inside it, which
    // ends the walk.
    bool Satellite(int j, Rt27Satellite& sat);

private:
    // What a block's values depend on from the blocks before it, and what
    // the blocks tell of the satellite.
    struct SignalWalk {
        int sat_id;
        double doppler = 0.0;  // the last L1 Doppler read
        double ca_range = 0.0;  // the L1 C/A pseudorange
        bool has_data = false;
        int l2_mode = 0;
        int l2c_track = -1;
    };
    enum class BlockRead { kStored, kSkipped, kPastEnd };
    BlockRead Block(SignalWalk& walk, Rt27Block& out);
    int Length() const { return static_cast<int>(cursor_.Size()); }

    RecordCursor cursor_;
    Error_Handler& reports_;
};

bool Rt27Reader::Epoch(Rt27Epoch& e) {
    // The header's own fields, then the drift and the extra byte it announces.
    const RecordCursor::Bytes fixed = cursor_.Peek(kEpochFields);
    e.flags = fixed.empty() ? 0 : fixed[11];
    const std::size_t extra_at = kEpochFields + ((e.flags & 0x02) ? 3 : 0);
    const std::size_t header_fields = extra_at + ((e.flags & 0x10) ? 1 : 0);
    const RecordCursor::Bytes r = cursor_.Peek(header_fields);
    if (r.empty()) {
        QV_REPORT(3, 48, "Record too short: RT27 record of %d bytes ends inside its %d-byte epoch header", Length(),
                  static_cast<int>(header_fields));
        return false;
    }
    e.header_length = r[0];
    if (e.header_length < static_cast<int>(kEpochFields))
        QV_REPORT(3, 48, "Epoch Header length too small: %d, 12 bytes length is minimum", e.header_length);
    e.week = static_cast<unsigned short>(ReadBigEndian(r.data() + 1, 2, 1, 0));
    e.seconds = ReadBigEndian(r.data() + 3, 4, 1, 0) * 0.001;
    e.clock_offset = ReadBigEndian(r.data() + 7, 3, 0, 19) * 0.001;
    e.satellites = r[10];
    e.drift = (e.flags & 0x02) ? ReadBigEndian(r.data() + kEpochFields, 3, 0, 22) : 0.0;
    e.extra = (e.flags & 0x10) ? r[extra_at] : 0;
    // The first measurement header is where the header's length says.
    cursor_.Seek(std::max(static_cast<std::size_t>(e.header_length), header_fields));
    return true;
}

bool Rt27Reader::Satellite(int j, Rt27Satellite& sat) {
    const RecordCursor::Bytes h = cursor_.Peek(kHeaderFields);
    if (h.empty() || cursor_.Take(std::max(static_cast<std::size_t>(h[0]), kHeaderFields)).empty()) {
        QV_REPORT(3, 48, kTooShort, "measurement header", j + 1, Length());
        return false;
    }
    const int h_length = h[0];
    const int raw_id = h[1];
    const int blocks = h[4];
    sat.glonass = h[2] == kSatTypeGlonass;
    sat.sat_id = sat.glonass ? raw_id + kGlonassIdOffset : raw_id;
    sat.channel_byte = h[3];
    sat.elevation = ReadBigEndian(h.data() + 5, 1, 0, 0);
    sat.azimuth = h[6] * 2.0;
    sat.flags = h[7];
    // One test for the rare reports, which stay off the walk's path.
    if (h_length < static_cast<int>(kHeaderFields) || raw_id > kMaxSatelliteId || blocks > kMaxBlocks ||
        sat.elevation > 90.0 || sat.azimuth > 361.0) [[unlikely]] {
        if (h_length < static_cast<int>(kHeaderFields))
            QV_REPORT(3, 48, "Message Header length too small: %d, 8 bytes length is minimum", h_length);
        if (raw_id > kMaxSatelliteId) QV_REPORT(3, 48, "Invalid Satellite Id: %d", raw_id);
        if (blocks > kMaxBlocks) QV_REPORT(3, 48, "Number of Frequency blocks: %d. Max frequency is 5", blocks);
        if (sat.elevation > 90.0) QV_REPORT(3, 47, CST(1123), sat.elevation, sat.sat_id);
        if (sat.azimuth > 361.0) QV_REPORT(3, 47, CST(1124), sat.azimuth, sat.sat_id);
    }
    SignalWalk walk{sat.sat_id};
    int stored = 0;
    for (int k = 0; k < blocks; ++k) {
        const BlockRead read = Block(walk, sat.block[stored]);
        if (read == BlockRead::kPastEnd) {
            QV_REPORT(3, 48, kTooShort, "frequency block", j + 1, Length());
            return false;
        }
        if (read == BlockRead::kStored) ++stored;
    }
    sat.stored = stored;
    sat.has_data = walk.has_data;
    sat.l2_mode = walk.l2_mode;
    sat.l2c_track = walk.l2c_track;
    return true;
}

Rt27Reader::BlockRead Rt27Reader::Block(SignalWalk& walk, Rt27Block& out) {
    const RecordCursor::Bytes head = cursor_.Peek(3);
    if (head.empty()) return BlockRead::kPastEnd;
    const int b_length = head[0];
    const int block_type = head[1];
    const int track = head[2];
    const bool ca = block_type == 0 && track == 0;
    std::size_t fields = block_type == kL5 ? kL5BlockFields : (ca ? kCaBlockFields : kOtherBlockFields);
    const int s = SignalIndex(block_type, track);
    const RecordCursor::Bytes upto_flags = cursor_.Peek(fields);
    const int flags = block_type != kL5 && !upto_flags.empty() ? upto_flags[ca ? 16 : 14] : 0;
    const bool read_doppler = (flags & kDopplerPresent) && (s == 0 || s == 1);
    if (read_doppler) fields += kDopplerSize;
    const RecordCursor::Bytes b = cursor_.Take(std::max(static_cast<std::size_t>(b_length), fields));
    if (b.empty()) return BlockRead::kPastEnd;
    if (b_length < kMinBlockLength || walk.sat_id > kMaxSatelliteId || track > kMaxTrackType || block_type > kL5)
        [[unlikely]] {
        if (b_length < kMinBlockLength)
            QV_REPORT(3, 48, "Message Block length too small: %d, 15 bytes length is minimum", b_length);
        if (walk.sat_id > kMaxSatelliteId) QV_REPORT(3, 48, "Invalid Satellite Id: %d", walk.sat_id);
        if (track > kMaxTrackType) QV_REPORT(3, 48, "Invalid TrackType: %d. Track Type \"M\" = 10 is maximum", track);
        if (block_type > kL5) QV_REPORT(3, 48, "Invalid BlockType: %d. Block Type \"L5\" = 2 is maximum", block_type);
    }
    if (s < 0) return BlockRead::kSkipped;
    if (flags & (kPhaseValid | kRangeValid)) walk.has_data = true;
    if (s == 0) walk.l2_mode = 3;
    if (s == 2) walk.l2_mode = track == 1 ? 0 : 2;
    if (s == 3) walk.l2c_track = track;
    // The fields up to the flags (and the Doppler when read) lie within b.
    const unsigned char* p = b.data() + (ca ? 9 : 7);
    if (read_doppler) walk.doppler = ReadBigEndian(p + 8, 3, 0, 8);
    // Ranges other than the C/A one are differences from it; without a
    // valid C/A range there is nothing to add them to.
    double range = 0.0;
    if (ca) {
        if (flags & kRangeValid) range = ReadBigEndian(b.data() + 5, 4, 1, 7);
        walk.ca_range = range;
    } else if ((flags & kRangeValid) && walk.ca_range != 0.0) {
        range = walk.ca_range + ReadBigEndian(b.data() + 5, 2, 0, 8);
    }
    out.signal = s;
    out.flags = flags;
    out.counter = p[6];
    out.snr = static_cast<float>(ReadBigEndian(b.data() + 3, 2, 1, 0) * 0.1);
    out.doppler = walk.doppler;
    out.pseudorange = range;
    const double phase = -ReadBigEndian(p, 6, 0, 15);
    out.phase = (flags & (kPhaseValid | kPhaseTracked)) == (kPhaseValid | kPhaseTracked) ? phase : 0.0;
    return BlockRead::kStored;
}

// Decoder state the store step keeps up to date.
struct Rt27Tracking {
    unsigned short (&kept_slip)[65][5];
    bool& l2c_available;
    ObsType& l2c_type;
};

// The kept slip counters of one satellite: null for an ID without a table.
struct SlipRow {
    unsigned short* kept;
    bool test;  // the satellite allows the slip test
};

// The status of a block's signal so far, after this block's slip test.
template <int S>
int TrackSlip(const Rt27Block& b, int status, const SlipRow& slips) {
    // This record's counter: as read, or 1 for a phase not valid.
    unsigned short counter = b.counter;
    if (!(b.flags & kPhaseValid)) {
        status = 255;
        counter = 1;
    }
    if (slips.kept) {
        if (slips.test && (b.flags & kPhaseTracked) && slips.kept[S] != counter) {
            slips.kept[S] = counter;
            status |= 1;
        }
    }
    return status;
}

// One signal's values.
template <int S>
void StoreSignal(EPO_DATA::ObsRow& row, const Rt27Block& b, int status, double l2_per_l1) {
    row.Set(obs::kSNR + S, b.snr);
    row.Set(obs::kPhase + S, b.phase);
    row.Set(obs::kStatus + S, static_cast<unsigned char>((b.flags & kPhaseTracked) ? status : 255));
    row.Set(obs::kPseudorange + S, b.pseudorange);
    row.Set(obs::kDoppler + S, static_cast<float>(S < 2 ? b.doppler : b.doppler * l2_per_l1));
    if constexpr (S == 0) {
        // The C/A block clears signal 1.
        row.Set(obs::kSNR + 1, 0.0f);
        row.Set(obs::kPseudorange + 1, 0.0);
        row.Set(obs::kPhase + 1, 0.0);
        row.Set(obs::kDoppler + 1, 0.0f);
        row.Set(obs::kStatus + 1, 255);
    }
}

// A block's slip test and, for a kept satellite, its values; status is
// its signal's status so far.
template <int S>
void StoreBlock(EPO_DATA::ObsRow& row, const Rt27Block& b, int& status, const SlipRow& slips, double l2_per_l1,
                bool kept) {
    status = TrackSlip<S>(b, status, slips);
    if (kept) StoreSignal<S>(row, b, status, l2_per_l1);
}

// The store step of one satellite: every stored block's slip bookkeeping
// and the L2C state, and, for a kept satellite, its values in row. True
// when the satellite is kept.
bool StoreSatellite(const Rt27Satellite& sat, int j, EPO_DATA::ObsRow row, Rt27Tracking& t) {
    if (sat.l2c_track >= 0) {
        t.l2c_available = true;
        t.l2c_type = static_cast<ObsType>(OBS_L2C_M + (sat.l2c_track - 3));
    }
    const bool kept = sat.sat_id >= 1 && sat.sat_id <= kMaxSlipId && sat.has_data;
    const bool table = sat.sat_id <= kMaxSlipId;
    const SlipRow slips{table ? t.kept_slip[sat.sat_id] : nullptr, (sat.flags & kNoSlipTest) == 0};
    // The GPS ratio would be 0.19 % off for a GLONASS satellite.
    const double l2_per_l1 = sat.glonass ? kGlonassL2PerL1 : kL2PerL1;
    // Each signal's status so far; the signal index a constant below, so
    // that every store is a plain write.
    int status0 = 0, status1 = 0, status2 = 0, status3 = 0;
    for (int k = 0; k < sat.stored; ++k) {
        const Rt27Block& b = sat.block[k];
        switch (b.signal) {
            case 0: StoreBlock<0>(row, b, status0, slips, l2_per_l1, kept); break;
            case 1: StoreBlock<1>(row, b, status1, slips, l2_per_l1, kept); break;
            case 2: StoreBlock<2>(row, b, status2, slips, l2_per_l1, kept); break;
            default: StoreBlock<3>(row, b, status3, slips, l2_per_l1, kept); break;
        }
    }
    if (!kept) return false;
    row.Set(obs::kChannel, sat.glonass ? sat.channel_byte : static_cast<unsigned char>(j));
    row.Set(obs::kSatNumber, static_cast<unsigned char>(sat.sat_id));
    row.Set(obs::kElevation, sat.elevation);
    row.Set(obs::kAzimuth, sat.azimuth);
    row.Set(obs::kSatFlags, sat.flags);
    row.Set(obs::kL2Mode, static_cast<unsigned char>(sat.l2_mode));
    row.Set(obs::kObsSet, 7);
    row.Commit();
    return true;
}

}  // namespace

bool Quevlan::ProcessRT27Type() {
    const int id = receiver_id_.load();
    if (receiver_id::LacksRT27(id)) {
        QV_REPORT(3, 48, "Currently selected Receiver ID %d does not support RT27 stream", id);
        return false;
    }
    Rt27Reader reader({record_, static_cast<std::size_t>(record_length_)}, Get_Error_Handler());
    Rt27Epoch header;
    if (!reader.Epoch(header)) {
        ResetEpoData();
        return true;
    }
    gps_week_ = header.week;
    bool retry = true;
    if (!CheckAndStoreReceiverTime(header.seconds, retry, false)) return retry;
    if (!epoch_) return true;
    EPO_DATA& e = *epoch_;
    e.StoreDoubleEpo(epo::kClockOffset, header.clock_offset);
    RefreshAlmanacs();
    if (header.satellites > kMaxSatellites)
        QV_REPORT(3, 48, "Number of satellites: %d over limit 24 Sat", header.satellites);
    e.StoreUint8Epo(epo::kFlags, static_cast<unsigned char>(header.flags & 0x12));
    if (header.flags & 0x02) e.StoreDoubleEpo(epo::kClockDrift, header.drift);
    if (header.flags & 0x10) e.StoreUint8Epo(epo::kExtraByte, header.extra);

    Rt27Tracking tracking{rt27_slip_, l2c_available_, l2c_type_};
    Rt27Satellite sat;
    int kept = 0;
    for (int j = 0; j < header.satellites && reader.Satellite(j, sat); ++j)
        if (StoreSatellite(sat, j, e.Row(kept), tracking)) ++kept;

    if (kept == 0) {
        ResetEpoData();
    } else {
        e.StoreUint8Epo(epo::kSatCount, static_cast<unsigned char>(kept));
    }
    return FinishEpoch(header.seconds);
}
