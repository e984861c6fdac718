/*
 * Drives a receiver connection from one asio thread and reopens it after a loss. Input goes from
 * the transport through OnRead to the archive, the byte callback and the decoder, and only then
 * does the next read start. Output enters a queue under qmutex, which PumpOut empties in order.
 * LinkDown, ScheduleRetry, OnUp and Back take the line through an outage, while a generation
 * number marks handlers of a closed line as stale. Open starts the thread, and Close ends it by
 * posting Shutdown.
 */
#include "streams/link.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "streams/archive_tap.h"
#include "streams/serial_link.h"
#include "streams/tcp_link.h"
#include "streams/transport.h"

namespace streams {

namespace {

bool Is(const char* name, const char* cls) { return name && std::strcmp(name, cls) == 0; }

double Seconds(std::chrono::milliseconds ms) { return static_cast<double>(ms.count()) / 1000.0; }

// One entry of the command queue. Speed changes and flush marks travel in the
// same queue as the bytes, so they take effect after the bytes before them.
struct OutItem {
    enum class Kind { kBytes, kSpeed, kMarker };
    Kind kind = Kind::kBytes;
    std::vector<unsigned char> bytes;
    unsigned long speed = 0;
    std::shared_ptr<std::promise<bool>> done;
};

}  // namespace

#define LINK_REPORT(level, code, ...) Report(__FILE__, __LINE__, (level), (code), __VA_ARGS__)

struct Link::Impl {
    explicit Impl(Link& owner) : link(owner) {}

    Link& link;
    asio::io_context io;
    // Keeps io.run() from returning while no handler is pending; Close drops it so that the thread
    // can end.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    std::thread thread;
    // The default id equals that of no running thread, so OnIoThread() is false until the thread
    // has stored its own.
    std::atomic<std::thread::id> io_thread{};
    std::unique_ptr<detail::Transport> transport;
    asio::steady_timer idle_timer{io};
    asio::steady_timer retry_timer{io};
    asio::steady_timer settle_timer{io};
    std::vector<unsigned char> read_buf;
    // Holds the bytes of the write in flight and must stay untouched until its handler runs; one
    // buffer is enough because pumping allows one write at a time.
    std::vector<unsigned char> write_buf;
    ArchiveTap tap;

    // Used on the I/O thread only.
    bool stopping = false;
    std::uint64_t generation = 0;  // of the open line; handlers of a closed one are stale
    std::uint64_t idle_token = 0;
    std::chrono::milliseconds backoff{0};
    bool overflow_reported = false;
    // Between a reported loss and the line holding again.
    bool in_outage = false;
    std::uint64_t outage_attempts = 0;  // reopens that dropped again at once

    std::mutex qmutex;
    std::deque<OutItem> queue;
    bool pumping = false;  // a PumpOut is posted or a write is in flight
    bool running = false;  // the I/O thread takes work

    std::atomic<std::uint64_t> bytes_in{0}, bytes_out{0}, bytes_out_dropped{0}, bytes_in_dropped{0}, drops{0},
        outages{0}, reopen_attempts{0}, reopens{0}, idle_ticks{0};

    bool OnIoThread() const { return io_thread.load() == std::this_thread::get_id(); }

    void Report(const char* file, int line, int level, int code, const char* format, ...)
        __attribute__((format(printf, 6, 7))) {
        Error_Handler& eh = link.input_->Get_Error_Handler();
        eh.Set(file, line);
        va_list args;
        va_start(args, format);
        eh.VPrint_Out(level, code, format, args);
        va_end(args);
    }

    void Notify(LinkEvent::Kind kind, const std::string& text) {
        if (link.options_.observer) link.options_.observer(LinkEvent{kind, text});
    }

    // The observer is told before the read starts, so it hears of the line ahead of any byte from
    // it. After a reopen, backoff stays as it is until Back() ends the outage. Idle ticks are
    // armed on the first open only, since their chain re-arms itself through an outage.
    void OnUp(bool first) {
        link.up_ = true;
        if (first) {
            backoff = link.options_.first_retry;
            Notify(LinkEvent::Kind::kOpened, link.Describe());
        } else {
            ++reopens;
            Notify(LinkEvent::Kind::kRestored, link.Describe());
            ArmSettle();
        }
        StartRead();
        if (first) ArmIdle();
    }

