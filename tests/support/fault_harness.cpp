#include "support/fault_harness.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "simrx/model.h"
#include "simrx/recording.h"
#include "simrx/rng.h"
#include "support/quevlan_harness.h"

namespace testsupport {

void FaultRunResult::Add(const FaultRunResult& o) {
    epochs += o.epochs;
    exact += o.exact;
    lost += o.lost;
    wrong += o.wrong;
    spurious += o.spurious;
    damagedEpochs += o.damagedEpochs;
    cleanEpochs += o.cleanEpochs;
    cleanNotExact += o.cleanNotExact;
    collateral += o.collateral;
    wrongUntouched += o.wrongUntouched;
    slipCarried += o.slipCarried;
    referenceMissing += o.referenceMissing;
    packets += o.packets;
    damagedPackets += o.damagedPackets;
    damagedChecked += o.damagedChecked;
    damagedPassed += o.damagedPassed;
    for (const auto& [k, v] : o.reports) reports[k] += v;
    if (firstViolation.empty()) firstViolation = o.firstViolation;
}

namespace {

struct Packet {
    std::size_t start = 0, end = 0;
    std::uint8_t type = 0;
};

// The frames of the clean stream, in order (bytes between frames skipped).
std::vector<Packet> Frames(const sim::Bytes& b) {
    std::vector<Packet> out;
    std::size_t i = 0;
    while (i + 4 <= b.size()) {
        if (b[i] != 0x02) {
            ++i;
            continue;
        }
        const std::size_t end = i + 6 + b[i + 3];
        if (end > b.size()) break;
        out.push_back({i, end, b[i + 2]});
        i = end;
    }
    return out;
}

bool IsObservationPage(const sim::Bytes& b, const Packet& p) {
    return p.type == 0x57 && p.end - p.start > 8 && (b[p.start + 4] == 0 || b[p.start + 4] == 6);
}

// Keys an epoch by its time of week, to the millisecond: a run spans less
// than a week, and an epoch delivered with a false week is a wrong value
// (the week is in the digest), not a lost epoch.
std::int64_t TimeKey(double sow) { return std::llround(sow * 1000.0); }

struct Digest {
    std::int64_t key = 0;
    std::uint64_t all = 0;
    std::uint64_t noSlip = 0;  // the same without bit 0 of the signal status
};

Digest DigestOf(const EPO_DATA& e) {
    unsigned short week = 0;
    double sow = 0;
    e.ReadGPSTime(week, sow);
    Digest d;
    d.key = TimeKey(sow);
    std::uint64_t a = 0x51ull, n = 0x51ull;
    auto mix = [&](std::uint64_t v) {
        a = simrx::Mix(a ^ v);
        n = simrx::Mix(n ^ v);
    };
    auto bits = [](double v) {
        std::uint64_t u = 0;
        std::memcpy(&u, &v, sizeof u);
        return u;
    };
    mix(week);
    mix(bits(sow));
    mix(static_cast<std::uint64_t>(e.SlotsUsed()));
    for (int t = 0; t < EPO_DATA::kEpoTypes; ++t) mix(bits(e.ReadDoubleEpo(t)));
    for (int s = 0; s < e.SlotsUsed(); ++s) {
        for (int t = 0; t < EPO_DATA::kObsTypes; ++t) {
            if (!e.IsStored(t, s)) continue;
            const double v = e.ReadDoubleObs(t, s);
            const std::uint64_t tag = static_cast<std::uint64_t>(s) << 8 | static_cast<std::uint64_t>(t);
            if (t >= 5 && t <= 9) {
                const auto status = static_cast<std::uint64_t>(e.ReadUint8Obs(t, s));
                a = simrx::Mix(a ^ tag ^ status << 16);
                n = simrx::Mix(n ^ tag ^ (status & ~1ull) << 16);
                continue;
            }
            mix(tag);
            mix(bits(v));
        }
    }
    d.all = a;
    d.noSlip = n;
    return d;
}

// "code C: text" with every number in the text replaced by #.
std::string CheckName(const Report& r) {
    std::string s = "code " + std::to_string(r.code) + ": ";
    const std::string& t = r.text;
    for (std::size_t i = 0; i < t.size();) {
        if (t[i] == '0' && i + 1 < t.size() && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
            i += 2;
            while (i < t.size() && std::isxdigit(static_cast<unsigned char>(t[i]))) ++i;
            s += '#';
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(t[i])) ||
            (t[i] == '-' && i + 1 < t.size() && std::isdigit(static_cast<unsigned char>(t[i + 1])))) {
            ++i;
            while (i < t.size() && (std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '.' || t[i] == 'e' ||
                                    t[i] == '+' || t[i] == '-'))
                ++i;
            s += '#';
            continue;
        }
        if (t[i] != '\n') s += t[i];
        ++i;
    }
    return s;
}

// Whether the framer, meeting a frame's STX at line offset o in step, runs
// its ETX and checksum tests on it: a type that has a decoder, the body there.
bool Checked(const sim::Bytes& b, std::size_t o) {
    static constexpr std::uint8_t kDecoded[] = {0x07, 0x0C, 0x15, 0x40, 0x41, 0x4B, 0x55, 0x57};
    if (o + 4 > b.size() || b[o] != 0x02) return false;
    return std::find(std::begin(kDecoded), std::end(kDecoded), b[o + 2]) != std::end(kDecoded) &&
           o + 6 + b[o + 3] <= b.size();
}

// And whether both tests let it through.
bool PassesChecks(const sim::Bytes& b, std::size_t o) {
    const std::size_t n = b[o + 3];
    if (b[o + 5 + n] != 0x03) return false;
    unsigned sum = b[o + 1] + b[o + 2] + b[o + 3];
    for (std::size_t k = 0; k < n; ++k) sum += b[o + 4 + k];
    return (sum & 0xFF) == b[o + 4 + n];
}

std::vector<Digest> Decode(const sim::Bytes& bytes) {
    QuevlanHarness h;
    std::vector<Digest> out;
    h.input().Feed(bytes.data(), bytes.size(), 0);
    for (const auto& r : h.epochs.records) out.push_back(DigestOf(*r));
    return out;
}

enum class Got { kExact, kSlipOnly, kWrong, kSpurious, kRepeat };

}  // namespace

