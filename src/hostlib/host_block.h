#pragma once
// What the host library's blocks share: status and station, copying and
// deleting. Self is the concrete block; it names itself with kClassName.
// The instantiations live in the host library (extern templates at each
// block), so every block's code and type information exist once.

#include "blocks/abstract_blocks.h"
#include "hostlib/so_archive.h"

template <class Self, class Base>
class HostBlock : public Base {
public:
    NotifyData* Clone() const override { return new Self(static_cast<const Self&>(*this)); }
    int Delete() override {
        delete this;
        return 1;
    }
    void Release() override { delete this; }
    int SetStatus(int status) override {
        status_ = status;
        return 0;
    }
    int GetStatus() const override { return status_; }
    int GetStationID() const override { return station_; }
    int SetStationID(int station) override {
        station_ = station;
        return station_;
    }

protected:
    HostBlock() : RefCount(Self::kClassName) {}

    // Stores a value of fixed layout; the result is the byte count written.
    template <class T>
    static int Store(SOArchive& archive, const T& value) {
        archive.Write(&value, sizeof value);
        return static_cast<int>(sizeof value);
    }

private:
    int status_ = 0;
    int station_ = 0;
};
