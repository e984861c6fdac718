// Key functions of the abstract blocks: their type information exists once
// per process, in the library that holds this file.
#include "blocks/abstract_blocks.h"

// Gives the abstract blocks their out-of-line destructors, and fills an Almanac from a kernel
// record and judges whether it is usable. Assign a record before asking valid(): a fresh Almanac
// has health 0xFF and fails.
NotifyData::~NotifyData() = default;
ADataBlock::~ADataBlock() = default;
AMetTiltData::~AMetTiltData() = default;
AWeatherData::~AWeatherData() = default;
ATiltData::~ATiltData() = default;
ARawAlmBlock::~ARawAlmBlock() = default;
ARawEphBlock::~ARawEphBlock() = default;
ARawEphGloBlock::~ARawEphGloBlock() = default;
AIonoRawBlock::~AIonoRawBlock() = default;
ARawObsBlock::~ARawObsBlock() = default;
APositionBlock::~APositionBlock() = default;
APositionVelBlock::~APositionVelBlock() = default;
AUTCTimeBlock::~AUTCTimeBlock() = default;
AVoltageBlock::~AVoltageBlock() = default;
AWAASData::~AWAASData() = default;

Almanac& Almanac::operator=(const almanac& record) {
    prn = record.prn;
    health = record.health;
    e = record.e;
    sqrtA = record.sqrtA;
    Omega0 = record.Omega0;
    omega = record.omega;
    M0 = record.M0;
    toa = static_cast<double>(record.toa);
    i0 = record.i;
    OmegaDot = record.OmegaDot;
    af0 = record.af0 * 1e-9;
    af1 = record.af1 * 1e-9;
    week = record.week;
    return *this;
}

// Both bounds are inclusive, and a NaN fails them. A nonzero health value rejects the almanac
// whatever its orbit says.
bool Almanac::valid() const { return health == 0 && sqrtA >= 2e7 && sqrtA <= 3e7; }
