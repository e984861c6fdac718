// Raw data records (57h): pages joined into records, dispatched by type.
#include "DECODE/QUEVLAN/quevlan.h"

int Quevlan::Type57HDecoder(Byte_Server& server) {
    if (!TakeBody(server)) return 1;
    return 1;
}

void Quevlan::AbandonRecord() {
    record_length_ = 0;
    ResetVariables();
}
