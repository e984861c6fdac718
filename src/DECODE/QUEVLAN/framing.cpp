// Packet framing and dispatch: finds packets in the receiver's byte stream,
// checks them and hands each to the decoder of its type. Idle ticks drive the
// ephemeris and almanac request sweep.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "DECODE/QUEVLAN/quevlan.h"
#include "DECODE/QUEVLAN/receiver_ids.h"

namespace {

// Body states by packet type; 0 for a type without decoder.
constexpr int BodyState(int type) {
    switch (type) {
        case 0x07: return 1007;
        case 0x0C: return 1003;
        case 0x15: return 1015;
        case 0x40: return 1040;
        case 0x41: return 1041;
        case 0x4B: return 1050;
        case 0x55: return 1055;
        case 0x57: return 1057;
        case 0xA3: return 1069;
        default: return 0;
    }
}

constexpr bool IsBodyState(int state) {
    switch (state) {
        case 1007: case 1003: case 1015: case 1040: case 1041:
        case 1050: case 1055: case 1057: case 1069:
            return true;
        default:
            return false;
    }
}

constexpr char kSyncPattern[] = {0x02, 0x06, 0x15, 0x00};

// Sum of n bytes; only its low byte is used. With SSE2, thirty-two bytes
// a step (psadbw against zero adds each half of sixteen bytes into a 64-bit
// lane), then sixteen and eight; the last bytes one at a time.
unsigned ByteSum(const unsigned char* p, int n) {
    unsigned sum = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i lanes = zero, lanes2 = zero;
    for (; n >= 32; n -= 32, p += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        lanes = _mm_add_epi64(lanes, _mm_sad_epu8(a, zero));
        lanes2 = _mm_add_epi64(lanes2, _mm_sad_epu8(b, zero));
    }
    if (n >= 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        lanes = _mm_add_epi64(lanes, _mm_sad_epu8(a, zero));
        n -= 16;
        p += 16;
    }
    if (n >= 8) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        lanes2 = _mm_add_epi64(lanes2, _mm_sad_epu8(a, zero));
        n -= 8;
        p += 8;
    }
    lanes = _mm_add_epi64(lanes, lanes2);
    sum = static_cast<unsigned>(_mm_cvtsi128_si32(lanes)) +
          static_cast<unsigned>(_mm_cvtsi128_si32(_mm_srli_si128(lanes, 8)));
#endif
    for (; n > 0; --n) sum += *p++;
    return sum;
}

}  // namespace

