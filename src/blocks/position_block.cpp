/*
 * Answers the host's position questions by forwarding each one to the block's own base_, so a
 * caller sees whatever was filled in through Base().
 */
#include "blocks/position_block.h"

// The block must have been created with new, and nobody may touch it after this call.
int PositionBlock::Delete() {
    delete this;
    return 1;
}

void PositionBlock::Release() { delete this; }

double PositionBlock::Sec() const { return base_.Sec(); }
double PositionBlock::RSec() const { return base_.RSec(); }
int PositionBlock::Week() const { return base_.Week(); }
const double* PositionBlock::Pos() const { return base_.Pos(); }
const double* PositionBlock::Covariance() const { return base_.Covariance(); }
APositionBlock::Quality PositionBlock::GetQuality() const { return base_.GetQuality(); }
APositionBlock::ProcessingType PositionBlock::GetProcessingType() const { return base_.GetProcessingType(); }
APositionBlock::Creator PositionBlock::GetCreator() const { return base_.GetCreator(); }
bool PositionBlock::ProcessingOK() const { return base_.ProcessingOK(); }
