// The host library's part of the position block.
#include "blocks/position_block.h"
#include "hostlib/so_archive.h"

PositionBlock::PositionBlock() : RefCount(kClassName) {}

PositionBlock::~PositionBlock() = default;

// The copy constructor carries over the status and station as well as base_.
NotifyData* PositionBlock::Clone() const { return new PositionBlock(*this); }

// Only the raw bytes of base_ go out, so its layout is the stored format; status_ and station_ are
// left out. The count returned equals BinarySize.
int PositionBlock::Serialize(SOArchive& archive) {
    archive.Write(&base_, sizeof base_);
    return static_cast<int>(sizeof base_);
}

long PositionBlock::BinarySize() const { return static_cast<long>(sizeof base_); }

int PositionBlock::SetStatus(int status) {
    status_ = status;
    return 0;
}

int PositionBlock::GetStatus() const { return status_; }
int PositionBlock::GetStationID() const { return station_; }

int PositionBlock::SetStationID(int station) {
    station_ = station;
    return station_;
}
