#pragma once
// A real nats-server with JetStream for the bus tests: a free loopback
// port, its own store folder, killed hard (SIGKILL) when a test wants the
// server to die, started again on the same port and store.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace bustest {

inline std::string NatsServerProgram() {
    for (const char* p : {"/usr/sbin/nats-server", "/usr/bin/nats-server", "/usr/local/bin/nats-server"})
        if (::access(p, X_OK) == 0) return p;
    return {};
}

inline int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

inline bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

class NatsServer {
public:
    // extra: further arguments (a cluster's); jetstream false for a server without it.
    NatsServer(std::filesystem::path dir, bool jetstream = true, std::vector<std::string> extra = {})
        : dir_(std::move(dir)), jetstream_(jetstream), extra_(std::move(extra)), port_(FreePort()) {
        std::filesystem::create_directories(dir_ / "store");
    }
    ~NatsServer() { Kill(); }
    NatsServer(const NatsServer&) = delete;
    NatsServer& operator=(const NatsServer&) = delete;

    int port() const { return port_; }
    std::string url() const { return "nats://127.0.0.1:" + std::to_string(port_); }
    std::string log() const { return (dir_ / "server.log").string(); }

    // Starts it and waits (bounded, on the project clock) until it takes connections.
    bool Start() {
        const std::string program = NatsServerProgram();
        std::vector<std::string> args = {program, "-a", "127.0.0.1", "-p", std::to_string(port_), "-l", log()};
        if (jetstream_) {
            args.insert(args.end(), {"-js", "-sd", (dir_ / "store").string()});
        }
        args.insert(args.end(), extra_.begin(), extra_.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The server dies with the test, even when the test crashes.
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        platform::Clock& clock = platform::CurrentClock();
        for (int i = 0; i < 250; ++i) {
            if (Accepts(port_)) return true;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            clock.SleepMs(20);
        }
        return false;
    }

    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    std::filesystem::path dir_;
    bool jetstream_;
    std::vector<std::string> extra_;
    int port_;
    pid_t pid_ = -1;
};

}  // namespace bustest
