// Loading a decoder plug-in.
#include "host/module_loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_app.h"

namespace {

// Drives ModuleLoader against a small plug-in and a HostApp in the same process, checking the
// loader's answers and what the plug-in leaves behind in the host. Load ends in the plug-in's
// LoadApp, which fetches the interface manager from the host and registers a factory; unloading
// leads to that factory's Release, which unregisters it. The manager's counters and registry
// therefore show whether both halves ran. The class here is a do-nothing factory, used as a
// registry entry that the plug-in did not make.
class NullFactory : public QHUnknown {
public:
    QHUnknown* GetInterface(int) override { return nullptr; }
    int Release() override { return 0; }
};

bool Mentions(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(ModuleLoader, LoadsAPluginAndUnloadsItAgain) {
    // The plug-in's factory keeps a pointer to the host and uses it in Release, so the host must
    // outlive the loader; the inner scope ends the loader first.
    HostApp host;
    {
        ModuleLoader loader(host);
        ASSERT_TRUE(loader.Load(QUEVLAN_TEST_PLUGIN)) << loader.GetError();
        EXPECT_TRUE(loader.IsLoaded());
        EXPECT_TRUE(loader.GetError().empty());
        QHDecoderFactory* factory = loader.GetFactory();
        ASSERT_NE(factory, nullptr);
        EXPECT_STREQ(factory->GetName(), "Test plug-in");
        EXPECT_EQ(host.InterMan().GetFactory(kQHQuevlanRawFactoryId), static_cast<QHUnknown*>(factory));
        EXPECT_EQ(host.InterMan().Registrations(), 1);

        EXPECT_FALSE(loader.Load(QUEVLAN_TEST_PLUGIN));
        EXPECT_TRUE(Mentions(loader.GetError(), "loaded already")) << loader.GetError();
        EXPECT_TRUE(loader.IsLoaded()) << "the loaded plug-in stays";

        loader.Unload();
        EXPECT_FALSE(loader.IsLoaded());
        EXPECT_EQ(loader.GetFactory(), nullptr);
        EXPECT_EQ(host.InterMan().Unregistrations(), 1) << "releasing the factory unregistered it";
        EXPECT_EQ(host.InterMan().GetFactory(kQHQuevlanRawFactoryId), nullptr);

        // Loaded a second time, and unloaded by the loader's end.
        ASSERT_TRUE(loader.Load(QUEVLAN_TEST_PLUGIN)) << loader.GetError();
    }
    EXPECT_EQ(host.InterMan().GetFactory(kQHQuevlanRawFactoryId), nullptr);
    // One unregistration came from the explicit Unload, the second from the loader's destructor.
    EXPECT_EQ(host.InterMan().Unregistrations(), 2);
    EXPECT_EQ(host.OutstandingInterfaces(), 0) << "the plug-in released every interface it obtained";
}

TEST(ModuleLoader, SaysWhyAPluginCannotBeUsed) {
    struct Case {
        const char* name;
        std::string path;
        bool without_manager;
        std::string says;
    };
    const std::string missing = std::string(QUEVLAN_TEST_PLUGIN) + ".missing";
    const std::vector<Case> cases = {
        {"missing file", missing, false, "Cannot load the plug-in " + missing},
        {"missing file", missing, false, "Check the path"},
        {"no entry point", QUEVLAN_NO_ENTRY_LIBRARY, false, "has no LoadApp entry point"},
        {"no entry point", QUEVLAN_NO_ENTRY_LIBRARY, false, "extern \"C\" int LoadApp(QHUnknown*)"},
        {"host without interface manager", QUEVLAN_TEST_PLUGIN, true, "failed with result -1"},
        {"host without interface manager", QUEVLAN_TEST_PLUGIN, true, "interface id 102"},
    };
    for (const Case& c : cases) {
        HostApp host;
        // With the manager withheld, LoadApp gets null from GetInterface and returns -1, the
        // result quoted in the expected message.
        host.SetSupplied(kQHInterManId, !c.without_manager);
        ModuleLoader loader(host);
        EXPECT_FALSE(loader.Load(c.path)) << c.name;
        EXPECT_TRUE(Mentions(loader.GetError(), c.says)) << c.name << ": " << loader.GetError();
        EXPECT_FALSE(loader.IsLoaded()) << c.name;
        EXPECT_EQ(loader.GetFactory(), nullptr) << c.name;
        EXPECT_EQ(host.InterMan().Registrations(), 0) << c.name;
    }
}

// A plug-in whose LoadApp succeeds without registering a factory is no
// receiver plug-in, even when the host holds a factory from before.
TEST(ModuleLoader, WantsAFactoryRegisteredByThePluginItself) {
    HostApp host;
    NullFactory earlier;
    host.InterMan().RegisterFactory(kQHQuevlanRawFactoryId, &earlier);

    // The test holds the plug-in open too, to tell it not to register.
    void* plugin = dlopen(QUEVLAN_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    // Opening a library that is already open yields the same copy, so the flag set through this
    // handle is the one LoadApp reads when the loader opens the plug-in.
    ASSERT_NE(plugin, nullptr) << dlerror();
    auto set_registering = reinterpret_cast<void (*)(int)>(dlsym(plugin, "TestPluginSetRegistering"));
    ASSERT_NE(set_registering, nullptr);
    set_registering(0);
    {
        ModuleLoader loader(host);
        // LoadApp still returns 0 here, so neither its result nor a factory found under the id is
        // enough for Load to succeed. An ASSERT would leave the test on failure and skip the reset
        // below.
        EXPECT_FALSE(loader.Load(QUEVLAN_TEST_PLUGIN));
        EXPECT_TRUE(Mentions(loader.GetError(), "registered no factory under interface id 786"))
            << loader.GetError();
        EXPECT_EQ(loader.GetFactory(), nullptr);
    }
    // The library may stay in the process after dlclose, so the flag is put back for later tests
    // that need the registration.
    set_registering(1);
    dlclose(plugin);
    EXPECT_EQ(host.InterMan().GetFactory(kQHQuevlanRawFactoryId), &earlier) << "the earlier one stays";
}

}  // namespace
