#pragma once
// A receiver decoder wired as the host wires it, on real kernel parts: an
// in-memory byte stream in, a collecting line out, collecting clients on
// every typed server, a virtual clock and a report capture.

#include <memory>
#include <vector>

#include "DECODE/QUEVLAN/quevlan.h"
#include "kernel/memory_byte_server.h"
#include "platform/clock.h"
#include "support/quevlan_probe.h"

namespace testsupport {

// A kernel typed client that keeps a copy of every record it is handed.
template <class ServerT, class Rec, int Code>
class Collector : public Record_Client<ServerT, Code> {
public:
    Collector() : Object("Collector") {}
    bool Send(Object_Server& server, CL_Mesg message) override {
        if (message == msg::kDataReady) {
            if (auto* s = dynamic_cast<ServerT*>(&server)) {
                Rec* r = s->Get_Rec();
                if (r) {
                    records.push_back(std::make_unique<Rec>(*r));
                    s->Free_Rec(r);
                }
            }
            return true;
        }
        return Record_Client<ServerT, Code>::Send(server, message);
    }
    std::vector<std::unique_ptr<Rec>> records;
    std::size_t size() const { return records.size(); }
    Rec& operator[](std::size_t i) { return *records[i]; }
    Rec& back() { return *records.back(); }
};

using EpochCollector = Collector<Obs_Server, EPO_DATA, query::kObs>;
using EphCollector = Collector<Eph_Server, KeplerData, query::kEph>;
using GloEphCollector = Collector<Glo_Eph_Server, GlonassEph, query::kGloEph>;
using AlmCollector = Collector<Alm_Server, almanac, query::kAlm>;
using IonoCollector = Collector<IONO_Server, IONOT, query::kIONO>;
using UtcCollector = Collector<UTC_Server, UTCT, query::kUTC>;
using PosCollector = Collector<Pos_Server, Position, query::kPos>;
using MetCollector = Collector<Met_Server, Met_Data, query::kMet>;
using WaasCollector = Collector<WAAS_Server, WAAS_Data, query::kWAAS>;
using VoltageCollector = Collector<Voltage_Server, Voltage_Data, query::kVoltage>;

struct DecoderDeleter {
    void operator()(Quevlan* q) const { Object::Destruct(q); }
};
using QuevlanPtr = std::unique_ptr<Quevlan, DecoderDeleter>;

class QuevlanHarness {
public:
    explicit QuevlanHarness(bool first_output_flag = false, bool second_output_flag = true,
                            ATimeServer* time_server = nullptr)
        : scoped_clock_(clock_),
          q_(Quevlan::Construct(first_output_flag, second_output_flag, time_server)) {
        input_.Switch(q_.get());
        q_->Connect(static_cast<Byte_Client*>(&line_));
        q_->Connect(&epochs);
        q_->Connect(&ephs);
        q_->Connect(&glo_ephs);
        q_->Connect(&alms);
        q_->Connect(&ionos);
        q_->Connect(&utcs);
        q_->Connect(&positions);
        q_->Connect(&mets);
        q_->Connect(&waas);
        q_->Connect(&voltages);
        Quevlan::SetLastKnownWeek(0);
    }
    ~QuevlanHarness() {
        input_.Switch(nullptr);
        q_.reset();
        Quevlan::SetLastKnownWeek(0);
    }

    Quevlan& q() { return *q_; }
    Memory_Byte_Server& input() { return input_; }
    Collecting_Byte_Client& line() { return line_; }
    platform::VirtualClock& clock() { return clock_; }
    ReportCapture& reports() { return reports_; }

    // Feeds receiver bytes through the framer, in pieces of chunk bytes.
    void Feed(const std::vector<unsigned char>& bytes, std::size_t chunk = 0) {
        input_.Feed(bytes, chunk);
    }
    void Feed(const std::vector<std::vector<unsigned char>>& packets, std::size_t chunk = 0) {
        for (const auto& p : packets) input_.Feed(p, chunk);
    }
    void Tick() { input_.Tick(); }
    // Command bytes written to the receiver since the last call.
    std::vector<unsigned char> Commands() { return line_.Take(); }

    // Sets the receiver ID (and decoder number) as an identification would.
    void SetReceiverId(int id) {
        QuevlanProbe::ReceiverId(*q_) = id;
        q_->Set_Decoder_Number(id);
    }
    void SetPort(int port) { QuevlanProbe::ReceiverPort(*q_) = port; }
    void SetWeek(unsigned short week) { QuevlanProbe::GpsWeek(*q_) = week; }

    EpochCollector epochs;
    EphCollector ephs;
    GloEphCollector glo_ephs;
    AlmCollector alms;
    IonoCollector ionos;
    UtcCollector utcs;
    PosCollector positions;
    MetCollector mets;
    WaasCollector waas;
    VoltageCollector voltages;

private:
    platform::VirtualClock clock_;
    platform::ScopedClock scoped_clock_;
    ReportCapture reports_;
    Memory_Byte_Server input_;
    Collecting_Byte_Client line_;
    QuevlanPtr q_;
};

}  // namespace testsupport
