#pragma once
// What a recording tells about its receiver before it is replayed.

#include <cstddef>
#include <optional>
#include <string>

namespace quevlan {

// The receiver ID (byte 44 of the first options page, packet 4Bh) found in
// the first `window` bytes of a recording; nothing when none is framed
// there with a valid checksum, or the file cannot be read.
std::optional<int> ReceiverIdInRecording(const std::string& path, std::size_t window = 64 * 1024);
std::optional<int> ReceiverIdInBytes(const unsigned char* bytes, std::size_t n);

// Empty when the file holds at least one whole receiver packet (framed,
// checksum right); otherwise what it is instead, to follow "it": "is a
// directory", "is a RINEX file", "is a text file", "holds no whole receiver
// packet", ... The file is read until its first packet, in bounded pieces.
std::string NotARecording(const std::string& path);

}  // namespace quevlan
