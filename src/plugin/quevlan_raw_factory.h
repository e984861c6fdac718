#pragma once
// The module's entry and its factory. LoadApp registers the factory with
// the host's interface manager under 786; the host then asks it for one
// decoder instance per receiver. Several hosts holding the module at one
// time get a factory each (LoadApp).

#include <atomic>

#include "host/qh_interfaces.h"

class CQuevlanRawFactory final : public QHQuevlanRawFactory {
public:
    CQuevlanRawFactory() = default;
    CQuevlanRawFactory(const CQuevlanRawFactory&) = delete;
    CQuevlanRawFactory& operator=(const CQuevlanRawFactory&) = delete;
    ~CQuevlanRawFactory() = default;

    // The factory offers no further interfaces: null for every id.
    QHUnknown* GetInterface(int id) override;
    // Unregisters from the host; 0, or -1 without a host object or when the
    // host supplies no interface manager. The factory itself lives on.
    int Release() override;
    // An instance that offers the full type list when fullList is set.
    QHRawDecoder* CreateDecoder(int kind, ATimeServer* time, int fullList) override;
    // An instance that offers the short type list.
    QHRawDecoder* CreateDecoder(int kind, ATimeServer* time) override;
    const char* GetName() override { return "Quevlan (enhanced)"; }
    // The station interface of an instance this module made; null otherwise.
    QHUnknown* GetInstanceInterface(QHRawDecoder* instance, int id) override;

    // What LoadApp does for this factory: stores the host object and
    // registers; 0, or -1 (nothing stored) without an interface manager.
    int Register(QHUnknown* host);
    QHUnknown* Host() const { return host_; }
    // Registered with its host and not released since.
    bool Registered() const { return registered_.load(); }

    // The module's factory.
    static CQuevlanRawFactory& Module();

private:
    QHUnknown* host_ = nullptr;
    std::atomic<bool> registered_{false};
};

// Which receiver-type list the type selection offers, for every instance of
// the module: the instance constructed last decides.
bool GetFullTypeList();
void SetFullTypeList(bool full);

// The module's one entry point.
extern "C" __attribute__((visibility("default"))) int LoadApp(QHUnknown* host);
