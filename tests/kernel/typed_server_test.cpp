// Record servers and the kernel's typed clients: pool, hand-over, balance.
#include "kernel/typed_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A client that takes each record and either gives it back or keeps it.
class Taker : public Object_Client {
public:
    // Both messages of a hand-over arrive here while the test is still inside Send_Eph: the prompt
    // first, then data-ready once the client has called Request. The return value says whether the
    // message was one this client handles, so any other code is logged and refused with false.
    bool Send(Object_Server& server, CL_Mesg m) override {
        log.push_back(m);
        if (m == msg::kRequestPrompt) {
            // With request false the prompt still counts as handled, but nothing has been asked
            // for, and the tests expect Send_Eph to return false in that case.
            if (request) server.Request(1);
            return true;
        }
        if (m == msg::kDataReady) {
            // Send gets only the base reference. The reference form of the cast throws
            // std::bad_cast if a Taker is connected to another kind of server, instead of carrying
            // on with a wrong pointer.
            auto& s = dynamic_cast<Eph_Server&>(server);
            if (reset_first) s.Reset_Data();
            // After a reset the queue is empty, so r can be null here and the lines below have to
            // allow for it.
            KeplerData* r = s.Get_Eph();
            if (r) seen_prn.push_back(r->prn);
            if (keep) {
                kept.push_back(r);
            } else {
                // When the reset came first this passes null, so it relies on Free_Eph accepting
                // null, which OutstandingCountsRecordsGivenOutAndNotGivenBack checks directly.
                s.Free_Eph(r);
            }
            return true;
        }
        return false;
    }
    bool request = true;
    bool keep = false;
    bool reset_first = false;
    std::vector<CL_Mesg> log;
    std::vector<int> seen_prn;
    // Records the client took and did not free. They stay in the server's Outstanding count until
    // the test itself passes them to Free_Eph.
    std::vector<KeplerData*> kept;
};

}  // namespace

TEST(TypedServer, SendHandsTheRecordToTheClientWhichGivesItBack) {
    Eph_Server server;
    Taker client;
    ASSERT_TRUE(server.Connect(&client));

    KeplerData* r = server.Malloc_Eph();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(server.Outstanding(), 1);
    r->prn = 17;
    EXPECT_TRUE(server.Send_Eph(r));
    // Send_Eph sets the caller's pointer to null, so the sender cannot go on using a record that
    // the client may already have freed.
    EXPECT_EQ(r, nullptr) << "after Send the record belongs to the server";
    EXPECT_EQ(client.seen_prn, std::vector<int>{17});
    EXPECT_EQ(client.log, (std::vector<CL_Mesg>{msg::kRequestPrompt, msg::kDataReady}));
    EXPECT_EQ(server.Outstanding(), 0);
    EXPECT_FALSE(server.HasQueued());
    // Taking from an empty queue gives null, not a blank record.
    EXPECT_EQ(server.Get_Eph(), nullptr);
}

