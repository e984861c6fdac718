/*
 * Holds the host's data blocks by value: a record-based constructor copies its record through
 * CopyOf, so the caller's pointer is needed only during the call. Serialize then hands that copy
 * to Store and BinarySize gives its size, while the WAAS and met/tilt blocks return 0 from both.
 * Where a pair of time accessors is defined here, RSec gives the held time and Sec its remainder
 * within the week, except for voltage, where both are 0. WAASData is also filled after
 * construction, through SetMessage and Add.
 */
#include "hostlib/host_blocks.h"
#include "time/gps_time.h"

#include <cmath>
#include <utility>

// The header declares these instantiations extern, so other sources expect to link against the
// ones made here. A new block type needs its line in both places.
template class HostBlock<RawEphBlock, ARawEphBlock>;
template class HostBlock<RawEphGloBlock, ARawEphGloBlock>;
template class HostBlock<RawAlmBlock, ARawAlmBlock>;
template class HostBlock<IonoRawBlock, AIonoRawBlock>;
template class HostBlock<UTCTimeBlock, AUTCTimeBlock>;
template class HostBlock<VoltageBlock, AVoltageBlock>;
template class HostBlock<WAASData, AWAASData>;
template class HostBlock<WeatherData, AWeatherData>;
template class HostBlock<MetTiltData, AMetTiltData>;

namespace {

// A null record becomes a value-initialized Rec, so constructors can read their copy without
// testing the pointer again.
template <class Rec>
Rec CopyOf(const Rec* record) {
    return record ? *record : Rec{};
}

// With a week of 604800 seconds, 1209700 gives 100. fmod keeps the sign of its first argument, so
// a negative time gives a result of zero or below.
double SecondsOfWeek(double time) { return std::fmod(time, Gps_Time::kSecondsPerWeek); }

}  // namespace

RawEphBlock::RawEphBlock(const KeplerData* record) : RefCount(kClassName), record_(CopyOf(record)) {}
RawEphBlock::~RawEphBlock() = default;
int RawEphBlock::Serialize(SOArchive& archive) { return Store(archive, record_); }
long RawEphBlock::BinarySize() const { return static_cast<long>(sizeof record_); }

RawEphGloBlock::RawEphGloBlock(const GlonassEph* record) : RefCount(kClassName), record_(CopyOf(record)) {}
RawEphGloBlock::~RawEphGloBlock() = default;
int RawEphGloBlock::Serialize(SOArchive& archive) { return Store(archive, record_); }
long RawEphGloBlock::BinarySize() const { return static_cast<long>(sizeof record_); }

// The almanac is filled from the copy, not from the pointer, which may be null. record_ stays as
// received and is what Serialize stores; almanac_ is not passed to Store.
RawAlmBlock::RawAlmBlock(const almanac* record) : RefCount(kClassName), record_(CopyOf(record)) {
    almanac_.prn = record_.prn;
    almanac_.health = record_.health;
    almanac_.e = record_.e;
    almanac_.sqrtA = record_.sqrtA;
    almanac_.Omega0 = record_.Omega0;
    almanac_.omega = record_.omega;
    almanac_.M0 = record_.M0;
    almanac_.toa = static_cast<double>(record_.toa);
    almanac_.i0 = record_.i;
    almanac_.OmegaDot = record_.OmegaDot;
    almanac_.af0 = record_.af0;
    almanac_.af1 = record_.af1;
    almanac_.week = record_.week;
}
RawAlmBlock::~RawAlmBlock() = default;
int RawAlmBlock::Serialize(SOArchive& archive) { return Store(archive, record_); }
long RawAlmBlock::BinarySize() const { return static_cast<long>(sizeof record_); }

// time_ is computed from record_, so record_ must stay declared before time_ in the class: members
// are initialized in declaration order.
IonoRawBlock::IonoRawBlock(const IONOT* record)
    : RefCount(kClassName), record_(CopyOf(record)), time_(static_cast<unsigned>(record_.receipt_time)) {}
IonoRawBlock::~IonoRawBlock() = default;
int IonoRawBlock::Serialize(SOArchive& archive) { return Store(archive, record_); }
long IonoRawBlock::BinarySize() const { return static_cast<long>(sizeof record_); }

