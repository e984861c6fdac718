#pragma once
// Byte streams of the kernel.
//
// A Byte_Server delivers bytes to its one Byte_Client by messages:
//   70  request prompt, first and after every 80: the client answers with
//       Request(n);
//   80  data ready: n bytes are buffered; the client takes them (GetNBytes);
//   200 idle tick: the input has nothing to deliver.
// Bytes enter a server through Append (any thread); Work() runs the delivery
// on the calling thread. One delivery runs at a time: a Work() while another
// is running returns at once and the running one picks the new bytes up.
//
// Idle ticks: servers send 200 only through Idle(). The in-memory servers
// leave it to their owner; file replays tick once after each chunk; live
// lines tick after 100 ms of silence and every 100 ms after that.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel/object.h"

class Byte_Client;

// Anything a client can be attached to.
class Server : public virtual Client_Server {
public:
    Server() = default;
    static const char* ClassName() { return "Server"; }
    virtual bool IsConnected() const = 0;
    bool IsInheritedFrom(const char* name) const override;
};

class Client : public virtual Client_Server {
public:
    Client() = default;
    static const char* ClassName() { return "Client"; }
    bool IsInheritedFrom(const char* name) const override;
};

class Byte_Server : public Server {
public:
    explicit Byte_Server(long capacity = 0);
    ~Byte_Server() override;
    static const char* ClassName() { return "Byte_Server"; }
    bool IsInheritedFrom(const char* name) const override;

    // Client attachment.
    virtual bool Connect(Byte_Client* client);
    virtual void Disconnect();
    // Makes client current and returns the previous one (or null).
    Byte_Client* Switch(Byte_Client* client);
    Byte_Client* Get_Client() const { return client_.load(); }
    bool IsConnected() const override { return client_.load() != nullptr; }

    // Operations for the client.
    virtual void Request(long n);
    // Copies up to n buffered bytes; returns how many.
    virtual long GetNBytes(unsigned char* buffer, long n);
    virtual bool UnGetByte(unsigned char byte);
    // Skips input up to the first byte that is in the zero-terminated
    // pattern, consumes it and returns it. Returns 0 when the buffered input
    // holds none of them; the bytes scanned are consumed.
    virtual int Sync_Bytes(const char* pattern);
    // True when byte has come through the input since the last call: either
    // found between packets by Sync_Bytes, or, with no client attached,
    // found in the buffered input. With no client the bytes scanned are
    // consumed (up to and including the byte, or all when it is absent).
    virtual bool Sync_Byte(unsigned char byte);
    // Number of bytes buffered.
    virtual long MinAvail(long n = 0);
    // One byte, or 0xFFFF when none is buffered.
    virtual unsigned GetByte();

    // Producer side: adds bytes (any thread). Returns false when the server
    // has a capacity and the bytes do not fit; nothing is added then.
    bool Append(const void* bytes, std::size_t n);
    // Runs the delivery to the client. False when there is no client.
    virtual bool Work();
    // Sends the idle tick to the client.
    void Idle();

    std::size_t Buffered() const;
    std::uint64_t Delivered() const { return delivered_.load(); }

protected:
    // Drops everything buffered.
    void ClearBuffer();
    // Bytes the buffer holds at most; 0: no limit.
    long Capacity() const { return capacity_; }
    // A held server stops delivering data (between packets' steps) until
    // it is released and worked again.
    virtual bool Held() const { return false; }

private:
    bool DeliverLoop(Byte_Client* client);
    std::size_t AvailLocked() const { return buf_.size() - rpos_; }
    // After every take, so inline: an empty buffer starts over, and a
    // large taken front is dropped.
    void CompactLocked() {
        if (rpos_ == buf_.size()) {
            buf_.clear();
            rpos_ = 0;
        } else if (rpos_ > 65536 && rpos_ * 2 > buf_.size()) {
            EraseTakenLocked();
        }
    }
    void EraseTakenLocked();

    mutable std::mutex mutex_;
    std::vector<unsigned char> buf_;
    std::size_t rpos_ = 0;
    long capacity_;
    long want_ = -1;
    bool delivering_ = false;
    // The thread of the running delivery; Switch waits for it to end.
    std::thread::id delivering_on_;
    std::condition_variable delivery_ended_;
    std::atomic<Byte_Client*> client_{nullptr};
    std::array<bool, 256> seen_{};
    std::atomic<std::uint64_t> delivered_{0};
};

class Byte_Client : public Client {
public:
    Byte_Client() = default;
    static const char* ClassName() { return "Byte_Client"; }
    bool IsInheritedFrom(const char* name) const override;
    virtual bool Send(Byte_Server& server, CL_Mesg message);
};

// The command stream: bytes are put in order and handed to the connected
// client by Work.
class String_Byte_Server : public Byte_Server {
public:
    String_Byte_Server(const char* name, long size, Error_Handler* handler);
    static const char* ClassName() { return "String_Byte_Server"; }
    bool IsInheritedFrom(const char* name) const override;

    // Each returns success (non-zero / true); false when the buffer is full.
    int Put(char c);
    int Put(unsigned char c);
    bool PutBin(const void* bytes, long count);
    // Hands everything buffered to the connected client; false when there
    // is none (the bytes are dropped then) or it left bytes behind.
    bool Work() override;
    bool IsValid() const override;

    // Held by a writer that puts one frame in several calls, so frames from
    // different threads never interleave. What is put while it is held goes
    // into the buffer whole, at the next Work or at the release, or not at
    // all: a frame that does not fit is dropped entirely (Put fails from the
    // first byte that does not fit, and that Work fails), so the line never
    // gets the head of a frame without its tail.
    void Lock() const;
    void Unlock() const;

private:
    bool Add(const void* bytes, std::size_t n);
    // Moves the frame put under the lock into the buffer; false when it was
    // dropped.
    bool Commit();

    mutable std::recursive_mutex write_lock_;
    // Guarded by write_lock_.
    mutable int lock_depth_ = 0;
    std::vector<unsigned char> frame_;
    bool frame_dropped_ = false;
};

// A byte client that keeps everything it is handed; it stands for a line to
// the receiver and answers the speed interface with a stored speed.
class Collecting_Byte_Client : public Byte_Client {
public:
    explicit Collecting_Byte_Client(const char* name = "Collecting_Byte_Client") : Object(name) {}
    bool Send(Byte_Server& server, CL_Mesg message) override;
    bool Set_Speed(unsigned long speed) override;
    unsigned long Get_Speed() override { return speed_.load(); }

    std::vector<unsigned char> Bytes() const;
    std::vector<unsigned char> Take();
    void Clear();
    void Set_Speed_Result(bool ok) { speed_ok_ = ok; }
    void Set_Accepting(bool on) { accepting_ = on; }

protected:
    // Called with each piece handed over, on the writer's thread.
    virtual void Received(const unsigned char*, std::size_t) {}

private:
    mutable std::mutex mutex_;
    std::vector<unsigned char> bytes_;
    std::atomic<unsigned long> speed_{0};
    std::atomic<bool> speed_ok_{true};
    std::atomic<bool> accepting_{true};
};
