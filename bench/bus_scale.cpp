// N stations at 1 Hz through one bus::Publisher, as one `quevlan run` with
// `publish` hands them over: every second each station gives its next
// epoch's raw bytes and JSON lines (a recording and its replay's lines, cut
// into as many equal pieces as the recording has epochs, in order). Prints
// the publisher's CPU (getrusage, all its threads), what it handed per kind
// and the stream's bytes at the end; bench/bus-scale runs the server and
// the archive consumer around it and reads their CPU.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bus/link.h"
#include "bus/publisher.h"
#include "platform/clock.h"

namespace {

// User plus system time of the whole process so far, so it counts the handing loop in main as well
// as the publisher's own threads. Only a difference between two calls is used, which leaves out
// the time spent loading files.
double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Writes i as three base-36 digits between "S" and "00DEU": 37 gives S01100DEU and 1295 gives
// S0ZZ00DEU. Names are distinct for i below 46656 (36 cubed) and repeat from there.
std::string Site(int i) {
    static const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string s = "S";
    s += digits[(i / 1296) % 36];
    s += digits[(i / 36) % 36];
    s += digits[i % 36];
    return s + "00DEU";
}

int Usage() {
    std::fprintf(stderr,
                 "usage: quevlan_bus_scale --url nats://H:P --raw REC --jsonl LINES --epochs E --stations N "
                 "--seconds S --spool DIR [--no-lines]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string url, raw_file, jsonl_file, spool;
    int epochs = 0, stations = 0, seconds = 0;
    bool lines_on = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the option's value and moves i past it, so the loop does not read the value as an
        // option. At the end of the arguments it gives an empty string, which for the text options
        // leads to the usage message below.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--url")
            url = next();
        else if (a == "--raw")
            raw_file = next();
        else if (a == "--jsonl")
            jsonl_file = next();
        else if (a == "--spool")
            spool = next();
        else if (a == "--epochs")
            epochs = std::stoi(next());
        else if (a == "--stations")
            stations = std::stoi(next());
        else if (a == "--seconds")
            seconds = std::stoi(next());
        else if (a == "--no-lines")
            lines_on = false;
        else
            return Usage();
    }
    // seconds may not exceed epochs, because cut() would then reach past the end of the recording.
    if (url.empty() || raw_file.empty() || jsonl_file.empty() || spool.empty() || epochs <= 0 || stations <= 0 ||
        seconds <= 0 || seconds > epochs)
        return Usage();

    // Binary mode and the stream buffer iterator keep each byte as it is, whitespace included. A
    // file that cannot be opened leaves raw empty, which is caught below.
    std::ifstream rf(raw_file, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(rf)), std::istreambuf_iterator<char>());
    std::ifstream jf(jsonl_file);
    std::vector<std::string> lines;
    for (std::string l; std::getline(jf, l);)
        if (!l.empty()) lines.push_back(l);
    if (raw.empty() || lines.empty()) {
        std::fprintf(stderr, "quevlan_bus_scale: %s or %s is empty or unreadable\n", raw_file.c_str(),
                     jsonl_file.c_str());
        return 1;
    }
    // Epoch e's raw share: bytes [e*R/E, (e+1)*R/E). Its lines: those after
    // the e-th obs line up to the (e+1)-th (the start-up's reports and
    // navigation go with the first epoch, as a live station sends them).
    auto cut = [&](std::size_t total, int e) {
        return total * static_cast<std::size_t>(e) / static_cast<std::size_t>(epochs);
    };
    // The match must start within the first 40 characters, so the same text deeper in a line does
    // not count. A line without it gives npos, which is far above 40.
    auto is_obs = [](const std::string& l) { return l.find("\"type\":\"obs\"") < 40; };
    std::vector<std::size_t> group{0};
    for (std::size_t l = 0; l < lines.size(); ++l)
        if (is_obs(lines[l])) group.push_back(l + 1);
    // The loop reads group[e + 1] up to group[seconds], so more than seconds entries are needed.
    // Lines after the last obs line used are never handed over.
    if (static_cast<int>(group.size()) <= seconds) {
        std::fprintf(stderr, "quevlan_bus_scale: %s has fewer obs lines than --seconds\n", jsonl_file.c_str());
        return 1;
    }

    bus::PublisherOptions o;
    o.link.url = url;
    o.spool_dir = spool;
    o.queue_records = 1u << 20;
    std::uint64_t problems = 0;
    o.on_problem = [&](const std::string& text) {
        // Prints the first five problems only, while the count goes on.
        if (problems++ < 5) std::fprintf(stderr, "publisher: %s\n", text.c_str());
    };
    bus::Publisher p(o);
    std::string why;
    if (!p.Start(why)) {
        std::fprintf(stderr, "quevlan_bus_scale: %s\n", why.c_str());
        return 1;
    }
    std::vector<std::string> names;
    for (int i = 0; i < stations; ++i) names.push_back(Site(i));