bool Quevlan::Send(Byte_Server& server, CL_Mesg message) {
    if (message == msg::kRequestPrompt) {
        switch (framer_state_) {
            case 1: Run(server); break;
            case 2: server.Request(sync_width_); break;
            case 3: server.Request(status_width_); break;
            case 4: server.Request(type_width_); break;
            case 5: server.Request(length_width_); break;
            default:
                if (IsBodyState(framer_state_)) {
                    server.Request(packet_length_ + 2);
                } else {
                    QV_REPORT(2, 36, CST(215), framer_state_);
                    server.Request(1);
                    framer_state_ = 1;
                }
        }
        return true;
    }
    if (message == msg::kDataReady) {
        // A header byte in states 3 to 5; false for a type byte that is to
        // be searched through again (put back by the caller).
        auto header_byte = [this](unsigned char byte) {
            switch (framer_state_) {
                case 3:
                    packet_status_ = byte;
                    framer_state_ = 4;
                    return true;
                case 4:
                    packet_type_ = byte;
                    if (packet_type_ > 0x83) {
                        framer_state_ = 2;
                        return false;
                    }
                    framer_state_ = 5;
                    return true;
                default: {
                    packet_length_ = byte;
                    const int body = BodyState(packet_type_);
                    if (body) {
                        framer_state_ = body;
                    } else {
                        if (receiver_ready_.load()) QV_REPORT(3, 48, CST(1131), packet_type_);
                        framer_state_ = packet_type_ == 0x02 ? 3 : 2;
                    }
                    return true;
                }
            }
        };
        // The body in its body state; false in any other state.
        auto body = [this, &server]() {
            switch (framer_state_) {
                case 1007: Type07HDecoder(server); break;
                case 1003: Type0CHDecoder(server); break;
                case 1015: Type15HDecoder(server); break;
                case 1040: Type40HDecoder(server); break;
                case 1041: Type41HDecoder(server); break;
                case 1050: Type4BHDecoder(server); break;
                case 1055: Type55HDecoder(server); break;
                case 1057: Type57HDecoder(server); break;
                case 1069: TypeA3HDecoder(server); break;
                default: return false;
            }
            framer_state_ = 1;
            return true;
        };
        switch (framer_state_) {
            case 1:
                framer_state_ = 2;
                return true;
            case 2: {
                if (server.Sync_Bytes(kSyncPattern) != 0x02) return true;
                framer_state_ = 3;
                // What of the packet is buffered already is taken now rather
                // than a step per field: the same bytes in the same order,
                // with two messages per packet instead of ten. The steps
                // take the rest as it comes. (Header fields are one byte.)
                unsigned char head[3];
                const long got = server.GetNBytes(head, 3);
                for (long k = 0; k < got; ++k) {
                    if (header_byte(head[k])) continue;
                    // A type byte to be searched through again, and the
                    // byte taken after it, go back in their order.
                    for (long u = got - 1; u >= k; --u) server.UnGetByte(head[u]);
                    return true;
                }
                if (IsBodyState(framer_state_) && server.MinAvail() >= packet_length_ + 2) body();
                return true;
            }
            case 3:
            case 4:
            case 5: {
                unsigned char byte = 0;
                server.GetNBytes(&byte, 1);
                if (!header_byte(byte)) server.UnGetByte(byte);
                return true;
            }
            default:
                return body();
        }
    }
    if (message == msg::kIdle) {
        IdleRequests();
    }
    return Decoder::Send(server, message);
}

void Quevlan::Run(Byte_Server& server) {
    server.Request(1);
    framer_state_ = 2;
}

bool Quevlan::TakeBody(Byte_Server& server) {
    const long n = packet_length_ + 2;
    const long got = server.GetNBytes(packet_, n);
    // A short read cannot happen under the delivery contract; if it did, the
    // rest of the buffer must not hold stale bytes of an earlier packet.
    if (got < n) std::fill(packet_ + (got > 0 ? got : 0), packet_ + n, 0);
    if (!ChecksumAndPostamble(packet_)) {
        Run(server);
        return false;
    }
    return true;
}

bool Quevlan::ChecksumAndPostamble(unsigned char* body) {
    const int n = packet_length_;
    packet_etx_ = body[n + 1];
    if (packet_etx_ != 0x03) {
        QV_REPORT(3, 45, "Postamble 0x%02X of message 0x%02X not valid", packet_etx_,
                  packet_type_);
        return false;
    }
    packet_checksum_ = body[n];
    const unsigned sum = static_cast<unsigned>(packet_type_ + packet_status_ + n) + ByteSum(body, n);
    if ((sum & 0xFF) != static_cast<unsigned>(packet_checksum_)) {
        QV_REPORT(3, 43, "%s", CST(1101));
        return false;
    }
    return true;
}

void Quevlan::ResetVariables() {
    packet_status_ = packet_type_ = packet_length_ = 0;
    packet_checksum_ = packet_etx_ = 0;
    record_type_ = record_flags_ = 0;
    page_number_ = page_count_ = 0;
    reply_number_ = 999;
}

void Quevlan::IdleRequests() {
    const int id = receiver_id_.load();
    const bool glonass = receiver_id::IsGlonassCapable(id);
    // One request of a sweep, and its counter on; a sweep that the host
    // restarts meanwhile stays restarted.
    const auto step = [this](std::atomic<int>& next, int last, unsigned char type, int index_offset) {
        int n = next.load();
        if (n > last) return;
        Request54h(type, static_cast<unsigned char>(n + index_offset));
        next.compare_exchange_strong(n, n + 1);
    };
    step(next_eph_sat_, 37, 1, 0);
    if (glonass) step(next_glo_eph_, 64, 9, 14);
    step(next_alm_sat_, 37, receiver_id::UsesExtendedAlmanac(id) ? 7 : 2, 0);
    if (glonass) step(next_glo_alm_, 64, 8, 14);
}
