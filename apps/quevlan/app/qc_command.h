#pragma once
// `quevlan qc`: the quality check of a RINEX 3 observation file.
#include <memory>

namespace CLI {
class App;
}

namespace quevlan {

struct QcCommand;

// Adds the command to the program; the result holds its options.
std::shared_ptr<QcCommand> AddQcCommand(CLI::App& app);

// Runs it when chosen and gives its exit code; -1 when not chosen.
int RunQcCommand(const QcCommand& command);

}  // namespace quevlan
