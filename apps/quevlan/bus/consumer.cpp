/*
 * Pulls messages from a JetStream stream in batches and passes the wanted ones to a handler, one
 * after another. Open connects, builds the subject filter and binds the consumer; Poll is then
 * called repeatedly, and Close or the destructor ends it. A message is acknowledged only after the
 * handler has accepted it, so one may arrive twice and handlers have to cope with that.
 */
#include "bus/consumer.h"

#include <nats/nats.h>

#include <algorithm>

namespace bus {

Consumer::Consumer(ConsumerOptions options) : options_(std::move(options)) {}

Consumer::~Consumer() { Close(); }

// Goes from the subscription to the context to the link, each made from the next. The pointers are
// cleared, so calling it twice does no harm; Open starts with it to drop an earlier session.
void Consumer::Close() {
    if (sub_) natsSubscription_Destroy(sub_);
    sub_ = nullptr;
    if (js_) jsCtx_Destroy(static_cast<jsCtx*>(js_));
    js_ = nullptr;
    link_.Close();
}

LinkStatus Consumer::Open(std::string& why) {
    Close();
    if (!options_.ephemeral && !ValidName(options_.durable)) {
        why = "a consumer name is 1 to 64 of A-Z a-z 0-9 _ -, not " + options_.durable;
        return LinkStatus::kUsage;
    }
    if (options_.ack_wait_s < 1 || options_.batch < 1) {
        why = "the acknowledgement wait is at least 1 s and the batch at least 1";
        return LinkStatus::kUsage;
    }
    // One kind the server filters; several are matched here.
    const std::optional<Kind> only =
        options_.kinds.size() == 1 ? std::optional<Kind>(options_.kinds.front()) : std::nullopt;
    // An empty list of kinds sets no kind filter and means that all are wanted.
    filter_ = FilterFor(options_.stations, only);
    if (const LinkStatus s = link_.Open(options_.link, false, LinkEvents{}, why); s != LinkStatus::kOk) return s;
    js_ = link_.NewContext(nullptr, nullptr, 0, why);
    if (!js_) return LinkStatus::kFailed;
    jsSubOptions so;
    jsSubOptions_Init(&so);
    so.Stream = options_.link.stream.name.c_str();
    so.Config.AckPolicy = js_AckExplicit;
    so.Config.DeliverPolicy = js_DeliverAll;
    so.Config.AckWait = static_cast<std::int64_t>(options_.ack_wait_s) * 1000000000LL;
    // The server leaves at most one batch unacknowledged. Messages abandoned by a failed Poll
    // count towards it until their wait is over.
    so.Config.MaxAckPending = options_.batch;
    if (options_.start_time_ns > 0) {
        so.Config.DeliverPolicy = js_DeliverByStartTime;
        so.Config.OptStartTime = options_.start_time_ns;
    }
    // The server removes an unnamed consumer after 300 s without activity, so longer pauses
    // between polls lose it. Exists can tell.
    if (options_.ephemeral) so.Config.InactiveThreshold = 300LL * 1000000000LL;
    // Replicas: the stream's (0), so the consumer survives what the stream does.
    jsErrCode jerr = static_cast<jsErrCode>(0);
    const natsStatus s = js_PullSubscribe(&sub_, static_cast<jsCtx*>(js_), filter_.subject.c_str(),
                                          options_.ephemeral ? nullptr : options_.durable.c_str(), nullptr, &so, &jerr);
    if (s != NATS_OK) {
        sub_ = nullptr;
        why = "cannot open the consumer " + (options_.ephemeral ? std::string("(unnamed)") : options_.durable) +
              " on " + filter_.subject + ": " + natsStatus_GetText(s);
        if (const char* last = nats_GetLastError(nullptr); last && *last) why += std::string(" (") + last + ")";
        if (s == NATS_NO_RESPONDERS || s == NATS_TIMEOUT) return LinkStatus::kNoJetStream;
        return LinkStatus::kFailed;
    }
    return LinkStatus::kOk;
}

namespace {

// Destroys the messages on every way out of Poll, a throwing handler included. One not yet
// acknowledged is delivered again.
struct ListGuard {
    natsMsgList* list;
    ~ListGuard() { natsMsgList_Destroy(list); }
};

}  // namespace

// Asks the server each time. False can also mean that the request itself failed, so why carries
// the status.
bool Consumer::Exists(std::string& why) {
    if (!sub_) {
        why = "not open";
        return false;
    }
    jsConsumerInfo* info = nullptr;
    jsErrCode jerr = static_cast<jsErrCode>(0);
    const natsStatus s = natsSubscription_GetConsumerInfo(&info, sub_, nullptr, &jerr);
    if (info) jsConsumerInfo_Destroy(info);
    if (s == NATS_OK) return true;
    why = std::string("the consumer is not on the server: ") + natsStatus_GetText(s);
    return false;
}

// Returns how many messages were handled, or -1 with why. 0 does not mean an empty stream: the
// batch may have been skipped, or its first message put off.
int Consumer::Poll(const Handler& handler, int timeout_ms, std::string& why) {
    if (!sub_) {
        why = "the consumer is not open";
        return -1;
    }
    natsMsgList list{nullptr, 0};
    jsErrCode jerr = static_cast<jsErrCode>(0);
    natsStatus s = natsSubscription_Fetch(&list, sub_, options_.batch, std::max(1, timeout_ms), &jerr);
    if (s == NATS_TIMEOUT) return 0;
    if (s != NATS_OK) {
        why = std::string("fetching from the bus failed: ") + natsStatus_GetText(s);
        return -1;
    }
    const ListGuard guard{&list};
    int handled = 0;
    bool stop = false;
    for (int i = 0; i < list.Count; ++i) {
        natsMsg* m = list.Msgs[i];
        // Later messages must not overtake the one to be retried. If the third of five asks for a
        // retry, the third to fifth are handed back and Poll returns 2.
        if (stop) {
            // Handed back at once rather than after the wait.
            natsMsg_Nak(m, nullptr);
            continue;
        }
        BusMessage msg;
        msg.subject = natsMsg_GetSubject(m);
        const bool ours = ParseSubject(msg.subject, msg.station, msg.kind);
        // Stations are checked again only where the subject filter could not express them, and
        // kinds only when there are several.
        const bool wanted = ours && (!filter_.client_side || StationMatches(options_.stations, msg.station)) &&
                            (options_.kinds.size() <= 1 ||
                             std::find(options_.kinds.begin(), options_.kinds.end(), msg.kind) != options_.kinds.end());
        if (!wanted) {
            ++skipped_;
            // Skipped messages are acknowledged too, or they would come back and use up the
            // pending limit.
            natsMsg_AckSync(m, nullptr, &jerr);
            continue;
        }
        const char* id = nullptr;
        if (natsMsgHeader_Get(m, "Nats-Msg-Id", &id) == NATS_OK && id) msg.id = id;
        // Copied by length, so data with zero bytes stays whole.
        if (const char* d = natsMsg_GetData(m)) msg.data.assign(d, static_cast<std::size_t>(natsMsg_GetDataLength(m)));
        jsMsgMetaData* meta = nullptr;
        if (natsMsg_GetMetaData(&meta, m) == NATS_OK) {
            msg.stream_sequence = meta->Sequence.Stream;
            msg.delivered = meta->NumDelivered;
            msg.timestamp_ns = meta->Timestamp;
            jsMsgMetaData_Destroy(meta);
        }
        if (handler(msg) == Handled::kRetry) {
            natsMsg_Nak(m, nullptr);
            stop = true;
            continue;
        }
        // Confirmed: a restart after this never sees the message again.
        s = natsMsg_AckSync(m, nullptr, &jerr);
        // The handler has already run for this message and will see it again. The rest of the
        // batch is neither acknowledged nor handed back, so it returns after the acknowledgement
        // wait.
        if (s != NATS_OK) {
            why = std::string("acknowledging a message failed (it will come again): ") + natsStatus_GetText(s);
            return -1;
        }
        ++handled;
    }
    return handled;
}

}  // namespace bus
