#pragma once
// Servers and clients of records. A server hands each record it is sent to
// its one client with the same two messages as a byte server: 70 asks the
// client for its Request(1), 80 says a record is there; the client takes it
// with Get_… and gives it back with Free_…. Records come from the server's
// own pool (Malloc_…), so steady decoding allocates nothing.

#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "kernel/byte_server.h"
#include "kernel/epo_data.h"
#include "kernel/records.h"

class Object_Server;
class Obs_Server;
class Pos_Server;  // the decoder's (DECODE/DECODER/pos_server.h)

class Object_Client : public Client {
public:
    Object_Client() = default;
    static const char* ClassName() { return "Object_Client"; }
    bool IsInheritedFrom(const char* name) const override;
    virtual bool Send(Object_Server& server, CL_Mesg message);
};

class Object_Server : public Server {
public:
    Object_Server() = default;
    ~Object_Server() override = default;
    static const char* ClassName() { return "Object_Server"; }
    bool IsInheritedFrom(const char* name) const override;

    virtual bool Connect(Object_Client* client);
    virtual void Disconnect();
    Object_Client* Get_Client() const { return client_.load(); }
    bool IsConnected() const override { return client_.load() != nullptr; }
    virtual void Reset_Data() {}
    // The client's answer to the request prompt.
    virtual void Request(long n) { want_ = n < 1 ? 1 : n; }
    // This server as an observation server, or null: what dynamic_cast
    // gives, without its search through a decoder's dozen servers (the
    // observation client asks once per epoch).
    virtual Obs_Server* AsObsServer() { return nullptr; }
    // The same for the position server (once per epoch too).
    virtual Pos_Server* AsPosServer() { return nullptr; }

protected:
    // Offers the queued records to the client; true when it took one.
    bool Offer(bool& pending);

private:
    // Clients are attached by the host while the stream's thread sends.
    std::atomic<Object_Client*> client_{nullptr};
    long want_ = 0;
};

// Pool, queue and hand-over of one kind of record.
template <class Rec>
class Record_Server : public Object_Server {
public:
    ~Record_Server() override = default;

    Rec* Malloc_Rec() {
        ++outstanding_;
        if (pool_.empty()) return new Rec();
        Rec* r = pool_.back().release();
        pool_.pop_back();
        ResetRecord(*r);
        return r;
    }
    // Hands the record to the client; the caller's pointer is cleared. With
    // no client the record goes straight back to the pool.
    bool Send_Rec(Rec*& rec) {
        if (!rec) return false;
        Rec* r = rec;
        rec = nullptr;
        if (!IsConnected()) {
            Release(r);
            return false;
        }
        queue_.push_back(r);
        bool pending = true;
        Offer(pending);
        const bool taken = queue_.empty();
        // Whatever the client did not take is not kept.
        while (!queue_.empty()) {
            Release(queue_.front());
            queue_.pop_front();
        }
        return taken;
    }
    Rec* Get_Rec() {
        if (queue_.empty()) return nullptr;
        Rec* r = queue_.front();
        queue_.pop_front();
        return r;
    }
    void Free_Rec(Rec*& rec) {
        if (!rec) return;
        Release(rec);
        rec = nullptr;
    }
    void Reset_Data() override {
        while (!queue_.empty()) {
            Release(queue_.front());
            queue_.pop_front();
        }
    }
    // Records given out and not yet given back.
    long Outstanding() const { return outstanding_; }
    bool HasQueued() const { return !queue_.empty(); }

private:
    static void ResetRecord(Rec& r) { r = Rec(); }
    void Release(Rec* r) {
        --outstanding_;
        if (pool_.size() < kPoolMax) {
            pool_.emplace_back(r);
        } else {
            delete r;
        }
    }
    static constexpr std::size_t kPoolMax = 4;
    std::vector<std::unique_ptr<Rec>> pool_;
    std::deque<Rec*> queue_;
    long outstanding_ = 0;
};

template <>
inline void Record_Server<EPO_DATA>::ResetRecord(EPO_DATA& r) { r.Clear(); }

// A kernel typed client: answers the query code of its kind, takes each
// record and gives it back. The module's clients derive from these.
template <class ServerT, int QueryCode>
class Record_Client : public Object_Client {
public:
    static constexpr int kQueryCode = QueryCode;
    bool Send(Object_Server& server, CL_Mesg message) override {
        if (message == QueryCode) return true;
        if (message == msg::kRequestPrompt) {
            server.Request(1);
            return true;
        }
        if (message == msg::kDataReady) {
            if (auto* s = dynamic_cast<ServerT*>(&server)) {
                auto* rec = s->Get_Rec();
                s->Free_Rec(rec);
            }
            return true;
        }
        return false;
    }
};

