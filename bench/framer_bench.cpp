// Framer throughput: a long stream of valid receiver packets of mixed types
// fed through an in-memory byte server into a receiver decoder, against a
// baseline that only sums the same bytes. The ratio tells how far the
// framer and its type decoders are from touching each byte once.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "DECODE/QUEVLAN/quevlan.h"
#include "kernel/error_handler.h"
#include "kernel/memory_byte_server.h"
#include "kernel/typed_server.h"
#include "platform/clock.h"
#include "sim/bytes.h"
#include "sim/frame.h"
#include "sim/packets.h"
#include "sim/rt17.h"

namespace {

constexpr std::size_t kStreamBytes = 8u << 20;

// One second of a reference station: a time packet, an RT17 epoch of twelve
// dual-frequency satellites in 57h pages, power status, a 40h and an A3h
// packet (its type lies above the accepted range: searched through, not
// dispatched), each followed by an acknowledge byte.
std::vector<std::uint8_t> BuildStream() {
    std::vector<std::uint8_t> stream;
    stream.reserve(kStreamBytes + 4096);
    std::uint8_t reply = 0;
    for (std::uint32_t second = 100000; stream.size() < kStreamBytes; ++second) {
        sim::Rt17Epoch epoch;
        epoch.receiveTimeMs = second * 1000.0;
        epoch.concise = false;
        for (std::uint8_t prn = 1; prn <= 12; ++prn) {
            sim::Rt17Satellite sat;
            sat.prn = prn;
            sat.l2Present = true;
            sat.elevation = 10 + prn * 5;
            sat.l1.pseudorange = 20'000'000.0 + prn * 100'000.0 + second;
            sat.l1.phase = 105'000'000.0 + prn * 1000.0;
            sat.l1.doppler = -1500.0 + prn * 200.0;
            sat.l2.phase = 82'000'000.0 + prn * 900.0;
            sat.l2.rangeMinusL1 = 2.5;
            epoch.satellites.push_back(sat);
        }
        sim::PowerStatus power;
        power.value = 1200;
        power.temperature = 300;
        std::vector<std::vector<std::uint8_t>> packets = {sim::Packet0Ch(second, 1500)};
        for (auto& page : sim::Rt17Packets(epoch, reply++)) packets.push_back(std::move(page));
        packets.push_back(sim::Packet41h(power));
        packets.push_back(sim::Packet40h({0x01, 0x10, 0x20, 0x30}));
        packets.push_back(sim::PacketA3h({0x04, 0x05, 0x00}));
        for (const auto& p : packets) {
            stream.insert(stream.end(), p.begin(), p.end());
            stream.push_back(sim::kAck);
        }
    }
    return stream;
}

const std::vector<std::uint8_t>& Stream() {
    static const std::vector<std::uint8_t> stream = BuildStream();
    return stream;
}

// The host's observation client: takes each epoch and gives it back.
class CountingObsClient : public Obs_Client {
public:
    CountingObsClient() : Object("CountingObsClient") {}
    bool Send(Object_Server& server, CL_Mesg message) override {
        if (message == msg::kDataReady) ++epochs;
        return Obs_Client::Send(server, message);
    }
    std::uint64_t epochs = 0;
};

std::atomic<std::uint64_t> g_reports{0};

void SetRate(benchmark::State& state) {
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(Stream().size());
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

// Touching every byte once: the floor any stream reader pays.
void BM_SumBytes(benchmark::State& state) {
    const std::vector<std::uint8_t>& stream = Stream();
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (std::uint8_t b : stream) sum += b;
        benchmark::DoNotOptimize(sum);
    }
    SetRate(state);
}
BENCHMARK(BM_SumBytes)->Unit(benchmark::kMillisecond);

// The whole stream through the framer, in pieces of state.range(0) bytes as
// a line or a file replay delivers them.
void BM_Framer(benchmark::State& state) {
    const std::vector<std::uint8_t>& stream = Stream();
    const auto chunk = static_cast<std::size_t>(state.range(0));
    Quevlan* q = Quevlan::Construct(false, true, nullptr);
    CountingObsClient epochs;
    q->Connect(&epochs);
    Memory_Byte_Server input;
    input.Switch(q);
    const std::uint64_t reports_before = g_reports.load();
    for (auto _ : state) input.Feed(stream.data(), stream.size(), chunk);
    input.Switch(nullptr);
    Object::Destruct(q);
    SetRate(state);
    state.counters["epochs/s"] = benchmark::Counter(static_cast<double>(epochs.epochs), benchmark::Counter::kIsRate);
    state.counters["reports"] = static_cast<double>(g_reports.load() - reports_before);
}
BENCHMARK(BM_Framer)->Arg(64)->Arg(4096)->Unit(benchmark::kMillisecond);

// Prints the usual table, then each framer run against the baseline.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the mean, reported after the single runs, wins.
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "mean") continue;
            const auto it = r.counters.find("MB/s");
            if (it != r.counters.end()) rates_[r.run_name.str()] = it->second.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto base = rates_.find("BM_SumBytes");
        if (base == rates_.end() || base->second <= 0) return;
        std::printf("\nstream %.1f MB; baseline (sum of bytes) %.0f MB/s\n", Stream().size() / 1e6, base->second);
        for (const auto& [name, rate] : rates_) {
            if (name == base->first) continue;
            std::printf("%-20s %8.1f MB/s  = 1/%.0f of the baseline\n", name.c_str(), rate, base->second / rate);
        }
    }

private:
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Reports (a missing week at the start, say) are only counted: printing
    // them would measure the console. Command pacing must not really wait.
    Error_Handler::SetSink([](const Report&) { ++g_reports; });
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    Stream();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
