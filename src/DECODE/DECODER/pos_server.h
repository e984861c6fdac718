#pragma once
// The position server and client: the kernel's typed server machinery for
// the module's Position record.

#include <cstring>

#include "kernel/typed_server.h"
#include "time/position.h"

// Written out for the one addition: it answers AsPosServer.
class Pos_Server : public Record_Server<Position> {
public:
    static const char* ClassName() { return "Pos_Server"; }
    bool IsInheritedFrom(const char* name) const override {
        return (name && std::strcmp(name, ClassName()) == 0) || Object_Server::IsInheritedFrom(name);
    }
    Pos_Server* AsPosServer() override { return this; }
    Position* Malloc_Pos() { return Malloc_Rec(); }
    virtual bool Send_Pos(Position*& r) { return Send_Rec(r); }
    Position* Get_Pos() { return Get_Rec(); }
    void Free_Pos(Position*& r) { Free_Rec(r); }
};
using Pos_Client = Record_Client<Pos_Server, query::kPos>;
