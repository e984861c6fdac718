/*
 * Searches raw bytes for receiver packets, to tell a recording from other files and to read the
 * receiver's ID before a replay. A candidate counts only if its length fits, its end byte is in
 * place and its checksum agrees. The ID search looks at one window at the start of the file, while
 * the recording test reads on piece by piece until a packet turns up. If none does, the file's
 * first bytes decide how it is described.
 */
#include "app/recording_scan.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace quevlan {
namespace {
constexpr unsigned char kStx = 0x02;
constexpr unsigned char kEtx = 0x03;
constexpr unsigned char kOptions = 0x4B;
constexpr unsigned char kSecondPage = 0x5B;
// Counted from 0, so a page needs at least 45 data bytes to carry it.
constexpr std::size_t kIdByte = 44;
// The longest frame: STX, status, type, length, 255 data bytes, checksum, ETX.
constexpr std::size_t kLongestFrame = 261;

// The first offset in b[0, n) where a whole frame starts; n when none does.
std::size_t FirstFrame(const unsigned char* b, std::size_t n) {
    // A frame takes its data length plus 6 bytes. With 2 data bytes the checksum is at i + 6 and
    // the end byte at i + 7. A failed candidate moves the search on by one byte only, as 0x02 may
    // also occur inside data.
    for (std::size_t i = 0; i + 6 <= n; ++i) {
        if (b[i] != kStx) continue;
        const std::size_t len = b[i + 3];
        if (i + len + 6 > n || b[i + 5 + len] != kEtx) continue;
        unsigned sum = b[i + 1] + b[i + 2] + b[i + 3];
        for (std::size_t k = 0; k < len; ++k) sum += b[i + 4 + k];
        // The sum runs over status, type, length and data, modulo 256: 0x00 + 0x57 + 0x01 + 0xF0 =
        // 0x148 gives 0x48.
        if (static_cast<unsigned char>(sum) == b[i + 4 + len]) return i;
    }
    return n;
}

// Printable ASCII, tabs and line ends only.
bool Text(const unsigned char* b, std::size_t n) {
    return std::all_of(b, b + n,
                       [](unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r'; });
}

std::string Kind(const std::vector<unsigned char>& head) {
    const std::string text(head.begin(), head.end());
    const std::string first = text.substr(0, text.find('\n'));
    if (first.find("CRINEX VERS") != std::string::npos) return "is a Compact RINEX file";
    if (first.find("RINEX VERSION / TYPE") != std::string::npos) return "is a RINEX file";
    if (head.size() >= 2 && head[0] == 0x1F && head[1] == 0x8B) return "is a gzip-compressed file";
    // Tested after the RINEX labels, because RINEX files are plain text too. Only the bytes in
    // head are judged, not the whole file.
    if (Text(head.data(), head.size())) return "is a text file";
    return "holds no whole receiver packet";
}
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
        // Goes on to later packets rather than giving up, since the first page may follow a second
        // or a short one.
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
    // A file shorter than the window makes the read fail, yet gcount still gives the bytes that
    // arrived. A page cut off by the window's end is not found.
    const auto got = static_cast<std::size_t>(in.gcount());
    return ReceiverIdInBytes(bytes.data(), got);
}

std::string NotARecording(const std::string& path) {
    std::error_code ec;
    // With an error code a missing file does not throw; it falls through to the failed open below.
    const std::filesystem::file_status st = std::filesystem::status(path, ec);
    if (std::filesystem::is_directory(st)) return "is a directory";
    if (std::filesystem::is_character_file(st) || std::filesystem::is_block_file(st)) return "is a device";
    // A pipe is read once: the replay looks at it, not this scan.
    if (std::filesystem::exists(st) && !std::filesystem::is_regular_file(st)) return "";
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot be read";
    // Pieces overlap by a frame, so that none is missed at a seam.
    constexpr std::size_t kPiece = 1 << 16;
    std::vector<unsigned char> buffer;
    std::vector<unsigned char> head;
    std::size_t kept = 0;
    for (;;) {
        buffer.resize(kept + kPiece);
        in.read(reinterpret_cast<char*>(buffer.data() + kept), static_cast<std::streamsize>(kPiece));
        const auto got = static_cast<std::size_t>(in.gcount());
        const std::size_t n = kept + got;
        if (head.empty())
            head.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(n, 4096)));
        // Searched before the end-of-file test, so a short last piece is covered too.
        if (FirstFrame(buffer.data(), n) < n) return "";
        if (got == 0) break;
        // After a first full piece the last 261 of 65536 bytes move to the front, and the next
        // search covers up to 65797. A frame cut at the seam has at most 260 bytes before it, so
        // it is whole there.
        kept = std::min(n, kLongestFrame);
        std::memmove(buffer.data(), buffer.data() + (n - kept), kept);
    }
    if (head.empty()) return "is empty";
    return Kind(head);
}

}  // namespace quevlan