TEST(TypedServer, RecordsThatAreNotTakenGoBackToThePool) {
    struct Case {
        const char* name;
        bool connected;
        bool request;      // the client answers the prompt
        bool reset_first;  // the client resets the server before taking
        // The expected result of Send_Eph, which tells whether the record was handed over, not
        // whether the client got to read it: the reset case expects true although seen_prn stays
        // empty.
        bool sent;
    };
    const std::vector<Case> cases = {
        {"no client", false, true, false, false},
        {"client asks for nothing", true, false, false, false},
        // Handed over, then discarded by the reset before the client took it.
        {"Reset_Data frees the queued record", true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Eph_Server server;
        Taker client;
        client.request = c.request;
        client.reset_first = c.reset_first;
        if (c.connected) server.Connect(&client);
        KeplerData* r = server.Malloc_Eph();
        // The 5 is a mark. If the pool handed the record out again without resetting it, the prn
        // read after the second Malloc_Eph would be 5 instead of 0.
        r->prn = 5;
        EXPECT_EQ(server.Send_Eph(r), c.sent);
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(server.Outstanding(), 0);
        EXPECT_FALSE(server.HasQueued());
        EXPECT_TRUE(client.seen_prn.empty());
        // The record is reused, as a fresh one.
        KeplerData* again = server.Malloc_Eph();
        EXPECT_EQ(again->prn, 0);
        server.Free_Eph(again);
        EXPECT_EQ(again, nullptr);
    }
}

// The count runs 6 after the mallocs, 4 after two frees, still 4 after the two calls with null and
// after the send to a client that keeps the record, 3 once that one is freed, and 0 after the last
// three.
TEST(TypedServer, OutstandingCountsRecordsGivenOutAndNotGivenBack) {
    Eph_Server server;
    Taker client;
    client.keep = true;
    server.Connect(&client);

    std::vector<KeplerData*> mine;
    for (int i = 0; i < 6; ++i) mine.push_back(server.Malloc_Eph());  // more than the pool keeps
    EXPECT_EQ(server.Outstanding(), 6);
    server.Free_Eph(mine[0]);
    server.Free_Eph(mine[1]);
    KeplerData* null_rec = nullptr;
    server.Free_Eph(null_rec);
    // Sending null is refused and must not touch the count, just like freeing null.
    EXPECT_FALSE(server.Send_Eph(null_rec));
    EXPECT_EQ(server.Outstanding(), 4);

    EXPECT_TRUE(server.Send_Eph(mine[2]));
    EXPECT_EQ(server.Outstanding(), 4) << "the client holds it";
    ASSERT_EQ(client.kept.size(), 1u);
    server.Free_Eph(client.kept[0]);
    // Starts at 3 because mine[0] and mine[1] were freed above and mine[2] was given up to the
    // server by Send_Eph and came back through client.kept.
    for (int i = 3; i < 6; ++i) server.Free_Eph(mine[static_cast<std::size_t>(i)]);
    EXPECT_EQ(server.Outstanding(), 0);
}

TEST(TypedServer, EpochsFromThePoolAreEmpty) {
    Obs_Server server;
    Obs_Client client;
    server.Connect(&client);
    EPO_DATA* e = server.Malloc_Obs();
    // The three stores touch the time, a byte field and an observation slot. The second epoch is
    // read at the same places, so leftovers would show up as 3 and 2.2e7 where an empty epoch
    // gives 255 and -1.0.
    e->StoreGPSTime(2111, 345600.0);
    e->StoreUint8Epo(1, 3);
    e->StoreDoubleObs(15, 2, 2.2e7);
    EXPECT_TRUE(server.Send_Obs(e));

    EPO_DATA* again = server.Malloc_Obs();
    EXPECT_FALSE(again->HasGPSTime());
    EXPECT_EQ(again->ReadUint8Epo(1), 255);
    EXPECT_EQ(again->ReadDoubleObs(15, 2), -1.0);
    EXPECT_EQ(again->SlotsUsed(), 0);
    server.Free_Obs(again);
    EXPECT_EQ(server.Outstanding(), 0);
}

TEST(TypedServer, KernelClientsAnswerTheirOwnQueryCodeOnly) {
    struct Case {
        const char* name;
        std::unique_ptr<Object_Client> client;
        int code;
    };
    // Case holds a unique_ptr and so can only be moved. An initializer list would have to copy it,
    // hence the push_back calls.
    std::vector<Case> cases;
    cases.push_back({"Obs_Client", std::make_unique<Obs_Client>(), 10000});
    cases.push_back({"Eph_Client", std::make_unique<Eph_Client>(), 10010});
    cases.push_back({"Alm_Client", std::make_unique<Alm_Client>(), 10030});
    cases.push_back({"UTC_Client", std::make_unique<UTC_Client>(), 10040});
    cases.push_back({"Voltage_Client", std::make_unique<Voltage_Client>(), 10041});
    cases.push_back({"Event_Client", std::make_unique<Event_Client>(), 10045});
    cases.push_back({"IONO_Client", std::make_unique<IONO_Client>(), 10050});
    cases.push_back({"Glo_Eph_Client", std::make_unique<Glo_Eph_Client>(), 10070});
    cases.push_back({"Met_Client", std::make_unique<Met_Client>(), 10080});
    cases.push_back({"WAAS_Client", std::make_unique<WAAS_Client>(), 10081});
    // 10020 is in this list but belongs to none of the clients above, so all of them have to
    // refuse it.
    const std::vector<int> codes = {10000, 10010, 10020, 10030, 10040, 10041,
                                    10045, 10050, 10070, 10080, 10081};
    // One unconnected server with nothing queued is passed to all the clients, so the answer must
    // follow from the code alone, and a client has to cope with finding no record to take.
    Obs_Server any;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int code : codes) EXPECT_EQ(c.client->Send(any, code), code == c.code) << code;
        EXPECT_TRUE(c.client->IsInheritedFrom("Object_Client"));
    }
}

