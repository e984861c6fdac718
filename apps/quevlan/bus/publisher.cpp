/*
 * Takes record lines and raw bytes from callers, stores them in a spool per station and publishes
 * them from there to JetStream, moving a spool's cursor on as the server acknowledges. Callers
 * only append to a bounded queue; one worker thread spools, prepares the stream, publishes and
 * takes acknowledgements, so after Start it alone works on the spools and in-flight lists.
 * Acknowledgements arrive on library threads and cross over in a locked box, marked with the
 * generation of the context that sent the message. After a failure a new generation begins and
 * reading restarts at the first unacknowledged message. Call Flush before Stop to wait for
 * delivery.
 */
#include "bus/publisher.h"

#include <nats/nats.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "platform/clock.h"

namespace bus {

namespace {

constexpr std::size_t kRawChunk = 64 * 1024;
constexpr unsigned long kIdleMs = 2;
constexpr std::uint64_t kStreamRetryMs = 1000;

// Gives 64 random bits as 16 hex digits; the buffer's 17th byte is the closing zero. The id goes
// into the ids of messages without a key, whose sequence numbers live in Station objects made anew
// in each run. Without it a new run could repeat an old id, and the server would drop the message
// as a duplicate.
std::string NewRunId() {
    std::random_device rd;
    const std::uint64_t v = (std::uint64_t{rd()} << 32) ^ rd();
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

// The box is kept for the process's life because the library may deliver an acknowledgement after
// the publisher is gone.
Publisher::Publisher(PublisherOptions options)
    : options_(std::move(options)), run_(NewRunId()), box_(KeepForever(std::make_unique<AckBox>())) {}

// Once the box is closed, OnAck throws late acknowledgements away instead of piling them up in a
// box nobody empties.
Publisher::~Publisher() {
    Stop();
    std::lock_guard<std::mutex> lock(box_->mutex);
    box_->closed = true;
    box_->acks.clear();
}

// Settings are checked before the disk is touched, and the worker starts last, when all it uses is
// in place. A second call while running does nothing and returns true.
bool Publisher::Start(std::string& why) {
    if (started_) return true;
    if (options_.spool_dir.empty()) {
        why = "the publisher needs a spool folder";
        return false;
    }
    if (options_.max_in_flight < 1 || options_.queue_records < 1 || options_.ack_wait_ms < 1) {
        why = "the publisher's queue, messages in flight and acknowledgement wait must be at least 1";
        return false;
    }
    if (!ValidUrl(options_.link.url, why)) return false;
    if (!options_.clock) options_.clock = &platform::CurrentClock();
    std::error_code ec;
    std::filesystem::create_directories(options_.spool_dir, ec);
    if (ec) {
        why = "cannot create the spool folder " + options_.spool_dir + ": " + ec.message();
        return false;
    }
    // Spools of an earlier run are published first.
    for (const auto& entry : std::filesystem::directory_iterator(options_.spool_dir, ec)) {
        // The file name without its extension is the station's name; files that do not fit this
        // form are passed over.
        if (entry.path().extension() != ".spool") continue;
        const std::string name = entry.path().stem().string();
        if (!ValidStation(name)) continue;
        auto st = std::make_unique<Station>();
        if (!st->spool.Open(options_.spool_dir, name, options_.spool_bytes, why)) return false;
        // What an earlier run left counts as pending, so Flush waits for it too.
        pending_bytes_ += st->spool.pending_bytes();
        CountStation(name, nullptr, &st->spool);
        stations_.emplace(name, std::move(st));
    }
    if (ec) {
        why = "cannot read the spool folder " + options_.spool_dir + ": " + ec.message();
        return false;
    }
    LinkEvents events;
    events.disconnected = &Publisher::OnDown;
    events.reconnected = &Publisher::OnUp;
    events.closure = this;
    // With retry on, an unreachable server is no failure here: messages are spooled until it
    // answers.
    const LinkStatus s = link_.Open(options_.link, true, events, why);
    if (s != LinkStatus::kOk) return false;
    // A connection made at once brings no reconnect event, so the flag is set by hand to have the
    // worker prepare the stream on its first connected pass.
    up_event_ = true;
    stop_ = false;
    started_ = true;
    worker_ = std::thread([this] { Work(); });
    return true;
}

// The worker is joined first because it uses js_ without a lock; then the context goes, and only
// then the connection it was made from. Spooled messages without an acknowledgement stay for the
// next Start.
void Publisher::Stop() {
    if (!started_) return;
    stop_ = true;
    if (worker_.joinable()) worker_.join();
    if (js_) jsCtx_Destroy(static_cast<jsCtx*>(js_));
    js_ = nullptr;
    link_.Close();
    started_ = false;
}

// Runs on the caller's thread and waits for neither disk nor network. A full queue refuses the new
// message and keeps the older ones. True means queued, not yet spooled.
bool Publisher::Enqueue(std::string_view station, bool raw, std::string_view data) {
    ++handed_;
    if (!ValidStation(station)) {
        ++rejected_;
        return false;
    }
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (queue_.size() >= options_.queue_records) {
        ++queue_dropped_;
        return false;
    }
    queue_.push_back(Item{std::string(station), raw, std::string(data)});
    // Raised under the lock, so the worker cannot take the item and lower the count before it went
    // up.
    ++queued_;
    return true;
}

bool Publisher::Record(std::string_view station, std::string_view json_line) {
    while (!json_line.empty() && (json_line.back() == '\n' || json_line.back() == '\r')) json_line.remove_suffix(1);
    return Enqueue(station, false, json_line);
}

// Cuts the bytes into pieces of at most 65536, each a message of its own: 150000 bytes give 65536,
// 65536 and 18928. Enqueue stands before ok in the condition, so the later pieces are still tried
// after one was refused. Empty input queues nothing and returns true.
bool Publisher::Raw(std::string_view station, std::string_view bytes) {
    bool ok = true;
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), kRawChunk);
        ok = Enqueue(station, true, bytes.substr(0, n)) && ok;
        bytes.remove_prefix(n);
    }
    return ok;
}

