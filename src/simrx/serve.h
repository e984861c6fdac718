#pragma once
// Serves the simulated receiver to one host at a time, on a pseudo-terminal
// or a TCP port. Reads are asynchronous, so closing the line always frees
// them; a host that hangs up (EOF, or EIO on a pseudo-terminal) is reported
// once and the next one is served. Time and pacing follow
// platform::CurrentClock(): the receiver's time is the start of the source
// plus the clock's time since Run began.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "simrx/epoch_source.h"
#include "simrx/faults.h"
#include "simrx/responder.h"

namespace simrx {

struct ServeConfig {
    ResponderConfig receiver;
    FaultConfig faults;
    double disconnectAfterS = 0.0;  // hang up on the host after this long; 0: never
    std::string ptyLink;  // a symbolic link kept pointing at the pseudo-terminal
    bool stopOnSignals = false;  // SIGINT and SIGTERM end Run
    std::function<void(const std::string&)> log;  // may be empty
    // Told the device path each time a pseudo-terminal is opened.
    std::function<void(const std::string&)> ptyOpened;
};

class Server {
public:
    Server(const ServeConfig& config, EpochSource& source);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens a pseudo-terminal pair; the host connects to PtyPath().
    bool OpenPty(std::string* error);
    std::string PtyPath() const;
    // Listens on address:port (port 0: any free one, see TcpPort()).
    bool ListenTcp(const std::string& address, std::uint16_t port, std::string* error);
    std::uint16_t TcpPort() const;

    // Serves until Stop() (from any thread) or a signal.
    void Run();
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace simrx
