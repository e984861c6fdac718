/*
 * Checks the search for the receiver id in raw recording bytes, first over memory buffers and then
 * through a file on disk. OptionsPage builds a framed packet with a chosen id, first data byte,
 * length and checksum error, and Cat joins such packets with noise into longer streams. The table
 * test feeds these streams to the byte scanner and expects the id of the first page that passes,
 * or nothing. The file test checks the read limit and a missing file.
 */
#include "app/recording_scan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A framed 4Bh packet whose data holds `id` at byte 44.
Bytes OptionsPage(int id, unsigned char first = 0x00, std::size_t length = 60, int checksum_delta = 0) {
    Bytes f(length + 6, 0x20);
    f[0] = 0x02;
    f[1] = 0x00;
    f[2] = 0x4B;
    f[3] = static_cast<unsigned char>(length);
    f[4] = first;
    // With length 60 the id lands at index 48 and the checksum at 64. With length 44 index 48 is
    // the checksum's own place, so no id is written.
    if (length > 44) f[4 + 44] = static_cast<unsigned char>(id);
    unsigned sum = 0;
    // The sum covers status, type, length and data, but not the leading 02h. Only its low byte is
    // stored, so a delta of -3 gives a checksum three lower modulo 256.
    for (std::size_t i = 1; i < 4 + length; ++i) sum += f[i];
    f[4 + length] = static_cast<unsigned char>(sum + static_cast<unsigned>(checksum_delta));
    f[5 + length] = 0x03;
    return f;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        for (unsigned char b : p) out.push_back(b);
    return out;
}

// Noise with stray frame starts and an other packet type.
const Bytes kGarbage = {0x00, 0x02, 0x4B, 0xFF, 0x02, 0x02, 0x00, 0x40, 0x01, 0x55, 0x03, 0x7E, 0x02};

TEST(RecordingScan, FindsTheFirstValidOptionsPage) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<int> id;
    };
    const std::vector<Case> cases = {
        {"at the start", OptionsPage(44), 44},
        {"after garbage", Cat({kGarbage, OptionsPage(63)}), 63},
        {"broken checksum skipped", Cat({OptionsPage(29, 0x00, 60, 1), kGarbage, OptionsPage(38)}), 38},
        {"second page skipped", Cat({OptionsPage(29, 0x5B), OptionsPage(45)}), 45},
        {"page too short for the id", Cat({OptionsPage(29, 0x00, 44), OptionsPage(68)}), 68},
        {"first of two", Cat({OptionsPage(17), OptionsPage(19)}), 17},
        {"none", kGarbage, std::nullopt},
        {"only a broken page", OptionsPage(44, 0x00, 60, -3), std::nullopt},
        {"page cut before its end", [] {
             Bytes b = OptionsPage(44);
             b.resize(b.size() - 1);
             return b;
         }(), std::nullopt},
        {"empty", {}, std::nullopt},
    };
    // In the empty case data() may be null with size 0, so the scanner must not read before
    // checking the size.
    for (const Case& c : cases) {
        // A copy of exactly the case's size, so a read past the end shows under ASan.
        std::vector<unsigned char> heap(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(quevlan::ReceiverIdInBytes(heap.data(), heap.size()), c.id) << c.name;
    }
}

TEST(RecordingScan, ReadsOnlyTheWindowOfAFile) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("recording_scan_test_" + std::to_string(::getpid()) + ".qvl");
    const Bytes page = OptionsPage(44);
    Bytes bytes(100, 0x00);
    for (unsigned char b : page) bytes.push_back(b);
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_EQ(quevlan::ReceiverIdInRecording(path.string()), 44);
    // The file holds 100 + 66 = 166 bytes. A limit of 165 cuts off only the closing 03h, and that
    // alone must make the page invalid.
    EXPECT_EQ(quevlan::ReceiverIdInRecording(path.string(), bytes.size() - 1), std::nullopt);
    std::filesystem::remove(path);
    EXPECT_EQ(quevlan::ReceiverIdInRecording(path.string()), std::nullopt);
}

}  // namespace
