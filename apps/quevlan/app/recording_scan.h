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

}  // namespace quevlan
