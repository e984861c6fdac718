#pragma once
// `quevlan monitor --from nats://...`: the station monitor of every station
// publishing on the bus. Each station's receiver bytes (the raw subject) go
// through the real plug-in as `quevlan replay` takes a recording, its blocks
// into the monitor (docs/bus.md, "The monitor from the bus").
#include <memory>
#include <string>

namespace CLI {
class App;
}

namespace service {

struct BusMonitorCommand;

std::shared_ptr<BusMonitorCommand> AddBusMonitorCommand(CLI::App& app);

// The exit code; -1 when the command was not chosen.
int RunBusMonitorCommand(const BusMonitorCommand& command, const std::string& plugin);

}  // namespace service
