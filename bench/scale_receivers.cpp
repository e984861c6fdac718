// scale_receivers: how many live receivers one host process keeps up with.
//
// N simulated receivers listen on 127.0.0.1 (ephemeral ports) in a child
// process of their own, one thread (not pinned unless asked); the parent is the
// host: it loads the plug-in and drives one quevlan::Session per receiver
// over a TCP link, as `quevlan connect tcp:...` does, and is pinned to one
// core. Over a fixed window it measures the epochs each decoder handed on
// against the epochs due, the host's CPU time and the growth of its RSS,
// threads and file descriptors per receiver.
//
//   scale_receivers --receivers 1000 --rate 1 --seconds 20
//
// The simulated receivers compute each epoch once and send the same bytes to
// every receiver whose output is on at that rate, so the simulator's side
// stays cheap at thousands of receivers.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/session.h"
#include "archive/station_archive.h"
#include "common/malloc_arenas.h"
#include "host/time_servers.h"
#include "hostlib/select_decoder_type.h"
#include "kernel/error_handler.h"
#include "simrx/model.h"
#include "simrx/responder.h"
#include "streams/link.h"

namespace {

struct Options {
    int receivers = 10;
    double rate = 1.0;  // epochs per second
    double seconds = 10.0;  // the measured window
    double warmup = 3.0;  // after the last receiver connected
    int connectThreads = 64;
    int receiverId = -1;  // -1: 44 at up to 10 Hz, 63 above (its 20 ms rate unit)
    int idleMs = 100;  // the links' idle tick, as the host program sets it
    int hostCpu = -1;  // -1: the first allowed core; -2: no pinning
    int simCpu = -1;  // -1: no pinning
    long minEpochs = -1;  // the exit status's test: -1 keeping up, else at least this many in the window
    // The station archive of the service (every product, compressed) under
    // this folder; empty: no output.
    std::string archive;
    // GPS seconds of week the simulated receivers start at: a little before
    // an hour's end puts the hourly files' close and compression in the window.
    double startTow = 345600.0;
};

[[noreturn]] void Usage(const char* why) {
    std::cerr << "scale_receivers: " << why
              << "\nusage: scale_receivers [--receivers N] [--rate HZ] [--seconds S] [--warmup S]"
                 " [--connect-threads T] [--receiver-id ID] [--idle-ms MS] [--host-cpu C|-2] [--sim-cpu C]"
                 " [--min-epochs K] [--archive DIR] [--start-tow S]\n"
                 "exit status 0 when every receiver connected and kept up (or got K epochs in the window)\n";
    std::exit(2);
}

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) Usage(("missing value of " + a).c_str());
        const char* v = argv[++i];
        if (a == "--receivers") o.receivers = std::atoi(v);
        else if (a == "--rate") o.rate = std::atof(v);
        else if (a == "--seconds") o.seconds = std::atof(v);
        else if (a == "--warmup") o.warmup = std::atof(v);
        else if (a == "--connect-threads") o.connectThreads = std::atoi(v);
        else if (a == "--receiver-id") o.receiverId = std::atoi(v);
        else if (a == "--idle-ms") o.idleMs = std::atoi(v);
        else if (a == "--host-cpu") o.hostCpu = std::atoi(v);
        else if (a == "--sim-cpu") o.simCpu = std::atoi(v);
        else if (a == "--min-epochs") o.minEpochs = std::atol(v);
        else if (a == "--archive")
            o.archive = v;
        else if (a == "--start-tow")
            o.startTow = std::atof(v);
        else Usage(("unknown option " + a).c_str());
    }
    if (o.receivers < 1 || o.rate <= 0 || o.rate > 50 || o.seconds <= 0 || o.connectThreads < 1 || o.idleMs < 1)
        Usage("out of range");
    if (o.receiverId < 0) o.receiverId = o.rate > 10 ? 63 : 44;
    return o;
}

std::vector<int> AllowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

