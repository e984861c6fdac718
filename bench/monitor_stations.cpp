// The station monitor with many stations: memory per station with an hour
// of history, the cost of feeding an epoch while clients read the API, a
// stalled event client and a reading one, and the size and time of the
// answers. bench/monitor runs it; figures in docs/performance.md.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hostlib/raw_obs_block.h"
#include "monitor/server.h"

using namespace quevlan::monitor;
using Clock = std::chrono::steady_clock;

namespace {

// Takes the second field of statm, the resident pages, times the page size. If the file can't be
// opened or either number is not read, the answer is 0.
long RssBytes() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// A typical epoch: 30 satellites (GPS and GLONASS), four signals each.
void FillEpoch(RawObsBlock& b, double t, int seed) {
    const ObsType types[4] = {OBS_L1_CA, OBS_L1_P, OBS_L2_P, OBS_L2C_L};
    b.SetWeek(2110);
    b.SetSeconds(t);
    b.SetObsTypes(4, types);
    b.SetSatCount(30);
    for (int i = 0; i < 30; ++i) {
        // The first 16 satellites stay in 1 to 32, the other 14 in 38 to 61, and no number repeats
        // within an epoch. The seed rotates both groups: with seed 20, satellite 0 gets 21,
        // satellite 15 wraps to 4 and satellite 16 gets 50.
        b.SetSatNumber(i, i < 16 ? 1 + (i + seed) % 32 : 38 + (i + seed) % 24);
        b.SetElevation(i, 5.0 + i * 2.5);
        b.SetAzimuth(i, i * 12.0);
        for (ObsType type : types) {
            b.SetSNR(i, type, 35.0f + static_cast<float>(i % 10));
            b.SetPseudorange(i, type, 2.1e7 + i);
        }
    }
}

// Sends one request for the event stream and hands back the open socket without reading from it.
// The caller keeps it open for the run and closes it. The answer is -1 when connecting or sending
// fails.
int StalledEventClient(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // A small receive buffer fills soon, so the server's data backs up early. It is set before
    // connect, since the TCP window is settled during the handshake.
    int small = 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    const std::string get = "GET /api/v1/events HTTP/1.1\r\nHost: x\r\n\r\n";
    if (::send(fd, get.data(), get.size(), 0) < 0) return -1;
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    int stations = 1000;
    double seconds = 10.0;
    // Arguments are taken in pairs of name and value; a last one without a partner is not looked
    // at.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--stations")) stations = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
    }
    // atoi and atof give 0 for text that is no number, so that ends here as well. The memory
    // figure later divides by the station count, which must not be 0.
    if (stations < 1 || seconds <= 0) {
        std::fprintf(stderr, "usage: quevlan_monitor_bench [--stations N] [--seconds S]\n");
        return 2;
    }
    Registry registry;
    std::vector<std::shared_ptr<StationMonitor>> all;
    // The baseline comes before the first station is added, so the difference from rss1 takes in
    // the registry's entries and their history.
    const long rss0 = RssBytes();
    for (int i = 0; i < stations; ++i) {
        char id[32];
        // Station 0 becomes S00000DNK, the name the API reader asks for below; the two must stay
        // in step.
        std::snprintf(id, sizeof id, "S%03d00DNK", i);
        all.push_back(registry.Add(id, "tcp:10.0.0.1:5017"));
        all.back()->SetLink({true, 0, 0});
    }
    // An hour and a minute of history: the per-minute points are what the
    // memory holds, so one epoch each 30 s fills it as 1 Hz would.
    RawObsBlock b;
    // 122 epochs at 30 s run from 1000 to 4630 s. The seed k / 20 moves on every 20 epochs, so the
    // satellites change every ten minutes.
    for (int k = 0; k < 122; ++k)
        for (int i = 0; i < stations; ++i) {
            FillEpoch(b, 1000.0 + k * 30.0, k / 20);
            all[static_cast<std::size_t>(i)]->OnBlock(b);
        }
    // Read before the server and the client threads exist, so their memory is not charged to the
    // stations.
    const long rss1 = RssBytes();

