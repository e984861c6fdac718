/*
 * Cuts a record into pages and frames each as a packet of its own. PageRecord computes the page
 * count first, since each page byte carries it, then slices the record and calls RawDataPacket
 * once per slice. Reply number, flags and status are repeated unchanged on each page; the page
 * byte tells the pages apart.
 */
#include "sim/paging.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "sim/frame.h"

namespace sim {

std::vector<std::uint8_t> RawDataPacket(std::uint8_t recordType, std::uint8_t pageByte, std::uint8_t replyNumber,
                                        std::uint8_t recordFlags, const std::vector<std::uint8_t>& recordPart,
                                        std::uint8_t status) {
    ByteWriter w;
    // The four header bytes leave room for 251 record bytes before Frame throws.
    w.U8(recordType).U8(pageByte).U8(replyNumber).U8(recordFlags).Append(recordPart);
    return Frame(kRawDataType, w.bytes(), status);
}

std::vector<std::vector<std::uint8_t>> PageRecord(std::uint8_t recordType, std::uint8_t replyNumber,
                                                  std::uint8_t recordFlags, const std::vector<std::uint8_t>& record,
                                                  std::uint8_t status) {
    // Rounds up: 244 bytes need one page, 245 need two. The max gives an empty record its single
    // page.
    const std::size_t pages = std::max<std::size_t>(1, (record.size() + kPageRecordBytes - 1) / kPageRecordBytes);
    // The count has to fit the low nibble of the page byte; 16 would run into the page number.
    if (pages > kMaxPages) {
        throw std::length_error("record of " + std::to_string(record.size()) + " bytes needs more than 15 pages");
    }
    std::vector<std::vector<std::uint8_t>> out;
    out.reserve(pages);
    for (std::size_t p = 0; p < pages; ++p) {
        const auto begin = record.begin() + static_cast<std::ptrdiff_t>(p * kPageRecordBytes);
        // The min cuts the last page short: 300 bytes split into 0 to 244 and 244 to 300.
        const auto end = record.begin() + static_cast<std::ptrdiff_t>(std::min(record.size(), (p + 1) * kPageRecordBytes));
        // Page 2 of 3 becomes 23h.
        const auto pageByte = static_cast<std::uint8_t>((p + 1) << 4 | pages);
        out.push_back(RawDataPacket(recordType, pageByte, replyNumber, recordFlags,
                                    std::vector<std::uint8_t>(begin, end), status));
    }
    return out;
}

std::vector<std::uint8_t> PageRecordStream(std::uint8_t recordType, std::uint8_t replyNumber,
                                           std::uint8_t recordFlags, const std::vector<std::uint8_t>& record,
                                           std::uint8_t status) {
    return Concat(PageRecord(recordType, replyNumber, recordFlags, record, status));
}

}  // namespace sim
