#pragma once
// Time dispatch and the synchronous replay of recorded streams. The
// observation client announces the time of every epoch it delivers to a
// TimeDispatcher; the decoder instance behind it holds its file replay once
// its receiver has caught up with the newest time known, and lets it run
// again when a newer time is announced and its receiver is behind.

#include "avl/avl.h"
#include "time/gps_time.h"

class TimeDispatcherFunction {
public:
    virtual ~TimeDispatcherFunction() = default;
    virtual void EpochTime(Gps_Time time) = 0;
};

class TimeDispatcher {
public:
    using Operation = void (TimeDispatcherFunction::*)(Gps_Time);

    TimeDispatcher() = default;
    TimeDispatcher(const TimeDispatcher&) = default;
    TimeDispatcher& operator=(const TimeDispatcher&) = default;
    virtual ~TimeDispatcher() { Reset_Members(); }

    virtual void NewTime(Gps_Time time) {
        if (target_ && operation_) (target_->*operation_)(time);
    }
    void Register(TimeDispatcherFunction* target, Operation operation) {
        target_ = target;
        operation_ = operation;
    }
    void Reset_Members() {
        target_ = nullptr;
        operation_ = nullptr;
    }

private:
    TimeDispatcherFunction* target_ = nullptr;
    Operation operation_ = nullptr;
};

// The replay synchroniser a decoder instance is built on.
class SynchronReceiverSimulator : public TimeDispatcherFunction,
                                  public AVL_StableNode<unsigned> {
public:
    SynchronReceiverSimulator() = default;
    ~SynchronReceiverSimulator() override = default;
    // Called from outside the module with the newest time known.
    virtual void NewestTime(Gps_Time time) = 0;
};
