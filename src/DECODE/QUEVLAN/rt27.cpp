// The RT27 observation record.
#include "DECODE/QUEVLAN/quevlan.h"

bool Quevlan::ProcessRT27Type() { return true; }
