#pragma once
// Command frames to the receiver: STX, status 0, type, length, data,
// checksum, ETX; the checksum is (type + length + data bytes) mod 256.
// Every command the decoder sends is built and written here, whole, under
// the command stream's writer lock, so that frames written from the host's
// thread and the stream's thread never interleave.

#include <cstddef>
#include <span>

class String_Byte_Server;

namespace command_frame {

constexpr std::size_t kOverhead = 6;  // STX, status, type, length, checksum, ETX
constexpr std::size_t kMaxData = 255;

// The frame of type and data in out, which holds data.size() + kOverhead
// bytes at least; returns the frame's length, 0 when it does not fit.
std::size_t Build(unsigned char type, std::span<const unsigned char> data, std::span<unsigned char> out);

// Writes the frame `times` times, each whole under the writer lock and
// handed on; false at the first write that fails (a frame that does not
// fit is dropped whole).
bool Write(String_Byte_Server& stream, unsigned char type, std::span<const unsigned char> data, int times = 1);

// Writes `copies` copies of the frame back to back in one write, handed on
// together (the receiver's time request goes out as two in one piece).
bool WriteCopies(String_Byte_Server& stream, unsigned char type, std::span<const unsigned char> data, int copies);

// An unframed byte (the speed probe's ENQ), under the lock and handed on.
bool WriteByte(String_Byte_Server& stream, unsigned char byte);

}  // namespace command_frame
