#pragma once
// Loads a decoder plug-in: opens the library, calls its LoadApp entry with
// the host object and takes the factory it registered under id 786.
// Failures leave nothing loaded and say what is wrong and what to do.

#include <string>

#include "host/qh_interfaces.h"

class HostApp;

class ModuleLoader {
public:
    explicit ModuleLoader(HostApp& host) : host_(host) {}
    // Unloads.
    ~ModuleLoader();
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;

    // False with GetError() when the plug-in cannot be used.
    bool Load(const std::string& path);
    // Releases the factory (the plug-in unregisters it), drops a
    // registration the plug-in left behind, and closes the library. Every
    // decoder the factory made must be destroyed before.
    void Unload();

    bool IsLoaded() const { return handle_ != nullptr; }
    // The plug-in's factory; null when none is loaded.
    QHDecoderFactory* GetFactory() const { return factory_; }
    const std::string& GetError() const { return error_; }

private:
    bool Fail(std::string text);

    HostApp& host_;
    void* handle_ = nullptr;
    QHDecoderFactory* factory_ = nullptr;
    std::string path_;
    std::string error_;
};
