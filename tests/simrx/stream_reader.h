/*
 * Takes a byte stream apart in three steps: Split cuts it into packets, Records joins the raw data
 * packets among them into whole records, and ReadRt27 decodes the data of one record. The steps
 * share no state, and the caller must check that a record's type is 6 before handing it to
 * ReadRt27. Framing damage is only counted, so tests can inspect it, whereas pages out of order or
 * a record of the wrong length throw.
 */
#pragma once
// Reads the simulator's output back as a host would, written apart from the
// encoder: the frame stream with its stray acknowledge bytes, the pages of
// raw data records joined, and the RT27 record's fields.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/be_reader.h"

namespace simrxtest {

using Bytes = std::vector<std::uint8_t>;

struct Packet {
    std::uint8_t type = 0;
    Bytes data;
};

struct Stream {
    std::vector<Packet> packets;
    Bytes singles;  // ACK and NAK bytes between packets
    std::size_t bad = 0;  // frames whose checksum or ETX is wrong
    std::size_t stray = 0;  // other bytes outside frames
};

// A frame is 0x02, a byte that only enters the sum, type, length n, n data bytes, checksum and
// 0x03, so 6 + n bytes. With no data and type 0x06, for example, it is 02 00 06 00 06 03.
inline Stream Split(const Bytes& b) {
    Stream s;
    std::size_t i = 0;
    while (i < b.size()) {
        if (b[i] == 0x06 || b[i] == 0x15) {
            s.singles.push_back(b[i++]);
            continue;
        }
        // Four bytes must be there before the length at i + 3 can be read; a start byte nearer the
        // end counts as stray.
        if (b[i] != 0x02 || i + 4 > b.size()) {
            ++s.stray;
            ++i;
            continue;
        }
        const std::size_t n = b[i + 3];
        // The frame claims more bytes than are left, so reading ends here and the remainder is not
        // looked at.
        if (i + 6 + n > b.size()) {
            ++s.bad;
            break;
        }
        unsigned sum = b[i + 1] + b[i + 2] + b[i + 3];
        for (std::size_t k = 0; k < n; ++k) sum += b[i + 4 + k];
        if ((sum & 0xFF) != b[i + 4 + n] || b[i + 5 + n] != 0x03) {
            ++s.bad;
            // Moves on by one byte, not by the claimed length, which may itself be damaged; a good
            // frame starting further on is still found. The bytes passed over may add to the other
            // counts.
            ++i;
            continue;
        }
        s.packets.push_back({b[i + 2], Bytes(b.begin() + static_cast<std::ptrdiff_t>(i + 4),
                                             b.begin() + static_cast<std::ptrdiff_t>(i + 4 + n))});
        i += 6 + n;
    }
    return s;
}

struct Record {
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    Bytes data;
};

// Joins the pages of every raw data record of a stream, checking their order.
inline std::vector<Record> Records(const Stream& s) {
    std::vector<Record> out;
    Record cur;
    int expected = 0, count = 0, reply = -1;
    for (const Packet& p : s.packets) {
        if (p.type != 0x57) continue;
        if (p.data.size() < 4) throw std::runtime_error("raw data packet shorter than its header");
        // The high half of the byte is the page and the low half the number of pages: 0x12 is page
        // 1 of 2.
        const int page = p.data[1] >> 4, pages = p.data[1] & 0x0F;
        if (page == 1) {
            // Page 1 begins a new record whatever came before, so a record left incomplete does
            // not appear in the result.
            cur = Record{p.data[0], p.data[3], {}};
            expected = 1;
            count = pages;
            reply = p.data[2];
        }
        // After a finished record expected is 0, so a page 2 without its page 1 throws here.
        if (page != expected || pages != count || p.data[2] != reply)
            throw std::runtime_error("page " + std::to_string(page) + " out of sequence");
        // A full page is the 4-byte header and 244 bytes of record: 300 bytes travel as 244 and
        // 56.
        if (page < pages && p.data.size() != 248) throw std::runtime_error("a page before the last is not full");
        cur.data.insert(cur.data.end(), p.data.begin() + 4, p.data.end());
        if (page == pages) {
            out.push_back(cur);
            expected = 0;
        } else {
            ++expected;
        }
    }
    return out;
}

struct Rt27Signal {
    int blockType = 0, trackType = 0;
    double snr = 0, range = 0, phase = 0, doppler = 0;
    int slip = 0, flags = 0;
};
struct Rt27Sat {
    int id = 0, type = 0, channel = 0, elevation = 0;
    double azimuth = 0;
    std::vector<Rt27Signal> signals;
};
struct Rt27 {
    int week = 0;
    std::uint32_t ms = 0;
    double clockMs = 0;
    std::vector<Rt27Sat> sats;
};

inline Rt27 ReadRt27(const Bytes& r) {
    using simtest::BeI;
    using simtest::BeU;
    Rt27 e;
    const std::size_t headerLength = r.at(0);
    e.week = static_cast<int>(BeU(r, 1, 2));
    e.ms = static_cast<std::uint32_t>(BeU(r, 3, 4));
    // A signed 24-bit number with 19 fraction bits, which covers -16 to just under 16 ms.
    e.clockMs = static_cast<double>(BeI(r, 7, 3)) / (1 << 19);
    const std::size_t n = r.at(10);
    std::size_t at = headerLength;
    for (std::size_t s = 0; s < n; ++s) {
        Rt27Sat sat;
        const std::size_t hl = r.at(at);
        sat.id = r.at(at + 1);
        sat.type = r.at(at + 2);
        sat.channel = static_cast<std::int8_t>(r.at(at + 3));
        const std::size_t blocks = r.at(at + 4);
        sat.elevation = static_cast<std::int8_t>(r.at(at + 5));
        // Stored in units of two degrees so that a full circle fits a byte: 175 means 350 degrees.
        sat.azimuth = r.at(at + 6) * 2.0;
        // Steps by the length the record states, not by the fields read here, so extra header
        // bytes are passed over.
        at += hl;
        for (std::size_t b = 0; b < blocks; ++b) {
            Rt27Signal g;
            const std::size_t bl = r.at(at);
            g.blockType = r.at(at + 1);
            g.trackType = r.at(at + 2);
            g.snr = static_cast<double>(BeU(r, at + 3, 2)) * 0.1;
            std::size_t f = at + 5;
            if (g.blockType == 0 && g.trackType == 0) {
                g.range = static_cast<double>(BeU(r, f, 4)) / 128.0;
                f += 4;
            } else {
                // Two signed bytes in 1/256 m reach only about 128 m either way. The value is kept
                // as written and is not a full pseudorange.
                g.range = static_cast<double>(BeI(r, f, 2)) / 256.0;
                f += 2;
            }
            // A block of type 2 has no phase, slip count or flags; those fields stay zero.
            if (g.blockType != 2) {
                g.phase = static_cast<double>(BeI(r, f, 6)) / 32768.0;
                g.slip = r.at(f + 6);
                g.flags = r.at(f + 7);
                f += 8;
                // The Doppler is present only when this flag bit is set.
                if (g.flags & 0x04) g.doppler = static_cast<double>(BeI(r, f, 3)) / 256.0;
            }
            sat.signals.push_back(g);
            at += bl;
        }
        e.sats.push_back(sat);
    }
    if (at != r.size()) throw std::runtime_error("RT27 record length disagrees with its contents");
    return e;
}

}  // namespace simrxtest
