/*
 * Keeps one plug-in library open, with handle_ and factory_ as the shared state: both are set
 * after a successful Load and null after a failed first load or Unload. Load works through its
 * stages in order, and a stage that fails goes through Fail, which closes the library again. The
 * destructor runs Unload, which still calls the host, so the host object must outlive a loaded
 * ModuleLoader.
 */
#include "host/module_loader.h"

#include <dlfcn.h>

#include <utility>

#include "host/host_app.h"

namespace {
using LoadAppFunction = int (*)(QHUnknown*);
}  // namespace

ModuleLoader::~ModuleLoader() { Unload(); }

bool ModuleLoader::Fail(std::string text) {
    error_ = std::move(text);
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
    factory_ = nullptr;
    return false;
}

bool ModuleLoader::Load(const std::string& path) {
    // Returns without Fail, which would close the library that is still in use.
    if (handle_) {
        error_ = "The plug-in " + path_ + " is loaded already: unload it before loading " + path + ".";
        return false;
    }
    error_.clear();
    path_ = path;
    // Never unmapped: the module keeps a factory for every host that held
    // it (several sessions in one process), and a host loading it again
    // takes one of those; closing only releases this host's.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle_) {
        const char* why = dlerror();
        return Fail("Cannot load the plug-in " + path + ": " + (why ? why : "unknown error") +
                    ". Check the path, and that the libraries the plug-in needs are found"
                    " (LD_LIBRARY_PATH).");
    }
    dlerror();
    void* entry = dlsym(handle_, "LoadApp");
    if (!entry) {
        return Fail(path + " is not a decoder plug-in: it has no LoadApp entry point. Give the path of a"
                           " plug-in library that exports extern \"C\" int LoadApp(QHUnknown*).");
    }
    // Taken before LoadApp runs: a factory found under the id afterwards may be an earlier
    // registration, and only a changed count shows that this call registered something.
    const int registrations = host_.InterMan().Registrations();
    const int result = reinterpret_cast<LoadAppFunction>(entry)(&host_);
    if (result != 0) {
        return Fail("LoadApp of " + path + " failed with result " + std::to_string(result) +
                    ": the plug-in registered no factory. Check that the host supplies its interface"
                    " manager (interface id 102).");
    }
    QHUnknown* registered = host_.InterMan().GetFactory(kQHQuevlanRawFactoryId);
    if (!registered || host_.InterMan().Registrations() == registrations) {
        return Fail(path + " loaded, but registered no factory under interface id 786: it is not a"
                           " receiver decoder plug-in for this host.");
    }
    // The cast is unchecked at run time, so whatever registers under this id must be a
    // QHDecoderFactory.
    factory_ = static_cast<QHDecoderFactory*>(registered);
    return true;
}

void ModuleLoader::Unload() {
    if (!handle_) return;
    // Comes before the lookup below, so that a factory which unregisters itself here is no longer
    // found.
    if (factory_) factory_->Release();
    // A factory left registered would point into the closed library.
    if (host_.InterMan().GetFactory(kQHQuevlanRawFactoryId) == factory_)
        host_.InterMan().Forget(kQHQuevlanRawFactoryId);
    factory_ = nullptr;
    dlclose(handle_);
    handle_ = nullptr;
}
