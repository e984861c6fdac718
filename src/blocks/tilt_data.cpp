/*
 * Holds one tilt reading as a data block: the constructor sets time and angles, and the accessors
 * return them unchanged except for Sec().
 */
#include "blocks/tilt_data.h"
#include "time/gps_time.h"

#include <cmath>

// RefCount is a virtual base, so this most derived class must pass it the name; initialisers for
// it in the intermediate classes are ignored.
TiltData::TiltData() : RefCount(kClassName) {}

TiltData::TiltData(double time, double eastWest, double northSouth)
    : RefCount(kClassName), time_(time), east_west_(eastWest), north_south_(northSouth) {}

TiltData::~TiltData() = default;

// The copy starts with kInitialStatus and counts as one more live TiltData.
NotifyData* TiltData::Clone() const {
    auto* copy = new TiltData(time_, east_west_, north_south_);
    copy->SetStationID(station_);
    return copy;
}

int TiltData::Delete() {
    delete this;
    return 1;
}

int TiltData::Serialize(SOArchive&) { return 0; }
long TiltData::BinarySize() const { return 0; }

void TiltData::Release() { delete this; }

int TiltData::SetStatus(int status) {
    status_ = status;
    return 0;
}

int TiltData::GetStatus() const { return status_; }
int TiltData::GetStationID() const { return station_; }

int TiltData::SetStationID(int station) {
    station_ = station;
    return station_;
}

// A time of 1209700 is two weeks of 604800 plus 100, so this gives 100.
double TiltData::Sec() const { return std::fmod(time_, Gps_Time::kSecondsPerWeek); }
double TiltData::RSec() const { return time_; }
double TiltData::Tilt_X_EastWest() const { return east_west_; }
double TiltData::Tilt_Y_NorthSouth() const { return north_south_; }
