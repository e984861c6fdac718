#pragma once
// A live line to a receiver: its input as a Byte_Server for the decoder, its
// output as the Byte_Client that the decoder's command stream writes to.
//
// Each link runs one I/O thread. Reads are asynchronous (a blocking read on
// Linux is not freed by closing the port), and every delivery to the decoder
// (Append + Work, the idle ticks) happens on that thread, so the decoder's
// input side is called from one thread only. Command bytes are queued from
// any thread and written in order; a speed change waits for the bytes queued
// before it.
//
// A link that drops (end of file, EIO of an unplugged adapter, a reset
// connection) is reported once and reopened with a growing back-off; the
// decoder stays connected and keeps what it decoded, the bytes of a packet cut
// in half are dropped. A reopened line is back once a byte arrives or it has
// stayed up for a while (LinkOptions::settle); until then a drop belongs to
// the same outage, so a peer that accepts and closes at once is reported
// lost once and back once, not at every attempt, and the back-off goes on
// growing.
//
// The I/O thread's timers (idle ticks, back-off, connect time-out) measure real
// time: they pace a real device, which a virtual clock would never wake.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kernel/byte_server.h"
#include "streams/status.h"
#include "streams/uri.h"

namespace streams {

class Link;

// Report codes of the stream layer.
constexpr int kCodeLinkLost = 701;
constexpr int kCodeLinkBack = 702;
constexpr int kCodeRecordFailed = 703;
constexpr int kCodeInputOverflow = 704;
constexpr int kCodeSpeedFailed = 705;

struct LinkEvent {
    enum class Kind {
        kOpened,  // the first open succeeded
        kLost,  // the line dropped (reported once per outage)
        kRetryFailed,  // a reopen attempt failed (not reported)
        kRestored,  // a reopen succeeded (reported once the line holds)
    };
    Kind kind;
    std::string text;  // the reason or the failed attempt's status text
};

struct LinkOptions {
    // Idle tick after this long without input, and as often after that.
    std::chrono::milliseconds idle_period{100};
    // Reopen back-off: the first wait, doubled after each failed attempt.
    std::chrono::milliseconds first_retry{500};
    std::chrono::milliseconds max_retry{30000};
    // A reopened line that neither delivers a byte nor drops for this long
    // is back; a drop before that is part of the same outage.
    std::chrono::milliseconds settle{2000};
    // Time allowed for a TCP connect (resolution included).
    std::chrono::milliseconds connect_timeout{10000};
    // Serial line speed when the address names none.
    unsigned long default_speed = 9600;
    // Read size of one asynchronous read.
    std::size_t read_size = 4096;
    // Input kept for the decoder at most; more is dropped and reported.
    std::size_t input_capacity = 16u << 20;
    // Archive of every byte received (--record); empty: none.
    std::string record_path;
    // Where reports go; null: the process-wide handler.
    Error_Handler* handler = nullptr;
    // Told of every change of the line, on the I/O thread.
    std::function<void(const LinkEvent&)> observer;
    // Every piece of input as received, on the I/O thread, before the
    // decoder sees it (an archive that cuts its own files).
    std::function<void(const std::uint8_t* bytes, std::size_t n)> on_bytes;
    // Called first on the I/O thread: a host with many links says there
    // whose reports the thread makes.
    std::function<void()> on_thread_start;
};

struct LinkStats {
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;
    std::uint64_t bytes_out_dropped = 0;  // command bytes handed over while down
    std::uint64_t bytes_in_dropped = 0;   // input over the capacity
    std::uint64_t drops = 0;
    std::uint64_t outages = 0;  // reported losses; drops within one outage count once
    std::uint64_t reopen_attempts = 0;
    std::uint64_t reopens = 0;
    std::uint64_t idle_ticks = 0;
};

// The decoder's input: connect the decoder with Input().Connect(&decoder).
class Link_Byte_Server : public Byte_Server {
public:
    Link_Byte_Server(const char* name, Link& link);
    static const char* ClassName() { return "Link_Byte_Server"; }
    bool IsInheritedFrom(const char* name) const override;
    bool Set_Speed(unsigned long speed) override;
    unsigned long Get_Speed() override;
    Link& Owner() const { return link_; }

private:
    friend class Link;
    void Drop() { ClearBuffer(); }
    Link& link_;
};

// The receiver's output line: connect the decoder's command stream to it.
class Link_Line_Client : public Byte_Client {
public:
    Link_Line_Client(const char* name, Link& link);
    static const char* ClassName() { return "Link_Line_Client"; }
    bool IsInheritedFrom(const char* name) const override;
    bool Send(Byte_Server& server, CL_Mesg message) override;
    bool Set_Speed(unsigned long speed) override;
    unsigned long Get_Speed() override;
    Link& Owner() const { return link_; }

private:
    Link& link_;
};

class Link {
public:
    virtual ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    Byte_Server& Input() { return *input_; }
    Byte_Client& Output() { return *output_; }

    // Opens the line (and the record file) and starts the I/O thread. A
    // failure leaves the link closed; the status says what to do.
    Status Open();
    // Stops the I/O thread and closes the line; command bytes not yet written
    // are dropped. Not to be called from the decoder on the I/O thread.
    void Close();

    bool IsOpen() const;
    // True while the line is connected (false while reopening).
    bool IsUp() const { return up_.load(); }
    const Endpoint& Where() const { return where_; }
    const LinkOptions& Options() const { return options_; }
    std::string Describe() const { return where_.Describe(); }
    LinkStats Stats() const;

    // Serial: sets the port's line speed (8N1) after the bytes queued so far
    // are written; a speed the port does not take is refused. TCP: the
    // receiver's network port answers at any speed, so the speed is only kept.
    // While the line is down (or closed) the speed is kept and applied when it
    // opens.
    bool Set_Speed(unsigned long speed);
    unsigned long Get_Speed() const { return speed_.load(); }

    // Waits until every command byte queued before the call is written (or
    // dropped because the line is down). Returns at once on the I/O thread.
    void Flush();

    // Queues command bytes (any thread).
    void Write(const void* bytes, std::size_t n);

protected:
    Link(const Endpoint& where, const LinkOptions& options);
    // Gives the link its two faces; called once by the constructor of a kind.
    void SetFaces(std::unique_ptr<Link_Byte_Server> input, std::unique_ptr<Link_Line_Client> output);

private:
    struct Impl;
    friend struct Impl;

    Endpoint where_;
    LinkOptions options_;
    std::unique_ptr<Link_Byte_Server> input_;
    std::unique_ptr<Link_Line_Client> output_;
    std::atomic<bool> up_{false};
    std::atomic<unsigned long> speed_{0};
    std::unique_ptr<Impl> impl_;
};

// Opens the link an address names (serial: or tcp:); on failure out is empty.
Status OpenLink(const std::string& uri, const LinkOptions& options, std::unique_ptr<Link>& out);

}  // namespace streams
