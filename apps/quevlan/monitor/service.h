#pragma once
// The monitor as a program starts it: the registry its sessions feed, the
// server, and the feed of one session.

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "monitor/server.h"
#include "monitor/station_monitor.h"

namespace streams {
class Link;
}

namespace quevlan {
class Session;
}

namespace quevlan::monitor {

struct ServiceOptions {
    std::string listen;  // ADDR:PORT, as --monitor takes it
    std::string token_file;  // empty: a token is made when one is needed
    std::string web_root;  // empty: DefaultWebRoot()
};

class Service {
public:
    explicit Service(Options options) : server_(registry_, std::move(options)) {}
    Registry& registry() { return registry_; }
    Server& server() { return server_; }

private:
    Registry registry_;
    Server server_;
};

// Starts the monitor and says on out where it listens ("quevlan: monitor on
// http://127.0.0.1:PORT/") and, once, the token it made; null with why.
std::unique_ptr<Service> StartService(const ServiceOptions& options, std::ostream& out, std::string* why);

// The page's files: share/quevlan/web beside the installed program, else
// the build tree's web/dist; empty when neither exists.
std::string DefaultWebRoot();

// "QVLN00XXX": the marker's first four characters (upper case, padded with
// 0), the monument and receiver digits 00, the country.
std::string StationId(const std::string& marker, const std::string& country);

// One session shown as a station. With a null registry it does nothing.
class Feed {
public:
    Feed(Registry* registry, Session& session, const std::string& id, const std::string& source,
         std::optional<int> type_id = std::nullopt, const std::string& antenna = "");
    ~Feed();
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    // On the pump thread after each Pump: the link's state and figures (a
    // null link: a replay, up while it runs), the start-up stage, the
    // receiver's identity once it answered.
    void Tick(const streams::Link* link);
    // False when the id was taken (the station is not shown).
    bool ok() const { return station_ != nullptr; }

private:
    Registry* registry_;
    Session& session_;
    std::shared_ptr<StationMonitor> station_;
    std::string id_;
    Identity identity_;
    bool answered_ = false;
    long identified_at_epochs_ = -1;
    long restarts_seen_ = 0;
    long epochs_at_restart_ = 0;
};

}  // namespace quevlan::monitor
