#include "blocks/ref_count.h"

#include "hostlib/application.h"
#include "platform/semaphore.h"

namespace {

platform::CountingSemaphore& CountLock() {
    static platform::CountingSemaphore semaphore(1);
    return semaphore;
}

// The manager is looked up on every count: the host may install or remove
// its application object while blocks are alive.
void Count(const CString& name, bool up) {
    platform::CountingSemaphore& lock = CountLock();
    lock.Lock();
    if (ARefCountMan* manager = GetRefCountManager()) {
        if (up)
            manager->CountUp(0, name);
        else
            manager->CountDown(0, name);
    }
    lock.Unlock();
}

}  // namespace

RefCount::RefCount(const char* className) : class_name_(className) { Count(class_name_, true); }

RefCount::RefCount(const RefCount& other) : class_name_(other.class_name_) { Count(class_name_, true); }

RefCount::~RefCount() { Count(class_name_, false); }
