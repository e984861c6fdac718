#include "simrx/recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "sim/be_reader.h"
#include "simrx/model.h"
#include "simrx/stream_reader.h"
#include "support/quevlan_harness.h"

namespace {

using sim::Bytes;
using simrx::Signal;

simrx::Recording Make(int receiverId = 44, long epochs = 5, std::uint64_t seed = 1, bool extras = false,
                      simrx::FaultConfig faults = {}) {
    simrx::ModelConfig mc;
    mc.seed = seed;
    mc.slipsPerHour = 60.0;
    simrx::ObservationModel model(mc);
    simrx::RecordingOptions o;
    o.receiverId = receiverId;
    o.epochs = epochs;
    o.stream.seed = seed;
    o.stream.met = extras;
    o.stream.waas = extras;
    o.faults = faults;
    return simrx::MakeRecording(o, model);
}

// The start-up part: identification, options, time, power, then every
// satellite's data, before the first raw data packet.
TEST(Recording, StartsLikeAReceiverAndStaysFramed) {
    const auto rec = Make(44, 5, 1, true);
    const auto s = simrxtest::Split(rec.bytes);
    EXPECT_EQ(s.bad, 0u);
    EXPECT_EQ(s.stray, 0u);
    EXPECT_TRUE(s.singles.empty());
    std::vector<std::uint8_t> head;
    for (std::size_t i = 0; i < 6; ++i) head.push_back(s.packets.at(i).type);
    EXPECT_EQ(head, (std::vector<std::uint8_t>{0x07, 0x4B, 0x4B, 0x0C, 0x15, 0x41}));
    std::map<int, int> dataTypes;
    std::size_t firstRaw = 0;
    for (std::size_t i = 0; i < s.packets.size(); ++i) {
        if (s.packets[i].type == 0x55) ++dataTypes[s.packets[i].data[0]];
        if (s.packets[i].type == 0x57 && !firstRaw) firstRaw = i;
    }
    EXPECT_EQ(dataTypes[3], 1);
    EXPECT_EQ(dataTypes[1], 31);
    EXPECT_EQ(dataTypes[7], 31);  // the extended almanac of this model
    EXPECT_EQ(dataTypes[9], 24);
    EXPECT_EQ(dataTypes[8], 24);
    EXPECT_EQ(firstRaw, 7u + 31 + 31 + 24 + 24);

    std::map<int, int> recordTypes;
    for (const auto& r : simrxtest::Records(s)) ++recordTypes[r.type];
    EXPECT_EQ(recordTypes[6], 5);  // RT27
    EXPECT_EQ(recordTypes[1], 5);  // a position with every epoch
    EXPECT_EQ(recordTypes[4], 5);  // WAAS, one a second
    EXPECT_EQ(recordTypes[3], 1);  // met every 10 s
    EXPECT_EQ(rec.epochs.size(), 5u);
}

// What the RT27 record holds, read back field by field: the truth within
// the resolution of each field, the phase with the receiver's sign.
TEST(Recording, Rt27FieldsCarryTheTruth) {
    const auto rec = Make(44, 3);
    const auto records = simrxtest::Records(simrxtest::Split(rec.bytes));
    std::size_t epoch = 0;
    for (const auto& r : records) {
        if (r.type != 6) continue;
        const auto got = simrxtest::ReadRt27(r.data);
        const auto& truth = rec.epochs.at(epoch++);
        EXPECT_EQ(got.week, 2111);
        EXPECT_EQ(got.ms, static_cast<std::uint32_t>(simrx::WeekMs(truth.time)));
        EXPECT_NEAR(got.clockMs, truth.clockOffset * 1e3, 1.0 / (1 << 19));
        ASSERT_EQ(got.sats.size(), truth.satellites.size());
        for (std::size_t i = 0; i < got.sats.size(); ++i) {
            const auto& g = got.sats[i];
            const auto& t = truth.satellites[i];
            EXPECT_EQ(g.id, t.id.number);
            EXPECT_EQ(g.type, t.id.system == simrx::System::kGlonass ? 2 : 0);
            if (t.id.system == simrx::System::kGlonass) {
                EXPECT_EQ(g.channel, t.glonassChannel);
            }
            EXPECT_NEAR(g.elevation, t.elevation, 0.5);
            EXPECT_NEAR(g.azimuth, t.azimuth, 1.0);
            ASSERT_EQ(g.signals.size(), t.signals.size());
            const double l1 = g.signals[0].range;
            for (std::size_t k = 0; k < g.signals.size(); ++k) {
                const auto& gs = g.signals[k];
                const auto& ts = t.signals[k];
                const double range = k == 0 ? gs.range : l1 + gs.range;
                EXPECT_NEAR(range, ts.pseudorange, 1.0 / 256) << t.id.number << " " << k;
                EXPECT_NEAR(gs.phase, -ts.phase, 1.0 / 32768);
                EXPECT_NEAR(gs.doppler, ts.doppler, 1.0 / 256);
                EXPECT_NEAR(gs.snr, ts.snr, 0.05);
                EXPECT_EQ(gs.slip, ts.slipCounter);
                EXPECT_EQ(gs.flags, 0x27);
            }
            EXPECT_EQ(g.signals[0].blockType, 0);
            EXPECT_EQ(g.signals[0].trackType, 0);
        }
    }
    EXPECT_EQ(epoch, 3u);
}

// The truth asked for afterwards is what the recording carried.
TEST(Recording, TruthMatchesWhatWasWritten) {
    const auto rec = Make(44, 3);
    simrx::ModelConfig mc;
    mc.slipsPerHour = 60.0;
    simrx::ObservationModel model(mc);
    simrx::StreamOptions so;
    so.receiverId = 44;
    simrx::EpochStream stream(so, model);
    for (const auto& written : rec.epochs) {
        const auto truth = stream.Truth(written.time, 10.0);
        ASSERT_EQ(truth.satellites.size(), written.satellites.size());
        for (std::size_t i = 0; i < truth.satellites.size(); ++i) {
            EXPECT_EQ(truth.satellites[i].id, written.satellites[i].id);
            EXPECT_EQ(truth.satellites[i].signals.size(), written.satellites[i].signals.size());
            EXPECT_EQ(truth.satellites[i].signals[0].phase, written.satellites[i].signals[0].phase);
        }
    }
}

TEST(Recording, SameSeedSameBytes) {
    EXPECT_EQ(Make(44, 4, 7, true).bytes, Make(44, 4, 7, true).bytes);
    EXPECT_NE(Make(44, 4, 7).bytes, Make(44, 4, 8).bytes);
    simrx::FaultConfig f;
    f.byteErrorRate = 2e-4;
    f.dropRate = 2e-4;
    f.garbageRate = 1e-4;
    f.seed = 3;
    const auto a = Make(44, 4, 7, false, f), b = Make(44, 4, 7, false, f);
    EXPECT_EQ(a.bytes, b.bytes);
    const auto clean = Make(44, 4, 7);
    EXPECT_NE(a.bytes, clean.bytes);
    const auto s = simrxtest::Split(a.bytes);
    EXPECT_GT(s.bad + s.stray, 0u);
    EXPECT_GT(s.packets.size(), simrxtest::Split(clean.bytes).packets.size() / 2);
}

TEST(Recording, MetAndWaasRecords) {
    const auto rec = Make(44, 12, 1, true);
    int met = 0, waas = 0;
    for (const auto& r : simrxtest::Records(simrxtest::Split(rec.bytes))) {
        if (r.type == 3) {
            ++met;
            const std::string text(r.data.begin() + 4, r.data.end());
            double seconds = 0, p = 0, t = 0, h = 0;
            ASSERT_EQ(std::sscanf(text.c_str(), "%lf|", &seconds), 1) << text;
            const auto header = text.find("$PASHS,XDR,P");
            ASSERT_NE(header, std::string::npos) << text;
            EXPECT_EQ(std::sscanf(text.c_str() + header, "$PASHS,XDR,P,%lf,B,%*[^,],C,%lf,C,%*[^,],H,%lf", &p, &t, &h),
                      3)
                << text;
            EXPECT_NEAR(p, 1.013, 0.01);
            EXPECT_GT(h, 0.0);
            EXPECT_EQ(static_cast<long>(seconds) % 10, 0);
        }
        if (r.type == 4) {
            ASSERT_EQ(r.data.size(), 35u);
            const auto sow = simtest::BeU(r.data, 0, 4);
            EXPECT_EQ(simtest::BeU(r.data, 4, 2), 2111u);
            EXPECT_EQ(r.data[6], 131);
            const int type = r.data[7] >> 2;
            // The mask every 12 s, with a bit for each GPS satellite.
            if (sow % 12 == 0) {
                EXPECT_EQ(type, 1);
                auto bit = [&](int k) { return (r.data[7 + (k + 5) / 8] >> (7 - (k + 5) % 8)) & 1; };
                EXPECT_EQ(bit(1), 1);
                EXPECT_EQ(bit(4), 0);  // PRN 4 is not in service
            } else {
                EXPECT_NE(type, 1);
            }
            ++waas;
        }
    }
    EXPECT_EQ(met, 2);
    EXPECT_EQ(waas, 12);
}

// The whole recording through the receiver decoder: every epoch arrives with
// the values the simulator meant, for an RT27 model, an RT17 model and one
// of the K210 family (identified by its 07h packet).
TEST(Recording, DecodesThroughTheReceiverDecoder) {
    struct Case {
        int receiverId;
        bool glonass;
    };
    for (const Case c : std::vector<Case>{{44, true}, {31, false}, {17, false}}) {
        const auto rec = Make(c.receiverId, 4);
        testsupport::QuevlanHarness h;
        h.Feed(rec.bytes, 37);
        EXPECT_EQ(h.q().Get_Receiver_ID(), c.receiverId);
        ASSERT_EQ(h.epochs.size(), rec.epochs.size()) << c.receiverId;
        EXPECT_EQ(h.ephs.size(), 31u);
        EXPECT_EQ(h.glo_ephs.size(), c.glonass ? 24u : 0u);
        EXPECT_EQ(h.positions.size(), rec.epochs.size());
        for (std::size_t e = 0; e < rec.epochs.size(); ++e) {
            const EPO_DATA& got = h.epochs[e];
            const auto& truth = rec.epochs[e];
            unsigned short week = 0;
            double sow = 0;
            got.ReadGPSTime(week, sow);
            EXPECT_EQ(week, 2111);
            EXPECT_NEAR(sow, truth.time.sow, 1e-6);
            ASSERT_EQ(got.ReadUint8Epo(1), truth.satellites.size()) << c.receiverId;
            for (std::size_t i = 0; i < truth.satellites.size(); ++i) {
                const auto& t = truth.satellites[i];
                const int number = t.id.number + (t.id.system == simrx::System::kGlonass ? 37 : 0);
                EXPECT_EQ(got.ReadUint8Obs(4, static_cast<int>(i)), number);
                const auto* l1 = t.Find(Signal::kL1CA);
                EXPECT_NEAR(got.ReadDoubleObs(15, static_cast<int>(i)), l1->pseudorange, 0.01);
                EXPECT_NEAR(got.ReadDoubleObs(20, static_cast<int>(i)), l1->phase, 0.001);
                EXPECT_NEAR(got.ReadDoubleObs(25, static_cast<int>(i)), l1->doppler, 0.01);
                EXPECT_NEAR(got.ReadFloatObs(30, static_cast<int>(i)), l1->snr, 1.0);
                const auto* l2 = t.Find(t.id.system == simrx::System::kGlonass ? Signal::kL2CA : Signal::kL2P);
                ASSERT_NE(l2, nullptr);
                EXPECT_NEAR(got.ReadDoubleObs(17, static_cast<int>(i)), l2->pseudorange, 0.01);
                EXPECT_NEAR(got.ReadDoubleObs(22, static_cast<int>(i)), l2->phase, 0.001);
            }
        }
    }
}

}  // namespace

