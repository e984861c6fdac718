/*
 * Registers the bus-check subcommand and, when it was chosen, opens the link, ensures the stream
 * and prints its state. AddBusCheckCommand binds each option to a field inside one shared settings
 * object, which the parser fills in later. RunBusCheckCommand must therefore come after parsing
 * and reads the same object. Errors go to standard error with an exit code for their kind, so
 * standard output carries only results.
 */
#include "bus/bus_check_command.h"

#include <CLI/CLI.hpp>

#include <iostream>

#include "bus/link.h"
#include "bus/subjects.h"
#include "common/exit_codes.h"

namespace quevlan {

struct BusCheckCommand {
    CLI::App* app = nullptr;
    bus::LinkSettings link;
};

std::shared_ptr<BusCheckCommand> AddBusCheckCommand(CLI::App& app) {
    auto c = std::make_shared<BusCheckCommand>();
    // The options keep references into the heap object behind c, so that object has to live until
    // parsing is over. Returning the shared pointer takes care of it as long as the caller keeps
    // it.
    bus::LinkSettings& l = c->link;
    bus::StreamSettings& s = l.stream;
    c->app = app.add_subcommand("bus-check",
                                "connect to the NATS server of the bus, create or update its stream "
                                "and print the stream's state");
    // A CLI11 check returns an empty string for a valid value and the error text otherwise.
    c->app->add_option("--server", l.url, "nats://HOST:PORT or tls://HOST:PORT (several: comma-separated)")
        ->required()
        ->check([](const std::string& v) {
            std::string why;
            return bus::ValidUrl(v, why) ? std::string() : why;
        });
    c->app->add_option("--creds", l.creds_file, "NATS credentials file (.creds)");
    c->app->add_option("--stream", s.name, "JetStream stream name")
        ->capture_default_str()
        ->check([](const std::string& v) {
            return bus::ValidName(v) ? std::string() : std::string("a stream name is 1 to 64 of A-Z a-z 0-9 _ -");
        });
    // The upper bound is 100 years, 3153600000 s. That is beyond 32 bits, hence the std::int64_t
    // operands.
    c->app->add_option("--max-age", s.max_age_s, "seconds a message is kept (0: no limit)")
        ->capture_default_str()
        ->check(CLI::Range(std::int64_t{0}, std::int64_t{100} * 365 * 86400));
    c->app->add_option("--max-bytes", s.max_bytes, "bytes the stream keeps, the oldest dropped first (-1: no limit)")
        ->capture_default_str()
        ->check(CLI::Range(std::int64_t{-1}, std::int64_t{1} << 60));
    c->app
        ->add_option("--duplicate-window", s.duplicate_window_s,
                     "seconds within which a message id is stored only once")
        ->capture_default_str()
        ->check(CLI::Range(std::int64_t{1}, std::int64_t{7} * 86400));
    c->app->add_option("--replicas", s.replicas, "copies of the stream in a cluster")
        ->capture_default_str()
        ->check(CLI::Range(1, 5));
    c->app->add_option("--timeout", l.connect_timeout_ms, "milliseconds to wait for the server")
        ->capture_default_str()
        ->check(CLI::Range(100, 60000));
    c->app->footer(exit_code::kTable);
    return c;
}

namespace {

int Check(const BusCheckCommand& c);

}  // namespace

int RunBusCheckCommand(const BusCheckCommand& c) {
    if (!*c.app) return -1;
    const int rc = Check(c);
    // The Link is a local of Check, so it is destroyed before the library is shut down. Inlining
    // Check here would reverse that order.
    bus::ShutdownLibrary();
    return rc;
}

namespace {

int Check(const BusCheckCommand& c) {
    bus::LinkSettings link = c.link;
    // A longer --timeout also lengthens the requests, a shorter one leaves them alone: 20000 lifts
    // a smaller request timeout to 20000, while 100 never lowers it.
    link.request_timeout_ms = std::max(link.request_timeout_ms, link.connect_timeout_ms);
    bus::Link l;
    std::string why;
    switch (l.Open(link, false, bus::LinkEvents{}, why)) {
        case bus::LinkStatus::kOk: break;
        case bus::LinkStatus::kUsage: std::cerr << "quevlan bus-check: " << why << "\n"; return exit_code::kUsage;
        case bus::LinkStatus::kInput: std::cerr << "quevlan bus-check: " << why << "\n"; return exit_code::kInput;
        default: std::cerr << "quevlan bus-check: " << why << "\n"; return exit_code::kLink;
    }
    std::cout << "quevlan bus-check: connected to " << l.connected_url() << "\n";
    bus::StreamState st;
    // By now the connected line is printed, so a failure here still leaves it on standard output.
    switch (l.EnsureStream(link.stream, &st, why)) {
        case bus::LinkStatus::kOk: break;
        case bus::LinkStatus::kUsage: std::cerr << "quevlan bus-check: " << why << "\n"; return exit_code::kUsage;
        default: std::cerr << "quevlan bus-check: " << why << "\n"; return exit_code::kLink;
    }
    std::cout << "stream " << link.stream.name << (st.created ? " (created)" : "") << ": subjects " << st.subjects
              << "\n"
              << "  messages " << st.messages << ", bytes " << st.bytes << ", sequences " << st.first_seq << " to "
              << st.last_seq << ", consumers " << st.consumers << "\n"
              << "  max age " << st.max_age_s << " s, max bytes " << st.max_bytes << ", duplicate window "
              << st.duplicate_window_s << " s, replicas " << st.replicas << "\n";
    // Output is buffered, so a full disk or closed pipe may show only at the flush. The stream is
    // tested after it for that reason.
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "quevlan bus-check: cannot write to standard output\n";
        return exit_code::kOutput;
    }
    return exit_code::kSuccess;
}

}  // namespace

}  // namespace quevlan