// True means that nothing waits any more, not that everything arrived: refused and dropped
// messages do not count as waiting. A timeout of 0 looks once.
bool Publisher::Flush(unsigned long timeout_ms) {
    platform::Clock& clock = options_.clock ? *options_.clock : platform::CurrentClock();
    const std::uint64_t until = clock.NowMs() + timeout_ms;
    for (;;) {
        // The order matters. The worker adds a message to pending_bytes_ before it lowers queued_,
        // so once queued_ reads 0 its bytes are already counted. Read the other way round, a
        // message on its way into the spool could be missed by both.
        if (queued_ == 0 && pending_bytes_ == 0) return true;
        if (clock.NowMs() >= until) return false;
        clock.SleepMs(5);
    }
}

// The counters are read one after another while the worker runs, so the figures need not belong to
// the same moment.
PublisherStats Publisher::stats() const {
    PublisherStats s;
    s.handed = handed_;
    s.queue_dropped = queue_dropped_;
    s.rejected = rejected_;
    s.spooled = spooled_;
    s.spool_dropped = spool_dropped_;
    s.acked = acked_;
    s.duplicates = duplicates_;
    s.resends = resends_;
    s.pending_bytes = pending_bytes_;
    s.connected = link_.connected();
    s.stream_ready = stream_ready_flag_;
    return s;
}

StationBusStats Publisher::stats(const std::string& station) const {
    std::lock_guard<std::mutex> lock(station_stats_mutex_);
    auto it = station_stats_.find(station);
    return it == station_stats_.end() ? StationBusStats{} : it->second;
}

// Either pointer may be null: without field only the pending bytes are copied, without spool only
// the counter rises. The copy lets stats answer other threads without touching a spool.
void Publisher::CountStation(const std::string& name, std::uint64_t StationBusStats::*field,
                             const StationSpool* spool) {
    std::lock_guard<std::mutex> lock(station_stats_mutex_);
    StationBusStats& s = station_stats_[name];
    if (field) ++(s.*field);
    if (spool) s.pending_bytes = spool->pending_bytes();
}

void Publisher::OnDown(void* self) { static_cast<Publisher*>(self)->down_ = true; }

// Runs on a library thread and only sets flags; the worker does the rest. If the link drops and
// returns between two of its passes, down_ is false again, but up_event_ still makes it check the
// stream and send again.
void Publisher::OnUp(void* self) {
    auto* p = static_cast<Publisher*>(self);
    p->down_ = false;
    p->up_event_ = true;
}

