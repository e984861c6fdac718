// A plug-in as small as the loader's success path needs: LoadApp registers
// a factory under 786 the way a receiver plug-in does, and the factory's
// Release unregisters it. Tests can tell it to register nothing.
#include "host/qh_interfaces.h"

namespace {

class TestFactory final : public QHQuevlanRawFactory {
public:
    QHUnknown* GetInterface(int) override { return nullptr; }
    int Release() override {
        if (!host_) return -1;
        auto* man = static_cast<QHInterMan*>(host_->GetInterface(kQHInterManId));
        if (!man) return -1;
        man->UnregisterFactory(kQHQuevlanRawFactoryId, this);
        man->Release();
        return 0;
    }
    QHRawDecoder* CreateDecoder(int, ATimeServer*, int) override { return nullptr; }
    QHRawDecoder* CreateDecoder(int, ATimeServer*) override { return nullptr; }
    const char* GetName() override { return "Test plug-in"; }
    QHUnknown* GetInstanceInterface(QHRawDecoder*, int) override { return nullptr; }

    QHUnknown* host_ = nullptr;
};

TestFactory g_factory;
int g_registering = 1;

}  // namespace

extern "C" __attribute__((visibility("default"))) int LoadApp(QHUnknown* host) {
    auto* man = host ? static_cast<QHInterMan*>(host->GetInterface(kQHInterManId)) : nullptr;
    if (!man) return -1;
    g_factory.host_ = host;
    if (g_registering) man->RegisterFactory(kQHQuevlanRawFactoryId, &g_factory);
    man->Release();
    return 0;
}

extern "C" __attribute__((visibility("default"))) void TestPluginSetRegistering(int on) {
    g_registering = on;
}
