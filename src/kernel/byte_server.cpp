#include "kernel/byte_server.h"

#include <algorithm>
#include <cstring>

namespace {
bool Is(const char* name, const char* cls) { return name && std::strcmp(name, cls) == 0; }
// A client that neither consumes nor changes its request cannot make the
// delivery loop spin for ever.
constexpr int kMaxIdleRounds = 64;
}  // namespace

bool Server::IsInheritedFrom(const char* name) const {
    return Is(name, ClassName()) || Client_Server::IsInheritedFrom(name);
}
bool Client::IsInheritedFrom(const char* name) const {
    return Is(name, ClassName()) || Client_Server::IsInheritedFrom(name);
}
bool Byte_Client::IsInheritedFrom(const char* name) const {
    return Is(name, ClassName()) || Client::IsInheritedFrom(name);
}
bool Byte_Client::Send(Byte_Server&, CL_Mesg) { return true; }

Byte_Server::Byte_Server(long capacity) : capacity_(capacity) {}
Byte_Server::~Byte_Server() = default;

bool Byte_Server::IsInheritedFrom(const char* name) const {
    return Is(name, ClassName()) || Server::IsInheritedFrom(name);
}

bool Byte_Server::Connect(Byte_Client* client) {
    Switch(client);
    return client != nullptr;
}

void Byte_Server::Disconnect() { Switch(nullptr); }

Byte_Client* Byte_Server::Switch(Byte_Client* client) {
    std::unique_lock<std::mutex> lock(mutex_);
    want_ = -1;
    Byte_Client* previous = client_.exchange(client);
    // A delivery on another thread may still be inside the previous client:
    // once Switch returns, the caller may destroy it.
    if (previous && previous != client)
        delivery_ended_.wait(lock, [this] { return !delivering_ || delivering_on_ == std::this_thread::get_id(); });
    return previous;
}

void Byte_Server::Request(long n) {
    std::lock_guard<std::mutex> lock(mutex_);
    want_ = n < 1 ? 1 : n;
}

long Byte_Server::GetNBytes(unsigned char* buffer, long n) {
    if (!buffer || n <= 0) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), AvailLocked());
    std::memcpy(buffer, buf_.data() + rpos_, take);
    rpos_ += take;
    delivered_ += take;
    CompactLocked();
    return static_cast<long>(take);
}

bool Byte_Server::UnGetByte(unsigned char byte) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Delivered counts net progress: a byte taken and put back is not, so a
    // client that only does that still trips the delivery loop's guard.
    if (delivered_.load() > 0) --delivered_;
    if (rpos_ > 0) {
        buf_[--rpos_] = byte;
    } else {
        buf_.insert(buf_.begin(), byte);
    }
    return true;
}

int Byte_Server::Sync_Bytes(const char* pattern) {
    if (!pattern) return 0;
    // The pattern is a few bytes and the byte looked for is mostly the
    // first one scanned: a plain loop beats library calls per byte.
    auto in_pattern = [pattern](unsigned char b) {
        for (const char* c = pattern; *c; ++c)
            if (static_cast<unsigned char>(*c) == b) return true;
        return false;
    };
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t start = rpos_;
    int found = 0;
    while (rpos_ < buf_.size()) {
        const unsigned char b = buf_[rpos_++];
        if (in_pattern(b)) {
            seen_[b] = true;
            found = b;
            break;
        }
    }
    delivered_ += rpos_ - start;
    CompactLocked();
    return found;
}

bool Byte_Server::Sync_Byte(unsigned char byte) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (seen_[byte]) {
        seen_[byte] = false;
        return true;
    }
    if (client_.load() != nullptr) return false;
    // No client takes the input: what is scanned is consumed, so old bytes
    // cannot answer a later probe.
    while (rpos_ < buf_.size()) {
        const unsigned char b = buf_[rpos_++];
        ++delivered_;
        if (b == byte) {
            CompactLocked();
            return true;
        }
    }
    CompactLocked();
    return false;
}

long Byte_Server::MinAvail(long) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<long>(AvailLocked());
}

unsigned Byte_Server::GetByte() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (AvailLocked() == 0) return 0xFFFF;
    ++delivered_;
    const unsigned b = buf_[rpos_++];
    CompactLocked();
    return b;
}

bool Byte_Server::Append(const void* bytes, std::size_t n) {
    if (n == 0) return true;
    if (!bytes) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (capacity_ > 0 && AvailLocked() + n > static_cast<std::size_t>(capacity_)) return false;
    const auto* p = static_cast<const unsigned char*>(bytes);
    buf_.insert(buf_.end(), p, p + n);
    return true;
}

std::size_t Byte_Server::Buffered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return AvailLocked();
}

void Byte_Server::ClearBuffer() {
    std::lock_guard<std::mutex> lock(mutex_);
    buf_.clear();
    rpos_ = 0;
}

void Byte_Server::EraseTakenLocked() {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(rpos_));
    rpos_ = 0;
}

bool Byte_Server::Work() {
    Byte_Client* client = client_.load();
    if (!client) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (delivering_) return true;
        delivering_ = true;
        delivering_on_ = std::this_thread::get_id();
    }
    const bool ok = DeliverLoop(client);
    delivery_ended_.notify_all();
    return ok;
}