// Runs on a library thread, so it only copies what TakeAcks needs into the box. A null a means the
// message was not acknowledged, and e then carries the reason.
void Publisher::OnAck(void*, void* m, void* a, void* e, void* closure) {
    auto* msg = static_cast<natsMsg*>(m);
    const auto* pa = static_cast<jsPubAck*>(a);
    const auto* pae = static_cast<jsPubAckErr*>(e);
    const auto* gen = static_cast<AckBox::Generation*>(closure);
    Ack ack;
    ack.generation = gen->number;
    if (const char* subject = natsMsg_GetSubject(msg)) ack.subject = subject;
    const char* id = nullptr;
    if (natsMsgHeader_Get(msg, "Nats-Msg-Id", &id) == NATS_OK && id) ack.id = id;
    ack.ok = pa != nullptr;
    ack.duplicate = pa && pa->Duplicate;
    if (pae) ack.error = pae->ErrText ? pae->ErrText : natsStatus_GetText(pae->Err);
    // The handler owns the message and must free it, but subject and id point into it, so both are
    // copied before this.
    natsMsg_Destroy(msg);
    std::lock_guard<std::mutex> lock(gen->box->mutex);
    if (!gen->box->closed) gen->box->acks.push_back(std::move(ack));
}

// Opens a spool at the station's first message. A failed open leaves no entry behind, so the next
// message tries again.
Publisher::Station* Publisher::StationOf(const std::string& name) {
    auto it = stations_.find(name);
    if (it != stations_.end()) return it->second.get();
    auto st = std::make_unique<Station>();
    std::string why;
    if (!st->spool.Open(options_.spool_dir, name, options_.spool_bytes, why)) {
        Problem("spool-open:" + name, why);
        return nullptr;
    }
    return stations_.emplace(name, std::move(st)).first->second.get();
}

void Publisher::Spool(Item& item) {
    Kind kind = Kind::kRaw;
    std::string key, why;
    if (!item.raw) {
        RecordKey rk;
        if (!KeyOfLine(item.data, rk, why)) {
            ++rejected_;
            Problem("rejected", "a line for station " + item.station + " is not published: " + why);
            return;
        }
        kind = rk.kind;
        key = std::move(rk.key);
    }
    // Bit n of the mask admits kind number n: a mask of binary 101 lets 0 and 2 through and stops
    // 1. A kind left out this way is not counted as dropped.
    if (!(options_.kinds >> static_cast<unsigned>(kind) & 1u)) return;
    Station* st = StationOf(item.station);
    if (!st) {
        ++spool_dropped_;
        CountStation(item.station, &StationBusStats::dropped, nullptr);
        return;
    }
    const std::uint64_t seq = ++st->sequence[static_cast<int>(kind)];
    // An id made from the record's key is the same when the record is handed in again, so the
    // server can recognise the repeat. Without a key, the run id and sequence number tell messages
    // apart.
    const std::string id = key.empty() ? MessageId(item.station, kind, run_, seq) : MessageId(item.station, kind, key);
    const std::uint64_t before = st->spool.pending_bytes();
    switch (st->spool.Add(kind, id, item.data, why)) {
        case StationSpool::Added::kOk:
            ++spooled_;
            // The growth is measured on the spool itself, so the total follows what the spool
            // really counts for the entry.
            pending_bytes_ += st->spool.pending_bytes() - before;
            CountStation(item.station, &StationBusStats::spooled, &st->spool);
            break;
        case StationSpool::Added::kFull:
            ++spool_dropped_;
            CountStation(item.station, &StationBusStats::dropped, nullptr);
            break;
        case StationSpool::Added::kFailed:
            ++spool_dropped_;
            CountStation(item.station, &StationBusStats::dropped, nullptr);
            Problem("spool-write:" + item.station, why);
            break;
    }
}

// Starts a new generation: a fresh context, empty in-flight lists and every spool back at its
// first unacknowledged entry. Messages acknowledged out of turn are sent again as well, and the
// duplicate window sorts them out.
void Publisher::Reset() {
    if (js_) jsCtx_Destroy(static_cast<jsCtx*>(js_));
    js_ = nullptr;
    AckBox::Generation* gen = nullptr;
    {
        std::lock_guard<std::mutex> lock(box_->mutex);
        // The context keeps this element's address as its closure, so generations must be a
        // container that leaves its elements in place as it grows, and entries must not be removed
        // while acknowledgements can come.
        box_->generations.push_back(AckBox::Generation{box_, ++generation_});
        gen = &box_->generations.back();
    }
    std::string why;
    // The 16 above the publisher's own limit make total_in_flight_ the bound reached first: a
    // limit of 100 gives the library 116.
    js_ = link_.NewContext(reinterpret_cast<void*>(&Publisher::OnAck), gen, options_.max_in_flight + 16, why);
    if (!js_) Problem("context", why);
    bool any = false;
    for (auto& [name, st] : stations_) {
        any = any || !st->in_flight.empty();
        st->in_flight.clear();
        st->spool.Rewind();
    }
    // Counts restarts that had something in flight, not the messages sent again.
    if (any) ++resends_;
    total_in_flight_ = 0;
}