    Server server(registry, {});
    std::string why;
    if (!server.Start(&why)) {
        std::fprintf(stderr, "quevlan_monitor_bench: %s\n", why.c_str());
        return 1;
    }
    const int stalled = StalledEventClient(server.port());
    std::atomic<bool> stop{false};
    std::atomic<long> events{0}, dropped_notes{0};
    std::thread reader([&] {
        httplib::Client c("127.0.0.1", server.port());
        c.set_read_timeout(std::chrono::seconds(60));
        c.Get("/api/v1/events", [&](const char* data, size_t n) {
            const std::string text(data, n);
            for (std::size_t at = 0; (at = text.find("event: station", at)) != std::string::npos; ++at) ++events;
            for (std::size_t at = 0; (at = text.find("event: dropped", at)) != std::string::npos; ++at) ++dropped_notes;
            // Returning false makes httplib give up the request. This is looked at only when data
            // arrives, so after stop the thread ends with the next piece of data or with the read
            // timeout.
            return !stop.load();
        });
    });
    // Readers of the API, as a page and a Prometheus would be, flat out.
    struct Timing {
        // One entry per answered request; bytes keeps the size of the latest answer only. The api
        // thread alone writes these, and main reads them after joining it.
        std::vector<double> ms;
        std::size_t bytes = 0;
    };
    Timing list_t, metrics_t, detail_t;
    std::thread api([&] {
        httplib::Client c("127.0.0.1", server.port());
        for (int n = 0; !stop; ++n) {
            const char* path = n % 3 == 0 ? "/api/v1/stations" : n % 3 == 1 ? "/metrics" : "/api/v1/stations/S00000DNK";
            Timing& t = n % 3 == 0 ? list_t : n % 3 == 1 ? metrics_t : detail_t;
            const auto t0 = Clock::now();
            auto r = c.Get(path);
            if (!r) continue;
            t.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            t.bytes = r->body.size();
        }
    });
    // Every station one epoch per second, as one host's pump threads would
    // hand them on; the cost of each hand-over is timed.
    std::vector<double> feed_us;
    const auto start = Clock::now();
    // Carries on 30 s after the last epoch of the history: that was 4630, this is 4660, and the
    // first epoch fed is 4661.
    double t = 1000.0 + 122 * 30.0;
    long fed = 0;
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
        const auto second = Clock::now();
        t += 1.0;
        for (int i = 0; i < stations; ++i) {
            // Filling the block stays outside the timed span, so feed_us holds the cost of OnBlock
            // alone.
            FillEpoch(b, t, static_cast<int>(t) / 600);
            const auto t0 = Clock::now();
            all[static_cast<std::size_t>(i)]->OnBlock(b);
            feed_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            ++fed;
        }
        // Counted from the start of the round, so the feeding time does not add to the period. A
        // round longer than a second is followed by the next at once.
        std::this_thread::sleep_until(second + std::chrono::seconds(1));
    }
    stop = true;
    api.join();
    ::close(stalled);
    reader.join();
    const std::uint64_t dropped = server.events_dropped();
    server.Stop();

    // Sorts its own copy. The rank is cut down to a whole number: of 10 values, 0.5 gives 4.5 and
    // so index 4, the lower middle one; 1.0 gives the largest.
    const auto pct = [](std::vector<double> v, double p) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
    };
    std::printf("stations                 %d\n", stations);
    std::printf("memory per station       %.1f kB (an hour of history, 30 satellites)\n",
                static_cast<double>(rss1 - rss0) / stations / 1024.0);
    std::printf("epochs fed               %ld in %.0f s\n", fed, seconds);
    std::printf("feed per epoch           median %.1f us, 99%% %.1f us, max %.1f us\n", pct(feed_us, 0.5),
                pct(feed_us, 0.99), pct(feed_us, 1.0));
    const auto row = [&](const char* name, const Timing& tm) {
        std::printf("%-24s %zu answers, median %.1f ms, max %.1f ms, %zu bytes\n", name, tm.ms.size(), pct(tm.ms, 0.5),
                    pct(tm.ms, 1.0), tm.bytes);
    };
    row("GET /api/v1/stations", list_t);
    row("GET /metrics", metrics_t);
    row("GET /api/v1/stations/ID", detail_t);
    std::printf("events to the reader     %ld, %ld drop notices\n", events.load(), dropped_notes.load());
    std::printf("events dropped           %llu (the stalled client's and the reader's together)\n",
                static_cast<unsigned long long>(dropped));
    return 0;
}