void Pin(int cpu) {
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// ---- the receivers' side ----------------------------------------------------------

constexpr std::size_t kMaxBacklog = 1 << 20;  // bytes held for a host that does not read

struct SimReceiver {
    explicit SimReceiver(asio::io_context& io, const simrx::ResponderConfig& c, simrx::EpochSource& s)
        : acceptor(io), responder(c, s) {}
    asio::ip::tcp::acceptor acceptor;
    std::unique_ptr<asio::ip::tcp::socket> socket;
    simrx::Responder responder;
    std::array<std::uint8_t, 2048> buffer{};
    std::deque<std::shared_ptr<const sim::Bytes>> queue;
    std::size_t queued = 0;
    bool writing = false;
    unsigned generation = 0;  // completions of a closed connection are stale
};

// Four letters and digits naming receiver i in the archive.
std::string StationId(std::size_t i) {
    static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string id(4, '0');
    for (int k = 3; k >= 0; --k, i /= 36) id[static_cast<std::size_t>(k)] = kDigits[i % 36];
    return id;
}

simrx::ModelConfig ModelStartingAt(double tow) {
    simrx::ModelConfig c;
    c.start.sow = tow;
    return c;
}

class SimFarm {
public:
    SimFarm(const Options& o) : options_(o), model_(ModelStartingAt(o.startTow)), start_(model_.Start()) {
        simrx::ResponderConfig t;
        t.receiverId = o.receiverId;
        t.stream.receiverId = o.receiverId;
        intervalMs_ = static_cast<std::int64_t>(std::llround(1000.0 / o.rate));
        t.intervalMs = intervalMs_;
        t.outputAtStart = true;
        template_ = std::make_unique<simrx::Responder>(t, model_);
        config_ = t;
        config_.outputAtStart = false;
        config_.intervalMs = 1000;
    }

    // Listens on N ephemeral ports; false with the reason.
    bool Listen(std::vector<std::uint16_t>& ports, std::string& why) {
        for (int i = 0; i < options_.receivers; ++i) {
            auto r = std::make_unique<SimReceiver>(io_, config_, model_);
            asio::error_code ec;
            const asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
            r->acceptor.open(ep.protocol(), ec);
            if (!ec) r->acceptor.bind(ep, ec);
            if (!ec) r->acceptor.listen(4, ec);
            if (ec) {
                why = "receiver " + std::to_string(i) + ": " + ec.message();
                return false;
            }
            ports.push_back(r->acceptor.local_endpoint().port());
            receivers_.push_back(std::move(r));
        }
        return true;
    }

    void Run() {
        begin_ = std::chrono::steady_clock::now();
        for (auto& r : receivers_) Accept(*r);
        next_ = template_->NextEpoch(start_);
        timer_ = std::make_unique<asio::steady_timer>(io_);
        Arm();
        io_.run();
    }

private:
    simrx::GpsTime Now() const {
        return simrx::Add(start_, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin_).count());
    }

    void Accept(SimReceiver& r) {
        r.acceptor.async_accept([this, &r](const asio::error_code& ec, asio::ip::tcp::socket s) {
            if (ec) return;
            r.socket = std::make_unique<asio::ip::tcp::socket>(std::move(s));
            ++r.generation;
            asio::error_code ignored;
            r.socket->set_option(asio::ip::tcp::no_delay(true), ignored);
            Read(r);
        });
    }

    void Read(SimReceiver& r) {
        const unsigned gen = r.generation;
        r.socket->async_read_some(asio::buffer(r.buffer), [this, &r, gen](const asio::error_code& ec, std::size_t n) {
            if (gen != r.generation) return;
            if (ec) {
                Drop(r);
                return;
            }
            auto out = std::make_shared<sim::Bytes>();
            r.responder.SetTime(Now());
            r.responder.Receive(r.buffer.data(), n, 0, *out);
            Send(r, std::move(out));
            Read(r);
        });
    }

    void Drop(SimReceiver& r) {
        ++r.generation;
        asio::error_code ignored;
        if (r.socket) r.socket->close(ignored);
        r.socket.reset();
        r.queue.clear();
        r.queued = 0;
        r.writing = false;
        r.responder.Disconnected();
    }

    void Send(SimReceiver& r, std::shared_ptr<const sim::Bytes> bytes) {
        if (!r.socket || bytes->empty() || r.queued + bytes->size() > kMaxBacklog) return;
        r.queued += bytes->size();
        r.queue.push_back(std::move(bytes));
        Write(r);
    }

    void Write(SimReceiver& r) {
        if (r.writing || r.queue.empty() || !r.socket) return;
        r.writing = true;
        const unsigned gen = r.generation;
        asio::async_write(*r.socket, asio::buffer(*r.queue.front()), [this, &r, gen](const asio::error_code& ec,
                                                                                      std::size_t) {
            if (gen != r.generation) return;
            r.writing = false;
            if (ec) {
                Drop(r);
                return;
            }
            r.queued -= r.queue.front()->size();
            r.queue.pop_front();
            Write(r);
        });
    }

    // One timer for all: at each epoch tag the epoch is made once and sent
    // to every receiver whose output is on at this interval.
    void Arm() {
        if (!next_) return;
        const double wait = simrx::Diff(*next_, Now());
        timer_->expires_after(std::chrono::microseconds(static_cast<long>(std::max(0.0, wait) * 1e6)));
        timer_->async_wait([this](const asio::error_code& ec) {
            if (ec) return;
            const simrx::GpsTime now = Now();
            template_->SetTime(now);
            int made = 0;
            // Epochs missed by more than a few intervals are skipped, as a
            // receiver whose output stalls does.
            while (next_ && *next_ <= now) {
                if (made++ < 3) {
                    auto bytes = std::make_shared<sim::Bytes>();
                    template_->WriteEpoch(*next_, *bytes);
                    for (auto& r : receivers_)
                        if (r->socket && r->responder.ObservationsOn() && r->responder.IntervalMs() == intervalMs_)
                            Send(*r, bytes);
                }
                next_ = template_->NextEpoch(*next_);
            }
            Arm();
        });
    }

    Options options_;
    asio::io_context io_;
    simrx::ObservationModel model_;
    simrx::GpsTime start_;
    std::int64_t intervalMs_ = 1000;
    simrx::ResponderConfig config_;
    std::unique_ptr<simrx::Responder> template_;
    std::vector<std::unique_ptr<SimReceiver>> receivers_;
    std::unique_ptr<asio::steady_timer> timer_;
    std::optional<simrx::GpsTime> next_;
    std::chrono::steady_clock::time_point begin_;
};

