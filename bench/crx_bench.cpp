// Compact RINEX on the shared real observation files: the encoder, the
// decoder, and gzip of the plain and the compact text, each in memory.
// Rates are MB of RINEX text per second; the counter "ratio" is the
// output's size over the RINEX size.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>
#ifdef QUEVLAN_BENCH_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/archive_compress.h"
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

// gzip of text at a zlib level, as a gzip file holds it (deflate with the
// gzip wrapper); the compressed size.
std::size_t GzipLevel(const std::string& text, int level) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::vector<Bytef> buf(deflateBound(&z, static_cast<uLong>(text.size())));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = buf.data();
    z.avail_out = static_cast<uInt>(buf.size());
    deflate(&z, Z_FINISH);
    const std::size_t n = z.total_out;
    deflateEnd(&z);
    return n;
}

// The archive's two ways to a compressed observation file, on the same
// text: RINEX then compressed (gzip -6 of the RINEX text: .rnx.gz), and
// Compact RINEX made from the epochs and compressed at once (.crx.gz) with
// zlib at levels 1, 3 and 6 and, where built with it, libdeflate at 1, 6
// and 9 (-1, -6, -9 below). Rates are MB of RINEX text per second; "ratio"
// is the output's size over the RINEX size.
void BM_RinexThenGzip(benchmark::State& state) {
    const std::string path = testsupport::SharedDataPath(kFiles[state.range(0)]);
    if (path.empty()) return state.SkipWithError("shared data absent (../shared/data)");
    std::string text;
    for (const auto& l : LinesOf(path)) text.append(l).push_back('\n');
    std::size_t out = 0;
    for (auto _ : state) out = GzipLevel(text, 6);
    bench::SetRate(state, text.size());
    state.counters["ratio"] = static_cast<double>(out) / static_cast<double>(text.size());
}
BENCHMARK(BM_RinexThenGzip)->DenseRange(0, 1);

void BM_CrxGzDirect(benchmark::State& state) {
    const std::string path = testsupport::SharedDataPath(kFiles[state.range(0)]);
    if (path.empty()) return state.SkipWithError("shared data absent (../shared/data)");
    const auto lines = LinesOf(path);
    const int level = static_cast<int>(state.range(1));
#ifdef QUEVLAN_BENCH_LIBDEFLATE
    libdeflate_compressor* c = level < 0 ? libdeflate_alloc_compressor(-level) : nullptr;
#else
    if (level < 0) return state.SkipWithError("built without libdeflate");
#endif
    std::size_t out = 0;
    std::vector<char> buf;
    for (auto _ : state) {
        const std::string crx = Encode(lines);
#ifdef QUEVLAN_BENCH_LIBDEFLATE
        if (c) {
            buf.resize(libdeflate_gzip_compress_bound(c, crx.size()));
            out = libdeflate_gzip_compress(c, crx.data(), crx.size(), buf.data(), buf.size());
            continue;
        }
#endif
        out = GzipLevel(crx, level);
    }
#ifdef QUEVLAN_BENCH_LIBDEFLATE
    if (c) libdeflate_free_compressor(c);
#endif
    bench::SetRate(state, Bytes(lines));
    state.counters["ratio"] = static_cast<double>(out) / static_cast<double>(Bytes(lines));
    state.SetLabel(level < 0 ? "libdeflate " + std::to_string(-level) : "zlib " + std::to_string(level));
}
BENCHMARK(BM_CrxGzDirect)->ArgsProduct({{0, 1}, {1, 3, 6, -1, -6, -9}});

}  // namespace

// The archive's ways to a .crx.gz from the same RINEX text, timed in turn in
// every round (so a busy machine slows them alike) and set against the
// chain the finisher used before: the RINEX text through CrxEncoder, then
// zlib level 6. Per way: "<way>_x", how many times faster than the chain,
// and "<way>_size", its output over the chain's. Files: the shared ESBC
// hour and DOUR excerpt, then any in QUEVLAN_BENCH_RINEX (colon-separated;
// bench/crx-ratio gives a simulated day).
std::vector<std::string> ArchiveFiles() {
    std::vector<std::string> files;
    for (const char* f : kFiles) files.push_back(testsupport::SharedDataPath(f));
    if (const char* extra = std::getenv("QUEVLAN_BENCH_RINEX")) {
        std::string all = extra;
        for (std::size_t at = 0; at <= all.size();) {
            const std::size_t colon = std::min(all.find(':', at), all.size());
            if (colon > at) files.push_back(all.substr(at, colon - at));
            at = colon + 1;
        }
    }
    return files;
}

