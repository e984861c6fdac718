#pragma once
// A position for the host. The block answers every position question from
// its PositionBlockBase; the typed client fills that base through Base().
// Construction, copying, status, station and storage are the host
// library's (hostlib/position_block_host.cpp), the rest is the module's.

#include "blocks/abstract_blocks.h"
#include "hostlib/position_block_base.h"

class PositionBlock : public APositionBlock {
public:
    static constexpr const char* kClassName = "PositionBlock";

    PositionBlock();
    ~PositionBlock() override;

    NotifyData* Clone() const override;
    int Delete() override;
    int Serialize(SOArchive& archive) override;
    long BinarySize() const override;

    void Release() override;
    int SetStatus(int status) override;
    int GetStatus() const override;
    int GetStationID() const override;
    int SetStationID(int station) override;
    double Sec() const override;
    double RSec() const override;

    int Week() const override;
    const double* Pos() const override;
    const double* Covariance() const override;
    Quality GetQuality() const override;
    ProcessingType GetProcessingType() const override;
    Creator GetCreator() const override;
    bool ProcessingOK() const override;

    PositionBlockBase& Base() { return base_; }
    const PositionBlockBase& Base() const { return base_; }

private:
    PositionBlockBase base_;
    int status_ = 0;
    int station_ = 0;
};
