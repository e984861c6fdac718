// The quality check over whole files, read from disk as `quevlan qc` does:
// the shared real hour at 30 s, and a simulated day at 1 Hz of one station
// when bench/qc-day has made it (QUEVLAN_QC_DAY names the file). Rates are
// MB of RINEX text per second; the time is CPU time of one thread.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "qc/qc.h"
#include "support/shared_data.h"

namespace {

void RunQc(benchmark::State& state, const std::string& path, const std::string& nav) {
    quevlan::qc::Options o;
    o.nav_path = nav;
    long epochs = 0;
    for (auto _ : state) {
        quevlan::qc::Report r;
        std::string error;
        if (!quevlan::qc::Analyse(path, o, r, error)) return state.SkipWithError(error.c_str());
        epochs = r.epochs_present;
        benchmark::DoNotOptimize(r.mp1.n);
    }
    bench::SetRate(state, static_cast<std::size_t>(std::filesystem::file_size(path)));
    state.counters["epochs"] = static_cast<double>(epochs);
}

void BM_QcHour30s(benchmark::State& state) {
    const std::string path = testsupport::SharedDataPath("rinex/ESBC00DNK_R_20201770000_01H_30S_GRS.rnx");
    if (path.empty()) return state.SkipWithError("shared data absent (../shared/data)");
    RunQc(state, path,
          state.range(0) ? testsupport::SharedDataPath("rinex/ESBC00DNK_R_20201770000_01D_GRS_MN.rnx") : "");
}
BENCHMARK(BM_QcHour30s)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_QcDay1Hz(benchmark::State& state) {
    const char* day = std::getenv("QUEVLAN_QC_DAY");
    if (!day || !std::filesystem::exists(day)) return state.SkipWithError("no day file: run bench/qc-day");
    const std::string nav =
        state.range(0) ? std::getenv("QUEVLAN_QC_DAY_NAV") ? std::getenv("QUEVLAN_QC_DAY_NAV") : "" : "";
    RunQc(state, day, nav);
}
BENCHMARK(BM_QcDay1Hz)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
