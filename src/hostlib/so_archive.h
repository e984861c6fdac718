#pragma once
// The host's serialisation archive: the bytes that blocks write into it, in
// the order they were written. Blocks are stored, not read back: the host
// hands the bytes on (to a file or a socket) and never rebuilds a block
// from them.

#include <cstddef>
#include <vector>

class SOArchive {
public:
    void Write(const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        bytes_.insert(bytes_.end(), p, p + n);
    }
    const std::vector<unsigned char>& Bytes() const { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
};
