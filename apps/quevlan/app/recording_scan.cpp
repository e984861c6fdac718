#include "app/recording_scan.h"

#include <fstream>
#include <vector>

namespace quevlan {
namespace {
constexpr unsigned char kStx = 0x02;
constexpr unsigned char kEtx = 0x03;
constexpr unsigned char kOptions = 0x4B;
constexpr unsigned char kSecondPage = 0x5B;
constexpr std::size_t kIdByte = 44;
}  // namespace

std::optional<int> ReceiverIdInBytes(const unsigned char* b, std::size_t n) {
    for (std::size_t i = 0; i + 6 <= n; ++i) {
        if (b[i] != kStx || b[i + 2] != kOptions) continue;
        const std::size_t len = b[i + 3];
        if (i + len + 6 > n) continue;
        if (b[i + 5 + len] != kEtx) continue;
        unsigned sum = b[i + 1] + b[i + 2] + b[i + 3];
        for (std::size_t k = 0; k < len; ++k) sum += b[i + 4 + k];
        if (static_cast<unsigned char>(sum) != b[i + 4 + len]) continue;
        const unsigned char* data = b + i + 4;
        if (len <= kIdByte || data[0] == kSecondPage) continue;
        return data[kIdByte];
    }
    return std::nullopt;
}

std::optional<int> ReceiverIdInRecording(const std::string& path, std::size_t window) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<unsigned char> bytes(window);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(window));
    const auto got = static_cast<std::size_t>(in.gcount());
    return ReceiverIdInBytes(bytes.data(), got);
}

}  // namespace quevlan