// Marks the messages acknowledged, moves each station's cursor over them, and starts again if one
// was refused. The box is emptied by a swap, so library threads are held up only briefly.
void Publisher::TakeAcks() {
    std::deque<Ack> acks;
    {
        std::lock_guard<std::mutex> lock(box_->mutex);
        acks.swap(box_->acks);
    }
    bool failed = false;
    std::string failure;
    const std::uint64_t current = generation_;
    for (Ack& a : acks) {
        // An answer to an earlier context's message; that message was rewound and is sent again
        // under the current generation.
        if (a.generation != current) continue;
        std::string station;
        Kind kind;
        if (!ParseSubject(a.subject, station, kind)) continue;
        auto it = stations_.find(station);
        if (it == stations_.end()) continue;
        for (InFlight& f : it->second->in_flight) {
            // The same record handed in twice can be in flight twice under one id, so each
            // acknowledgement takes the first entry not yet marked.
            if (f.acked || f.id != a.id) continue;
            if (a.ok) {
                f.acked = true;
                ++acked_;
                CountStation(station, &StationBusStats::acked, nullptr);
                if (a.duplicate) ++duplicates_;
                --total_in_flight_;
            } else {
                failed = true;
                failure = a.error;
            }
            break;
        }
    }
    for (auto& [name, st] : stations_) {
        std::uint64_t end = 0;
        // The cursor moves only over an unbroken run from the front. With entries ending at 100,
        // 200 and 300 and the first and third acknowledged, it goes to 100; once the second is, it
        // goes to 300.
        while (!st->in_flight.empty() && st->in_flight.front().acked) {
            end = st->in_flight.front().end;
            st->in_flight.pop_front();
        }
        if (end == 0) continue;
        const std::uint64_t before = st->spool.pending_bytes();
        std::string why;
        if (!st->spool.Acknowledge(end, why)) Problem("cursor:" + name, why);
        pending_bytes_ -= before - st->spool.pending_bytes();
        CountStation(name, nullptr, &st->spool);
    }
    if (failed) {
        // The unacknowledged are sent again from the first in its station's
        // spool; the duplicate window drops those the server had.
        Problem("ack", "a message was not acknowledged (" + failure + "): sending again from the spool");
        // Comes after the cursors have moved, because Reset clears the marks they are worked out
        // from.
        Reset();
    }
}

// Reads on in each spool until the limit shared by all stations is reached. Publishing does not
// wait for the answer; that comes through OnAck. A read error ends this station's turn and the
// next station goes on.
void Publisher::PublishSome() {
    if (!js_) return;
    jsPubOptions po;
    for (auto& [name, st] : stations_) {
        while (total_in_flight_ < options_.max_in_flight && st->spool.unread()) {
            StationSpool::Entry e;
            std::string why;
            if (!st->spool.Next(e, why)) {
                Problem("spool-read:" + name, why);
                break;
            }
            jsPubOptions_Init(&po);
            po.MsgId = e.id.c_str();
            po.MaxWait = options_.ack_wait_ms;
            const std::string subject = Subject(name, e.kind);
            const natsStatus s = js_PublishAsync(static_cast<jsCtx*>(js_), subject.c_str(), e.payload.data(),
                                                 static_cast<int>(e.payload.size()), &po);
            if (s != NATS_OK) {
                // The link went while publishing: this one is read again.
                st->spool.Rewind();
                Problem("publish", std::string("publishing failed (") + natsStatus_GetText(s) +
                                       "): the spool keeps the messages until the server is back");
                Reset();
                // Reset has emptied the in-flight lists and rewound the spools, so this pass
                // cannot go on from where it was.
                return;
            }
            // The answer may already be in the box, but it is not missed: TakeAcks runs on this
            // same thread and so looks only after the entry is listed.
            st->in_flight.push_back(InFlight{e.id, e.end, false});
            ++total_in_flight_;
        }
    }
}

// Tells a problem at most once a second for each key: after one at 5000 ms, another at 5999 is
// held back and one at 6000 is told. False means held back. The callback runs on the worker
// thread, so a slow one delays spooling and publishing.
bool Publisher::Problem(const std::string& key, const std::string& text) {
    if (!options_.on_problem) return true;
    const std::uint64_t now = options_.clock->NowMs();
    auto it = last_problem_ms_.find(key);
    if (it != last_problem_ms_.end() && now < it->second + 1000) return false;
    last_problem_ms_[key] = now;
    options_.on_problem(text);
    return true;
}

