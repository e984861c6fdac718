// The receiver decoder on a damaged line, against the simulator's truth:
// epochs whose packets came through untouched are delivered exactly, wrong
// values only ever come from damaged packets, and no damage stops the stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simrx/faults.h"
#include "support/fault_harness.h"

namespace {

using testsupport::FaultRunConfig;
using testsupport::RunFaults;

struct Row {
    const char* name;
    int receiverId;
    simrx::TrackedFaultConfig faults;
    bool cutEnd;
    double minCleanShare;  // of the epochs, at least this many must be clean
};

// Rates are positional: bit errors, dropped bytes, garbage, cut packets. The seed stays at 11
// unless given, so the rows below differ in their rates and not in their random seed.
simrx::TrackedFaultConfig Faults(double ber, double drop = 0, double garbage = 0, double truncate = 0,
                                 std::uint64_t seed = 11) {
    simrx::TrackedFaultConfig f;
    f.bitErrorRate = ber;
    f.dropRate = drop;
    f.garbageRate = garbage;
    f.truncateRate = truncate;
    f.seed = seed;
    return f;
}

// The strict checks hold for all rows. What varies is the clean share demanded, which falls as
// damage grows and is 0 for 1e-2 bit errors and the stopped line, where perhaps no epoch survives.
TEST(FaultInjection, UntouchedEpochsExactDamageOnlyInDamagedOnes) {
    const std::vector<Row> rows = {
        {"bit errors 1e-6", 44, Faults(1e-6), false, 0.95},
        {"bit errors 1e-4", 44, Faults(1e-4), false, 0.6},
        {"bit errors 1e-3", 44, Faults(1e-3), false, 0.05},
        {"bit errors 1e-2", 44, Faults(1e-2), false, 0.0},
        {"dropped bytes 1e-3", 44, Faults(0, 1e-3), false, 0.05},
        {"garbage between packets", 44, Faults(0, 0, 0.05), false, 0.3},
        {"packets cut short", 44, Faults(0, 0, 0, 0.02), false, 0.3},
        {"line stops mid-stream", 44, Faults(0), true, 0.0},
        {"everything at once", 44, Faults(3e-4, 3e-4, 0.02, 0.01), false, 0.05},
        {"RT17 bit errors 1e-3", 31, Faults(1e-3), false, 0.1},
        {"RT17 garbage and cuts", 31, Faults(0, 0, 0.05, 0.02), false, 0.2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FaultRunConfig c;
        c.receiverId = row.receiverId;
        c.epochs = 250;
        c.seed = 5;
        c.faults = row.faults;
        c.cutEnd = row.cutEnd;
        c.chunk = 97;
        const auto r = RunFaults(c);
        // Without enough epochs the counts below could pass on an empty run. A failed ASSERT
        // leaves the whole test, so later rows are then not run.
        ASSERT_GT(r.epochs, 200);
        EXPECT_EQ(r.referenceMissing, 0);
        EXPECT_EQ(r.exact + r.lost + r.wrong, r.epochs);
        EXPECT_EQ(r.cleanNotExact, 0) << r.firstViolation;
        EXPECT_EQ(r.wrongUntouched, 0);
        EXPECT_LE(r.wrong, r.damagedEpochs);
        // The cast rounds down: 0.95 of 250 epochs is 237.5 and asks for 237.
        EXPECT_GE(r.cleanEpochs, static_cast<long>(row.minCleanShare * static_cast<double>(r.epochs)));
        EXPECT_GE(r.exact, r.cleanEpochs);
        // At 1e-6 a run may see no hit at all, so damage is demanded just where the bit error or
        // drop rate makes it certain in practice.
        if (row.faults.bitErrorRate >= 1e-4 || row.faults.dropRate > 0) {
            EXPECT_GT(r.damagedPackets, 0);
        }
    }
}

// The damage record the measurement rests on: every byte not marked touched
// reaches the line unchanged where the map says, and the same seed damages
// alike.
TEST(FaultInjection, TrackedFaultsMapEveryUntouchedByte) {
    sim::Bytes clean;
    std::vector<std::size_t> starts;
    for (int p = 0; p < 400; ++p) {
        starts.push_back(clean.size());
        // Packets run from 40 to 89 bytes, and neighbouring bytes within one differ by 1, so a map
        // that is off by one position fails the comparison below.
        for (int i = 0; i < 40 + p % 50; ++i) clean.push_back(static_cast<std::uint8_t>(p * 31 + i));
    }
    const auto cfg = Faults(1e-2, 1e-2, 0.1, 0.05);
    const auto a = simrx::ApplyTracked(clean, starts, 1000, cfg);
    EXPECT_EQ(a.bytes, simrx::ApplyTracked(clean, starts, 1000, cfg).bytes);
    ASSERT_EQ(a.where.size(), clean.size() + 1);
    std::size_t untouched = 0;
    for (std::size_t i = 0; i < clean.size(); ++i) {
        // The 1000 passed to ApplyTracked protects the start of the stream: no fault may fall on
        // those bytes.
        if (i < 1000) {
            ASSERT_FALSE(a.touched[i]);
        }
        if (a.touched[i]) continue;
        ++untouched;
        ASSERT_LT(a.where[i], a.bytes.size());
        ASSERT_EQ(a.bytes[a.where[i]], clean[i]) << i;
        // The predecessor may be a touched byte that never reached the line, so equal positions
        // are allowed, but the order may not reverse.
        if (i > 0) {
            ASSERT_GE(a.where[i], a.where[i - 1]);
        }
    }
    EXPECT_GT(a.flipped, 0u);
    EXPECT_GT(a.dropped, 0u);
    EXPECT_GT(a.truncated, 0u);
    EXPECT_GT(a.garbage, 0u);
    // A clean byte counts under exactly one heading, so flipped counts bytes and not bits. Garbage
    // is absent here because it adds bytes; it enters the output length below, which flips leave
    // alone.
    EXPECT_EQ(untouched + a.flipped + a.dropped + a.truncated, clean.size());
    EXPECT_EQ(a.bytes.size(), clean.size() - a.dropped - a.truncated + a.garbage);
}

}  // namespace