    // The line holds after a reopen: the outage is over.
    void ArmSettle() {
        const std::uint64_t g = generation;
        settle_timer.expires_after(link.options_.settle);
        settle_timer.async_wait([this, g](const asio::error_code& ec) {
            // The generation keeps a wait begun for one reopened line from ending the outage after
            // that line has dropped again.
            if (ec || stopping || g != generation) return;
            Back();
        });
    }

    void Back() {
        if (!in_outage || !link.up_) return;
        in_outage = false;
        backoff = link.options_.first_retry;
        settle_timer.cancel();
        if (outage_attempts > 0)
            LINK_REPORT(0, kCodeLinkBack, "connection to %s is back (%llu connections before closed at once)",
                        link.Describe().c_str(), static_cast<unsigned long long>(outage_attempts));
        else
            LINK_REPORT(0, kCodeLinkBack, "connection to %s is back", link.Describe().c_str());
        outage_attempts = 0;
    }

    void StartRead() {
        const std::uint64_t g = generation;
        transport->AsyncReadSome(asio::buffer(read_buf), [this, g](const asio::error_code& ec, std::size_t n) {
            OnRead(g, ec, n);
        });
    }

    void OnRead(std::uint64_t g, const asio::error_code& ec, std::size_t n) {
        if (stopping || g != generation) return;
        if (ec) {
            if (ec != asio::error::operation_aborted) LinkDown(detail::DescribeIoError(ec));
            return;
        }
        bytes_in += n;
        if (n > 0) Back();
        if (tap.IsOpen() && !tap.Write(read_buf.data(), n))
            LINK_REPORT(2, kCodeRecordFailed, "%s", tap.Failure().c_str());
        if (link.options_.on_bytes && n > 0) link.options_.on_bytes(read_buf.data(), n);
        Link_Byte_Server& input = *link.input_;
        // One report covers a run of refused pieces, and the next piece accepted re-arms it. Three
        // refusals in a row of 4096 bytes add 12288 to bytes_in_dropped and give one report.
        if (input.Append(read_buf.data(), n)) {
            overflow_reported = false;
        } else {
            bytes_in_dropped += n;
            if (!overflow_reported) {
                overflow_reported = true;
                LINK_REPORT(2, kCodeInputOverflow,
                            "input from %s piles up (%zu bytes unread): bytes are dropped; is a decoder "
                            "connected to the stream?",
                            link.Describe().c_str(), input.Buffered());
            }
        }
        input.Work();
        ArmIdle();
        // Last, because read_buf is reused: a read started earlier could overwrite bytes still
        // being handed on.
        StartRead();
    }

    void ArmIdle() {
        if (link.options_.idle_period.count() <= 0) return;
        // Every piece of input re-arms the timer. If wait 7 has just expired when input arms wait
        // 8, the handler of 7 finds the token at 8 and does nothing.
        const std::uint64_t token = ++idle_token;
        idle_timer.expires_after(link.options_.idle_period);
        idle_timer.async_wait([this, token](const asio::error_code& ec) {
            // A wait that had expired before it was re-armed still completes: the
            // token tells it apart from the current one.
            if (ec || stopping || token != idle_token) return;
            ++idle_ticks;
            link.input_->Idle();
            ArmIdle();
        });
    }

    void LinkDown(const std::string& reason) {
        // A read and a write can both fail on one loss; the first to get here handles it.
        if (!link.up_) return;
        link.up_ = false;
        // Raised before the transport is closed, so that the handlers this cancels find a newer
        // generation and do not take down the next line.
        ++generation;
        ++drops;
        transport->Close();
        // The rest of a packet cut off is of no use after the gap.
        link.input_->Drop();
        settle_timer.cancel();
        if (in_outage) {
            // The reopened line did not hold: the same outage, the back-off
            // grows on.
            ++outage_attempts;
            // With the default options the waits run 500, 1000, 2000, 4000, 8000, 16000 and then
            // 30000 ms. The inner max keeps a max_retry below first_retry from shortening the
            // first wait.
            backoff = std::min(backoff * 2, std::max(link.options_.max_retry, link.options_.first_retry));
        } else {
            in_outage = true;
            outage_attempts = 0;
            ++outages;
            backoff = link.options_.first_retry;
            LINK_REPORT(2, kCodeLinkLost, "connection to %s lost: %s; reconnecting in %g s", link.Describe().c_str(),
                        reason.c_str(), Seconds(backoff));
        }
        // Unlike the report, the observer is told of each drop, also of those within one outage.
        Notify(LinkEvent::Kind::kLost, reason);
        ScheduleRetry(backoff);
    }