// The child: serves until the parent goes (its end of the pipe closes).
[[noreturn]] void RunSim(const Options& o, int portsFd, int cpu) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    Pin(cpu);
    SimFarm farm(o);
    std::vector<std::uint16_t> ports;
    std::string why;
    if (!farm.Listen(ports, why)) {
        std::cerr << "scale_receivers: the simulated receivers could not listen: " << why << "\n";
        ::_exit(1);
    }
    const auto* p = reinterpret_cast<const char*>(ports.data());
    std::size_t left = ports.size() * sizeof(std::uint16_t);
    while (left > 0) {
        const ssize_t n = ::write(portsFd, p, left);
        if (n <= 0) ::_exit(1);
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(portsFd);
    farm.Run();
    ::_exit(0);
}

// ---- the host's side --------------------------------------------------------------

struct ProcStatus {
    long rssKb = 0;
    long threads = 0;
};

ProcStatus ReadStatus() {
    ProcStatus s;
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) s.rssKb = std::atol(line.c_str() + 6);
        if (line.rfind("Threads:", 0) == 0) s.threads = std::atol(line.c_str() + 8);
    }
    return s;
}

long OpenFds() {
    long n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n - 3;  // ".", ".." and the directory's own
}

double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct HostReceiver {
    std::unique_ptr<archive::StationArchive> archive;
    std::unique_ptr<quevlan::Session> session;
    std::unique_ptr<streams::Link> link;
    bool connected = false;
    // Set once connected: the host's loop drains it from then on.
    std::atomic<bool> live{false};
    std::string error;
};

