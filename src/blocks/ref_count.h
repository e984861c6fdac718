#pragma once
// The virtual base of every data block: it holds the block's class name and
// counts the live instances of each class name with the application's
// reference-count manager, when the application object is one. Counting
// runs under one process-wide lock; without a manager nothing is
// counted.

#include "platform/cstring.h"

class RefCount {
public:
    explicit RefCount(const char* className);
    // A copy is one more instance of the same class name.
    RefCount(const RefCount& other);
    // The object keeps its own name; the count does not change.
    RefCount& operator=(const RefCount&) { return *this; }
    virtual ~RefCount();

    const char* GetClassName() const { return class_name_; }

private:
    CString class_name_;
};
