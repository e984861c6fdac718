/*
 * Opens and closes one connection to NATS, and reads, creates or updates the JetStream stream over
 * it. Open checks the settings first, so a malformed URL or an unreadable file is told before the
 * network is tried; the stream calls then work on the connection and settings it left. Connection
 * events come on the library's threads and pass through a Held object, whose mutex and closing
 * flag let Close cut the owner off from late calls. Failures come back as a status with a sentence
 * in why. ShutdownLibrary comes last, once the links are closed.
 */
#include "bus/link.h"

#include <nats/nats.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "bus/subjects.h"

namespace bus {

namespace {

// The library's detail on its last error follows the status text in brackets, unless it is empty
// or already contains that text.
std::string Text(natsStatus s) {
    std::string t = natsStatus_GetText(s);
    const char* last = nats_GetLastError(nullptr);
    if (last && *last && std::string(last).find(t) == std::string::npos) t += std::string(" (") + last + ")";
    return t;
}

// Opens the file and reads nothing from it, so a missing file and one without read rights give the
// same answer.
bool Readable(const std::string& path) {
    std::ifstream in(path);
    return static_cast<bool>(in);
}

}  // namespace

// The handlers and whether their owner still listens.
struct Link::Held {
    std::mutex mutex;
    bool closing = false;
    LinkEvents events;

    // The lock is held while the handler runs, so Close, which takes the same lock, waits for a
    // running handler to end. A handler must therefore not close its own link: it would wait for
    // itself.
    void Call(void (*LinkEvents::*which)(void*)) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!closing && events.*which) (events.*which)(events.closure);
    }
};

namespace {

void OnDisconnected(natsConnection*, void* closure) {
    static_cast<Link::Held*>(closure)->Call(&LinkEvents::disconnected);
}

void OnReconnected(natsConnection*, void* closure) {
    static_cast<Link::Held*>(closure)->Call(&LinkEvents::reconnected);
}

// Limits arrive in nanoseconds and are kept in whole seconds: 600000000000 becomes 600. Without a
// Config the limits keep the values st had and subjects ends up empty. The created flag is left to
// the caller.
void FillState(const jsStreamInfo* si, StreamState& st) {
    st.messages = si->State.Msgs;
    st.bytes = si->State.Bytes;
    st.first_seq = si->State.FirstSeq;
    st.last_seq = si->State.LastSeq;
    st.consumers = si->State.Consumers;
    st.subjects.clear();
    for (int i = 0; si->Config && i < si->Config->SubjectsLen; ++i) {
        if (i) st.subjects += ' ';
        st.subjects += si->Config->Subjects[i];
    }
    if (si->Config) {
        st.max_age_s = si->Config->MaxAge / 1000000000LL;
        st.max_bytes = si->Config->MaxBytes;
        st.duplicate_window_s = si->Config->Duplicates / 1000000000LL;
        st.replicas = si->Config->Replicas;
    }
}

}  // namespace

namespace {

// The NATS client's exit handler frees OpenSSL's list of compression
// methods without forgetting it, and OpenSSL's own clean-up at exit frees
// it again: a crash at exit once a TLS connection was tried. A handler
// registered after the client's runs before it and leaves OpenSSL no list,
// which neither frees; the list itself stays reachable here.
STACK_OF(SSL_COMP) * g_compression_methods = nullptr;

void ForgetCompressionMethods() { g_compression_methods = SSL_COMP_set0_compression_methods(nullptr); }

}  // namespace

// Waits up to 2 seconds for the library to end. The static registers the exit handler on the first
// call alone, however often this is called.
void ShutdownLibrary() {
    nats_CloseAndWait(2000);
    static const bool registered = std::atexit(ForgetCompressionMethods) == 0;
    (void)registered;
}

bool ValidUrl(const std::string& url, std::string& why) {
    std::size_t start = 0;
    while (start <= url.size()) {
        std::size_t end = url.find(',', start);
        if (end == std::string::npos) end = url.size();
        const std::string one = url.substr(start, end - start);
        const bool scheme = one.rfind("nats://", 0) == 0 || one.rfind("tls://", 0) == 0;
        const std::size_t host = one.find("://") + 3;
        const std::size_t colon = one.rfind(':');
        bool port_ok = scheme && colon != std::string::npos && colon > host && colon + 1 < one.size();
        for (std::size_t i = colon + 1; port_ok && i < one.size(); ++i) port_ok = one[i] >= '0' && one[i] <= '9';
        if (!port_ok) {
            why = "the server is nats://HOST:PORT or tls://HOST:PORT (several separated by commas), not " + one;
            return false;
        }
        start = end + 1;
    }
    return true;
}