// Reports counted, the first few kept to show what went wrong.
struct ReportCounter {
    std::atomic<long> count{0};
    std::atomic<long> serious{0};  // level 2 and above
    std::mutex mutex;
    std::vector<std::string> first;
};

}  // namespace

int main(int argc, char** argv) {
    // As quevlan run: one malloc arena per core.
    quevlan::LimitMallocArenas();
    const Options o = Parse(argc, argv);
    // Every receiver costs the host a socket and its link's event loop.
    rlimit fds{};
    if (::getrlimit(RLIMIT_NOFILE, &fds) == 0) {
        fds.rlim_cur = fds.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &fds);
    }
    const std::vector<int> cpus = AllowedCpus();
    const int hostCpu = o.hostCpu == -2 ? -1 : o.hostCpu >= 0 ? o.hostCpu : (cpus.empty() ? -1 : cpus[0]);
    const int simCpu = o.simCpu;

    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        std::perror("pipe");
        return 1;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("fork");
        return 1;
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        RunSim(o, pipeFds[1], simCpu);
    }
    ::close(pipeFds[1]);
    Pin(hostCpu);
    std::vector<std::uint16_t> ports(static_cast<std::size_t>(o.receivers));
    {
        auto* p = reinterpret_cast<char*>(ports.data());
        std::size_t left = ports.size() * sizeof(std::uint16_t);
        while (left > 0) {
            const ssize_t n = ::read(pipeFds[0], p, left);
            if (n <= 0) {
                std::cerr << "scale_receivers: the simulated receivers did not start\n";
                ::kill(child, SIGTERM);
                ::waitpid(child, nullptr, 0);
                return 1;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::close(pipeFds[0]);
    }

    const std::string plugin = quevlan::FindPlugin(argv[0]);
    if (plugin.empty()) {
        std::cerr << "scale_receivers: the plug-in was not found; set QUEVLAN_PLUGIN\n";
        ::kill(child, SIGTERM);
        ::waitpid(child, nullptr, 0);
        return 1;
    }
    ReportCounter reports;
    const Error_Handler::Sink old = Error_Handler::SetSink([&reports](const Report& r) {
        ++reports.count;
        if (r.level < 2) return;
        ++reports.serious;
        std::lock_guard<std::mutex> lock(reports.mutex);
        if (reports.first.size() < 5) reports.first.push_back(FormatReport(r));
    });
    CSelectDecoderType::SetPreset(o.receiverId);
    SystemTimeServer time;
    quevlan::DecoderOptions decoder;
    decoder.receiver_type = o.receiverId;
    decoder.interval = 1.0 / o.rate;
    streams::LinkOptions lo;
    lo.idle_period = std::chrono::milliseconds(o.idleMs);

    // The archive's slow work (compression, renames) on its own thread, as
    // in the service; its events counted.
    std::atomic<long> filesDone{0}, filesFailed{0};
    std::unique_ptr<archive::Finisher> finisher;
    if (!o.archive.empty())
        finisher = std::make_unique<archive::Finisher>([&](const archive::ArchiveEvent& e) {
            if (e.kind == archive::ArchiveEvent::Kind::kFileDone) ++filesDone;
            if (e.kind == archive::ArchiveEvent::Kind::kFileFailed) ++filesFailed;
        });

    const ProcStatus before = ReadStatus();
    const long fdsBefore = OpenFds();
    const auto connectStart = std::chrono::steady_clock::now();
    std::vector<HostReceiver> rx(static_cast<std::size_t>(o.receivers));
    // The start-up handshake waits for the receiver's answers: several
    // receivers connect at once.
    std::atomic<std::size_t> nextIndex{0};
    std::atomic<int> connectDone{0};
    // Loading registers the plug-in's one factory with the session's host:
    // one load at a time.
    std::mutex loading;
    auto connectSome = [&] {
        for (std::size_t i; (i = nextIndex++) < rx.size();) {
            HostReceiver& r = rx[i];
            r.session = std::make_unique<quevlan::Session>();
            std::unique_lock<std::mutex> lock(loading);
            const bool loaded = r.session->Load(plugin, &time);
            lock.unlock();
            if (!loaded) {
                r.error = r.session->error();
                continue;
            }
            streams::LinkOptions own = lo;
            if (finisher) {
                archive::ArchiveOptions ao;
                ao.root = o.archive;
                ao.station = StationId(i) + "00XXX";
                r.archive = std::make_unique<archive::StationArchive>(ao, *finisher);
                quevlan::OutputOptions oo;
                oo.archive = r.archive.get();
                if (!r.session->OpenOutputs(oo)) {
                    r.error = r.session->error();
                    continue;
                }
                own.on_bytes = [a = r.archive.get()](const std::uint8_t* b, std::size_t n) { a->Raw(b, n); };
            }
            const streams::Status st = streams::OpenLink("tcp:127.0.0.1:" + std::to_string(ports[i]), own, r.link);
            if (!st) {
                r.error = st.text;
                continue;
            }
            r.connected = r.session->Connect(&r.link->Input(), &r.link->Output(), decoder, r.link->Describe());
            if (!r.connected) r.error = r.session->error();
            r.live.store(r.connected, std::memory_order_release);
        }
        ++connectDone;
    };
    {
        std::vector<std::thread> pool;
        const int threads = std::min(o.connectThreads, o.receivers);
        for (int t = 0; t < threads; ++t) pool.emplace_back(connectSome);
        // Sessions connected first are drained while the others connect, as
        // a service's stations are: epochs do not pile up for the minutes
        // thousands take to connect.
        while (connectDone.load() < threads) {
            for (auto& r : rx)
                if (r.live.load(std::memory_order_acquire)) r.session->Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (auto& t : pool) t.join();
    }
    const double connectS = std::chrono::duration<double>(std::chrono::steady_clock::now() - connectStart).count();
    int connected = 0;
    std::string firstError;
    for (const auto& r : rx) {
        if (r.connected) ++connected;
        else if (firstError.empty()) firstError = r.error;
    }

    // The host's loop: every session's window drained every 50 ms.
    auto pumpFor = [&](double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            for (auto& r : rx)
                if (r.connected) r.session->Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };
    pumpFor(o.warmup);
    // As quevlan run does once its stations have settled.
    quevlan::ReleaseFreedMemory();
    // For a sampler outside (per-core shares): the window starts now.
    std::fprintf(stderr, "window: %d connected, %.0f s from now\n", connected, o.seconds);
    std::vector<long> epochs0(rx.size());
    for (std::size_t i = 0; i < rx.size(); ++i) epochs0[i] = rx[i].connected ? rx[i].session->stats().epochs : 0;
    const double cpu0 = CpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    pumpFor(o.seconds);
    const double cpu1 = CpuSeconds();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const ProcStatus after = ReadStatus();
    const long fdsAfter = OpenFds();
    std::vector<long> got;
    for (std::size_t i = 0; i < rx.size(); ++i)
        if (rx[i].connected) got.push_back(rx[i].session->stats().epochs - epochs0[i]);
    std::sort(got.begin(), got.end());
    const double due = wall * o.rate;
    // One epoch short is the window's edge, not a receiver falling behind.
    const long keeping =
        std::count_if(got.begin(), got.end(), [&](long g) { return static_cast<double>(g) >= std::floor(due) - 1; });
    const auto pct = [&](double q) {
        return got.empty() ? 0L : got[static_cast<std::size_t>(q * static_cast<double>(got.size() - 1))];
    };
    const double cpu = cpu1 - cpu0;
    const double n = o.receivers;
    const double kbPerRx = static_cast<double>(after.rssKb - before.rssKb) / n;
    const double threadsPerRx = static_cast<double>(after.threads - before.threads) / n;
    const double fdsPerRx = static_cast<double>(fdsAfter - fdsBefore) / n;

    std::printf(
        "receivers %d rate %g Hz id %d connected %d in %.1f s | window %.1f s, epochs due %.1f, per receiver "
        "min %ld median %ld max %ld, keeping up %ld/%d | host CPU %.1f%% of a core, %.1f us per receiver-second, "
        "%.1f us per epoch | RSS %.1f MB -> %.1f MB, %.0f KB per receiver | threads %+.2f per receiver, fds %+.2f "
        "per receiver | reports %ld, %ld of level 2 or above\n",
        o.receivers, o.rate, o.receiverId, connected, connectS, wall, due, got.empty() ? 0L : got.front(), pct(0.5),
        got.empty() ? 0L : got.back(), keeping, o.receivers, 100.0 * cpu / wall, 1e6 * cpu / (n * wall),
        1e6 * cpu / std::max(1.0, static_cast<double>(std::accumulate(got.begin(), got.end(), 0L))),
        static_cast<double>(before.rssKb) / 1024.0, static_cast<double>(after.rssKb) / 1024.0, kbPerRx, threadsPerRx,
        fdsPerRx, reports.count.load(), reports.serious.load());
    // A line for scripts.
    std::printf(
        "RESULT n=%d rate=%g connected=%d keeping=%ld due=%.1f min=%ld median=%ld cpu_pct=%.1f "
        "us_per_rx_s=%.1f kb_per_rx=%.0f threads_per_rx=%.2f fds_per_rx=%.2f connect_s=%.1f\n",
        o.receivers, o.rate, connected, keeping, due, got.empty() ? 0L : got.front(), pct(0.5), 100.0 * cpu / wall,
        1e6 * cpu / (n * wall), kbPerRx, threadsPerRx, fdsPerRx, connectS);
    if (!firstError.empty()) std::printf("first connect failure: %s\n", firstError.c_str());
    {
        std::lock_guard<std::mutex> lock(reports.mutex);
        for (const std::string& r : reports.first) std::printf("report: %s\n", r.c_str());
    }
    std::fflush(stdout);

    // Every disconnection waits a little for a delivery in flight: in parallel,
    // as the connections were made.
    nextIndex = 0;
    auto finishSome = [&] {
        for (std::size_t i; (i = nextIndex++) < rx.size();) {
            if (rx[i].session) rx[i].session->Finish();
            if (rx[i].link) rx[i].link->Close();
            if (rx[i].archive) rx[i].archive->Finish(false);
        }
    };
    {
        std::vector<std::thread> pool;
        for (int t = 0; t < std::min(o.connectThreads, o.receivers); ++t) pool.emplace_back(finishSome);
        for (auto& t : pool) t.join();
    }
    rx.clear();
    if (finisher) {
        finisher->Drain();
        std::printf("archive: %ld files finished, %ld failed\n", filesDone.load(), filesFailed.load());
    }
    Error_Handler::SetSink(old);
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    rusage sim{};
    ::getrusage(RUSAGE_CHILDREN, &sim);
    const double simCpuS = static_cast<double>(sim.ru_utime.tv_sec + sim.ru_stime.tv_sec) +
                           static_cast<double>(sim.ru_utime.tv_usec + sim.ru_stime.tv_usec) / 1e6;
    const double simWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - connectStart).count();
    std::printf("simulated receivers: %.1f%% of a core over the whole run\n", 100.0 * simCpuS / simWall);
    const long enough = o.minEpochs < 0 ? keeping
                                        : std::count_if(got.begin(), got.end(), [&](long g) { return g >= o.minEpochs; });
    return connected == o.receivers && enough == o.receivers ? 0 : 3;
}
