// Settings the host changes while the stream's thread decodes epochs: the
// epoch control's data request reads them there (run under ThreadSanitizer
// by the tsan preset).
#include <gtest/gtest.h>

#include <cstddef>
#include <thread>
#include <vector>

#include "DECODE/QUEVLAN/observation_records.h"
#include "sim/frame.h"
#include "sim/rt27.h"
#include "support/labels.h"
#include "support/quevlan_harness.h"

using testsupport::QuevlanHarness;

namespace {

using Bytes = std::vector<unsigned char>;

struct Frame {
    unsigned char type;
    Bytes data;
};

// The command frames of a line, each checked whole: STX, status 0, type,
// length, data, checksum, ETX.
std::vector<Frame> SplitFrames(const Bytes& out) {
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < out.size();) {
        EXPECT_LE(i + 6, out.size()) << "frame cut at byte " << i;
        if (i + 6 > out.size()) break;
        const std::size_t n = out[i + 3];
        EXPECT_LE(i + 6 + n, out.size()) << "frame cut at byte " << i;
        if (i + 6 + n > out.size()) break;
        unsigned sum = out[i + 2] + static_cast<unsigned>(n);
        for (std::size_t k = 0; k < n; ++k) sum += out[i + 4 + k];
        EXPECT_EQ(out[i], 0x02) << i;
        EXPECT_EQ(out[i + 1], 0x00) << i;
        EXPECT_EQ(out[i + 4 + n], sum & 0xFF) << "checksum of the frame at byte " << i;
        EXPECT_EQ(out[i + 5 + n], 0x03) << i;
        frames.push_back(
            {out[i + 2], Bytes(out.begin() + static_cast<long>(i + 4), out.begin() + static_cast<long>(i + 4 + n))});
        i += 6 + n;
    }
    return frames;
}

}  // namespace

// Every second epoch goes back in time, so the stream's thread runs the data
// request (logging settings 4Fh, observation request 49h) while the host's
// thread switches the interval between 500 ms and 1 s and restarts the
// ephemeris sweep. Each request carries one of the two intervals whole.
QUEVLAN_LABEL_THREADS(SettingsThreads, IntervalSetWhileEpochsAreDecoded);
TEST(SettingsThreads, IntervalSetWhileEpochsAreDecoded) {
    constexpr unsigned short kWeek = 2111;
    constexpr int kEpochs = 300;
    QuevlanHarness h;
    h.SetReceiverId(44);
    h.SetPort(1);
    QuevlanProbe::SampleInterval(h.q()) = 1000;
    const auto forward = sim::Rt27Packets(obstest::Rt27At(kWeek, 1000.0, 4));
    const auto back = sim::Rt27Packets(obstest::Rt27At(kWeek, 999.0, 4));

    std::thread stream([&] {
        for (int i = 0; i < kEpochs; ++i) {
            h.Feed(forward);
            h.Feed(back);
            h.Tick();
        }
    });
    std::thread host([&] {
        for (int i = 0; i < kEpochs; ++i) {
            h.q().Set_SampleRate(i % 2 ? 500 : 1000);
            h.q().Get_Ephemeris();
        }
    });
    stream.join();
    host.join();

    EXPECT_EQ(h.epochs.size(), static_cast<std::size_t>(kEpochs)) << "every forward epoch is sent";
    int logging = 0, requests = 0;
    for (const Frame& f : SplitFrames(h.Commands())) {
        if (f.type == 0x4F) {
            ASSERT_EQ(f.data.size(), 16u);
            // Interval byte: 10 from 1 s up, 0 below for this receiver.
            EXPECT_TRUE(f.data[1] == 10 || f.data[1] == 0) << int{f.data[1]};
            ++logging;
        } else if (f.type == 0x49) {
            ASSERT_EQ(f.data.size(), 7u);
            const int rate = f.data[3] << 8 | f.data[4];
            // 1 s as seconds, 500 ms in the receiver's 100 ms unit.
            EXPECT_TRUE(rate == 1 || rate == 5) << rate;
            ++requests;
        }
    }
    // The host's requests and the stream's, one per backward epoch.
    EXPECT_EQ(logging, 2 * kEpochs);
    EXPECT_EQ(requests, 2 * kEpochs);
}
