/*
 * Builds a framed packet inside the caller's record. gpsK210_Encode picks a body builder by kind;
 * the builder reads fixed offsets of the input area and collects the body in a vector, and Frame
 * adds header, checksum and end byte and sets the length. Nothing is kept between calls outside
 * the record.
 */
#include "k210/gpsk210.h"

#include <cstring>
#include <vector>

namespace {

// Longest text a B5h packet carries: 255 data bytes less the selector.
constexpr std::size_t kMaxText = 254;

void Put16(std::vector<unsigned char>& d, unsigned v) {
    d.push_back(static_cast<unsigned char>(v >> 8));
    d.push_back(static_cast<unsigned char>(v));
}
void Put32(std::vector<unsigned char>& d, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<unsigned char>(v >> s));
}
// Shifting the bit pattern, not copying memory, puts the high byte first on any host: 1.0 gives 3F
// F0 and six zero bytes.
void PutDouble(std::vector<unsigned char>& d, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int s = 56; s >= 0; s -= 8) d.push_back(static_cast<unsigned char>(bits >> s));
}
// Fields of the input area are in the host's byte order.
std::uint32_t In32(const unsigned char* p) {
    // Copied with memcpy because the input is a plain byte array, with no alignment promised for
    // wider reads.
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
std::uint16_t In16(const unsigned char* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
double InDouble(const unsigned char* p) {
    double v;
    std::memcpy(&v, p, 8);
    return v;
}

int Frame(gpsK210_Data* data, unsigned char type, const std::vector<unsigned char>& body) {
    // The length field is one byte, so a longer body is cut at 255.
    const std::size_t n = body.size() > 255 ? 255 : body.size();
    unsigned char* out = data->output;
    out[0] = 0x02;
    out[1] = 0x00;
    out[2] = type;
    out[3] = static_cast<unsigned char>(n);
    // The checksum covers type, length and body, not the two leading bytes, and keeps the low 8
    // bits. Kind 437 with input[0] = 1 gives 02 00 B5 02 00 01 B8 03, as B5 + 02 + 00 + 01 = B8.
    unsigned sum = type + static_cast<unsigned>(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[4 + i] = body[i];
        sum += body[i];
    }
    out[4 + n] = static_cast<unsigned char>(sum);
    out[5 + n] = 0x03;
    data->output_length = static_cast<std::uint16_t>(n + 6);
    return data->output_length;
}

// The body is 34 bytes, or 43 with outputs, so the packets are 40 and 49 bytes long. Input offsets
// 6-7 and 26-27 are skipped: they pad the next field to its alignment.
int Logging(gpsK210_Data* data, unsigned char subtype, bool with_outputs) {
    const unsigned char* in = data->input;
    std::vector<unsigned char> d;
    d.push_back(subtype);
    d.push_back(static_cast<unsigned char>(In32(in + 0)));  // record mode
    Put16(d, In16(in + 4));                                  // position rate, s
    PutDouble(d, InDouble(in + 8));                          // elevation mask, rad
    Put32(d, In32(in + 16));                                 // interval, ms
    Put32(d, In32(in + 20));
    Put16(d, In16(in + 24));
    Put32(d, In32(in + 28));
    PutDouble(d, InDouble(in + 32));
    if (with_outputs) {
        Put32(d, In32(in + 40));
        Put32(d, In32(in + 44));
        d.push_back(in[48]);
    }
    return Frame(data, 0x4C, d);
}

int Met(gpsK210_Data* data, unsigned char selector) {
    std::vector<unsigned char> d;
    d.push_back(selector);
    if (selector == 0) {
        d.push_back(data->input[0]);
    } else {
        // Text starts at input[1] and ends at a zero byte, which is not sent; an empty text leaves
        // the selector alone in the body.
        const unsigned char* text = data->input + 1;
        std::size_t len = 0;
        while (len < sizeof data->input - 1 && text[len] != 0) ++len;
        if (len > kMaxText) len = kMaxText;
        d.insert(d.end(), text, text + len);
    }
    return Frame(data, 0xB5, d);
}

}  // namespace

extern "C" int gpsK210_Initialise() { return 1; }

extern "C" int gpsK210_Encode(gpsK210_Data* data) {
    if (!data) return 0;
    // Cleared first, so an unknown kind leaves length 0 while the output bytes keep their old
    // content.
    data->output_length = 0;
    switch (data->kind) {
        case 1100: return Logging(data, 0x04, false);
        case 1356: return Logging(data, 0x05, true);
        case 437: return Met(data, 0);
        case 693: return Met(data, 1);
        case 949: return Met(data, 2);
        default: return 0;
    }
}
