/*
 * Brings the monitor up from its options and keeps one session visible as a station in the
 * registry. StartService settles address, token and page folder first, because the server takes
 * them at construction, and starts it last. A Feed then registers the station and makes it the
 * session's observer, so blocks reach it directly, while Tick adds what only polling shows: link,
 * stage and identity. On destruction the observer is detached before the station leaves the
 * registry.
 */
#include "monitor/service.h"

#include <cctype>
#include <filesystem>

#include "app/session.h"
#include "streams/link.h"

namespace quevlan::monitor {

namespace fs = std::filesystem;

// The first candidate that is an existing folder wins, installed place first. A program at
// /opt/q/bin/quevlan looks in /opt/q/share/quevlan/web. If its own path cannot be read, that
// candidate is skipped.
std::string DefaultWebRoot() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    std::vector<fs::path> candidates;
    if (!ec) candidates.push_back(exe.parent_path() / "../share/quevlan/web");
#ifdef QUEVLAN_BUILD_WEB_ROOT
    candidates.emplace_back(QUEVLAN_BUILD_WEB_ROOT);
#endif
#ifdef QUEVLAN_SOURCE_WEB_ROOT
    candidates.emplace_back(QUEVLAN_SOURCE_WEB_ROOT);
#endif
    for (const fs::path& p : candidates)
        if (fs::is_directory(p, ec)) return fs::weakly_canonical(p, ec).string();
    return {};
}

std::unique_ptr<Service> StartService(const ServiceOptions& so, std::ostream& out, std::string* why) {
    Options o;
    if (!ParseAddress(so.listen, o.address, o.port, why)) return nullptr;
    bool made = false;
    // A named token file must yield a token, even on loopback: an unreadable or empty one stops
    // the start instead of falling back to a made token.
    if (!so.token_file.empty()) {
        o.token = ReadToken(so.token_file, why);
        if (o.token.empty()) return nullptr;
    } else if (!IsLoopback(o.address)) {
        // Start refuses a non-loopback address without a token. On loopback without a file the
        // token stays empty and none is asked for.
        o.token = NewToken(why);
        if (o.token.empty()) return nullptr;
        made = true;
    }
    o.web_root = so.web_root.empty() ? DefaultWebRoot() : so.web_root;
    // The options are copied, so o.token can still be printed below.
    auto service = std::make_unique<Service>(o);
    if (!service->server().Start(why)) return nullptr;
    // With port 0 the real port is known only once Start has bound it.
    out << "quevlan: monitor on " << service->server().Url() << "\n";
    // Shown this once, on the terminal only: it goes into no log.
    if (made)
        out << "quevlan: monitor token " << o.token << " (send it as Authorization: Bearer TOKEN, or open "
            << service->server().Url() << "login?token=TOKEN once)\n";
    out.flush();
    return service;
}

// Characters that are not alphanumeric are skipped, not replaced: "ab-1" with "fra" gives "AB1",
// padded to "AB10", then "AB1000FRA". The country is neither cut nor checked.
std::string StationId(const std::string& marker, const std::string& country) {
    std::string id;
    for (char c : marker) {
        if (id.size() == 4) break;
        if (std::isalnum(static_cast<unsigned char>(c)))
            id += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    while (id.size() < 4) id += '0';
    id += "00";
    for (char c : country) id += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return id;
}

Feed::Feed(Registry* registry, Session& session, const std::string& id, const std::string& source,
           std::optional<int> type_id, const std::string& antenna)
    : registry_(registry), session_(session), id_(id) {
    if (!registry_) return;
    station_ = registry_->Add(id, source);
    // Add gives null for an empty or taken id. station_ then stays null and turns Tick and the
    // destructor into no-ops.
    if (!station_) return;
    identity_.type_id = type_id;
    identity_.antenna = antenna;
    station_->SetIdentity(identity_);
    session_.SetObserver(station_);
}

Feed::~Feed() {
    // Without this return, a Feed refused for a taken id would remove the other session's station.
    if (!station_) return;
    session_.SetObserver(nullptr);
    registry_->Remove(id_);
}

void Feed::Tick(const streams::Link* link) {
    if (!station_) return;
    LinkFigures figures;
    if (link) {
        const streams::LinkStats stats = link->Stats();
        figures.up = link->IsUp();
        figures.bytes_in = stats.bytes_in;
        figures.reconnects = stats.reopens;
        station_->SetSilenceMs(static_cast<std::uint64_t>(session_.SilenceTimeout().count()));
    } else {
        figures.up = true;
    }
    station_->SetLink(figures);
    const long epochs = session_.stats().epochs;
    if (!answered_) answered_ = session_.Answered();
    // The epoch count at a restart is the mark to pass: after a restart at 500 epochs the stage
    // stays kRestarting at 500 and becomes kRunning at 501.
    if (session_.restarts() != restarts_seen_) {
        restarts_seen_ = session_.restarts();
        epochs_at_restart_ = epochs;
    }
    Stage stage = Stage::kConnecting;
    if (figures.up)
        stage = restarts_seen_ > 0 && epochs == epochs_at_restart_ ? Stage::kRestarting
                : epochs > 0                                       ? Stage::kRunning
                                                                   : Stage::kStarting;
    station_->SetStage(stage);
    // The identification comes with the start-up: taken at the first epoch
    // and again after each start-up.
    if (epochs > epochs_at_restart_ && identified_at_epochs_ <= epochs_at_restart_ && session_.decoder()) {
        // Moving this past epochs_at_restart_ stops further reads until the next restart. Without
        // a decoder it stays put, so the next Tick tries again.
        identified_at_epochs_ = epochs;
        char serial[65] = {0};
        char firmware[65] = {0};
        session_.decoder()->GetSerialNumber(serial);
        session_.decoder()->GetFirmwareVersion(firmware);
        identity_.serial = serial;
        identity_.firmware = firmware;
        identity_.model = session_.ReceiverName();
        station_->SetIdentity(identity_);
    }
}

}  // namespace quevlan::monitor
