/*
 * Frames a command and puts it on the receiver's stream. The framed writers have Build lay the
 * bytes out in a stack buffer before they take the lock, so a frame that does not fit never
 * touches the stream. The guard then spans both the buffering and the Work call, and its
 * destructor releases the lock on early returns too.
 */
#include "DECODE/QUEVLAN/command_frame.h"

#include <cstring>

#include "kernel/byte_server.h"

namespace command_frame {

namespace {

// Holds the command stream for the writes of one frame.
class FrameLock {
public:
    explicit FrameLock(const String_Byte_Server& out) : out_(out) { out_.Lock(); }
    ~FrameLock() { out_.Unlock(); }
    FrameLock(const FrameLock&) = delete;
    FrameLock& operator=(const FrameLock&) = delete;

private:
    const String_Byte_Server& out_;
};

}  // namespace

std::size_t Build(unsigned char type, std::span<const unsigned char> data, std::span<unsigned char> out) {
    const std::size_t n = data.size();
    // The length travels in one byte, hence the limit of 255. Zero can mean failure because even a
    // frame without data has six bytes.
    if (n > kMaxData || out.size() < n + kOverhead) return 0;
    out[0] = 0x02;
    out[1] = 0x00;
    out[2] = type;
    out[3] = static_cast<unsigned char>(n);
    unsigned sum = static_cast<unsigned>(type) + static_cast<unsigned>(n);
    if (n > 0) std::memcpy(out.data() + 4, data.data(), n);
    // Type 0x54 with data 3, 1, 0 sums to 84 + 3 + 4 = 91, so the checksum byte is 0x5B.
    for (unsigned char b : data) sum += b;
    out[4 + n] = static_cast<unsigned char>(sum & 0xFF);
    out[5 + n] = 0x03;
    return n + kOverhead;
}

bool Write(String_Byte_Server& stream, unsigned char type, std::span<const unsigned char> data, int times) {
    unsigned char frame[kMaxData + kOverhead];
    const std::size_t length = Build(type, data, frame);
    if (length == 0) return false;
    for (int i = 0; i < times; ++i) {
        // The lock is taken anew for each repeat, so another thread's frame may go between two of
        // them; WriteCopies leaves no such gap.
        FrameLock lock(stream);
        // A frame the buffer cannot take is dropped whole, and Work fails.
        stream.PutBin(frame, static_cast<long>(length));
        if (!stream.Work()) return false;
    }
    return true;
}

bool WriteCopies(String_Byte_Server& stream, unsigned char type, std::span<const unsigned char> data, int copies) {
    constexpr int kMaxCopies = 4;
    unsigned char frames[kMaxCopies * (kMaxData + kOverhead)];
    if (copies < 1 || copies > kMaxCopies) return false;
    const std::size_t length = Build(type, data, frames);
    if (length == 0) return false;
    for (int i = 1; i < copies; ++i) std::memcpy(frames + i * length, frames, length);
    FrameLock lock(stream);
    return stream.PutBin(frames, static_cast<long>(length) * copies) && stream.Work();
}

bool WriteByte(String_Byte_Server& stream, unsigned char byte) {
    FrameLock lock(stream);
    stream.Put(byte);
    return stream.Work();
}

}  // namespace command_frame