Link::~Link() { Close(); }

// May be called again or without a connection. The handlers are silenced before the connection is
// closed, since closing can itself bring a disconnect event and the owner may be on its way out.
// Dropping held_ does not free the object: KeepForever owns it, so a late call still finds the
// closing flag.
void Link::Close() {
    if (held_) {
        // No handler runs from here on, and none is running.
        std::lock_guard<std::mutex> lock(held_->mutex);
        held_->closing = true;
    }
    held_ = nullptr;
    if (nc_) {
        natsConnection_Close(nc_);
        natsConnection_Destroy(nc_);
        nc_ = nullptr;
    }
}

bool Link::connected() const { return nc_ && natsConnection_Status(nc_) == NATS_CONN_STATUS_CONNECTED; }

// Empty without a connection, and also when the library gives no URL or one that does not fit the
// buffer.
std::string Link::connected_url() const {
    char buf[512] = {0};
    if (!nc_ || natsConnection_GetConnectedUrl(nc_, buf, sizeof buf) != NATS_OK) return {};
    return buf;
}

// Replaces an earlier connection, even when the new settings then turn out wrong. Contradictory
// settings give kUsage and unreadable files kInput; without retry a server that does not answer
// gives kUnreachable.
LinkStatus Link::Open(const LinkSettings& settings, bool retry, const LinkEvents& events, std::string& why) {
    Close();
    settings_ = settings;
    if (!ValidUrl(settings.url, why)) return LinkStatus::kUsage;
    // The file's content is a secret: only whether it can be read is told.
    if (!settings.creds_file.empty() && !Readable(settings.creds_file)) {
        why = "cannot read the credentials file " + settings.creds_file + ": check its name and rights";
        return LinkStatus::kInput;
    }
    // Judged by the start of the whole list, so by its first server.
    const bool tls = settings.url.rfind("tls://", 0) == 0;
    for (const std::string* f : {&settings.tls_ca_file, &settings.tls_cert_file, &settings.tls_key_file}) {
        if (f->empty()) continue;
        if (!tls) {
            why = "certificate files are for a tls:// server, not " + settings.url;
            return LinkStatus::kUsage;
        }
        if (!Readable(*f)) {
            why = "cannot read " + *f + ": check its name and rights";
            return LinkStatus::kInput;
        }
    }
    // Both empty or both set passes; one without the other does not.
    if (settings.tls_cert_file.empty() != settings.tls_key_file.empty()) {
        why = "a client certificate needs its key and a key its certificate";
        return LinkStatus::kUsage;
    }
    natsOptions* opts = nullptr;
    // From here the first failure stays in s and the remaining steps are skipped, so one check at
    // the end reports it and frees the options.
    natsStatus s = natsOptions_Create(&opts);
    // Every Open makes its own Held, so a late event of an earlier connection meets that
    // connection's closing flag and does not reach the new handlers.
    auto h = std::make_unique<Held>();
    h->events = events;
    held_ = KeepForever(std::move(h));
    Held* held = held_;
    // A cluster's servers are a list, not one URL with commas.
    std::vector<std::string> urls;
    for (std::size_t start = 0; start <= settings.url.size();) {
        std::size_t end = settings.url.find(',', start);
        if (end == std::string::npos) end = settings.url.size();
        urls.push_back(settings.url.substr(start, end - start));
        start = end + 1;
    }
    // These pointers lead into the strings of urls, so they are taken only once that vector is
    // full: growing it could move the strings.
    std::vector<const char*> servers;
    for (const std::string& u : urls) servers.push_back(u.c_str());
    if (s == NATS_OK) s = natsOptions_SetServers(opts, servers.data(), static_cast<int>(servers.size()));
    // In the order given: the first is the one nearest.
    if (s == NATS_OK) s = natsOptions_SetNoRandomize(opts, true);
    if (s == NATS_OK) s = natsOptions_SetName(opts, settings.name.c_str());
    if (s == NATS_OK) s = natsOptions_SetTimeout(opts, settings.connect_timeout_ms);
    if (s == NATS_OK && tls) s = natsOptions_SetSecure(opts, true);
    if (s == NATS_OK && !settings.tls_ca_file.empty())
        s = natsOptions_LoadCATrustedCertificates(opts, settings.tls_ca_file.c_str());
    if (s == NATS_OK && !settings.tls_cert_file.empty())
        s = natsOptions_LoadCertificatesChain(opts, settings.tls_cert_file.c_str(), settings.tls_key_file.c_str());
    if (s == NATS_OK && !settings.creds_file.empty())
        s = natsOptions_SetUserCredentialsFromFiles(opts, settings.creds_file.c_str(), nullptr);
    // A negative count sets no limit: reconnecting goes on however long the outage lasts.
    if (s == NATS_OK) s = natsOptions_SetMaxReconnect(opts, -1);
    if (s == NATS_OK) s = natsOptions_SetReconnectWait(opts, settings.reconnect_wait_ms);
    // Published data reach the socket at once and nothing is held back
    // while the link is down: what the server has not acknowledged is sent
    // again from the spool, in order, never from a buffer behind its back.
    if (s == NATS_OK) s = natsOptions_SetSendAsap(opts, true);
    // One byte is too little for a message, which keeps the client from storing publishes during
    // an outage.
    if (s == NATS_OK) s = natsOptions_SetReconnectBufSize(opts, 1);
    if (s == NATS_OK) s = natsOptions_SetDisconnectedCB(opts, OnDisconnected, held);
    if (s == NATS_OK) s = natsOptions_SetReconnectedCB(opts, OnReconnected, held);
    // The first connection made in the background is told through the same handler as a reconnect,
    // so the owner needs one path for both.
    if (s == NATS_OK && retry) s = natsOptions_SetRetryOnFailedConnect(opts, true, OnReconnected, held);
    if (s != NATS_OK) {
        why = "cannot set up the NATS connection: " + Text(s);
        natsOptions_Destroy(opts);
        return LinkStatus::kFailed;
    }
    s = natsConnection_Connect(&nc_, opts);
    natsOptions_Destroy(opts);
    // With retry, not yet connected is a success: nc_ is already a usable object and the library
    // goes on trying.
    if (s == NATS_OK || (retry && s == NATS_NOT_YET_CONNECTED)) return LinkStatus::kOk;
    nc_ = nullptr;
    why = "cannot reach the NATS server at " + settings.url + ": " + Text(s) +
          "; check that nats-server runs there with JetStream (-js), the host and port, a firewall between, "
          "and for tls:// the server's certificate";
    return LinkStatus::kUnreachable;
}