UTCTimeBlock::UTCTimeBlock(const UTCT* record) : RefCount(kClassName), record_(CopyOf(record)) {}
UTCTimeBlock::~UTCTimeBlock() = default;
int UTCTimeBlock::Serialize(SOArchive& archive) { return Store(archive, record_); }
long UTCTimeBlock::BinarySize() const { return static_cast<long>(sizeof record_); }
double UTCTimeBlock::Sec() const { return SecondsOfWeek(record_.receipt_time); }
double UTCTimeBlock::RSec() const { return record_.receipt_time; }

VoltageBlock::VoltageBlock(const Voltage_Data* record) : RefCount(kClassName), record_(CopyOf(record)) {}
VoltageBlock::~VoltageBlock() = default;
int VoltageBlock::Serialize(SOArchive& archive) { return Store(archive, record_); }
long VoltageBlock::BinarySize() const { return static_cast<long>(sizeof record_); }
double VoltageBlock::Sec() const { return 0.0; }
double VoltageBlock::RSec() const { return 0.0; }

WAASData::WAASData(double time, int satellite, const double* blockTimes)
    : RefCount(kClassName), time_(time), satellite_(satellite) {
    for (int b = 0; b < 4; ++b) block_times_[b] = blockTimes ? blockTimes[b] : -1.0;
    // Room for the full mask is taken once, so Add does not reallocate and entry pointers already
    // handed out by this object stay valid.
    entries_.reserve(kMaskPositions);
}
WAASData::~WAASData() = default;
int WAASData::Serialize(SOArchive&) { return 0; }
long WAASData::BinarySize() const { return 0; }
double WAASData::RSec() const { return time_; }
void WAASData::SetMessage(int type) { message_ = type; }

// Entries keep the order they were added in. A satellite added twice gets two entries, since only
// the count is checked.
bool WAASData::Add(int satellite, int udrei, double correction, int degradation) {
    if (entries_.size() >= static_cast<std::size_t>(kMaskPositions)) return false;
    entries_.push_back(Entry{satellite, udrei, correction, degradation});
    return true;
}

// The pointer refers to the block's own storage, so it must not be used after the block is gone.
const WAASData::Entry* WAASData::GetEntry(int i) const {
    if (i < 0 || i >= GetEntryCount()) return nullptr;
    return &entries_[static_cast<std::size_t>(i)];
}

// The age is measured against the block's own message time, not a clock, so it does not grow while
// the block is held. For position 30 the block is 30 / 13 = 2; with that block received at 1000
// and a message time of 1012 the age is 12.
double WAASData::CorrectionAge(int maskPosition) const {
    if (maskPosition < 0 || maskPosition >= kMaskPositions) return kNoCorrection;
    // A position's fast correction comes from its block of 13 (types 2 to 5)
    // or, for the first 24 positions, from a mixed message's block of 6
    // (type 24); whichever came last is the correction in use.
    double block_time = block_times_[maskPosition / 13];
    if (maskPosition < 24 && block_times_[maskPosition / 6] > block_time)
        block_time = block_times_[maskPosition / 6];
    // The -1 marker must be caught before the subtraction: with a message time of 1000 it would
    // otherwise pass for an age of 1001.
    if (block_time < 0.0) return kNoCorrection;
    return time_ - block_time;
}

// The braces fill values_ by position, so their order must match the fields of Values.
WeatherData::WeatherData(double time, double temperature, double humidity, double pressure)
    : RefCount(kClassName), values_{time, temperature, humidity, pressure} {}
WeatherData::~WeatherData() = default;
int WeatherData::Serialize(SOArchive& archive) { return Store(archive, values_); }
long WeatherData::BinarySize() const { return static_cast<long>(sizeof values_); }

MetTiltData::MetTiltData(double time, CString source, CString sentence)
    : RefCount(kClassName), time_(time), source_(std::move(source)), sentence_(std::move(sentence)) {}
MetTiltData::~MetTiltData() = default;
int MetTiltData::Serialize(SOArchive&) { return 0; }
long MetTiltData::BinarySize() const { return 0; }
double MetTiltData::Sec() const { return SecondsOfWeek(time_); }
double MetTiltData::RSec() const { return time_; }
