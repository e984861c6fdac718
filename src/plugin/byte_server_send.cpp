/*
 * Hands blocks of bytes to a client by handshake: Put stores a block and prompts, Request answers
 * with data ready, and GetNBytes drains the buffer, which the object's own semaphore guards.
 */
#include "plugin/byte_server_send.h"

#include <algorithm>
#include <cstring>

ByteServerSend::ByteServerSend(Byte_Client* client, long max_length)
    : Object(ClassName()),
      Client_Server(ClassName()),
      Semaphore(ClassName()),
      client_(client),
      max_length_(max_length < 0 ? 0 : max_length) {}

ByteServerSend::~ByteServerSend() = default;

bool ByteServerSend::IsInheritedFrom(const char* name) const {
    return (name && std::strcmp(name, ClassName()) == 0) || Byte_Server::IsInheritedFrom(name);
}

void ByteServerSend::Put(const unsigned char* bytes, long n) {
    {
        // Held only for the swap, so the Send below runs with this lock released.
        Semaphore_Lock lock(*this);
        // Null bytes or a negative n empty the buffer, yet the client is still prompted.
        const long take = bytes ? std::clamp(n, 0L, max_length_) : 0;
        buffer_.assign(bytes, bytes + take);
    }
    if (client_) client_->Send(*this, msg::kRequestPrompt);
}

void ByteServerSend::Request(long) {
    if (client_) client_->Send(*this, msg::kDataReady);
}

long ByteServerSend::GetNBytes(unsigned char* buffer, long n) {
    if (!buffer || n <= 0) return 0;
    Semaphore_Lock lock(*this);
    const long take = std::min(n, static_cast<long>(buffer_.size()));
    std::memcpy(buffer, buffer_.data(), static_cast<std::size_t>(take));
    // The rest moves to the front for the next call: 10 buffered, n 4, leaves 6.
    buffer_.erase(buffer_.begin(), buffer_.begin() + take);
    return take;
}

long ByteServerSend::MinAvail(long) {
    Semaphore_Lock lock(*this);
    return static_cast<long>(buffer_.size());
}