    void ScheduleRetry(std::chrono::milliseconds delay) {
        retry_timer.expires_after(delay);
        retry_timer.async_wait([this](const asio::error_code& ec) {
            if (ec || stopping) return;
            ++reopen_attempts;
            // The speed is read at each attempt, so one set during the outage is used by the next
            // open.
            transport->AsyncOpen(link.speed_.load(), [this](Status status) {
                if (stopping) {
                    transport->Close();
                    return;
                }
                if (status) {
                    OnUp(false);
                    return;
                }
                Notify(LinkEvent::Kind::kRetryFailed, status.text);
                backoff = std::min(backoff * 2, std::max(link.options_.max_retry, link.options_.first_retry));
                ScheduleRetry(backoff);
            });
        });
    }

    // Returns false, with item not moved from, when the link is closed. PumpOut clears pumping
    // under this same lock, so an item is not left queued without a pump and a second pump is not
    // posted beside a running one.
    bool Enqueue(OutItem&& item) {
        bool post = false;
        {
            std::lock_guard<std::mutex> lock(qmutex);
            if (!running) return false;
            queue.push_back(std::move(item));
            if (!pumping) pumping = post = true;
        }
        if (post) asio::post(io, [this] { PumpOut(); });
        return true;
    }

    // Takes items until a write starts, then returns with pumping still set; the write's handler
    // calls it again. This keeps the order: nothing queued behind a write is looked at before it
    // completes.
    void PumpOut() {
        for (;;) {
            OutItem item;
            {
                std::lock_guard<std::mutex> lock(qmutex);
                if (queue.empty()) {
                    pumping = false;
                    return;
                }
                item = std::move(queue.front());
                queue.pop_front();
                // Neighbouring byte items are joined into one write, but not across a speed change
                // or mark: A, B, speed, C becomes a write of A and B, the speed change, then a
                // write of C.
                while (item.kind == OutItem::Kind::kBytes && !queue.empty() &&
                       queue.front().kind == OutItem::Kind::kBytes) {
                    const auto& more = queue.front().bytes;
                    item.bytes.insert(item.bytes.end(), more.begin(), more.end());
                    queue.pop_front();
                }
            }
            switch (item.kind) {
                case OutItem::Kind::kSpeed: {
                    const bool ok = ApplySpeedNow(item.speed);
                    if (item.done) item.done->set_value(ok);
                    continue;
                }
                case OutItem::Kind::kMarker:
                    if (item.done) item.done->set_value(true);
                    continue;
                case OutItem::Kind::kBytes:
                    break;
            }
            // Bytes for a lost line are counted and discarded, so commands reached here during an
            // outage are not sent late to the reopened line.
            if (!link.up_ || stopping) {
                bytes_out_dropped += item.bytes.size();
                continue;
            }
            write_buf = std::move(item.bytes);
            const std::uint64_t g = generation;
            transport->AsyncWrite(asio::buffer(write_buf), [this, g](const asio::error_code& ec, std::size_t n) {
                bytes_out += n;
                if (ec) {
                    // A write of 100 bytes that fails after 60 adds 60 to bytes_out and 40 here;
                    // the min keeps the unsigned subtraction from wrapping.
                    bytes_out_dropped += write_buf.size() - std::min(n, write_buf.size());
                    if (ec != asio::error::operation_aborted && g == generation && !stopping)
                        LinkDown(detail::DescribeIoError(ec));
                }
                // Runs after a failure too: the queue must go on, or callers waiting in Flush or
                // Set_Speed would hang.
                PumpOut();
            });
            return;
        }
    }

    bool ApplySpeedNow(unsigned long speed) {
        // On a line that is down the speed is just stored for the next open. A refusal by the
        // transport leaves the old speed_ in place.
        if (link.up_ && !stopping) {
            std::string why;
            if (!transport->ApplySpeed(speed, &why)) {
                LINK_REPORT(2, kCodeSpeedFailed, "cannot set %s to %lu bit/s: %s", link.Describe().c_str(),
                            speed, why.c_str());
                return false;
            }
        }
        link.speed_ = speed;
        return true;
    }