// Changes nothing on the server, so it also serves to ask whether a stream can be used after
// EnsureStream failed. The context lives for this one request.
LinkStatus Link::ReadStream(const std::string& name, StreamState& state, std::string& why) {
    jsCtx* js = NewContext(nullptr, nullptr, 0, why);
    if (!js) return LinkStatus::kFailed;
    jsStreamInfo* si = nullptr;
    jsErrCode jerr = static_cast<jsErrCode>(0);
    const natsStatus s = js_GetStreamInfo(&si, js, name.c_str(), nullptr, &jerr);
    jsCtx_Destroy(js);
    if (s != NATS_OK) {
        why = "cannot read the stream " + name + ": " + Text(s);
        // No responders means that nothing listens for JetStream requests on a server that is
        // itself reachable.
        return s == NATS_NO_RESPONDERS ? LinkStatus::kNoJetStream : LinkStatus::kFailed;
    }
    FillState(si, state);
    jsStreamInfo_Destroy(si);
    return LinkStatus::kOk;
}

// The caller owns the result and frees it with jsCtx_Destroy; on failure it is null and why is
// set. The request wait comes from the settings of the last Open. max_pending counts only together
// with an ack handler.
jsCtx* Link::NewContext(void* ack_handler, void* closure, std::int64_t max_pending, std::string& why) {
    jsOptions o;
    jsOptions_Init(&o);
    o.Wait = settings_.request_timeout_ms;
    if (ack_handler) {
        o.PublishAsync.AckHandler = reinterpret_cast<jsPubAckHandler>(ack_handler);
        o.PublishAsync.AckHandlerClosure = closure;
        o.PublishAsync.MaxPending = max_pending;
    }
    jsCtx* js = nullptr;
    const natsStatus s = natsConnection_JetStream(&js, nc_, &o);
    if (s != NATS_OK) {
        why = "cannot open JetStream: " + Text(s);
        return nullptr;
    }
    return js;
}

