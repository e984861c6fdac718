/*
 * Adds the check and run subcommands and carries out the chosen one. Both load the configuration
 * the same way and stop at its errors; check then prints what the stations and the bus would do,
 * and run hands over to RunService. The parsed options sit in a shared ServiceCommands, which has
 * to live until the command line is parsed.
 */
#include "service/commands.h"

#include <CLI/CLI.hpp>

#include <ctime>
#include <iostream>

#include "archive/station_archive.h"
#include "common/exit_codes.h"
#include "service/bus_ingest.h"
#include "service/config.h"
#include "service/service.h"

namespace service {

// CLI11 keeps references to the two path strings and fills them during the parse, hence one heap
// object that does not move.
struct ServiceCommands {
    CLI::App* check = nullptr;
    CLI::App* run = nullptr;
    std::string check_path;
    std::string run_path;
};

std::shared_ptr<ServiceCommands> AddServiceCommands(CLI::App& app) {
    auto c = std::make_shared<ServiceCommands>();
    c->check = app.add_subcommand("check", "check a station configuration and say what run would do with it");
    c->check->add_option("CONFIG", c->check_path, "the station configuration (TOML)")->required();
    c->run =
        app.add_subcommand("run", "run every enabled station of a configuration until SIGTERM; SIGHUP reads it again");
    c->run->add_option("CONFIG", c->run_path, "the station configuration (TOML)")->required();
    for (CLI::App* sub : {c->check, c->run}) sub->footer(quevlan::exit_code::kTable);
    return c;
}

int RunServiceCommands(const ServiceCommands& c, const std::string& plugin) {
    if (!*c.check && !*c.run) return -1;
    const std::string& path = *c.check ? c.check_path : c.run_path;
    if (*c.run) BlockServiceSignals();  // before the first thread
    ServiceConfig config;
    std::vector<std::string> errors;
    const int rc = LoadConfig(path, config, errors);
    for (const std::string& e : errors) std::cerr << e << "\n";
    if (rc != quevlan::exit_code::kSuccess) {
        // The count is added for errors in the file's content; a file that cannot be read has said
        // so in its one message.
        if (rc == quevlan::exit_code::kUsage)
            std::cerr << "quevlan: " << errors.size() << (errors.size() == 1 ? " error" : " errors") << " in " << path
                      << "\n";
        return rc;
    }
    if (*c.check) {
        const double now = archive::SystemGpsNow();
        for (const StationConfig& st : config.stations) std::cout << DescribeStation(st, now) << "\n";
        if (const std::string bus = DescribeBus(config); !bus.empty()) std::cout << bus << "\n";
        // Flushed before the test, so that a failed write of buffered text still turns into the
        // kOutput exit code.
        std::cout.flush();
        return std::cout ? quevlan::exit_code::kSuccess : quevlan::exit_code::kOutput;
    }
    return RunService(path, config, plugin);
}

}  // namespace service
