#pragma once
// The position server and client: the kernel's typed server machinery for
// the module's Position record.

#include "kernel/typed_server.h"
#include "time/position.h"

QV_TYPED_SERVER(Pos_Server, Position, Pos);
using Pos_Client = Record_Client<Pos_Server, query::kPos>;
