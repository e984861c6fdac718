#pragma once
// What every throughput benchmark shares: the floor (summing the bytes of a
// stream, the least any stream reader pays), the run of a stream through a
// decoder, and the reporter that sets each run against its stream's floor.
//
// Names tie a run to its floor: a benchmark over stream S is registered as
// "<name>/S[/<arg>]" and the floor over the same bytes as "BM_SumBytes/S".

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "DECODE/QUEVLAN/quevlan.h"
#include "kernel/memory_byte_server.h"
#include "streams.h"

namespace bench {

using StreamFn = const Stream& (*)();

// Reports made while benchmarks run; only counted, since printing them would
// measure the console.
inline std::atomic<std::uint64_t> g_reports{0};

inline void SetRate(benchmark::State& state, std::size_t bytes_per_pass) {
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(bytes_per_pass);
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

// Touching every byte once.
inline void BM_SumBytes(benchmark::State& state, StreamFn stream) {
    const Bytes& bytes = stream().bytes;
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (std::uint8_t b : bytes) sum += b;
        benchmark::DoNotOptimize(sum);
    }
    SetRate(state, bytes.size());
}

// The stream through a receiver decoder, in pieces of `chunk` bytes as a line
// or a file replay delivers them, into the host's observation and ephemeris
// clients. Items are the records delivered; a pass that delivers fewer than
// the stream holds fails the run.
inline void RunDecoder(benchmark::State& state, const Stream& stream, std::size_t chunk) {
    Quevlan* q = Quevlan::Construct(false, true, nullptr);
    if (!q) {
        state.SkipWithError("no decoder");
        return;
    }
    Counting_Obs_Client epochs;
    Counting_Eph_Client ephemerides;
    q->Connect(&epochs);
    q->Connect(&ephemerides);
    Memory_Byte_Server input;
    input.Switch(q);
    const std::uint64_t reports_before = g_reports.load();
    for (auto _ : state) input.Feed(stream.bytes.data(), stream.bytes.size(), chunk);
    input.Switch(nullptr);
    Object::Destruct(q);

    const std::uint64_t records = epochs.count + ephemerides.count;
    SetRate(state, stream.bytes.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(records));
    state.counters["reports"] = static_cast<double>(g_reports.load() - reports_before);
    if (records != static_cast<std::uint64_t>(state.iterations()) * stream.records)
        state.SkipWithError("the decoder delivered fewer records than the stream holds");
}

// Prints the usual table, then one line per run: its rate in MB/s and items
// per second, the fraction of its floor's rate it reaches, and its reports.
// With `table_only` the usual table is left out.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(bool table_only) : table_only_(table_only) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        if (!table_only_) ConsoleReporter::ReportRuns(runs);
        // With repetitions the mean, reported after the single runs, wins.
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "mean") continue;
            const std::string name = r.run_name.str();
            if (!rows_.count(name)) order_.push_back(name);
            Row& row = rows_[name];
            row.mb_per_s = Value(r, "MB/s");
            row.items_per_s = Value(r, "items_per_second");
            row.reports = Value(r, "reports");
            if (r.error_occurred) row.error = r.error_message;
        }
    }

    void Finalize() override {
        if (!table_only_) ConsoleReporter::Finalize();
        std::FILE* out = stdout;
        std::fprintf(out, "\n%-34s %10s %12s %9s %8s\n", "benchmark", "MB/s", "items/s", "vs floor", "reports");
        for (const std::string& name : order_) {
            const Row& row = rows_[name];
            if (!row.error.empty()) {
                std::fprintf(out, "%-34s failed: %s\n", name.c_str(), row.error.c_str());
                continue;
            }
            char items[32] = "-", ratio[32] = "-", reports[32] = "-";
            if (row.items_per_s >= 0) std::snprintf(items, sizeof items, "%.0f", row.items_per_s);
            if (row.reports >= 0) std::snprintf(reports, sizeof reports, "%.0f", row.reports);
            auto floor = rows_.find(FloorOf(name));
            if (floor == rows_.end()) floor = rows_.find(FloorOf(name, "BM_FormatFloor/"));
            if (floor != rows_.end() && floor->second.mb_per_s > 0 && row.mb_per_s > 0) {
                if (floor->first == name) {
                    std::snprintf(ratio, sizeof ratio, "floor");
                } else {
                    const double times = floor->second.mb_per_s / row.mb_per_s;
                    // Faster than its floor (text formatting can be): the multiple.
                    if (times < 1.0) {
                        std::snprintf(ratio, sizeof ratio, "%.1fx", 1.0 / times);
                    } else {
                        std::snprintf(ratio, sizeof ratio, times < 10.0 ? "1/%.1f" : "1/%.0f", times);
                    }
                }
            }
            std::fprintf(out, "%-34s %10.1f %12s %9s %8s\n", name.c_str(), row.mb_per_s, items, ratio, reports);
        }
        std::fflush(out);
    }

private:
    struct Row {
        double mb_per_s = -1;
        double items_per_s = -1;
        double reports = -1;
        std::string error;
    };

    static double Value(const Run& r, const char* counter) {
        const auto it = r.counters.find(counter);
        return it == r.counters.end() ? -1.0 : static_cast<double>(it->second.value);
    }
    // "<name>/S[/<arg>]" -> "BM_SumBytes/S"; text output is set against
    // "BM_FormatFloor/S" instead.
    static std::string FloorOf(const std::string& name, const char* floor = "BM_SumBytes/") {
        const auto first = name.find('/');
        if (first == std::string::npos) return {};
        const auto second = name.find('/', first + 1);
        return floor + name.substr(first + 1, second == std::string::npos ? second : second - first - 1);
    }

    bool table_only_;
    std::map<std::string, Row> rows_;
    std::vector<std::string> order_;
};

}  // namespace bench