// Reads the stream first, then creates it if it is not there, or updates it if its limits or
// subjects differ. A stream that already matches is left alone, so a repeated call costs one
// request. state may be null.
LinkStatus Link::EnsureStream(const StreamSettings& st, StreamState* state, std::string& why) {
    if (!ValidName(st.name)) {
        why = "a stream name is 1 to 64 of A-Z a-z 0-9 _ -, not " + st.name;
        return LinkStatus::kUsage;
    }
    jsCtx* js = NewContext(nullptr, nullptr, 0, why);
    if (!js) return LinkStatus::kFailed;
    // The > stands for one or more further tokens, so the stream takes every subject below the
    // root.
    const std::string all = std::string(kSubjectRoot) + ".>";
    const char* subjects[] = {all.c_str()};
    jsStreamConfig cfg;
    jsStreamConfig_Init(&cfg);
    // The configuration borrows its strings from st, all and subjects, which must outlive the
    // calls that use it.
    cfg.Name = st.name.c_str();
    cfg.Subjects = subjects;
    cfg.SubjectsLen = 1;
    cfg.Retention = js_LimitsPolicy;
    cfg.Storage = js_FileStorage;
    cfg.Discard = js_DiscardOld;
    // The server counts in nanoseconds: the default of 604800 seconds becomes 604800000000000.
    // Zero stays zero, for no limit.
    cfg.MaxAge = st.max_age_s * 1000000000LL;
    cfg.MaxBytes = st.max_bytes;
    cfg.Duplicates = st.duplicate_window_s * 1000000000LL;
    cfg.Replicas = st.replicas;
    jsStreamInfo* si = nullptr;
    jsErrCode jerr = static_cast<jsErrCode>(0);
    natsStatus s = js_GetStreamInfo(&si, js, st.name.c_str(), nullptr, &jerr);
    bool created = false;
    const char* action = "read";
    if (s == NATS_NOT_FOUND || jerr == JSStreamNotFoundErr) {
        action = "create";
        // Forgets the not-found code, so a failed creation is not reported with the reason of the
        // read before it.
        jerr = static_cast<jsErrCode>(0);
        s = js_AddStream(&si, js, &cfg, nullptr, &jerr);
        created = true;
    } else if (s == NATS_OK) {
        const jsStreamConfig* have = si->Config;
        // Retention, storage and discard policy are not compared, so a difference in those alone
        // brings no update. Subjects[0] is read only after the length is known to be 1.
        const bool same = have && have->MaxAge == cfg.MaxAge && have->MaxBytes == cfg.MaxBytes &&
                          have->Duplicates == cfg.Duplicates && have->Replicas == cfg.Replicas &&
                          have->SubjectsLen == 1 && all == have->Subjects[0];
        if (!same) {
            action = "update";
            jsStreamInfo_Destroy(si);
            // The old information is freed, so the pointer must not survive a failed update.
            si = nullptr;
            s = js_UpdateStream(&si, js, &cfg, nullptr, &jerr);
        }
    }
    jsCtx_Destroy(js);
    if (s != NATS_OK) {
        why = "cannot " + std::string(action) + " the stream " + st.name + ": " + Text(s);
        if (jerr) why += " (JetStream error " + std::to_string(static_cast<int>(jerr)) + ")";
        // A timeout is counted here as well, since a server without JetStream may show itself by
        // silence.
        if (s == NATS_NO_RESPONDERS || s == NATS_TIMEOUT) {
            why += "; check that the server runs with JetStream enabled (nats-server -js)";
            return LinkStatus::kNoJetStream;
        }
        return LinkStatus::kFailed;
    }
    if (state) {
        FillState(si, *state);
        state->created = created;
    }
    jsStreamInfo_Destroy(si);
    return LinkStatus::kOk;
}

}  // namespace bus
