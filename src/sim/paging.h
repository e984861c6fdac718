#pragma once
// Raw data packets (57h): a record cut into pages the way the receiver sends
// it. Each page's data are record type, page byte (page number from 1 in the
// high nibble, page count in the low nibble), reply number, record flags,
// then that page's share of the record.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/bytes.h"

namespace sim {

inline constexpr std::uint8_t kRawDataType = 0x57;
inline constexpr std::size_t kPageHeader = 4;
inline constexpr std::size_t kFullPageData = 248;
inline constexpr std::size_t kPageRecordBytes = kFullPageData - kPageHeader;  // 244
inline constexpr std::size_t kMaxPages = 15;

// Record types of the raw data packet.
inline constexpr std::uint8_t kRecordRt17 = 0;
inline constexpr std::uint8_t kRecordPosition = 1;
inline constexpr std::uint8_t kRecordMet = 3;
inline constexpr std::uint8_t kRecordWaas = 4;
inline constexpr std::uint8_t kRecordRt27 = 6;

// One framed 57h packet with the page byte given as is, for sequences the
// receiver would not send (pages out of order, a changed reply number).
std::vector<std::uint8_t> RawDataPacket(std::uint8_t recordType, std::uint8_t pageByte, std::uint8_t replyNumber,
                                        std::uint8_t recordFlags, const std::vector<std::uint8_t>& recordPart,
                                        std::uint8_t status = 0);

// The framed pages of one record: every page but the last carries 244 record
// bytes, the last the rest; an empty record is one page without record
// bytes. A record needing more than 15 pages throws std::length_error.
std::vector<std::vector<std::uint8_t>> PageRecord(std::uint8_t recordType, std::uint8_t replyNumber,
                                                  std::uint8_t recordFlags, const std::vector<std::uint8_t>& record,
                                                  std::uint8_t status = 0);

// The same pages joined into one stream.
std::vector<std::uint8_t> PageRecordStream(std::uint8_t recordType, std::uint8_t replyNumber,
                                           std::uint8_t recordFlags, const std::vector<std::uint8_t>& record,
                                           std::uint8_t status = 0);

}  // namespace sim