bool Byte_Server::DeliverLoop(Byte_Client* client) {
    int idle_rounds = 0;
    // A pending request (bytes still missing) was prompted for already.
    bool prompt;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        prompt = want_ < 0;
    }
    for (;;) {
        if (prompt) {
            // client_ is atomic: the lock is needed only to end the delivery.
            if (client_.load() != client) {
                std::lock_guard<std::mutex> lock(mutex_);
                delivering_ = false;
                return true;
            }
            // Every data ready is followed by a prompt, also when the client
            // asked for its next piece while handling it: its answer here
            // stands, and without one the earlier request does.
            client->Send(*this, msg::kRequestPrompt);
            prompt = false;
        }
        const std::uint64_t before = delivered_.load();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const long want = want_;
            if (client_.load() != client || want < 0 ||
                AvailLocked() < static_cast<std::size_t>(want) || Held()) {
                delivering_ = false;
                return true;
            }
            want_ = -1;
        }
        client->Send(*this, msg::kDataReady);
        prompt = true;
        if (delivered_.load() == before) {
            if (++idle_rounds > kMaxIdleRounds) {
                std::lock_guard<std::mutex> lock(mutex_);
                // The next Work starts with a prompt.
                want_ = -1;
                delivering_ = false;
                return true;
            }
        } else {
            idle_rounds = 0;
        }
    }
}

void Byte_Server::Idle() {
    Byte_Client* client = client_.load();
    if (!client) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (delivering_ || client_.load() != client) return;
        delivering_ = true;
        delivering_on_ = std::this_thread::get_id();
    }
    client->Send(*this, msg::kIdle);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        delivering_ = false;
    }
    delivery_ended_.notify_all();
    Work();
}

String_Byte_Server::String_Byte_Server(const char* name, long size, Error_Handler* handler)
    : Object(name), Byte_Server(size) {
    if (handler) Set_Error_Handler(handler);
}

bool String_Byte_Server::IsInheritedFrom(const char* name) const {
    return Is(name, ClassName()) || Byte_Server::IsInheritedFrom(name);
}

int String_Byte_Server::Put(char c) { return Add(&c, 1) ? 1 : 0; }
int String_Byte_Server::Put(unsigned char c) { return Add(&c, 1) ? 1 : 0; }

bool String_Byte_Server::PutBin(const void* bytes, long count) {
    if (count < 0) return false;
    return Add(bytes, static_cast<std::size_t>(count));
}

bool String_Byte_Server::Add(const void* bytes, std::size_t n) {
    std::lock_guard<std::recursive_mutex> lock(write_lock_);
    if (lock_depth_ == 0) return Append(bytes, n);
    if (n == 0) return true;
    if (!bytes || frame_dropped_) return false;
    const long capacity = Capacity();
    if (capacity > 0 && Buffered() + frame_.size() + n > static_cast<std::size_t>(capacity)) {
        frame_dropped_ = true;
        frame_.clear();
        return false;
    }
    const auto* p = static_cast<const unsigned char*>(bytes);
    frame_.insert(frame_.end(), p, p + n);
    return true;
}

bool String_Byte_Server::Commit() {
    if (frame_dropped_) {
        frame_dropped_ = false;
        return false;
    }
    if (frame_.empty()) return true;
    // Bytes put meanwhile without the lock may have taken the room.
    const bool ok = Append(frame_.data(), frame_.size());
    frame_.clear();
    return ok;
}

void String_Byte_Server::Lock() const {
    write_lock_.lock();
    ++lock_depth_;
}

void String_Byte_Server::Unlock() const {
    // The object behind a const command stream is never const itself; the
    // lock is const so that readers can take it too.
    if (lock_depth_ == 1) const_cast<String_Byte_Server*>(this)->Commit();
    --lock_depth_;
    write_lock_.unlock();
}

bool String_Byte_Server::Work() {
    std::lock_guard<std::recursive_mutex> lock(write_lock_);
    const bool whole = Commit();
    if (!IsConnected()) {
        ClearBuffer();
        return false;
    }
    Byte_Server::Work();
    return whole && Buffered() == 0;
}

bool String_Byte_Server::IsValid() const { return Object::IsValid(); }

bool Collecting_Byte_Client::Send(Byte_Server& server, CL_Mesg message) {
    if (message == msg::kRequestPrompt) {
        if (!accepting_) return true;
        const long n = server.MinAvail();
        if (n > 0) server.Request(n);
        return true;
    }
    if (message == msg::kDataReady) {
        std::vector<unsigned char> piece(static_cast<std::size_t>(server.MinAvail()));
        const long got = server.GetNBytes(piece.data(), static_cast<long>(piece.size()));
        piece.resize(static_cast<std::size_t>(got));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            bytes_.insert(bytes_.end(), piece.begin(), piece.end());
        }
        Received(piece.data(), piece.size());
        return true;
    }
    return Byte_Client::Send(server, message);
}

bool Collecting_Byte_Client::Set_Speed(unsigned long speed) {
    if (!speed_ok_) return false;
    speed_ = speed;
    return true;
}

std::vector<unsigned char> Collecting_Byte_Client::Bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

std::vector<unsigned char> Collecting_Byte_Client::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<unsigned char> out;
    out.swap(bytes_);
    return out;
}

void Collecting_Byte_Client::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_.clear();
}
