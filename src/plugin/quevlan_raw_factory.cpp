#include "plugin/quevlan_raw_factory.h"

#include <atomic>
#include <list>
#include <mutex>
#include <new>

#include "plugin/qh_ptr.h"
#include "plugin/quevlan_raw.h"

namespace {

std::atomic<bool> g_full_type_list{false};

CQuevlanRawFactory g_factory;

// Hosts beyond the first that hold the module at one time (a process with
// several stations, each its own host object) get a factory each: an
// instance must be made with, and the factory released from, its own host,
// which may end before the others. Taken again by the next host that loads
// the module, and never destroyed: the last host's dlclose may run the
// library's destructors while another thread is still returning from its
// factory's Release.
std::mutex g_factories_mutex;
std::list<CQuevlanRawFactory>& MoreFactories() {
    static auto* factories = new std::list<CQuevlanRawFactory>;
    return *factories;
}

}  // namespace

bool GetFullTypeList() { return g_full_type_list.load(); }
void SetFullTypeList(bool full) { g_full_type_list = full; }

CQuevlanRawFactory& CQuevlanRawFactory::Module() { return g_factory; }

QHUnknown* CQuevlanRawFactory::GetInterface(int) { return nullptr; }

int CQuevlanRawFactory::Register(QHUnknown* host) {
    QHPtr<QHInterMan> man(host);
    if (!man) return -1;
    host_ = host;
    registered_ = true;
    man->RegisterFactory(kQHQuevlanRawFactoryId, this);
    return 0;
}

int CQuevlanRawFactory::Release() {
    if (!host_) return -1;
    QHPtr<QHInterMan> man(host_);
    if (!man) return -1;
    man->UnregisterFactory(kQHQuevlanRawFactoryId, this);
    registered_ = false;
    return 0;
}

QHRawDecoder* CQuevlanRawFactory::CreateDecoder(int, ATimeServer* time, int fullList) {
    CQuevlanRaw* instance = new (std::nothrow) CQuevlanRaw(false, time, fullList, nullptr);
    if (!instance) return nullptr;
    // An instance without a window still decodes; only its ephemeris
    // hold-off is lost.
    instance->Create(host_);
    return instance;
}

QHRawDecoder* CQuevlanRawFactory::CreateDecoder(int kind, ATimeServer* time) {
    return CreateDecoder(kind, time, 0);
}

QHUnknown* CQuevlanRawFactory::GetInstanceInterface(QHRawDecoder* instance, int id) {
    // Only instances of this module: another plug-in's instance is no CQuevlanRaw.
    auto* own = dynamic_cast<CQuevlanRaw*>(instance);
    return own ? own->GetInterface(id) : nullptr;
}

extern "C" int LoadApp(QHUnknown* host) {
    std::lock_guard<std::mutex> lock(g_factories_mutex);
    CQuevlanRawFactory& module = CQuevlanRawFactory::Module();
    if (!module.Registered() || module.Host() == host) return module.Register(host);
    for (CQuevlanRawFactory& f : MoreFactories())
        if (!f.Registered() || f.Host() == host) return f.Register(host);
    return MoreFactories().emplace_back().Register(host);
}
