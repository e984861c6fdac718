// The host program's output path for one observation epoch: the epoch
// record stored by a decoder, the observation client that turns it into a
// host block, and the writers that turn the block into RINEX and JSON text.
// The writers are set against a floor in the same run: the same numbers
// written with a bare fmt::format_to loop into a memory buffer
// ("BM_FormatFloor/<stream>"). Rates are bytes of text made per second.
#if __has_include(<fmt/format.h>)
#define QUEVLAN_BENCH_FMT 1
#define FMT_HEADER_ONLY
#include <fmt/format.h>
#endif

#include <unistd.h>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DECODE/DECODER/decoder.h"
#include "bench_support.h"
#include "blocks/clients.h"
#include "blocks/data_block.h"
#include "hostlib/raw_obs_block.h"
#include "output/jsonl_writer.h"
#include "output/rinex_obs_writer.h"
#include "support/stub_raw_decoder.h"

namespace {

constexpr int kWeek = 2300;
const std::vector<ObsType> kTypes = {OBS_L1_CA, OBS_L1_P, OBS_L2_P, OBS_L2C_L};

struct SignalValues {
    int index;  // signal index of the epoch record: 0 L1 C/A, 2 L2, 3 L2C
    ObsType type;
    double range, phase, doppler;
    float snr;
    unsigned char status;
};
struct SatValues {
    int number;
    unsigned char channel;
    std::vector<SignalValues> signals;
};

// 18 GPS satellites with L1 C/A, L2 and L2C, 6 GLONASS with L1 C/A and L2:
// 24 satellites as a busy reference station sees them.
std::vector<SatValues> Satellites() {
    std::vector<SatValues> sats;
    for (int k = 0; k < 24; ++k) {
        const bool glonass = k >= 18;
        SatValues s{glonass ? 38 + 3 * (k - 18) : 1 + k, static_cast<unsigned char>(glonass ? (k % 13) - 7 : k), {}};
        const double range = 20.1e6 + 173456.789 * k + 0.123 * k;
        const double phase = range / 0.19029367 + 0.371 * k;
        const double doppler = -3500.0 + 291.3 * k + 0.0371;
        s.signals.push_back({0, OBS_L1_CA, range, phase, doppler, 45.25f + 0.5f * static_cast<float>(k % 7), 0});
        s.signals.push_back({2, OBS_L2_P, range + 2.5, phase * 0.7792, doppler * 0.7792, 38.5f, 0});
        if (!glonass)
            s.signals.push_back({3, OBS_L2C_L, range + 1.75, phase * 0.7792 + 0.5, doppler * 0.7792, 41.0f,
                                 static_cast<unsigned char>(k == 5 ? 1 : 0)});
        sats.push_back(std::move(s));
    }
    return sats;
}

void Store(EPO_DATA& e, const std::vector<SatValues>& sats, double sow) {
    e.StoreGPSTime(kWeek, sow);
    e.StoreUint8Epo(epo::kSatCount, static_cast<unsigned char>(sats.size()));
    e.StoreDoubleEpo(epo::kClockOffset, 1.25e-4);
    for (int i = 0; i < static_cast<int>(sats.size()); ++i) {
        const SatValues& s = sats[static_cast<std::size_t>(i)];
        e.StoreUint8Obs(obs::kSatNumber, i, static_cast<unsigned char>(s.number));
        e.StoreUint8Obs(obs::kChannel, i, s.channel);
        e.StoreDoubleObs(obs::kElevation, i, 10.0 + 3.0 * i);
        e.StoreDoubleObs(obs::kAzimuth, i, 14.0 * i);
        e.StoreUint8Obs(obs::kSatFlags, i, 0);
        for (const SignalValues& g : s.signals) {
            e.StoreUint8Obs(obs::kStatus + g.index, i, g.status);
            e.StoreDoubleObs(obs::kPseudorange + g.index, i, g.range);
            e.StoreDoubleObs(obs::kPhase + g.index, i, g.phase);
            e.StoreFloatObs(obs::kDoppler + g.index, i, static_cast<float>(g.doppler));
            e.StoreFloatObs(obs::kSNR + g.index, i, g.snr);
        }
    }
}

// The host block of the epoch, as the observation client builds it.
std::unique_ptr<RawObsBlock> Block(const std::vector<SatValues>& sats, double sow) {
    auto b = std::make_unique<RawObsBlock>();
    b->SetWeek(kWeek);
    b->SetSeconds(sow);
    b->SetClockOffset(1.25e-4);
    b->SetObsTypes(static_cast<int>(kTypes.size()), kTypes.data());
    for (int i = 0; i < static_cast<int>(sats.size()); ++i) {
        const SatValues& s = sats[static_cast<std::size_t>(i)];
        b->SetSatNumber(i, s.number);
        b->SetChannel(i, s.channel);
        b->SetElevation(i, 10.0 + 3.0 * i);
        b->SetAzimuth(i, 14.0 * i);
        for (const SignalValues& g : s.signals) {
            b->SetSignalStatus(i, g.type, g.status);
            b->SetSNR(i, g.type, g.snr);
            b->SetPseudorange(i, g.type, g.range);
            b->SetPhase(i, g.type, g.phase);
            b->SetDoppler(i, g.type, -g.doppler);
        }
    }
    b->SetSatCount(static_cast<int>(sats.size()));
    return b;
}

void SetBytes(benchmark::State& state, double bytes) {
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

#ifdef QUEVLAN_BENCH_FMT
// A RINEX epoch of the same numbers with fmt alone: the epoch line, then per
// satellite its name and per signal C, L, D, S as F14.3 with the two digits.
void BM_FormatFloor_obs24(benchmark::State& state) {
    const std::vector<SatValues> sats = Satellites();
    fmt::memory_buffer buf;
    double bytes = 0;
    for (auto _ : state) {
        buf.clear();
        fmt::format_to(std::back_inserter(buf), "> {:04d} {:02d} {:02d} {:02d} {:02d}{:11.7f}  {:1d}{:3d}      {:15.12f}\n",
                       2024, 2, 11, 13, 25, 17.0, 0, 24, 1.25e-4);
        for (const SatValues& s : sats) {
            fmt::format_to(std::back_inserter(buf), "{}{:02d}", s.number > 37 ? 'R' : 'G',
                           s.number > 37 ? s.number - 37 : s.number);
            for (const SignalValues& g : s.signals) {
                fmt::format_to(std::back_inserter(buf), "{:14.3f} {:1d}{:14.3f}{:1d}{:1d}{:14.3f} {:1d}{:14.3f}  ",
                               g.range, 7, g.phase, 0, 7, g.doppler, 7, static_cast<double>(g.snr));
            }
            buf.push_back('\n');
        }
        benchmark::DoNotOptimize(buf.data());
        bytes += static_cast<double>(buf.size());
    }
    SetBytes(state, bytes);
}

// The same epoch's JSON object with fmt alone: the numbers as the shortest
// text that reads back, with their keys.
void BM_FormatFloor_jsonl24(benchmark::State& state) {
    const std::vector<SatValues> sats = Satellites();
    fmt::memory_buffer buf;
    double bytes = 0;
    for (auto _ : state) {
        buf.clear();
        auto out = std::back_inserter(buf);
        fmt::format_to(out,
                       "{{\"schema\":1,\"type\":\"obs\",\"class\":\"RawObsBlock\",\"station\":0,\"status\":0,"
                       "\"week\":{},\"sow\":{},\"flag\":false,\"leap_seconds\":0,\"clock_offset\":{},"
                       "\"clock_drift\":{},\"epoch_flags\":0,\"extra_byte\":0,\"obs_types\":[0,1,2,14],"
                       "\"satellites\":[",
                       kWeek, 345617.0, 1.25e-4, 0.0);
        for (std::size_t i = 0; i < sats.size(); ++i) {
            const SatValues& s = sats[i];
            fmt::format_to(out,
                           "{}{{\"number\":{},\"system\":\"{}\",\"prn\":{},\"elevation\":{},\"azimuth\":{},"
                           "\"flags\":0,\"channel\":{},\"signals\":[",
                           i ? "," : "", s.number, s.number > 37 ? 'R' : 'G', s.number > 37 ? s.number - 37 : s.number,
                           10.0 + 3.0 * static_cast<double>(i), 14.0 * static_cast<double>(i), s.channel);
            for (std::size_t k = 0; k < s.signals.size(); ++k) {
                const SignalValues& g = s.signals[k];
                fmt::format_to(out,
                               "{}{{\"obs_type\":{},\"status\":{},\"snr\":{},\"pseudorange\":{},\"phase\":{},"
                               "\"doppler\":{}}}",
                               k ? "," : "", static_cast<int>(g.type), g.status, g.snr, g.range, g.phase, -g.doppler);
            }
            fmt::format_to(out, "]}}");
        }
        fmt::format_to(out, "]}}");
        benchmark::DoNotOptimize(buf.data());
        bytes += static_cast<double>(buf.size());
    }
    SetBytes(state, bytes);
}

#endif

// The observation text of the epoch as the writer composes it, in memory.
void BM_RinexObsRecord_obs24(benchmark::State& state) {
    const auto block = Block(Satellites(), 345617.0);
    output::RinexObsOptions o;
    o.directory = "";
    output::RinexObsWriter w(o);
    double bytes = 0;
    for (auto _ : state) {
        const std::string& text = w.EpochRecord(*block);
        benchmark::DoNotOptimize(text.data());
        bytes += static_cast<double>(text.size());
    }
    SetBytes(state, bytes);
}

// The floor of the record: the same text, made once, copied into the same
// kind of reused buffer.
void BM_RinexCopyFloor_obs24(benchmark::State& state) {
    const auto block = Block(Satellites(), 345617.0);
    output::RinexObsOptions o;
    o.directory = "";
    output::RinexObsWriter w(o);
    const std::string made = w.EpochRecord(*block);
    std::string text;
    double bytes = 0;
    for (auto _ : state) {
        text.clear();
        text.append(made);
        benchmark::DoNotOptimize(text.data());
        bytes += static_cast<double>(text.size());
    }
    SetBytes(state, bytes);
}

// The writer's whole Write: composing, writing and flushing each epoch into
// a file (in a scratch folder, removed afterwards).
void BM_RinexObsWrite_obs24(benchmark::State& state) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("quevlan_output_bench_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    auto block = Block(Satellites(), 0.0);
    double bytes = 0;
    {
        output::RinexObsOptions o;
        o.directory = dir.string();
        o.file_name = "bench.rnx";
        o.date = "20240211 000000 UTC";
        output::RinexObsWriter w(o);
        double sow = 0.0;
        for (auto _ : state) {
            block->SetSeconds(sow += 1.0);
            if (!w.Write(*block)) {
                state.SkipWithError(w.last_error().c_str());
                break;
            }
        }
        w.Close();
        std::error_code ec;
        if (!w.Files().empty()) bytes = static_cast<double>(std::filesystem::file_size(w.Files()[0], ec));
    }
    std::filesystem::remove_all(dir);
    SetBytes(state, bytes);
}

// The block's JSON line.
void BM_JsonlLine_jsonl24(benchmark::State& state) {
    const auto block = Block(Satellites(), 345617.0);
    double bytes = 0;
    for (auto _ : state) {
        const std::optional<std::string> line = output::JsonlWriter::Line(*block);
        benchmark::DoNotOptimize(line->data());
        bytes += static_cast<double>(line->size());
    }
    SetBytes(state, bytes);
}

// The floor of the line: the same keys and numbers, each number by
// std::to_chars (shortest form), into a reused buffer.
void BM_JsonlToCharsFloor_jsonl24(benchmark::State& state) {
    const std::vector<SatValues> sats = Satellites();
    std::string buf(1 << 16, '\0');
    double bytes = 0;
    for (auto _ : state) {
        char* p = buf.data();
        auto raw = [&p](std::string_view t) {
            std::memcpy(p, t.data(), t.size());
            p += t.size();
        };
        auto num = [&p](auto v) { p = std::to_chars(p, p + 32, v).ptr; };
        raw("{\"schema\":1,\"type\":\"obs\",\"class\":\"RawObsBlock\",\"station\":0,\"status\":0,\"week\":");
        num(kWeek);
        raw(",\"sow\":");
        num(345617.0);
        raw(",\"flag\":false,\"leap_seconds\":0,\"clock_offset\":");
        num(1.25e-4);
        raw(",\"clock_drift\":");
        num(0.0);
        raw(",\"epoch_flags\":0,\"extra_byte\":0,\"obs_types\":[0,1,2,14],\"satellites\":[");
        for (std::size_t i = 0; i < sats.size(); ++i) {
            const SatValues& s = sats[i];
            raw(i ? ",{\"number\":" : "{\"number\":");
            num(s.number);
            raw(s.number > 37 ? ",\"system\":\"R\",\"prn\":" : ",\"system\":\"G\",\"prn\":");
            num(s.number > 37 ? s.number - 37 : s.number);
            raw(",\"elevation\":");
            num(10.0 + 3.0 * static_cast<double>(i));
            raw(",\"azimuth\":");
            num(14.0 * static_cast<double>(i));
            raw(",\"flags\":0,\"channel\":");
            num(static_cast<int>(s.channel));
            raw(",\"signals\":[");
            for (std::size_t k = 0; k < s.signals.size(); ++k) {
                const SignalValues& g = s.signals[k];
                raw(k ? ",{\"obs_type\":" : "{\"obs_type\":");
                num(static_cast<int>(g.type));
                raw(",\"status\":");
                num(static_cast<int>(g.status));
                raw(",\"snr\":");
                num(g.snr);
                raw(",\"pseudorange\":");
                num(g.range);
                raw(",\"phase\":");
                num(g.phase);
                raw(",\"doppler\":");
                num(-g.doppler);
                raw("}");
            }
            raw("]}");
        }
        raw("]}");
        benchmark::DoNotOptimize(buf.data());
        bytes += static_cast<double>(p - buf.data());
    }
    SetBytes(state, bytes);
}

// Storing the epoch into the kernel's epoch record, as a decoder does; the
// part of BM_ObsClient that is not the client's.
void BM_EpochStore_obs24(benchmark::State& state) {
    const std::vector<SatValues> sats = Satellites();
    Obs_Server server;
    double sow = 0.0;
    for (auto _ : state) {
        EPO_DATA* e = server.Malloc_Obs();
        Store(*e, sats, sow += 1.0);
        benchmark::DoNotOptimize(e);
        server.Free_Obs(e);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

class BenchDecoder : public testsupport::StubRawDecoder {
public:
    int GetObsTypeCount(int) override { return static_cast<int>(kTypes.size()); }
    int GetObsType(int index) override { return kTypes[static_cast<std::size_t>(index)]; }
};

class BenchTarget final : public QHDataTarget {
public:
    BenchTarget() { window.Create(); }
    const char* GetTargetName() override { return "bench"; }
    CWnd* GetDataWindow() override { return &window; }
    CWnd window;
};

// The epoch stored, sent to the host's observation client, made into a
// host block, posted to the data window, taken from it and released.
void BM_ObsClient_obs24(benchmark::State& state) {
    const std::vector<SatValues> sats = Satellites();
    BenchTarget target;
    BenchDecoder instance;
    Obs_Server server;
    auto* client = new ObsClient(&target, &instance, true);
    server.Connect(client);
    double sow = 0.0;
    long blocks = 0;
    for (auto _ : state) {
        EPO_DATA* e = server.Malloc_Obs();
        Store(*e, sats, sow += 1.0);
        server.Send_Obs(e);
        MSG m;
        while (target.window.PeekMessage(m)) {
            auto* block = reinterpret_cast<NotifyData*>(m.wParam);
            if (m.message != WM_QUEVLAN_DATA_BLOCK || !block) continue;
            ++blocks;
            block->Delete();
        }
    }
    server.Disconnect();
    delete client;
    if (blocks != static_cast<long>(state.iterations())) state.SkipWithError("blocks lost");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

}  // namespace

#ifdef QUEVLAN_BENCH_FMT
BENCHMARK(BM_FormatFloor_obs24)->Name("BM_FormatFloor/obs24");
BENCHMARK(BM_FormatFloor_jsonl24)->Name("BM_FormatFloor/jsonl24");
#endif
BENCHMARK(BM_RinexObsRecord_obs24)->Name("BM_RinexObsRecord/obs24");
BENCHMARK(BM_RinexCopyFloor_obs24)->Name("BM_RinexCopyFloor/obs24");
BENCHMARK(BM_RinexObsWrite_obs24)->Name("BM_RinexObsWrite/obs24")->Iterations(20000);
BENCHMARK(BM_JsonlLine_jsonl24)->Name("BM_JsonlLine/jsonl24");
BENCHMARK(BM_JsonlToCharsFloor_jsonl24)->Name("BM_JsonlToCharsFloor/jsonl24");
BENCHMARK(BM_EpochStore_obs24)->Name("BM_EpochStore/obs24");
BENCHMARK(BM_ObsClient_obs24)->Name("BM_ObsClient/obs24");
