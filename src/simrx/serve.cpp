/*
 * Runs the simulated receiver on a pseudo-terminal or a TCP port and serves one host at a time.
 * OpenPty or ListenTcp prepares the line, then Run blocks until Stop, which a signal can also
 * trigger. Handlers run on the thread inside Run, so connection and queue state needs no lock; a
 * second thread only paces, posting a Tick and waiting for it to finish. Host bytes go through
 * Received to the responder. Its answers and the epochs of Tick both pass through Send, the fault
 * injector and the queue to Write.
 */
#include "simrx/serve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <asio.hpp>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/clock.h"

namespace simrx {

namespace {

constexpr unsigned long kTickMs = 10;
// How often a hung-up line is tried again: often, because the line speed is
// read when the bytes are, and a host may change it soon after writing.
constexpr std::uint64_t kPollMs = 20;
constexpr std::uint64_t kHeldMs = 200;  // a read pending this long: a host holds the line
constexpr std::size_t kMaxBacklog = 1 << 20;  // output held for a host that does not read
constexpr int kMaxCatchUp = 5;  // epochs written at once after a stall; older ones are skipped

struct SpeedCode {
    unsigned long baud;
    speed_t code;
};
constexpr SpeedCode kSpeedCodes[] = {
    {300, B300},     {600, B600},     {1200, B1200},   {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

// A speed that is not in the table falls back to 9600, so the line can still be set up.
speed_t CodeOf(unsigned long baud) {
    for (const SpeedCode& s : kSpeedCodes)
        if (s.baud == baud) return s.code;
    return B9600;
}

unsigned long BaudOf(speed_t code) {
    for (const SpeedCode& s : kSpeedCodes)
        if (s.code == code) return s.baud;
    return ULONG_MAX;  // a speed no port runs at: never matches
}

// Reads errno when called, so it has to come before any cleanup that could change it.
std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

struct Server::Impl {
    Impl(const ServeConfig& c, EpochSource& s) : config(c), source(s), responder(c.receiver, s), faults(c.faults) {}

    ServeConfig config;
    EpochSource& source;
    Responder responder;
    FaultInjector faults;

    asio::io_context io;
    std::unique_ptr<asio::signal_set> signals;

    // Pseudo-terminal.
    bool ptyMode = false;
    // Owned by pty once OpenPtyLine has wrapped it: closing pty closes this descriptor too.
    int masterFd = -1;
    std::string ptyPath;
    // Set once this object has made the link, so the destructor does not delete a path it did not
    // create.
    bool linkMade = false;
    std::unique_ptr<asio::posix::stream_descriptor> pty;
    bool readPending = false;
    std::uint64_t readStartMs = 0;
    int readTicks = 0;
    std::uint64_t lastTryMs = 0;
    unsigned lineGeneration = 0;  // completions of a closed line are ignored

    // TCP.
    std::unique_ptr<asio::ip::tcp::acceptor> acceptor;
    // Null while no TCP host is connected; StartAccept refuses a newcomer while it is set.
    std::unique_ptr<asio::ip::tcp::socket> client;
    std::uint16_t tcpPort = 0;

    std::array<std::uint8_t, 4096> readBuffer{};
    bool connected = false;
    std::uint64_t connectMs = 0;
    // The front block is the one being written. A deque leaves it in place when Send appends, so
    // the buffer given to async_write stays valid.
    std::deque<sim::Bytes> queue;
    // Bytes in queue, including the block being written, held against kMaxBacklog.
    std::size_t queued = 0;
    bool writing = false;
    bool backlogReported = false;

    std::uint64_t startMs = 0;
    std::optional<GpsTime> nextEpoch;
    // The responder's generation as Tick last saw it; a change makes Tick work out nextEpoch
    // afresh.
    unsigned outputGeneration = ~0u;

    // Atomic because the pacing thread reads it and Stop may be called from a thread other than
    // the one in Run.
    std::atomic<bool> stopping{false};
    std::mutex tickMutex;
    std::condition_variable tickDone;
    // Guarded by tickMutex: false from just before a tick is posted until it has run.
    bool ticked = false;

    void Log(const std::string& s) {
        if (config.log) config.log(s);
    }
    std::uint64_t NowMs() { return platform::CurrentClock().NowMs(); }
    // Maps elapsed clock time onto the recording: 2500 ms after Run began, the time is Start plus
    // 2.5 s. It needs startMs, which Run sets first.
    GpsTime SimNow() { return Add(source.Start(), static_cast<double>(NowMs() - startMs) / 1000.0); }

    // ---- pseudo-terminal ----------------------------------------------------

    bool OpenPtyLine(std::string* error) {
        const int fd = posix_openpt(O_RDWR | O_NOCTTY);
        if (fd < 0) {
            if (error) *error = Errno("cannot open a pseudo-terminal (posix_openpt)");
            return false;
        }
        char name[128];
        if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0) {
            // The message is built before close, which may itself change errno.
            if (error) *error = Errno("cannot set up the pseudo-terminal");
            ::close(fd);
            return false;
        }
        // Raw, at the receiver's speed: a host that sets nothing still reads
        // the packets unchanged, and nothing is echoed back to the receiver.
        termios t{};
        if (tcgetattr(fd, &t) == 0) {
            cfmakeraw(&t);
            cfsetispeed(&t, CodeOf(responder.Speed()));
            cfsetospeed(&t, CodeOf(responder.Speed()));
            tcsetattr(fd, TCSANOW, &t);
        }
        // Opened and closed once, the line shows the hang-up state until a
        // host opens it, so a read tells whether anyone is there.
        const int slave = ::open(name, O_RDWR | O_NOCTTY);
        if (slave >= 0) ::close(slave);
        masterFd = fd;
        ptyPath = name;
        pty = std::make_unique<asio::posix::stream_descriptor>(io, fd);
        ++lineGeneration;
        readPending = false;
        lastTryMs = 0;
        // A reopened terminal may have another name, so the link is renewed with each opening.
        if (!config.ptyLink.empty() && !UpdateLink(error)) return false;
        if (config.ptyOpened) config.ptyOpened(ptyPath);
        return true;
    }

    bool UpdateLink(std::string* error) {
        struct stat st {};
        // lstat looks at the link itself and not at its target, so a stale link to a terminal that
        // is gone is still found and replaced. Anything other than a link is left alone.
        if (::lstat(config.ptyLink.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                if (error) *error = config.ptyLink + " exists and is not a symbolic link: choose another --pty-link path";
                return false;
            }
            ::unlink(config.ptyLink.c_str());
        }
        if (::symlink(ptyPath.c_str(), config.ptyLink.c_str()) != 0) {
            if (error) *error = Errno(("cannot create the link " + config.ptyLink).c_str());
            return false;
        }
        linkMade = true;
        return true;
    }

    // The line speed in force now, read through the master side. It is 0 on TCP, which has no line
    // speed, and ULONG_MAX when the speed cannot be read or is not in the table.
    unsigned long HostSpeed() {
        if (!ptyMode || masterFd < 0) return 0;
        termios t{};
        if (tcgetattr(masterFd, &t) != 0) return ULONG_MAX;
        return BaudOf(cfgetospeed(&t));
    }

    // Keeps at most one read pending. A successful read starts the next one itself; after an error
    // the chain ends, and Tick tries again once kPollMs has passed.
    void StartPtyRead() {
        if (!pty || readPending) return;
        readPending = true;
        readStartMs = NowMs();
        readTicks = 0;
        lastTryMs = readStartMs;
        const unsigned gen = lineGeneration;
        pty->async_read_some(asio::buffer(readBuffer), [this, gen](const asio::error_code& ec, std::size_t n) {
            // A completion from a line closed in the meantime must not clear readPending, which
            // may by now belong to a read on the new line.
            if (gen != lineGeneration) return;
            readPending = false;
            if (ec) {
                // EIO: no host has the line open.
                if (connected) Disconnected("the host closed the line");
                return;
            }
            // Has to finish with readBuffer before the next read may overwrite it.
            Received(n);
            StartPtyRead();
        });
    }

    void ClosePty() {
        // Raised before the close, so the completions that the close aborts find an old generation
        // and return. That is also why readPending is reset by hand below.
        ++lineGeneration;
        if (pty) {
            asio::error_code ignored;
            pty->close(ignored);  // closes the master: the host sees the hang-up
            pty.reset();
        }
        masterFd = -1;
        readPending = false;
    }

    // ---- TCP ----------------------------------------------------------------

    void StartAccept() {
        // The handler shares ownership of the socket, which keeps it alive until the accept
        // completes.
        auto peer = std::make_shared<asio::ip::tcp::socket>(io);
        acceptor->async_accept(*peer, [this, peer](const asio::error_code& ec) {
            if (ec) {
                if (ec != asio::error::operation_aborted && !stopping) StartAccept();
                return;
            }
            // The newcomer is accepted and closed at once, so it sees a refusal instead of waiting
            // in the listen queue.
            if (client) {
                Log("a second client was refused: one host at a time");
                asio::error_code ignored;
                peer->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
                peer->close(ignored);
            } else {
                client = std::make_unique<asio::ip::tcp::socket>(std::move(*peer));
                asio::error_code ignored;
                client->set_option(asio::ip::tcp::no_delay(true), ignored);
                ++lineGeneration;
                Connected();
                StartTcpRead();
            }
            StartAccept();
        });
    }

    void StartTcpRead() {
        if (!client) return;
        const unsigned gen = lineGeneration;
        client->async_read_some(asio::buffer(readBuffer), [this, gen](const asio::error_code& ec, std::size_t n) {
            if (gen != lineGeneration) return;
            if (ec) {
                // Closing comes first: it raises the generation, so a write still under way on
                // this socket is ignored when it completes.
                CloseClient();
                Disconnected(ec == asio::error::eof ? "the host closed the connection" : "the connection failed");
                return;
            }
            Received(n);
            StartTcpRead();
        });
    }

    void CloseClient() {
        ++lineGeneration;
        if (client) {
            asio::error_code ignored;
            client->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            client->close(ignored);
            client.reset();
        }
    }

    // ---- both ---------------------------------------------------------------

    void Connected() {
        connected = true;
        connectMs = NowMs();
        backlogReported = false;
        Log("host connected");
    }

    // Resets the session but not the line: TCP callers close the socket beforehand, while a
    // pseudo-terminal stays open and Tick goes on polling it for the next host.
    void Disconnected(const std::string& why) {
        connected = false;
        responder.Disconnected();
        queue.clear();
        queued = 0;
        writing = false;
        Log(why + "; waiting for the next host");
    }

    void Received(std::size_t n) {
        // On a pseudo-terminal these bytes may be the first sign of a host; on TCP the accept has
        // already marked the connection.
        if (!connected) Connected();
        sim::Bytes out;
        responder.SetTime(SimNow());
        responder.Receive(readBuffer.data(), n, HostSpeed(), out);
        Send(out);
    }

    void Send(const sim::Bytes& bytes) {
        if (bytes.empty() || !connected) return;
        // At another speed than the host's the bytes arrive as framing
        // errors, which its line drops.
        if (!responder.SpeedMatches(HostSpeed())) return;
        sim::Bytes line;
        faults.Apply(bytes, line);
        // A block that would pass the limit is dropped whole, never cut. The report comes once per
        // connection, as only Connected clears the flag.
        if (queued + line.size() > kMaxBacklog) {
            if (!backlogReported) Log("the host does not read: output is dropped");
            backlogReported = true;
            return;
        }
        queued += line.size();
        queue.push_back(std::move(line));
        Write();
    }

    void Write() {
        // Only one write runs at a time, since overlapping async_write calls could mix their
        // bytes. The completion handler removes the front block and starts the next.
        if (writing || queue.empty()) return;
        writing = true;
        const unsigned gen = lineGeneration;
        auto done = [this, gen](const asio::error_code& ec, std::size_t) {
            if (gen != lineGeneration) return;
            writing = false;
            if (ec) {
                if (ptyMode) {
                    if (connected) Disconnected("the host closed the line");
                } else {
                    CloseClient();
                    if (connected) Disconnected("the connection failed");
                }
                return;
            }
            queued -= queue.front().size();
            queue.pop_front();
            Write();
        };
        if (ptyMode && pty) {
            asio::async_write(*pty, asio::buffer(queue.front()), done);
        } else if (client) {
            asio::async_write(*client, asio::buffer(queue.front()), done);
        } else {
            // With no line to write to, the flag is released, or it would block later calls.
            writing = false;
        }
    }

    void HangUp() {
        Log("hanging up on the host, as asked");
        if (ptyMode) {
            ClosePty();
            connected = false;
            responder.Disconnected();
            queue.clear();
            queued = 0;
            writing = false;
            std::string error;
            // Without a new terminal no host could reach the server again, so a failure here ends
            // the run.
            if (!OpenPtyLine(&error)) {
                Log(error);
                Stop();
                return;
            }
            Log("new pseudo-terminal " + ptyPath);
        } else {
            CloseClient();
            Disconnected("hung up");
        }
    }

    void Tick() {
        const std::uint64_t nowMs = NowMs();
        const GpsTime now = SimNow();
        responder.SetTime(now);
        // An idle line is read again every kPollMs. A read still pending counts as a host only
        // after three ticks as well as kHeldMs, so one long stall of the loop is not taken for a
        // held line.
        if (ptyMode) {
            if (!readPending && nowMs - lastTryMs >= kPollMs) StartPtyRead();
            // A read that neither failed nor delivered: someone holds the line.
            if (readPending && !connected && ++readTicks >= 3 && nowMs - readStartMs >= kHeldMs) Connected();
        }
        // Zero or a negative disconnectAfterS turns this off. The time counts from connectMs, so
        // each new host gets the full span.
        if (connected && config.disconnectAfterS > 0.0 &&
            static_cast<double>(nowMs - connectMs) >= config.disconnectAfterS * 1000.0) {
            HangUp();
        }
        if (responder.OutputGeneration() != outputGeneration || !nextEpoch) {
            outputGeneration = responder.OutputGeneration();
            nextEpoch = responder.NextEpoch(now);
        }
        sim::Bytes out;
        int written = 0;
        while (nextEpoch && *nextEpoch <= now) {
            // After a stall that leaves eight epochs due, the first five are written and the
            // search goes on from now, which skips the other three.
            if (written == kMaxCatchUp) {
                nextEpoch = responder.NextEpoch(now);
                break;
            }
            // With no host the epochs still move on unwritten, so a host that connects later does
            // not get a burst of old ones.
            if (connected) {
                responder.WriteEpoch(*nextEpoch, out);
                ++written;
            }
            nextEpoch = responder.NextEpoch(*nextEpoch);
        }
        Send(out);
    }

    // May be called more than once, and Run calls it again itself. The pacing thread has to be
    // woken here, because after io.stop a posted tick may never run. Setting ticked under the lock
    // keeps the wake-up from falling between that thread's check and its wait.
    void Stop() {
        stopping = true;
        {
            std::lock_guard<std::mutex> lock(tickMutex);
            ticked = true;
        }
        tickDone.notify_all();
        io.stop();
    }

    void Pace() {
        while (!stopping) {
            platform::CurrentClock().SleepMs(kTickMs);
            if (stopping) break;
            {
                std::lock_guard<std::mutex> lock(tickMutex);
                // Cleared before the post; cleared afterwards, it could wipe out the mark of a
                // tick that had already run, and the wait would not end.
                ticked = false;
            }
            asio::post(io, [this] {
                Tick();
                {
                    std::lock_guard<std::mutex> lock(tickMutex);
                    ticked = true;
                }
                tickDone.notify_all();
            });
            std::unique_lock<std::mutex> lock(tickMutex);
            // Waiting for the tick keeps ticks from piling up behind a slow handler. stopping is
            // checked too, as Stop may have set ticked just before it was cleared above.
            tickDone.wait(lock, [this] { return ticked || stopping.load(); });
        }
    }
};

Server::Server(const ServeConfig& config, EpochSource& source) : impl_(std::make_unique<Impl>(config, source)) {}

Server::~Server() {
    impl_->ClosePty();
    impl_->CloseClient();
    if (impl_->linkMade) ::unlink(impl_->config.ptyLink.c_str());
}

bool Server::OpenPty(std::string* error) {
    impl_->ptyMode = true;
    return impl_->OpenPtyLine(error);
}

std::string Server::PtyPath() const { return impl_->ptyPath; }

bool Server::ListenTcp(const std::string& address, std::uint16_t port, std::string* error) {
    asio::error_code ec;
    const asio::ip::address addr = asio::ip::make_address(address, ec);
    if (ec) {
        if (error) *error = "'" + address + "' is not an IP address: give one such as 127.0.0.1";
        return false;
    }
    auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(impl_->io);
    const asio::ip::tcp::endpoint endpoint(addr, port);
    acceptor->open(endpoint.protocol(), ec);
    // Set before bind, where it takes effect: a restarted server can take the port while old
    // connections are still timing out. Each step runs only if the one before succeeded, so ec
    // keeps the first error.
    if (!ec) acceptor->set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(1, ec);
    if (ec) {
        if (error) *error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + ec.message();
        return false;
    }
    // Asked of the socket, so a requested port of 0 is reported as the port the system chose.
    impl_->tcpPort = acceptor->local_endpoint().port();
    impl_->acceptor = std::move(acceptor);
    return true;
}

std::uint16_t Server::TcpPort() const { return impl_->tcpPort; }

void Server::Run() {
    Impl& m = *impl_;
    if (m.stopping) return;  // stopped before it ran
    m.startMs = m.NowMs();
    // Keeps io.run from returning when nothing is pending, as between two polls of a
    // pseudo-terminal without a host.
    auto guard = asio::make_work_guard(m.io);
    if (m.config.stopOnSignals) {
        m.signals = std::make_unique<asio::signal_set>(m.io, SIGINT, SIGTERM);
        m.signals->async_wait([&m](const asio::error_code& ec, int) {
            if (!ec) m.Stop();
        });
    }
    if (m.acceptor) m.StartAccept();
    if (m.ptyMode) m.StartPtyRead();
    std::thread pacer([&m] { m.Pace(); });
    m.io.run();
    // Releases the pacing thread if io.run ended in some other way than through Stop; otherwise
    // the join could wait forever.
    m.Stop();
    pacer.join();
}

void Server::Stop() { impl_->Stop(); }

}  // namespace simrx
