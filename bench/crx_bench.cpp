// Compact RINEX on the shared real observation files: the encoder, the
// decoder, and gzip of the plain and the compact text, each in memory.
// Rates are MB of RINEX text per second; the counter "ratio" is the
// output's size over the RINEX size.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "crx/crx_codec.h"
#include "support/shared_data.h"

namespace {

const char* const kFiles[] = {"crx/DOUR00BEL_R_20200130000_01D_30S_MO.rnx",
                              "rinex/ESBC00DNK_R_20201770000_01H_30S_GRS.rnx"};

std::vector<std::string> LinesOf(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::size_t Bytes(const std::vector<std::string>& lines) {
    std::size_t n = 0;
    for (const auto& l : lines) n += l.size() + 1;
    return n;
}

std::string Encode(const std::vector<std::string>& lines) {
    std::string out;
    quevlan::crx::CrxEncoder enc([&](std::string_view l) { out.append(l).push_back('\n'); });
    for (const auto& l : lines) enc.Put(l);
    enc.Finish();
    return out;
}

std::size_t Gzip(const std::string& text) {
    uLongf n = compressBound(static_cast<uLong>(text.size()));
    std::vector<Bytef> buf(n);
    compress2(buf.data(), &n, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()), 6);
    return n;
}

void BM_CrxEncode(benchmark::State& state) {
    const std::string path = testsupport::SharedDataPath(kFiles[state.range(0)]);
    if (path.empty()) return state.SkipWithError("shared data absent (../shared/data)");
    const auto lines = LinesOf(path);
    std::size_t out = 0;
    for (auto _ : state) out = Encode(lines).size();
    bench::SetRate(state, Bytes(lines));
    state.counters["ratio"] = static_cast<double>(out) / static_cast<double>(Bytes(lines));
}
BENCHMARK(BM_CrxEncode)->DenseRange(0, 1);

void BM_CrxDecode(benchmark::State& state) {
    const std::string path = testsupport::SharedDataPath(kFiles[state.range(0)]);
    if (path.empty()) return state.SkipWithError("shared data absent (../shared/data)");
    const auto rnx = LinesOf(path);
    std::vector<std::string> crx;
    std::istringstream s(Encode(rnx));
    for (std::string l; std::getline(s, l);) crx.push_back(l);
    for (auto _ : state) {
        std::size_t n = 0;
        quevlan::crx::CrxDecoder dec([&](std::string_view l) { n += l.size() + 1; });
        for (const auto& l : crx) dec.Put(l);
        dec.Finish();
        benchmark::DoNotOptimize(n);
    }
    bench::SetRate(state, Bytes(rnx));
}
BENCHMARK(BM_CrxDecode)->DenseRange(0, 1);

// gzip -6 of the RINEX text (what archives did before Compact RINEX), and
// of the Compact RINEX text (.crx.gz).
void BM_Gzip(benchmark::State& state) {
    const std::string path = testsupport::SharedDataPath(kFiles[state.range(0) % 2]);
    if (path.empty()) return state.SkipWithError("shared data absent (../shared/data)");
    const auto lines = LinesOf(path);
    std::string text;
    for (const auto& l : lines) text.append(l).push_back('\n');
    const bool compact = state.range(0) >= 2;
    std::size_t out = 0;
    for (auto _ : state) out = Gzip(compact ? Encode(lines) : text);
    bench::SetRate(state, text.size());
    state.counters["ratio"] = static_cast<double>(out) / static_cast<double>(text.size());
    state.SetLabel(compact ? "crx.gz" : "rnx.gz");
}
BENCHMARK(BM_Gzip)->DenseRange(0, 3);

}  // namespace
