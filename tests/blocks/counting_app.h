#pragma once
// An application object that counts block instances per class name, for
// tests of the block family, and a plain one that counts nothing.

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "hostlib/application.h"

namespace testsupport {

class CountingApp : public AApplication, public ARefCountMan {
public:
    void CountUp(int kind, const char* name) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counts_[name];
        kinds_.insert(kind);
    }
    void CountDown(int kind, const char* name) override {
        std::lock_guard<std::mutex> lock(mutex_);
        --counts_[name];
        kinds_.insert(kind);
    }
    long Count(const std::string& name) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = counts_.find(name);
        return it == counts_.end() ? 0 : it->second;
    }
    long Total() const {
        std::lock_guard<std::mutex> lock(mutex_);
        long t = 0;
        for (const auto& [n, c] : counts_) t += c;
        return t;
    }
    std::set<int> Kinds() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return kinds_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, long> counts_;
    std::set<int> kinds_;
};

class PlainApp : public AApplication {};

}  // namespace testsupport
