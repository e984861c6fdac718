#pragma once
// Ground truth under line faults: a simulated receiver's stream is decoded
// clean once (the reference, so quantisation does not count), then damaged
// with recorded faults and decoded again. Every epoch the simulator wrote is
// then delivered exactly, lost, or delivered with a wrong value, and the
// damaged packets are followed through the framer's checks.

#include <cstdint>
#include <map>
#include <string>

#include "simrx/faults.h"

namespace testsupport {

struct FaultRunConfig {
    int receiverId = 44;
    long epochs = 300;
    std::uint64_t seed = 1;  // model, stream and faults
    double startOffsetS = 0.0;  // moves the model's start, so batches differ
    simrx::TrackedFaultConfig faults;
    bool cutEnd = false;  // the line stops at a random point among the epochs
    std::size_t chunk = 0;  // piece size of the delivery; 0: as the segments come
};

struct FaultRunResult {
    long epochs = 0;  // epochs the simulator wrote with satellites
    long exact = 0, lost = 0, wrong = 0;
    long spurious = 0;  // delivered epochs whose time no written epoch has
    long damagedEpochs = 0;  // a byte of one of their packets was hit
    // Untouched epochs, their packets framed where they start and nothing
    // before them left behind (reassembly idle, no false time accepted):
    // these must be exact.
    long cleanEpochs = 0;
    long cleanNotExact = 0;
    long collateral = 0;  // untouched epochs lost to damage before them
    long wrongUntouched = 0;  // untouched epochs delivered with a wrong value
    long slipCarried = 0;  // exact but for the slip bit after a missed epoch
    long referenceMissing = 0;  // written epochs the clean decode did not deliver
    long packets = 0, damagedPackets = 0;
    long damagedChecked = 0;  // damaged packets the framer met in step and checked
    long damagedPassed = 0;  // of those, passed the ETX and checksum tests
    // Warnings and errors (level 2 and up) of the damaged run by check: "code C: text" with the numbers
    // in the text replaced by #.
    std::map<std::string, long> reports;
    std::string firstViolation;  // what the first clean-but-not-exact epoch was

    void Add(const FaultRunResult& o);
};

FaultRunResult RunFaults(const FaultRunConfig& config);

}  // namespace testsupport