    std::uint64_t raw_bytes = 0, raw_msgs = 0, line_bytes = 0, line_msgs = 0, obs_bytes = 0, obs_msgs = 0;
    platform::Clock& clock = platform::CurrentClock();
    const double cpu0 = CpuSeconds();
    const std::uint64_t t0 = clock.NowMs();
    double max_late = 0;
    for (int e = 0; e < seconds; ++e) {
        // Due times count from t0 and not from the previous epoch, so a delay does not add up.
        // After a late epoch the loop skips the sleep until it has caught up.
        const std::uint64_t due = t0 + 1000ULL * static_cast<std::uint64_t>(e);
        const std::uint64_t now = clock.NowMs();
        // The test also keeps the unsigned difference due - now from wrapping.
        if (now < due)
            clock.SleepMs(static_cast<unsigned long>(due - now));
        else
            max_late = std::max(max_late, static_cast<double>(now - due) / 1000.0);
        const std::string_view rb(raw.data() + cut(raw.size(), e), cut(raw.size(), e + 1) - cut(raw.size(), e));
        const std::size_t l0 = group[static_cast<std::size_t>(e)], l1 = group[static_cast<std::size_t>(e) + 1];
        for (const std::string& n : names) {
            p.Raw(n, rb);
            raw_bytes += rb.size();
            ++raw_msgs;
            if (!lines_on) continue;
            for (std::size_t l = l0; l < l1; ++l) {
                p.Record(n, lines[l]);
                line_bytes += lines[l].size();
                ++line_msgs;
                if (is_obs(lines[l])) {
                    obs_bytes += lines[l].size();
                    ++obs_msgs;
                }
            }
        }
    }
    // The window ends a second after the last epoch was handed over.
    clock.SleepMs(1000);
    // The last epoch is due at seconds - 1, so the added second makes the window at least about
    // seconds long: 60 epochs give 59 s plus 1 s.
    const double wall = static_cast<double>(clock.NowMs() - t0) / 1000.0;
    // Read before Flush, so the CPU spent draining the backlog is not part of the figure.
    const double cpu = CpuSeconds() - cpu0;
    // Taken before Flush to show what was still pending when the window closed; the second
    // snapshot gives the final totals.
    const bus::PublisherStats s1 = p.stats();
    const bool flushed = p.Flush(120000);
    const bus::PublisherStats s = p.stats();
    p.Stop();

    bus::Link link;
    bus::StreamState st;
    // Read after the flush and Stop, over a link of its own.
    if (link.Open(o.link, false, {}, why) == bus::LinkStatus::kOk) link.ReadStream("QUEVLAN", st, why);
    link.Close();
    bus::ShutdownLibrary();

    // Both factors were checked to be positive, so the divisions below have a nonzero divisor.
    // With 100 stations over 60 s it is 6000, and 3 s of CPU come out as 500 us per station and
    // second.
    const double station_epochs = static_cast<double>(stations) * seconds;
    auto per = [&](std::uint64_t v) { return static_cast<double>(v) / station_epochs; };
    std::printf(
        "RESULT stations=%d seconds=%d wall=%.1f pub_cpu_s=%.2f pub_core_pct=%.1f pub_us_per_station_s=%.1f "
        "max_late_s=%.2f\n",
        stations, seconds, wall, cpu, 100.0 * cpu / wall, 1e6 * cpu / station_epochs, max_late);
    std::printf(
        "RESULT handed=%llu acked_at_window_end=%llu pending_bytes_at_window_end=%llu acked=%llu flushed=%d "
        "queue_dropped=%llu spool_dropped=%llu rejected=%llu resends=%llu duplicates=%llu\n",
        (unsigned long long)s.handed, (unsigned long long)s1.acked, (unsigned long long)s1.pending_bytes,
        (unsigned long long)s.acked, flushed ? 1 : 0, (unsigned long long)s.queue_dropped,
        (unsigned long long)s.spool_dropped, (unsigned long long)s.rejected, (unsigned long long)s.resends,
        (unsigned long long)s.duplicates);
    // Each group ends with its one obs line, so obs_msgs is 1.00 here, or 0.00 with --no-lines.
    std::printf(
        "RESULT per_epoch raw_bytes=%.0f raw_msgs=%.2f line_bytes=%.0f line_msgs=%.2f obs_bytes=%.0f "
        "obs_msgs=%.2f\n",
        per(raw_bytes), per(raw_msgs), per(line_bytes), per(line_msgs), per(obs_bytes), per(obs_msgs));
    std::printf("RESULT stream messages=%llu bytes=%llu bytes_per_station_epoch=%.0f bytes_per_message=%.0f\n",
                (unsigned long long)st.messages, (unsigned long long)st.bytes, per(st.bytes),
                st.messages ? double(st.bytes) / double(st.messages) : 0.0);
    // Success needs a completed flush and no drops from queue or spool. Rejected, resent and
    // duplicate messages are printed but do not change the exit status.
    return flushed && s.queue_dropped == 0 && s.spool_dropped == 0 ? 0 : 1;
}
