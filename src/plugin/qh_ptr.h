#pragma once
// The host framework's smart pointer to one interface of a host object: it
// asks the object for the interface on construction and releases it on
// destruction, so every interface obtained is given back on every path.

#include "host/qh_interfaces.h"

// The interface id a host object answers for each interface type.
template <class T>
struct QHInterfaceId;
template <>
struct QHInterfaceId<QHInterMan> {
    static constexpr int value = kQHInterManId;
};

template <class T>
class QHPtr {
public:
    explicit QHPtr(QHUnknown* host) : ptr_(Ask(host)), host_(host) {}
    QHPtr(const QHPtr&) = delete;
    QHPtr& operator=(const QHPtr&) = delete;

    // 0: the interface asked for again; the held pointer stays as it is, and
    // the caller releases what it got.
    virtual T* Query() { return Ask(host_); }
    // 1
    virtual ~QHPtr() {
        if (ptr_) ptr_->Release();
    }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    static T* Ask(QHUnknown* host) {
        return host ? static_cast<T*>(host->GetInterface(QHInterfaceId<T>::value)) : nullptr;
    }

    T* ptr_;
    QHUnknown* host_;
};
