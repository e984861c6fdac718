#pragma once
// The root of the data-block family. A data block is the record in which a
// decoded item reaches the host: the typed clients make one per item and
// post it to the host's data window, which then owns it.

#include "blocks/ref_count.h"

class SOArchive;

class NotifyData : public virtual RefCount {
public:
    static constexpr const char* kClassName = "NotifyData";
    NotifyData() : RefCount(kClassName) {}

    // A new copy, owned by the caller.
    virtual NotifyData* Clone() const = 0;
    // Deletes the block.
    virtual int Delete() = 0;
    virtual int Serialize(SOArchive& archive) = 0;
    virtual long BinarySize() const = 0;

    ~NotifyData() override;
};

class ADataBlock : public NotifyData {
public:
    static constexpr const char* kClassName = "ADataBlock";
    ADataBlock() : RefCount(kClassName) {}

    // Deletes the block.
    virtual void Release() = 0;
    virtual int SetStatus(int status) = 0;
    virtual int GetStatus() const = 0;
    virtual int GetStationID() const = 0;
    virtual int SetStationID(int station) = 0;
    // Seconds of the GPS week, and GPS seconds since the start of GPS time.
    virtual double Sec() const = 0;
    virtual double RSec() const = 0;

    ~ADataBlock() override;
};