TEST(TypedServer, EveryTypedServerPassesItsRecordsToItsKernelClient) {
    // One round trip per kind: malloc, send, taken and freed by the client.
    auto round_trip = [](auto& server, auto& client, auto malloc_op, auto send_op) {
        // The record types differ, so the malloc and send operations come in as member pointers
        // and the lambda is instantiated for each server and client pair. Outstanding being 0
        // afterwards shows that the client freed the record as well as took it.
        server.Connect(&client);
        auto* r = (server.*malloc_op)();
        const bool sent = (server.*send_op)(r);
        return sent && server.Outstanding() == 0;
    };
    Obs_Server obs;
    Obs_Client obs_c;
    EXPECT_TRUE(round_trip(obs, obs_c, &Obs_Server::Malloc_Obs, &Obs_Server::Send_Obs));
    Eph_Server eph;
    Eph_Client eph_c;
    EXPECT_TRUE(round_trip(eph, eph_c, &Eph_Server::Malloc_Eph, &Eph_Server::Send_Eph));
    Glo_Eph_Server glo;
    Glo_Eph_Client glo_c;
    EXPECT_TRUE(round_trip(glo, glo_c, &Glo_Eph_Server::Malloc_Glo_Eph, &Glo_Eph_Server::Send_Glo_Eph));
    Alm_Server alm;
    Alm_Client alm_c;
    EXPECT_TRUE(round_trip(alm, alm_c, &Alm_Server::Malloc_Alm, &Alm_Server::Send_Alm));
    IONO_Server iono;
    IONO_Client iono_c;
    EXPECT_TRUE(round_trip(iono, iono_c, &IONO_Server::Malloc_IONO, &IONO_Server::Send_IONO));
    UTC_Server utc;
    UTC_Client utc_c;
    EXPECT_TRUE(round_trip(utc, utc_c, &UTC_Server::Malloc_UTC, &UTC_Server::Send_UTC));
    Event_Server ev;
    Event_Client ev_c;
    EXPECT_TRUE(round_trip(ev, ev_c, &Event_Server::Malloc_Event, &Event_Server::Send_Event));
    WAAS_Server waas;
    WAAS_Client waas_c;
    EXPECT_TRUE(round_trip(waas, waas_c, &WAAS_Server::Malloc_WAAS, &WAAS_Server::Send_WAAS));
    Voltage_Server volt;
    Voltage_Client volt_c;
    EXPECT_TRUE(round_trip(volt, volt_c, &Voltage_Server::Malloc_Voltage, &Voltage_Server::Send_Voltage));
    Met_Server met;
    Met_Client met_c;
    EXPECT_TRUE(round_trip(met, met_c, &Met_Server::Malloc_Met, &Met_Server::Send_Met));

    // Disconnected, the record goes back and Send refuses.
    met.Disconnect();
    EXPECT_FALSE(met.IsConnected());
    // The record goes straight from malloc into Send, so the test holds no pointer to it. The
    // Outstanding check on the next line is what shows that it was given back.
    EXPECT_FALSE(met.Send_Met(met.Malloc_Met()));
    EXPECT_EQ(met.Outstanding(), 0);
}

TEST(TypedServer, ServersAnswerToTheirClassNames) {
    struct Case {
        std::unique_ptr<Object_Server> server;
        const char* name;
    };
    std::vector<Case> cases;
    cases.push_back({std::make_unique<Obs_Server>(), "Obs_Server"});
    cases.push_back({std::make_unique<Eph_Server>(), "Eph_Server"});
    cases.push_back({std::make_unique<Glo_Eph_Server>(), "Glo_Eph_Server"});
    cases.push_back({std::make_unique<Alm_Server>(), "Alm_Server"});
    cases.push_back({std::make_unique<IONO_Server>(), "IONO_Server"});
    cases.push_back({std::make_unique<UTC_Server>(), "UTC_Server"});
    cases.push_back({std::make_unique<Event_Server>(), "Event_Server"});
    cases.push_back({std::make_unique<WAAS_Server>(), "WAAS_Server"});
    cases.push_back({std::make_unique<Voltage_Server>(), "Voltage_Server"});
    cases.push_back({std::make_unique<Met_Server>(), "Met_Server"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.server->IsInheritedFrom(c.name));
        EXPECT_TRUE(c.server->IsInheritedFrom("Object_Server"));
        EXPECT_TRUE(c.server->IsInheritedFrom("Server"));
        // The names are compared as pointers, which is enough here: the ten literals all differ,
        // so an entry is skipped only when it meets itself.
        for (const auto& other : cases)
            if (other.name != c.name) {
                EXPECT_FALSE(c.server->IsInheritedFrom(other.name)) << other.name;
            }
    }
    EXPECT_STREQ(Obs_Server::ClassName(), "Obs_Server");
    EXPECT_STREQ(Met_Server::ClassName(), "Met_Server");
}
