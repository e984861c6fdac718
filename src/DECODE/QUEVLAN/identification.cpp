// Identification and status packets.
#include "DECODE/QUEVLAN/quevlan.h"

int Quevlan::Type07HDecoder(Byte_Server& server) { TakeBody(server); return 1; }
int Quevlan::Type0CHDecoder(Byte_Server& server) { TakeBody(server); return 1; }
int Quevlan::Type15HDecoder(Byte_Server& server) { TakeBody(server); return 1; }
int Quevlan::Type4BHDecoder(Byte_Server& server) { TakeBody(server); return 1; }
int Quevlan::Type40HDecoder(Byte_Server& server) { TakeBody(server); return 1; }
int Quevlan::TypeA3HDecoder(Byte_Server& server) { TakeBody(server); return 1; }
