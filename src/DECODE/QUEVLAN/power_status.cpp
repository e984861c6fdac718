// Power and voltage status (41h).
#include "DECODE/QUEVLAN/quevlan.h"

bool Quevlan::Get_Voltage() { return true; }
int Quevlan::Type41HDecoder(Byte_Server& server) { TakeBody(server); return 1; }