namespace {

// A recording written as it is made: the sink gets the start-up and then one
// piece per epoch, never the recording as a whole, and the pieces, faults
// and all, are the bytes of the recording made in one go.
TEST(Recording, WrittenPieceByPieceAsItIsMade) {
    constexpr long kEpochs = 40;
    simrx::FaultConfig faults;
    faults.byteErrorRate = 0.002;
    faults.dropRate = 0.002;
    faults.garbageRate = 0.002;
    faults.seed = 9;
    const simrx::Recording whole = Make(44, kEpochs, 3, true, faults);

    simrx::ModelConfig mc;
    mc.seed = 3;
    mc.slipsPerHour = 60.0;
    simrx::ObservationModel model(mc);
    simrx::RecordingOptions o;
    o.receiverId = 44;
    o.epochs = kEpochs;
    o.stream.seed = 3;
    o.stream.met = true;
    o.stream.waas = true;
    o.faults = faults;
    Bytes joined;
    std::vector<std::size_t> pieces;
    simrx::RecordingCount count;
    ASSERT_TRUE(simrx::WriteRecording(
        o, model,
        [&](const Bytes& piece) {
            pieces.push_back(piece.size());
            joined.insert(joined.end(), piece.begin(), piece.end());
            return true;
        },
        &count));
    EXPECT_EQ(joined, whole.bytes);
    EXPECT_EQ(count.epochs, kEpochs);
    EXPECT_EQ(count.bytes, whole.bytes.size());
    ASSERT_EQ(pieces.size(), static_cast<std::size_t>(kEpochs + 1)) << "the start-up, then one piece an epoch";
    const std::size_t largest_epoch = *std::max_element(pieces.begin() + 1, pieces.end());
    EXPECT_LT(largest_epoch, whole.bytes.size() / 10) << "no piece holds a large part of the recording";
}

// A sink that fails (a full disk) stops the recording at once.
TEST(Recording, StopsWhenTheSinkFails) {
    simrx::ObservationModel model(simrx::ModelConfig{});
    simrx::RecordingOptions o;
    o.epochs = 1000;
    int calls = 0;
    simrx::RecordingCount count;
    EXPECT_FALSE(simrx::WriteRecording(
        o, model, [&](const Bytes&) { return ++calls < 3; }, &count));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(count.epochs, 2);
}

// The receiver's time holds four digits of week: a recording stops at the
// end of week 9999 rather than failing to write week 10000.
TEST(Recording, EndsWithTheLastWeekTheTimeCanName) {
    simrx::ModelConfig mc;
    mc.start = simrx::GpsTime{simrx::kLastWeek, 604797.0};
    simrx::ObservationModel model(mc);
    simrx::RecordingOptions o;
    o.epochs = 10;
    o.satelliteData = false;
    simrx::RecordingCount count;
    ASSERT_NO_THROW(EXPECT_TRUE(simrx::WriteRecording(
        o, model, [](const Bytes&) { return true; }, &count)));
    EXPECT_EQ(count.epochs, 3) << "604797, 604798 and 604799";
}

}  // namespace
