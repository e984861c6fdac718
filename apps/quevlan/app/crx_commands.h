#pragma once
// `quevlan crx2rnx` and `quevlan rnx2crx`: Compact RINEX files in and out,
// gzip on either side.
#include <memory>

namespace CLI {
class App;
}

namespace quevlan {

struct CrxCommands;

// Adds both commands to the program; the result holds their options.
std::shared_ptr<CrxCommands> AddCrxCommands(CLI::App& app);

// Runs the one chosen and gives its exit code; -1 when neither was chosen.
int RunCrxCommands(const CrxCommands& commands);

}  // namespace quevlan
