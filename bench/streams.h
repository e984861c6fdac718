#pragma once
// Receiver streams for the benchmarks, built with the receiver-side encoder,
// and the host's clients that count what the decoder delivers.
//
// Every stream opens as a receiver does after the start-up handshake: its
// options (4Bh, naming the receiver model) and its time (15h, the GPS week).
// Epochs follow one second apart. Fed again, the stream stays decodable: the
// 15h at its start moves the decoder's time back to the first epoch, so a
// repeated pass drops nothing.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernel/typed_server.h"

namespace bench {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kStreamBytes = 8u << 20;
inline constexpr unsigned kWeek = 2300;
inline constexpr std::uint32_t kFirstSecond = 200000;

// Receiver IDs: a multi-system receiver for RT27, an RT17 one for RT17.
inline constexpr std::uint8_t kRt27ReceiverId = 44;
inline constexpr std::uint8_t kRt17ReceiverId = 24;

struct Stream {
    Bytes bytes;
    std::uint64_t records = 0;  // epochs or ephemerides in one pass
};

// Builders stop at whichever limit comes first.
struct Until {
    std::size_t bytes = std::numeric_limits<std::size_t>::max();
    std::uint64_t records = std::numeric_limits<std::uint64_t>::max();
};

// 24 GPS satellites, each with an L1 C/A, an L2 (track 2) and an L2C
// (track 4) block, Doppler in every block.
Stream Rt27Stream(Until until);
// 12 GPS satellites on L1 and L2.
Stream Rt17Stream(Until until, bool concise);
// GPS ephemerides (55h data type 1) of satellites 1 to 32, over and over.
Stream EphemerisStream(Until until);

// A kernel typed client that takes each record, gives it back and counts it.
template <class ServerT, int QueryCode>
class Counting_Client : public Record_Client<ServerT, QueryCode> {
public:
    Counting_Client() : Object("Counting_Client") {}
    bool Send(Object_Server& server, CL_Mesg message) override {
        if (message == msg::kDataReady) ++count;
        return Record_Client<ServerT, QueryCode>::Send(server, message);
    }
    std::uint64_t count = 0;
};
using Counting_Obs_Client = Counting_Client<Obs_Server, query::kObs>;
using Counting_Eph_Client = Counting_Client<Eph_Server, query::kEph>;

}  // namespace bench
