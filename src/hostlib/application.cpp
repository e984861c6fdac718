#include "hostlib/application.h"

#include <atomic>

namespace {
std::atomic<AApplication*> g_application{nullptr};
}  // namespace

AApplication::~AApplication() = default;
ARefCountMan::~ARefCountMan() = default;

void SetApplicationObject(AApplication* app) { g_application.store(app); }

AApplication* GetApplicationObject() { return g_application.load(); }
