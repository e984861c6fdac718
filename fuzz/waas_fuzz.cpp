// WAAS records, one after another into one state, as a client reads them.
#include <cstddef>
#include <cstdint>

#include "blocks/waas_corrections.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    WaasCorrections state;
    constexpr std::size_t n = WaasCorrections::kRecordSize;
    for (std::size_t at = 0; at + n <= size; at += n) {
        // A copy of exactly one record, so any read past it is caught.
        unsigned char record[n];
        for (std::size_t i = 0; i < n; ++i) record[i] = data[at + i];
        state.Decode(record);
        (void)WaasCorrections::MessageTime(record);
    }
    return 0;
}
