// The receiver-type selection: when no type is in force, the user picks the
// attached model from the host's catalogue names.
#include <array>
#include <cstddef>

#include "hostlib/select_decoder_type.h"
#include "plugin/quevlan_raw.h"
#include "plugin/quevlan_raw_factory.h"

namespace {

constexpr std::array<int, 15> kFullList = {17, 19, 24, 25, 26, 29, 30, 31, 34, 37, 38, 44, 45, 68, 63};
constexpr std::array<int, 10> kShortList = {17, 19, 24, 26, 29, 31, 44, 45, 68, 63};
// Offered again, decoded on L1 only.
constexpr std::array<int, 2> kSingleFrequencyList = {26, 37};

constexpr int kNameBuffer = 256;
constexpr int kNameLength = 254;

// Adds the catalogue's model under id + offset unless it is hidden.
void Offer(CSelectDecoderType& dialog, QHReceiverTypes& types, int id, int offset, const char* suffix) {
    QHReceiverType* entry = types.GetReceiverType(id, 1);
    if (!entry) return;
    bool hidden = false;
    entry->IsHidden(&hidden);
    if (!hidden) {
        char name[kNameBuffer] = {};
        entry->GetText(0, name, kNameLength);
        name[kNameBuffer - 1] = '\0';
        dialog.Add(CString("Quevlan ") + name + suffix, id + offset);
    }
    entry->Release();
}

}  // namespace

bool CQuevlanRaw::SelectReceiverType(DecoderSettings* settings) {
    if (!settings) return false;
    if (settings->current_type != -1) {
        if (decoder_) {
            const int id = decoder_->Get_Receiver_ID();
            if (id >= 0) settings->type_id = id;
        }
        return true;
    }

    CSelectDecoderType dialog(settings->title, nullptr);
    // The catalogue is the host's for the life of the host object; it is
    // not released.
    QHReceiverTypes* types =
        host_ ? static_cast<QHReceiverTypes*>(host_->GetInterface(kQHReceiverTypesId)) : nullptr;
    if (types) {
        // Another instance may switch the list meanwhile: it is read for
        // every entry.
        for (std::size_t i = 0;; ++i) {
            const bool full = GetFullTypeList();
            if (i >= (full ? kFullList.size() : kShortList.size())) break;
            Offer(dialog, *types, full ? kFullList[i] : kShortList[i], 0, "");
        }
        for (int id : kSingleFrequencyList) Offer(dialog, *types, id, kSingleFrequencyOffset, "  L1");
    }
    dialog.DoModal();

    settings->type_id = dialog.GetSelected();
    if (settings->type_id > kSingleFrequencyOffset) {
        settings->single_frequency = true;
        settings->type_id -= kSingleFrequencyOffset;
    }
    settings->current_type = settings->type_id;
    return true;
}
