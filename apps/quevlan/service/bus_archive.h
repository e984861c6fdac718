#pragma once
// `quevlan archive --from nats://...`: the stations' archives written from
// the bus. The receiver bytes of each station (the raw subject) go through
// the real plug-in as `quevlan replay` takes a recording, into the same
// StationArchive as `quevlan run` writes (docs/bus.md, "Archive from the bus").
#include <memory>
#include <string>

namespace CLI {
class App;
}

namespace service {

struct BusArchiveCommand;

std::shared_ptr<BusArchiveCommand> AddBusArchiveCommand(CLI::App& app);

// The exit code; -1 when the command was not chosen.
int RunBusArchiveCommand(const BusArchiveCommand& command, const std::string& plugin);

}  // namespace service
