// The time accessors of host blocks that the module defines.
#include <cmath>

#include "hostlib/host_blocks.h"
#include "time/gps_time.h"

// Satellite data carries its own reference times; the block as such has none.
double RawEphBlock::Sec() const { return 0.0; }
double RawEphBlock::RSec() const { return 0.0; }
double RawEphGloBlock::Sec() const { return 0.0; }
double RawEphGloBlock::RSec() const { return 0.0; }
double RawAlmBlock::Sec() const { return 0.0; }
double RawAlmBlock::RSec() const { return 0.0; }
double WAASData::Sec() const { return 0.0; }

// The whole weeks of the stored time value, not its seconds of week.
double IonoRawBlock::Sec() const { return std::floor(time_ / Gps_Time::kSecondsPerWeek); }
double IonoRawBlock::RSec() const { return static_cast<double>(time_); }

double WeatherData::Sec() const { return std::fmod(values_.time, Gps_Time::kSecondsPerWeek); }
double WeatherData::RSec() const { return values_.time; }
