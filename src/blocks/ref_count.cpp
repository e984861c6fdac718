#include "blocks/ref_count.h"

#include <mutex>

#include "hostlib/application.h"

namespace {

// A plain mutex: the counts only need to be taken one at a time.
std::mutex& CountLock() {
    static std::mutex mutex;
    return mutex;
}

// The manager is looked up on every count: the host may install or remove
// its application object while blocks are alive.
void Count(const CString& name, bool up) {
    std::lock_guard<std::mutex> lock(CountLock());
    if (ARefCountMan* manager = GetRefCountManager()) {
        if (up)
            manager->CountUp(0, name);
        else
            manager->CountDown(0, name);
    }
}

}  // namespace

RefCount::RefCount(const char* className) : class_name_(className) { Count(class_name_, true); }

RefCount::RefCount(const RefCount& other) : class_name_(other.class_name_) { Count(class_name_, true); }

RefCount::~RefCount() { Count(class_name_, false); }
