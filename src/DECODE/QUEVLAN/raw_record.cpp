// Raw data records (57h): pages joined into records, dispatched by type.
#include <cstring>

#include "DECODE/QUEVLAN/quevlan.h"

namespace {

constexpr int kPageHeader = 4;
// Record bytes a first page carries when the record has more pages.
constexpr int kFirstPageRecordBytes = 244;
constexpr int kNoReply = 999;

enum RecordType : int {
    kRt17 = 0,
    kPosition = 1,
    kMet = 3,
    kWaas = 4,
    kRt27 = 6,
    kLastKnownType = 16,
};

}  // namespace

void Quevlan::Type57HDecoder(Body body) {
    const int n = static_cast<int>(body.size());
    if (n < kPageHeader) {
        // Nothing of it can be read; the collection goes on as after a
        // damaged packet.
        QV_REPORT(3, 48, "Raw data packet of %d bytes is shorter than its %d-byte page header; dropped",
                  n, kPageHeader);
        return;
    }
    const int type = body[0];
    const int page_byte = body[1];
    const int reply = body[2];
    const int flags = body[3];
    record_type_ = static_cast<unsigned short>(type);
    record_flags_ = static_cast<unsigned short>(flags);

    if (type == kWaas) {
        ProcessWAASType(packet_, kPageHeader);
        return;
    }

    if (type > kLastKnownType) {
        QV_REPORT(3, 48, "%s", CST(1122));
        if (page_count_ != 0) AbandonRecord();
        return;
    }

    const int p = page_byte >> 4;
    const int q = page_number_;
    page_number_ = static_cast<unsigned short>(p);
    if (p == 1) {
        // A first page always starts a new record: a record still in
        // progress has lost its remaining pages.
        if (page_count_ != 0) {
            AbandonRecord();
            page_number_ = 1;
            record_type_ = static_cast<unsigned short>(type);
            record_flags_ = static_cast<unsigned short>(flags);
        }
    } else if (page_count_ == 0) {
        AbandonRecord();
        return;
    } else if (p != 0 && p != q + 1) {
        AbandonRecord();
        return;
    }

    if (page_count_ == 0) {
        page_count_ = static_cast<unsigned short>(page_byte & 0x0F);
        record_length_ = 0;
    }

    if (reply_number_ == kNoReply) {
        reply_number_ = reply;
        record_length_ = 0;
    } else if (reply_number_ != reply) {
        AbandonRecord();
        QV_REPORT(3, 47, "%s", CST(1106));
        return;
    }

    const int data = n - kPageHeader;
    int append = 0;
    if (p < page_count_) {
        // A short first page gives what it has, never bytes beyond its data.
        append = (p == 1 && data > kFirstPageRecordBytes) ? kFirstPageRecordBytes : data;
    } else if (p == page_count_) {
        append = data;
    }
    if (append > 0) {
        if (record_length_ + append > kRecordBufferSize) {
            // Pages without number can repeat without end; the record they
            // build is lost, the buffer is not overrun.
            const int had = record_length_;
            AbandonRecord();
            QV_REPORT(3, 48,
                      "Raw data record of more than %d bytes (%d joined, %d more); record dropped",
                      kRecordBufferSize, had, append);
            return;
        }
        std::memcpy(record_ + record_length_, body.data() + kPageHeader, static_cast<std::size_t>(append));
        record_length_ += append;
    }
    if (p < page_count_) return;

    if (!epoch_) {
        epoch_ = Obs_Server::Malloc_Obs();
        if (!epoch_) return;
    }

    bool ok = true;
    switch (type) {
        case kRt17: ok = ProcessRealTimeSurveyType(); break;
        case kPosition: ok = ProcessPositionType(); break;
        case kMet: ok = ProcessMetType(); break;
        case kRt27: ok = ProcessRT27Type(); break;
        default: ResetVariables(); return;
    }
    // A record refused for its receiver keeps the reassembly state.
    if (ok) ResetVariables();
}

void Quevlan::AbandonRecord() {
    record_length_ = 0;
    ResetVariables();
}
