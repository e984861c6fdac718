#pragma once
// A recording: the byte stream a receiver sends after start-up, written
// without a host and without waiting. It opens with the identification and
// options, the time, the ionosphere and UTC parameters and every ephemeris
// and almanac (unless left out), then carries the epochs with their position
// records (and met sentences and WAAS messages when asked for), with new
// ephemerides as they are issued and the time once an hour.

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/bytes.h"
#include "simrx/epoch_source.h"
#include "simrx/faults.h"
#include "simrx/records.h"

namespace simrx {

struct RecordingOptions {
    int receiverId = 44;
    std::uint8_t port = 1;
    std::int64_t intervalMs = 1000;
    double elevationMask = 10.0;
    long epochs = 60;  // 0: as many as the source has (RINEX playback)
    // The satellite data answers (ionosphere and UTC, ephemerides, almanacs);
    // off for a short recording about something else.
    bool satelliteData = true;
    StreamOptions stream;
    FaultConfig faults;
};

struct Recording {
    sim::Bytes bytes;
    std::vector<EpochTruth> epochs;  // as written, before any line fault
};

Recording MakeRecording(const RecordingOptions& options, EpochSource& source);

// A recording handed on piece by piece (the start-up, then each epoch with
// what goes before it), as the line delivers it, so that none of it is kept;
// a sink that returns false stops it.
using RecordingSink = std::function<bool(const sim::Bytes& piece)>;
struct RecordingCount {
    long epochs = 0;
    std::uint64_t bytes = 0;
};
// False when the sink refused a piece. Each epoch's truth goes to truth when
// given.
bool WriteRecording(const RecordingOptions& options, EpochSource& source, const RecordingSink& sink,
                    RecordingCount* count = nullptr, const std::function<void(const EpochTruth&)>& truth = {});

}  // namespace simrx