// The typed servers: each names its record operations after its kind.
#define QV_TYPED_SERVER(ServerName, Rec, Kind)                                         \
    class ServerName : public Record_Server<Rec> {                                     \
    public:                                                                            \
        static const char* ClassName() { return #ServerName; }                         \
        bool IsInheritedFrom(const char* name) const override {                        \
            return (name && std::strcmp(name, ClassName()) == 0) ||                    \
                   Object_Server::IsInheritedFrom(name);                               \
        }                                                                              \
        Rec* Malloc_##Kind() { return Malloc_Rec(); }                                  \
        virtual bool Send_##Kind(Rec*& r) { return Send_Rec(r); }                      \
        Rec* Get_##Kind() { return Get_Rec(); }                                        \
        void Free_##Kind(Rec*& r) { Free_Rec(r); }                                     \
    }

// Written out for the one addition: it answers AsObsServer.
class Obs_Server : public Record_Server<EPO_DATA> {
public:
    static const char* ClassName() { return "Obs_Server"; }
    bool IsInheritedFrom(const char* name) const override {
        return (name && std::strcmp(name, ClassName()) == 0) || Object_Server::IsInheritedFrom(name);
    }
    Obs_Server* AsObsServer() override { return this; }
    EPO_DATA* Malloc_Obs() { return Malloc_Rec(); }
    virtual bool Send_Obs(EPO_DATA*& r) { return Send_Rec(r); }
    EPO_DATA* Get_Obs() { return Get_Rec(); }
    void Free_Obs(EPO_DATA*& r) { Free_Rec(r); }
};
QV_TYPED_SERVER(Eph_Server, KeplerData, Eph);
QV_TYPED_SERVER(Glo_Eph_Server, GlonassEph, Glo_Eph);
QV_TYPED_SERVER(Alm_Server, almanac, Alm);
QV_TYPED_SERVER(IONO_Server, IONOT, IONO);
QV_TYPED_SERVER(UTC_Server, UTCT, UTC);
QV_TYPED_SERVER(Event_Server, Event_Data, Event);
QV_TYPED_SERVER(WAAS_Server, WAAS_Data, WAAS);
QV_TYPED_SERVER(Voltage_Server, Voltage_Data, Voltage);

// The met server's taking operation carries its own historic name.
class Met_Server : public Record_Server<Met_Data> {
public:
    static const char* ClassName() { return "Met_Server"; }
    bool IsInheritedFrom(const char* name) const override {
        return (name && std::strcmp(name, ClassName()) == 0) || Object_Server::IsInheritedFrom(name);
    }
    Met_Data* Malloc_Met() { return Malloc_Rec(); }
    virtual bool Send_Met(Met_Data* r) { return Send_Rec(r); }
    Met_Data* getMet() { return Get_Rec(); }
    void Free_Met(Met_Data*& r) { Free_Rec(r); }
};

// Query codes by which a decoder asks a client which server it serves.
namespace query {
constexpr int kObs = 10000;
constexpr int kEph = 10010;
constexpr int kPos = 10020;
constexpr int kAlm = 10030;
constexpr int kUTC = 10040;
constexpr int kVoltage = 10041;
constexpr int kEvent = 10045;
constexpr int kIONO = 10050;
constexpr int kGloEph = 10070;
constexpr int kMet = 10080;
constexpr int kWAAS = 10081;
}  // namespace query

using Obs_Client = Record_Client<Obs_Server, query::kObs>;
using Eph_Client = Record_Client<Eph_Server, query::kEph>;
using Glo_Eph_Client = Record_Client<Glo_Eph_Server, query::kGloEph>;
using Alm_Client = Record_Client<Alm_Server, query::kAlm>;
using IONO_Client = Record_Client<IONO_Server, query::kIONO>;
using UTC_Client = Record_Client<UTC_Server, query::kUTC>;
using Event_Client = Record_Client<Event_Server, query::kEvent>;
using Met_Client = Record_Client<Met_Server, query::kMet>;
using WAAS_Client = Record_Client<WAAS_Server, query::kWAAS>;
using Voltage_Client = Record_Client<Voltage_Server, query::kVoltage>;
