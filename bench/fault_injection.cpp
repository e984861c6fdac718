// The receiver decoder against the simulator's truth on a damaged line, for
// long runs: per kind and rate of damage, how many epochs come out exactly,
// are lost or come out wrong, how many damaged packets the framer's ETX and
// checksum tests let through (against the 1 in 256 of an 8-bit check on
// random damage), and which checks reported.
//
//   quevlan_fault_injection [epochs per row] [receiver id] [row name]
//
// Epochs run in batches of 2000, each a fresh stream and decoder starting
// 2000 s after the one before.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/fault_harness.h"

namespace {

struct Row {
    const char* name;
    simrx::TrackedFaultConfig faults;
};

simrx::TrackedFaultConfig Faults(double ber, double drop, double garbage, double truncate) {
    simrx::TrackedFaultConfig f;
    f.bitErrorRate = ber;
    f.dropRate = drop;
    f.garbageRate = garbage;
    f.truncateRate = truncate;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const long total = argc > 1 ? std::atol(argv[1]) : 100000;
    const int receiverId = argc > 2 ? std::atoi(argv[2]) : 44;
    const std::string only = argc > 3 ? argv[3] : "";
    const std::vector<Row> rows = {
        {"bit errors 1e-6", Faults(1e-6, 0, 0, 0)},
        {"bit errors 1e-4", Faults(1e-4, 0, 0, 0)},
        {"bit errors 1e-3", Faults(1e-3, 0, 0, 0)},
        {"bit errors 1e-2", Faults(1e-2, 0, 0, 0)},
        {"dropped bytes 1e-4", Faults(0, 1e-4, 0, 0)},
        {"garbage 1 in 100 gaps", Faults(0, 0, 0.01, 0)},
        {"cut 1 in 100 packets", Faults(0, 0, 0, 0.01)},
    };
    constexpr long kBatch = 2000;
    std::vector<std::pair<std::string, testsupport::FaultRunResult>> results;
    int status = 0;
    for (const Row& row : rows) {
        if (!only.empty() && only != row.name) continue;
        testsupport::FaultRunResult sum;
        for (long done = 0, batch = 0; done < total; done += kBatch, ++batch) {
            testsupport::FaultRunConfig c;
            c.receiverId = receiverId;
            c.epochs = std::min(kBatch, total - done);
            c.seed = static_cast<std::uint64_t>(batch + 1);
            c.startOffsetS = static_cast<double>(done);
            c.faults = row.faults;
            c.faults.seed = static_cast<std::uint64_t>(1000 + batch);
            sum.Add(testsupport::RunFaults(c));
        }
        if (sum.cleanNotExact || sum.wrongUntouched || sum.referenceMissing) status = 1;
        results.emplace_back(row.name, sum);
        std::fprintf(stderr, "%s done\n", row.name);
    }

    std::printf("| damage | epochs | exact | lost | wrong | lost untouched | damaged packets | checked | "
                "passed | 1/256 of checked | delivered bad time |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const auto& [name, r] : results)
        std::printf("| %s | %ld | %ld | %ld | %ld | %ld | %ld | %ld | %ld | %.1f | %ld |\n", name.c_str(), r.epochs,
                    r.exact, r.lost, r.wrong, r.collateral, r.damagedPackets, r.damagedChecked, r.damagedPassed,
                    static_cast<double>(r.damagedChecked) / 256.0, r.spurious);
    std::printf("\nChecks that reported, per damage:\n\n");
    for (const auto& [name, r] : results) {
        std::printf("- %s:", name.c_str());
        bool first = true;
        for (const auto& [check, n] : r.reports) {
            std::printf("%s %s x%ld", first ? "" : ";", check.c_str(), n);
            first = false;
        }
        std::printf("\n");
    }
    for (const auto& [name, r] : results) {
        if (r.cleanNotExact || r.wrongUntouched || r.referenceMissing)
            std::printf("\nVIOLATION in %s: %ld clean epochs not exact (%s), %ld untouched wrong, %ld missing "
                        "from the clean decode\n",
                        name.c_str(), r.cleanNotExact, r.firstViolation.c_str(), r.wrongUntouched,
                        r.referenceMissing);
    }
    return status;
}