FaultRunResult RunFaults(const FaultRunConfig& config) {
    FaultRunResult res;
    simrx::ModelConfig mc;
    mc.seed = config.seed;
    mc.start = simrx::Add(mc.start, config.startOffsetS);
    simrx::ObservationModel model(mc);
    simrx::RecordingOptions ro;
    ro.receiverId = config.receiverId;
    ro.epochs = config.epochs;
    ro.stream.seed = config.seed;
    const simrx::Recording rec = simrx::MakeRecording(ro, model);
    const sim::Bytes& clean = rec.bytes;

    // The packets, and which of them carry each written epoch.
    const std::vector<Packet> packets = Frames(clean);
    bool rt27 = false;
    std::vector<std::vector<std::size_t>> epochPackets;
    for (std::size_t k = 0; k < packets.size(); ++k) {
        if (!IsObservationPage(clean, packets[k])) continue;
        rt27 = clean[packets[k].start + 4] == 6;
        const std::uint8_t page = clean[packets[k].start + 5];
        if (page >> 4 == 1) epochPackets.emplace_back();
        if (!epochPackets.empty()) epochPackets.back().push_back(k);
    }
    std::vector<const simrx::EpochTruth*> truths;
    for (const auto& e : rec.epochs)
        if (!e.satellites.empty()) truths.push_back(&e);
    if (truths.size() != epochPackets.size() || truths.empty()) {
        res.firstViolation = "recording: " + std::to_string(truths.size()) + " epochs, " +
                             std::to_string(epochPackets.size()) + " observation records";
        res.cleanNotExact = 1;
        return res;
    }
    res.epochs = static_cast<long>(truths.size());

    // The reference: what the decoder makes of the clean stream.
    std::unordered_map<std::int64_t, Digest> reference;
    for (const Digest& d : Decode(clean)) reference.emplace(d.key, d);

    // The damaged line, from the first epoch on.
    const std::size_t from = packets[epochPackets.front().front()].start;
    std::vector<std::size_t> starts;
    for (const Packet& p : packets) starts.push_back(p.start);
    simrx::TrackedFaults line = simrx::ApplyTracked(clean, starts, from, config.faults);
    std::vector<std::uint8_t> touched = line.touched;
    if (config.cutEnd) {
        simrx::Sequence rng(config.seed ^ 0xC07ull);
        const std::size_t first = line.where[from];
        const std::size_t cut = first + rng.Next() % (line.bytes.size() - first);
        line.bytes.resize(cut);
        for (std::size_t i = 0; i < clean.size(); ++i)
            if (line.where[i] >= cut) touched[i] = 1;
    }

    // Decode it packet by packet, noting at the start of each clean packet
    // where the framer stands and the time the decoder last accepted.
    std::vector<bool> inStep(packets.size(), false);
    std::vector<double> lastSowBefore(packets.size(), 0.0);
    std::vector<unsigned> weekBefore(packets.size(), 0);
    std::vector<Digest> got;
    {
        QuevlanHarness h;
        std::size_t fed = 0;
        auto feedTo = [&](std::size_t to) {
            if (to > fed) h.input().Feed(line.bytes.data() + fed, to - fed, config.chunk);
            fed = std::max(fed, to);
            for (const auto& r : h.epochs.records) got.push_back(DigestOf(*r));
            h.epochs.records.clear();
        };
        for (std::size_t k = 0; k < packets.size(); ++k) {
            feedTo(std::min(line.where[packets[k].start], line.bytes.size()));
            const int state = QuevlanProbe::FramerState(h.q());
            inStep[k] = state == 1 || state == 2;
            lastSowBefore[k] = QuevlanProbe::LastSow(h.q());
            weekBefore[k] = QuevlanProbe::GpsWeek(h.q()).load();
        }
        feedTo(line.bytes.size());
        for (const Report& r : h.reports().Reports())
            if (r.level >= 2) ++res.reports[CheckName(r)];
    }

    // The damaged packets, and whether the framer's checks let them through.
    std::vector<bool> damaged(packets.size(), false);
    for (std::size_t k = 0; k < packets.size(); ++k) {
        const Packet& p = packets[k];
        if (p.start < from) continue;
        ++res.packets;
        for (std::size_t i = p.start; i < p.end && !damaged[k]; ++i) damaged[k] = touched[i] != 0;
        if (!damaged[k]) continue;
        ++res.damagedPackets;
        const std::size_t o = line.where[p.start];
        if (!inStep[k] || !Checked(line.bytes, o)) continue;
        ++res.damagedChecked;
        if (PassesChecks(line.bytes, o)) ++res.damagedPassed;
    }

    // What came out, against the reference.
    std::vector<Got> kind(got.size(), Got::kWrong);
    std::unordered_map<std::int64_t, std::size_t> firstGot;
    for (std::size_t j = 0; j < got.size(); ++j) {
        const auto ref = reference.find(got[j].key);
        if (ref == reference.end()) {
            kind[j] = Got::kSpurious;
            ++res.spurious;
            continue;
        }
        if (!firstGot.emplace(got[j].key, j).second) {
            kind[j] = Got::kRepeat;
            ++res.spurious;
            continue;
        }
        kind[j] = got[j].all == ref->second.all       ? Got::kExact
                  : got[j].noSlip == ref->second.noSlip ? Got::kSlipOnly
                                                        : Got::kWrong;
    }

    bool previousExact = true;
    for (std::size_t e = 0; e < truths.size(); ++e) {
        const simrx::GpsTime t = truths[e]->time.Normalised();
        const std::int64_t key = TimeKey(t.sow);
        if (!reference.count(key)) ++res.referenceMissing;
        const auto& mine = epochPackets[e];
        bool hit = false, framed = true;
        for (std::size_t k : mine) {
            hit = hit || damaged[k];
            framed = framed && inStep[k];
        }
        // The raw data packet before the epoch leaves the page reassembly idle
        // only when it came through whole.
        bool before = true;
        for (std::size_t k = mine.front(); k-- > 0;) {
            if (packets[k].type != 0x57) continue;
            before = !damaged[k] && inStep[k];
            break;
        }
        // A damaged record whose false time the decoder accepted makes it
        // drop the next epoch as a step back in time, or (RT17, which
        // carries no week) count the week on for a false wrap.
        const double last = lastSowBefore[mine.front()];
        const bool wrap = t.sow < 302400.0 && last > 302400.0;
        const bool falseTime = (last > t.sow && !wrap) ||
                               (!rt27 && weekBefore[mine.front()] != static_cast<unsigned>(t.week));
        const auto it = firstGot.find(key);
        bool exact = false, delivered = it != firstGot.end();
        if (delivered) {
            const Got g = kind[it->second];
            exact = g == Got::kExact || (g == Got::kSlipOnly && !previousExact);
            if (g == Got::kSlipOnly && exact) ++res.slipCarried;
        }
        if (hit) ++res.damagedEpochs;
        if (exact)
            ++res.exact;
        else if (delivered)
            ++res.wrong;
        else
            ++res.lost;
        if (!hit && delivered && !exact) ++res.wrongUntouched;
        const bool cleanEpoch = !hit && framed && before && !falseTime;
        if (cleanEpoch) {
            ++res.cleanEpochs;
            if (!exact) {
                ++res.cleanNotExact;
                if (res.firstViolation.empty())
                    res.firstViolation = "epoch " + std::to_string(e) + " at " + std::to_string(t.sow) + " s " +
                                         (delivered ? "delivered with a wrong value" : "lost");
            }
        } else if (!hit && !delivered) {
            ++res.collateral;
        }
        previousExact = exact;
    }
    return res;
}

}  // namespace testsupport
