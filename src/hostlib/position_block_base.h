#pragma once
// The position values a position block carries. A plain value, declared
// here in full so that plug-ins can hold one without linking code for it.

#include "blocks/abstract_blocks.h"
#include "time/gps_time.h"

class PositionBlockBase {
public:
    double Sec() const { return sec; }
    double RSec() const { return week * Gps_Time::kSecondsPerWeek + sec; }
    int Week() const { return week; }
    const double* Pos() const { return pos; }
    const double* Covariance() const { return covariance; }
    APositionBlock::Creator GetCreator() const { return creator; }
    APositionBlock::Quality GetQuality() const { return quality; }
    APositionBlock::ProcessingType GetProcessingType() const { return processing; }
    bool ProcessingOK() const { return processing_ok; }

    double pos[3] = {0, 0, 0};
    // Packed symmetric 3 x 3: xx, xy, yy, xz, yz, zz.
    double covariance[6] = {0, 0, 0, 0, 0, 0};
    APositionBlock::Creator creator = APositionBlock::CreatorUnknown;
    APositionBlock::Quality quality = APositionBlock::QualityNone;
    APositionBlock::ProcessingType processing = APositionBlock::ProcessingNone;
    bool position_valid = false;
    bool covariance_valid = false;
    bool processing_ok = false;
    int week = 0;
    double sec = 0;
};
