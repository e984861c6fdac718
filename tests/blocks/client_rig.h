#pragma once
// What the typed-client tests share: a data target whose window is a real
// CWnd, a decoder instance answering the observation-type questions, a
// server that records the client's requests, and a fixture that counts
// block instances and takes the posted blocks from the window's queue.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "blocks/clients.h"
#include "blocks/counting_app.h"
#include "blocks/data_block.h"
#include "hostlib/application.h"
#include "platform/window.h"
#include "support/stub_raw_decoder.h"

namespace testsupport {

class WindowTarget final : public QHDataTarget {
public:
    explicit WindowTarget(CWnd* window) : window_(window) {}
    const char* GetTargetName() override { return "test data target"; }
    CWnd* GetDataWindow() override { return window_; }
    void SetWindow(CWnd* window) { window_ = window; }

private:
    CWnd* window_;
};

// Answers the instance questions an observation client asks.
class StubInstance final : public testsupport::StubRawDecoder {
public:
    std::vector<int> obs_types;
    bool host_flag = false;

    int GetObsTypeCount(int kind) override { return kind == 1 ? static_cast<int>(obs_types.size()) : 0; }
    int GetObsType(int index) override { return obs_types.at(static_cast<std::size_t>(index)); }
    bool GetHostFlag() override { return host_flag; }
};

// A real typed server that notes every Request a client makes.
template <class ServerT>
class RecordingServer : public ServerT {
public:
    std::vector<long> requests;
    void Request(long n) override {
        requests.push_back(n);
        ServerT::Request(n);
    }
};

struct BlockDeleter {
    void operator()(NotifyData* b) const { b->Delete(); }
};
using BlockPtr = std::unique_ptr<NotifyData, BlockDeleter>;

// The block as its class; a block of another class ends the run, as no
// check could go on.
template <class B>
const B& As(const BlockPtr& b) {
    const B* p = dynamic_cast<const B*>(b.get());
    if (!p) {
        std::fprintf(stderr, "block %s is not the class expected\n", b ? b->GetClassName() : "(null)");
        std::abort();
    }
    return *p;
}

// Counts block instances, owns the data window and the target, and takes
// the posted blocks out of the window's queue, checking each message.
class ClientFixture : public ::testing::Test {
protected:
    ClientFixture() { window_.Create(); }
    ~ClientFixture() override {
        Drain();
        window_.DestroyWindow();
    }
    void TearDown() override {
        Drain();
        EXPECT_EQ(app_.Total(), 0) << "a block was neither posted nor released";
    }

    std::vector<BlockPtr> Drain() {
        std::vector<BlockPtr> out;
        MSG m;
        while (window_.PeekMessage(m)) {
            EXPECT_EQ(m.message, 0x8104u);
            EXPECT_EQ(m.lParam, reinterpret_cast<LPARAM>(static_cast<QHRawDecoder*>(&instance_)));
            out.emplace_back(reinterpret_cast<NotifyData*>(m.wParam));
        }
        return out;
    }
    static std::vector<std::string> Names(const std::vector<BlockPtr>& blocks) {
        std::vector<std::string> names;
        for (const auto& b : blocks) names.emplace_back(b->GetClassName());
        return names;
    }

    CountingApp app_;
    ScopedApplicationObject installed_{&app_};
    CWnd window_;
    WindowTarget target_{&window_};
    StubInstance instance_;
};

}  // namespace testsupport
