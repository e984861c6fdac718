// Met texts and sensor sentences as zero-terminated text of any content.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "sensors/met_sentences.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first two bytes choose the GPS week.
    int week = 0;
    if (size >= 2) {
        week = data[0] | (data[1] << 8);
        data += 2;
        size -= 2;
    }
    auto text = std::make_unique<char[]>(size + 1);
    if (size) std::memcpy(text.get(), data, size);
    text[size] = '\0';

    MetText met;
    if (ParseMetText(text.get(), week, met)) (void)ParseSensorSentence(met.sentence.c_str());
    (void)ParseSensorSentence(text.get());
    return 0;
}
