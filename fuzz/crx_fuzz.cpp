// Compact RINEX decoder on text of any content, line by line as the command
// feeds it. What decodes must encode and decode again to the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crx/crx_codec.h"

namespace {

template <class Codec>
bool Through(std::string_view text, std::string& out) {
    out.clear();
    try {
        Codec codec([&](std::string_view l) { out.append(l).push_back('\n'); });
        while (!text.empty()) {
            const auto nl = text.find('\n');
            codec.Put(text.substr(0, nl));
            if (nl == std::string_view::npos) break;
            text.remove_prefix(nl + 1);
        }
        codec.Finish();
        return true;
    } catch (const quevlan::crx::CrxError&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string rnx, crx, again;
    if (!Through<quevlan::crx::CrxDecoder>(text, rnx)) return 0;
    // The encoder refuses RINEX 2, which is decoded only.
    if (!Through<quevlan::crx::CrxEncoder>(rnx, crx)) return 0;
    if (!Through<quevlan::crx::CrxDecoder>(crx, again) || again != rnx) __builtin_trap();
    return 0;
}