    // Waits for the I/O thread and settles what it left: queued command bytes
    // are dropped, waiting callers are answered.
    void Join() {
        if (thread.joinable()) thread.join();
        // Cleared because the system may give the id of an ended thread to a new one, which
        // OnIoThread() would then take for the I/O thread.
        io_thread = std::thread::id();
        std::deque<OutItem> rest;
        {
            std::lock_guard<std::mutex> lock(qmutex);
            rest.swap(queue);
            pumping = false;
        }
        for (auto& item : rest) {
            if (item.kind == OutItem::Kind::kBytes) bytes_out_dropped += item.bytes.size();
            // A mark left over is answered true, as the bytes before it are settled by being
            // dropped; a speed change is answered false, as it was not made.
            if (item.done) item.done->set_value(item.kind == OutItem::Kind::kMarker);
        }
        if (tap.IsOpen() && !tap.Close()) LINK_REPORT(2, kCodeRecordFailed, "%s", tap.Failure().c_str());
    }

    // Ends the I/O thread's work: every handler still outstanding completes
    // as cancelled.
    void Shutdown() {
        stopping = true;
        idle_timer.cancel();
        retry_timer.cancel();
        settle_timer.cancel();
        transport->Close();
        link.up_ = false;
    }
};

#undef LINK_REPORT

// ---------------------------------------------------------------------------

Link_Byte_Server::Link_Byte_Server(const char* name, Link& link)
    : Object(name), Byte_Server(static_cast<long>(std::min<std::size_t>(link.Options().input_capacity, 1u << 30))),
      link_(link) {
    if (link.Options().handler) Set_Error_Handler(link.Options().handler);
}

bool Link_Byte_Server::IsInheritedFrom(const char* name) const {
    return Is(name, ClassName()) || Byte_Server::IsInheritedFrom(name);
}

bool Link_Byte_Server::Set_Speed(unsigned long speed) { return link_.Set_Speed(speed); }
unsigned long Link_Byte_Server::Get_Speed() { return link_.Get_Speed(); }

Link_Line_Client::Link_Line_Client(const char* name, Link& link) : Object(name), link_(link) {
    if (link.Options().handler) Set_Error_Handler(link.Options().handler);
}

bool Link_Line_Client::IsInheritedFrom(const char* name) const {
    return Is(name, ClassName()) || Byte_Client::IsInheritedFrom(name);
}

// On a prompt it asks the server for what is available; on data ready it takes the bytes out and
// queues them on the link, so the caller does not wait for the device.
bool Link_Line_Client::Send(Byte_Server& server, CL_Mesg message) {
    if (message == msg::kRequestPrompt) {
        const long n = server.MinAvail();
        if (n > 0) server.Request(n);
        return true;
    }
    if (message == msg::kDataReady) {
        std::vector<unsigned char> bytes(static_cast<std::size_t>(std::max(0L, server.MinAvail())));
        const long got = server.GetNBytes(bytes.data(), static_cast<long>(bytes.size()));
        if (got > 0) link_.Write(bytes.data(), static_cast<std::size_t>(got));
        return true;
    }
    return Byte_Client::Send(server, message);
}

bool Link_Line_Client::Set_Speed(unsigned long speed) { return link_.Set_Speed(speed); }
unsigned long Link_Line_Client::Get_Speed() { return link_.Get_Speed(); }

// ---------------------------------------------------------------------------

Link::Link(const Endpoint& where, const LinkOptions& options)
    : where_(where), options_(options), impl_(std::make_unique<Impl>(*this)) {
    // A read into an empty buffer completes at once with no bytes, so a size of 0 would keep the
    // I/O thread spinning.
    if (options_.read_size == 0) options_.read_size = 1;
    impl_->read_buf.resize(options_.read_size);
    if (where_.kind == Endpoint::Kind::kSerial) {
        speed_ = where_.speed ? where_.speed : options_.default_speed;
        impl_->transport = detail::MakeSerialTransport(impl_->io, where_.device);
    } else {
        impl_->transport = detail::MakeTcpTransport(impl_->io, where_, options_.connect_timeout);
    }
}

Link::~Link() {
    Close();
    // Close() does not join when called on the I/O thread, and a second Close() returns early, so
    // that thread is joined here.
    if (impl_->thread.joinable() && !impl_->OnIoThread()) impl_->Join();
}

void Link::SetFaces(std::unique_ptr<Link_Byte_Server> input, std::unique_ptr<Link_Line_Client> output) {
    input_ = std::move(input);
    output_ = std::move(output);
}

Status Link::Open() {
    Impl& im = *impl_;
    {
        std::lock_guard<std::mutex> lock(im.qmutex);
        if (im.running) return Status::Fail(Error::kAlreadyOpen, Describe() + " is open already");
    }
    if (!options_.record_path.empty()) {
        Status s = im.tap.Open(options_.record_path);
        if (!s) return s;
    }
    im.stopping = false;
    im.overflow_reported = false;
    im.in_outage = false;
    im.outage_attempts = 0;
    im.backoff = options_.first_retry;
    // Once run() has run out of work the context stays stopped, and a later run() would return at
    // once without this.
    im.io.restart();
    im.guard.emplace(im.io.get_executor());
    {
        std::lock_guard<std::mutex> lock(im.qmutex);
        im.running = true;
    }
    im.thread = std::thread([this, &im] {
        if (options_.on_thread_start) options_.on_thread_start();
        im.io_thread = std::this_thread::get_id();
        im.io.run();
    });
    std::promise<Status> opened;
    std::future<Status> result = opened.get_future();
    // The handler refers to opened on this stack, so Open must not return before result.get() has
    // the answer. OnUp comes before that answer, so up_ is set before Open can report success.
    asio::post(im.io, [this, &im, &opened] {
        im.transport->AsyncOpen(speed_.load(), [&im, &opened](Status s) {
            if (s) im.OnUp(true);
            opened.set_value(std::move(s));
        });
    });
    Status s = result.get();
    if (!s) Close();
    return s;
}

// Clearing running under the lock keeps new items out and lets just one of several callers do the
// closing. Shutdown is posted because the timers and the transport belong to the I/O thread; with
// the guard gone, run() returns once the cancelled handlers are done.
void Link::Close() {
    Impl& im = *impl_;
    {
        std::lock_guard<std::mutex> lock(im.qmutex);
        if (!im.running) return;
        im.running = false;
    }
    asio::post(im.io, [&im] { im.Shutdown(); });
    im.guard.reset();
    // From a delivery on the I/O thread: the thread ends after it returns and
    // the destructor joins it.
    if (!im.OnIoThread()) im.Join();
}

bool Link::IsOpen() const {
    std::lock_guard<std::mutex> lock(impl_->qmutex);
    return impl_->running;
}

LinkStats Link::Stats() const {
    const Impl& im = *impl_;
    LinkStats s;
    s.bytes_in = im.bytes_in;
    s.bytes_out = im.bytes_out;
    s.bytes_out_dropped = im.bytes_out_dropped;
    s.bytes_in_dropped = im.bytes_in_dropped;
    s.drops = im.drops;
    s.outages = im.outages;
    s.reopen_attempts = im.reopen_attempts;
    s.reopens = im.reopens;
    s.idle_ticks = im.idle_ticks;
    return s;
}

// True means applied, or kept for a closed or dropped line. On the I/O thread it means no more
// than accepted, since nobody waits for the port's answer.
bool Link::Set_Speed(unsigned long speed) {
    Impl& im = *impl_;
    if (!im.transport->AcceptsSpeed(speed)) return false;
    OutItem item;
    item.kind = OutItem::Kind::kSpeed;
    item.speed = speed;
    if (im.OnIoThread()) {
        // A delivery cannot wait for its own thread: the change follows the
        // bytes queued so far.
        if (!im.Enqueue(std::move(item))) speed_ = speed;
        return true;
    }
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    item.done = done;
    if (!im.Enqueue(std::move(item))) {
        speed_ = speed;
        return true;
    }
    return result.get();
}

void Link::Flush() {
    Impl& im = *impl_;
    // Waiting here would block the very thread that has to reach the mark.
    if (im.OnIoThread()) return;
    OutItem item;
    item.kind = OutItem::Kind::kMarker;
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    item.done = done;
    if (im.Enqueue(std::move(item))) result.wait();
}

void Link::Write(const void* bytes, std::size_t n) {
    if (n == 0 || !bytes) return;
    const auto* p = static_cast<const unsigned char*>(bytes);
    OutItem item;
    item.bytes.assign(p, p + n);
    if (!impl_->Enqueue(std::move(item))) impl_->bytes_out_dropped += n;
}

Status OpenLink(const std::string& uri, const LinkOptions& options, std::unique_ptr<Link>& out) {
    out.reset();
    Endpoint where;
    Status s = ParseUri(uri, where);
    if (!s) return s;
    std::unique_ptr<Link> link;
    if (where.kind == Endpoint::Kind::kSerial) {
        link = std::make_unique<SerialLink>(where, options);
    } else {
        link = std::make_unique<TcpLink>(where, options);
    }
    s = link->Open();
    // Handed over only once open; on a failure the link is destroyed on return and the caller gets
    // just the status.
    if (s) out = std::move(link);
    return s;
}

}  // namespace streams
