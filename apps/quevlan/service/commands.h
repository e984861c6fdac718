#pragma once
// `quevlan check CONFIG` and `quevlan run CONFIG`.
#include <memory>
#include <string>

namespace CLI {
class App;
}

namespace service {

struct ServiceCommands;

// Adds the two commands to the program; the result holds their options.
std::shared_ptr<ServiceCommands> AddServiceCommands(CLI::App& app);

// Runs the one chosen and gives its exit code; -1 when neither was.
int RunServiceCommands(const ServiceCommands& commands, const std::string& plugin);

}  // namespace service
