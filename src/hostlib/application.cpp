#include "hostlib/application.h"

#include <atomic>

namespace {
std::atomic<AApplication*> g_application{nullptr};
// Its counting side, found once when it is installed: every block asks for
// it twice (made and gone).
std::atomic<ARefCountMan*> g_manager{nullptr};
}  // namespace

AApplication::~AApplication() = default;
ARefCountMan::~ARefCountMan() = default;

void SetApplicationObject(AApplication* app) {
    g_manager.store(dynamic_cast<ARefCountMan*>(app));
    g_application.store(app);
}

AApplication* GetApplicationObject() { return g_application.load(); }

ARefCountMan* GetRefCountManager() { return g_manager.load(); }
