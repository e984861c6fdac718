#pragma once
// A tilt reading from a sensor on the receiver: two angles at a GPS time.

#include "blocks/abstract_blocks.h"

class TiltData : public ATiltData {
public:
    static constexpr const char* kClassName = "TiltData";
    static constexpr int kInitialStatus = 4379;

    TiltData();
    // time: GPS seconds since the start of GPS time.
    TiltData(double time, double eastWest, double northSouth);
    ~TiltData() override;

    // A copy carries the time, the tilts and the station, not the status.
    NotifyData* Clone() const override;
    int Delete() override;
    // A tilt block is not stored.
    int Serialize(SOArchive& archive) override;
    long BinarySize() const override;

    void Release() override;
    int SetStatus(int status) override;
    int GetStatus() const override;
    int GetStationID() const override;
    int SetStationID(int station) override;
    double Sec() const override;
    double RSec() const override;

    double Tilt_X_EastWest() const override;
    double Tilt_Y_NorthSouth() const override;

private:
    double time_ = 0;
    int status_ = kInitialStatus;
    int station_ = 0;
    double east_west_ = 0;
    double north_south_ = 0;
};
