// Packet framing and dispatch: finds packets in the receiver's byte stream,
// checks them and hands each to the decoder of its type. Idle ticks drive the
// ephemeris and almanac request sweep.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "DECODE/QUEVLAN/quevlan.h"
#include "DECODE/QUEVLAN/receiver_ids.h"

namespace {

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

Quevlan::FramerState Quevlan::BodyState(int type) {
    switch (type) {
        case 0x07: return FramerState::kBody07h;
        case 0x0C: return FramerState::kBody0Ch;
        case 0x15: return FramerState::kBody15h;
        case 0x40: return FramerState::kBody40h;
        case 0x41: return FramerState::kBody41h;
        case 0x4B: return FramerState::kBody4Bh;
        case 0x55: return FramerState::kBody55h;
        case 0x57: return FramerState::kBody57h;
        case 0xA3: return FramerState::kBodyA3h;
        default: return FramerState::kStart;
    }
}

bool Quevlan::IsBodyState(FramerState state) {
    switch (state) {
        case FramerState::kBody07h:
        case FramerState::kBody0Ch:
        case FramerState::kBody15h:
        case FramerState::kBody40h:
        case FramerState::kBody41h:
        case FramerState::kBody4Bh:
        case FramerState::kBody55h:
        case FramerState::kBody57h:
        case FramerState::kBodyA3h: return true;
        default: return false;
    }
}

bool Quevlan::Send(Byte_Server& server, CL_Mesg message) {
    using S = FramerState;
    if (message == msg::kRequestPrompt) {
        switch (framer_state_) {
            case S::kStart: Run(server); break;
            case S::kSeekStx: server.Request(sync_width_); break;
            case S::kStatus: server.Request(status_width_); break;
            case S::kType: server.Request(type_width_); break;
            case S::kLength: server.Request(length_width_); break;
            default:
                if (IsBodyState(framer_state_)) {
                    server.Request(packet_length_ + 2);
                } else {
                    QV_REPORT(2, 36, CST(215), static_cast<int>(framer_state_));
                    server.Request(1);
                    framer_state_ = S::kStart;
                }
        }
        return true;
    }
    if (message == msg::kDataReady) {
        // A header byte in the status, type and length states; false for a
        // type byte that is to be searched through again (put back by the
        // caller).
        auto header_byte = [this](unsigned char byte) {
            switch (framer_state_) {
                case S::kStatus:
                    packet_status_ = byte;
                    framer_state_ = S::kType;
                    return true;
                case S::kType:
                    packet_type_ = byte;
                    if (packet_type_ > 0x83) {
                        framer_state_ = S::kSeekStx;
                        return false;
                    }
                    framer_state_ = S::kLength;
                    return true;
                default: {
                    packet_length_ = byte;
                    const S body = BodyState(packet_type_);
                    if (body != S::kStart) {
                        framer_state_ = body;
                    } else {
                        if (receiver_ready_.load()) QV_REPORT(3, 48, CST(1131), packet_type_);
                        framer_state_ = packet_type_ == 0x02 ? S::kStatus : S::kSeekStx;
                    }
                    return true;
                }
            }
        };
        switch (framer_state_) {
            case S::kStart: framer_state_ = S::kSeekStx; return true;
            case S::kSeekStx: {
                if (server.Sync_Bytes(kSyncPattern) != 0x02) return true;
                framer_state_ = S::kStatus;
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
                if (IsBodyState(framer_state_) && server.MinAvail() >= packet_length_ + 2) DecodeBody(server);
                return true;
            }
            case S::kStatus:
            case S::kType:
            case S::kLength: {
                unsigned char byte = 0;
                server.GetNBytes(&byte, 1);
                if (!header_byte(byte)) server.UnGetByte(byte);
                return true;
            }
            default:
                if (!IsBodyState(framer_state_)) return false;
                DecodeBody(server);
                return true;
        }
    }
    if (message == msg::kIdle) {
        IdleRequests();
    }
    return Decoder::Send(server, message);
}

void Quevlan::DecodeBody(Byte_Server& server) {
    // A body that fails its check is dropped (TakeBody restarts the search).
    if (TakeBody(server)) {
        const Body body(packet_, static_cast<std::size_t>(packet_length_));
        switch (framer_state_) {
            case FramerState::kBody07h: Type07HDecoder(body); break;
            case FramerState::kBody0Ch: Type0CHDecoder(body); break;
            case FramerState::kBody15h: Type15HDecoder(body); break;
            case FramerState::kBody40h: Type40HDecoder(body); break;
            case FramerState::kBody41h: Type41HDecoder(body); break;
            case FramerState::kBody4Bh: Type4BHDecoder(body); break;
            case FramerState::kBody55h:
                if (!Type55HDecoder(body)) Run(server);
                break;
            case FramerState::kBody57h: Type57HDecoder(body); break;
            case FramerState::kBodyA3h: TypeA3HDecoder(body); break;
            default: break;
        }
    }
    framer_state_ = FramerState::kStart;
}

void Quevlan::Run(Byte_Server& server) {
    server.Request(1);
    framer_state_ = FramerState::kSeekStx;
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
