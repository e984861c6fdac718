#pragma once
// `quevlan bus-check`: connects to the bus's NATS server, makes sure its
// stream exists with the limits given and prints the stream's state.
#include <memory>

namespace CLI {
class App;
}

namespace quevlan {

struct BusCheckCommand;

// Adds the command to the program; the result holds its options.
std::shared_ptr<BusCheckCommand> AddBusCheckCommand(CLI::App& app);

// Runs it when chosen and gives its exit code; -1 when not chosen.
int RunBusCheckCommand(const BusCheckCommand& command);

}  // namespace quevlan