// Each total is read once, so the number told is the number remembered. If 5 was told and 8 is
// held back, 8 still differs from 5 on the next pass and is tried again, or a higher total in its
// place.
void Publisher::ReportCounts() {
    // A count held back by the once-a-second limit is told with the next.
    const std::uint64_t queue = queue_dropped_, spool = spool_dropped_, rejected = rejected_;
    if (queue != reported_queue_dropped_ &&
        Problem("queue-full",
                std::to_string(queue) +
                    " messages dropped in all: the queue to the bus was full (the spool's disk is slow?)"))
        reported_queue_dropped_ = queue;
    if (spool != reported_spool_dropped_ &&
        Problem("spool-full", std::to_string(spool) +
                                  " messages dropped in all: a station's spool was full (the newest are dropped); "
                                  "is the NATS server reachable?"))
        reported_spool_dropped_ = spool;
    if (rejected != reported_rejected_ &&
        Problem("rejected-count", std::to_string(rejected) +
                                      " messages refused in all: not a record line, or a station name that is not "
                                      "1 to 64 of A-Z a-z 0-9 _ -"))
        reported_rejected_ = rejected;
}

// Each pass spools first, so messages reach the disk with or without a server. Only then come
// connection, stream, acknowledgements and publishing.
void Publisher::Work() {
    platform::Clock& clock = *options_.clock;
    bool was_connected = false;
    while (!stop_) {
        std::deque<Item> items;
        {
            std::lock_guard<std::mutex> lock(queue_mutex_);
            // Taking the whole queue at once keeps callers from waiting on the lock during disk
            // writes.
            items.swap(queue_);
        }
        for (Item& item : items) {
            Spool(item);
            --queued_;
        }
        const bool connected = link_.connected() && !down_;
        // The event is taken only while connected; otherwise it stays set for a later pass.
        if (connected && up_event_.exchange(false)) {
            stream_ready_ = false;
            // Drops a retry wait left from before the reconnect, so the stream is tried at once.
            next_stream_try_ms_ = 0;
        }
        if (connected && !stream_ready_ && clock.NowMs() >= next_stream_try_ms_) {
            std::string why;
            StreamState st;
            std::string ignored;
            if (link_.EnsureStream(options_.link.stream, nullptr, why) == LinkStatus::kOk) {
                stream_ready_ = true;
                Reset();
            } else if (link_.ReadStream(options_.link.stream.name, st, ignored) == LinkStatus::kOk) {
                // The stream takes messages even when its limits could not be
                // changed (a cluster electing its leader): they are tried
                // again at the next reconnect.
                Problem("stream", why + "; publishing to the stream as it is");
                stream_ready_ = true;
                Reset();
            } else {
                Problem("stream", why);
                next_stream_try_ms_ = clock.NowMs() + kStreamRetryMs;
            }
        }
        if (!connected && was_connected) Problem("down", "the NATS server is gone: spooling until it is back");
        was_connected = connected;
        // stream_ready_ is the worker's own; stats reads this copy from other threads.
        stream_ready_flag_ = stream_ready_;
        // Runs before PublishSome, so the room that acknowledgements free is used in the same
        // pass.
        TakeAcks();
        if (connected && stream_ready_) PublishSome();
        ReportCounts();
        if (items.empty()) clock.SleepMs(kIdleMs);
    }
    // Acknowledgements that came in after the last pass still move the cursors, which spares the
    // next run sending those messages again.
    TakeAcks();
}

// The base is built before buf_ exists, so it starts without a buffer and gets it in the body;
// rdbuf also clears the error state that the missing buffer caused.
RecordStream::RecordStream(Publisher& publisher, std::string station)
    : std::ostream(nullptr), buf_(publisher, std::move(station)) {
    rdbuf(&buf_);
}

// A line is handed over when its newline comes. Text after the last newline stays in line_ and is
// not published until another one follows.
void RecordStream::Buf::Put(char c) {
    if (c == '\n') {
        publisher_.Record(station_, line_);
        line_.clear();
    } else {
        line_ += c;
    }
}

RecordStream::Buf::int_type RecordStream::Buf::overflow(int_type ch) {
    if (!traits_type::eq_int_type(ch, traits_type::eof())) Put(traits_type::to_char_type(ch));
    return traits_type::not_eof(ch);
}

// Reports every character as taken, even if Record refuses the line, so a full queue does not put
// the stream into an error state; the loss shows in the publisher's counters.
std::streamsize RecordStream::Buf::xsputn(const char* s, std::streamsize n) {
    for (std::streamsize i = 0; i < n; ++i) Put(s[i]);
    return n;
}

}  // namespace bus