void BM_ArchiveWays(benchmark::State& state) {
    const auto files = ArchiveFiles();
    const auto index = static_cast<std::size_t>(state.range(0));
    if (index >= files.size() || files[index].empty()) return state.SkipWithError("no such file");
    const auto lines = LinesOf(files[index]);
    if (lines.empty()) return state.SkipWithError("cannot read the file");
    struct Way {
        const char* name;
        int level;  // zlib level, or -libdeflate level
        double seconds = 1e300;  // best round
        std::size_t bytes = 0;
    };
    std::vector<Way> ways = {{"chain_zlib6", 6}, {"zlib1", 1}, {"ld1", -1}, {"ld2", -2},       {"ld3", -3},
                             {"ld4", -4},        {"ld5", -5},  {"ld6", -6}, {"encode_only", 0}};
#ifndef QUEVLAN_BENCH_LIBDEFLATE
    return state.SkipWithError("built without libdeflate");
#else
    std::vector<char> buf;
    for (auto _ : state) {
        for (Way& w : ways) {
            const auto t0 = std::chrono::steady_clock::now();
            const std::string crx = Encode(lines);
            if (w.level == 0) {
                w.bytes = crx.size();
            } else if (w.level > 0) {
                w.bytes = GzipLevel(crx, w.level);
            } else {
                libdeflate_compressor* c = libdeflate_alloc_compressor(-w.level);
                buf.resize(libdeflate_gzip_compress_bound(c, crx.size()));
                w.bytes = libdeflate_gzip_compress(c, crx.data(), crx.size(), buf.data(), buf.size());
                libdeflate_free_compressor(c);
            }
            w.seconds =
                std::min(w.seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    const double mb = static_cast<double>(Bytes(lines)) / 1e6;
    state.counters["chain_MBps"] = mb / ways[0].seconds;
    state.counters["chain_size"] = static_cast<double>(ways[0].bytes) / static_cast<double>(Bytes(lines));
    state.counters["chain_bytes"] = static_cast<double>(ways[0].bytes);
    for (std::size_t i = 1; i < ways.size(); ++i) {
        const std::string n = ways[i].name;
        state.counters[n + "_x"] = ways[0].seconds / ways[i].seconds;
        state.counters[n + "_size"] = static_cast<double>(ways[i].bytes) / static_cast<double>(ways[0].bytes);
        state.counters[n + "_bytes"] = static_cast<double>(ways[i].bytes);
    }
    state.SetLabel(files[index].substr(files[index].rfind('/') + 1));
#endif
}
BENCHMARK(BM_ArchiveWays)->DenseRange(0, 2)->Iterations(15)->Unit(benchmark::kMillisecond);

// The finisher's compression of a closed observation file, file to file
// (read, Compact RINEX, libdeflate, write, fsync), on the first N epochs of
// the ESBC hour: bench/callgrind-archive takes the difference of 120 and 20
// epochs as the instructions one epoch costs.
void BM_ArchiveCompressFile(benchmark::State& state) {
    const std::string path = testsupport::SharedDataPath(kFiles[1]);
    if (path.empty()) return state.SkipWithError("shared data absent (../shared/data)");
    const auto epochs = static_cast<int>(state.range(0));
    const std::string dir =
        std::filesystem::temp_directory_path() / ("quevlan_bench_archive_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string from = dir + "/in.rnx", to = dir + "/out.crx.gz";
    std::size_t bytes = 0;
    {
        std::ofstream out(from);
        int seen = 0;
        for (const auto& l : LinesOf(path)) {
            if (!l.empty() && l[0] == '>' && ++seen > epochs) break;
            out << l << '\n';
            bytes += l.size() + 1;
        }
    }
    for (auto _ : state) {
        std::string why;
        if (!archive::CompressFile(from, to, true, why)) return state.SkipWithError("CompressFile failed");
    }
    bench::SetRate(state, bytes);
    state.counters["ratio"] = static_cast<double>(std::filesystem::file_size(to)) / static_cast<double>(bytes);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ArchiveCompressFile)->Arg(20)->Arg(120)->Iterations(5);
