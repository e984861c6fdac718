#pragma once
// What the plug-in tests share: frames of a command stream, a data target
// with a real window, the receiver at the far end of the line, and a decoder
// instance on a virtual clock with a host object installed.

#include <cstddef>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "DECODE/QUEVLAN/quevlan.h"
#include "blocks/clients.h"
#include "blocks/data_block.h"
#include "host/host_app.h"
#include "hostlib/select_decoder_type.h"
#include "kernel/memory_byte_server.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "plugin/quevlan_raw.h"
#include "sim/packets.h"
#include "support/quevlan_probe.h"

namespace plugintest {

using Bytes = std::vector<unsigned char>;

struct Frame {
    unsigned char type;
    Bytes data;
    Bytes raw;
};

// The frames of a command stream, in order; bytes outside a frame (ENQ)
// are skipped.
inline std::vector<Frame> Frames(const Bytes& b) {
    std::vector<Frame> frames;
    std::size_t i = 0;
    while (i < b.size()) {
        if (b[i] != 0x02 || i + 4 > b.size() || i + b[i + 3] + 6u > b.size()) {
            ++i;
            continue;
        }
        const std::size_t n = b[i + 3];
        const auto at = [&](std::size_t k) { return b.begin() + static_cast<long>(k); };
        frames.push_back(Frame{b[i + 2], Bytes(at(i + 4), at(i + 4 + n)), Bytes(at(i), at(i + n + 6))});
        i += n + 6;
    }
    return frames;
}

// A data target whose blocks arrive in a real window's queue.
class DataTarget final : public QHDataTarget {
public:
    DataTarget() { window.Create(); }
    const char* GetTargetName() override { return "test target"; }
    CWnd* GetDataWindow() override { return &window; }
    CWnd window;
};

struct Delivered {
    std::string class_name;
    LPARAM instance;
};

// Takes every data block queued on the window and deletes it: the window's
// owner owns what was posted to it.
inline std::vector<Delivered> TakeBlocks(CWnd& window) {
    std::vector<Delivered> got;
    MSG m;
    while (window.PeekMessage(m)) {
        if (m.message != WM_QUEVLAN_DATA_BLOCK) continue;
        auto* block = reinterpret_cast<NotifyData*>(m.wParam);
        got.push_back(Delivered{block->GetClassName(), m.lParam});
        block->Delete();
    }
    return got;
}

inline std::vector<std::string> Names(const std::vector<Delivered>& blocks) {
    std::vector<std::string> names;
    for (const Delivered& r : blocks) names.push_back(r.class_name);
    return names;
}

// The receiver at the far end of the line: keeps what it is sent and, when
// given an input, answers the identification requests (4Ah with the options,
// 06h with the identification) into it.
class ScriptedReceiver : public Collecting_Byte_Client {
public:
    explicit ScriptedReceiver(Queued_Byte_Server* input = nullptr)
        : Collecting_Byte_Client("ScriptedReceiver"), input_(input) {
        options.receiverId = 44;
        options.receiverPort = 1;
        identification.receiverType = "K300";
        identification.longSerial = "  12345678";
        identification.navVersion = "542";
    }
    sim::Options options;
    sim::Identification identification;

protected:
    void Received(const unsigned char* p, std::size_t n) override {
        if (!input_) return;
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.insert(pending_.end(), p, p + n);
        for (const Frame& f : Frames(pending_)) {
            if (f.type == 0x4A && f.data.empty()) input_->Post(sim::Packet4Bh(options));
            if (f.type == 0x06 && f.data.empty()) input_->Post(sim::Packet07h(identification));
        }
        pending_.clear();
    }

private:
    Queued_Byte_Server* input_;
    std::mutex mutex_;
    std::vector<unsigned char> pending_;
};

// The selection dialog reads its answer from a text and writes its listing
// into another, as on a terminal, for the life of the object.
class ScriptedConsole {
public:
    explicit ScriptedConsole(const std::string& answer) : in_(answer) {
        CSelectDecoderType::SetConsole(&in_, &out_, true);
    }
    ~ScriptedConsole() { CSelectDecoderType::SetConsole(nullptr, nullptr, false); }
    ScriptedConsole(const ScriptedConsole&) = delete;
    ScriptedConsole& operator=(const ScriptedConsole&) = delete;

    std::string Listing() const { return out_.str(); }
    // The entries listed ("Quevlan K210 (L1/L2)", ...), in order, without
    // the id the listing shows after each.
    std::vector<std::string> Entries() const {
        std::vector<std::string> entries;
        std::istringstream lines(out_.str());
        std::string line;
        while (std::getline(lines, line)) {
            const std::size_t dot = line.find(". ");
            if (line.rfind("  ", 0) == 0 && dot != std::string::npos && dot > 2)
                entries.push_back(line.substr(dot + 2, line.rfind("  (id ") - dot - 2));
        }
        return entries;
    }

private:
    std::istringstream in_;
    std::ostringstream out_;
};

// A decoder instance made as the factory makes it, with the host object,
// a virtual clock and a report capture; its command output can be joined to
// a collecting line without the start-up.
class InstanceRig {
public:
    explicit InstanceRig(int full_list = 0, bool create = true)
        : scoped_(clock), app_(&host) {
        raw = new CQuevlanRaw(false, nullptr, full_list, nullptr);
        rd = raw;
        if (create) rd->Create(&host);
    }
    ~InstanceRig() {
        if (rd) rd->Destroy();
    }
    InstanceRig(const InstanceRig&) = delete;
    InstanceRig& operator=(const InstanceRig&) = delete;

    Quevlan& q() const { return *static_cast<Quevlan*>(raw->GetDecoder()); }
    // Commands reach the line as after a connection.
    void JoinLine() { q().Connect(static_cast<Byte_Client*>(&line)); }
    void SetReceiverId(int id) {
        QuevlanProbe::ReceiverId(q()) = id;
        q().Set_Decoder_Number(id);
    }
    std::vector<Frame> SentFrames() { return Frames(line.Take()); }
    // The owner's event loop, one step.
    int Pump() { return raw->PumpMessages(); }

    platform::VirtualClock clock;
    HostApp host;
    ReportCapture reports;
    Collecting_Byte_Client line;
    Memory_Byte_Server input;
    CQuevlanRaw* raw = nullptr;
    QHRawDecoder* rd = nullptr;

private:
    platform::ScopedClock scoped_;
    ScopedApplicationObject app_;
};

}  // namespace plugintest
