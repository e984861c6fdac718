/*
 * Offers a list of entries and turns the answer into the chosen entry's id. DoModal takes its
 * streams from one process-wide console record, then either prints the list and reads an answer or
 * looks for the process-wide preset among the entries. Both paths give -1 for no choice, which
 * DoModal stores and reports as IDCANCEL. Entries have to be added before DoModal, as both paths
 * use the list as it stands.
 */
#include "hostlib/select_decoder_type.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <utility>

#include "platform/window.h"

namespace {

struct Console {
    std::mutex mutex;
    std::istream* in = nullptr;
    std::ostream* out = nullptr;
    bool terminal = false;
};

// Built on first use, so it is ready even for a call made during static initialisation.
Console& TheConsole() {
    static Console console;
    return console;
}

std::atomic<int> g_preset{-1};

// A whole number in [1, count] and nothing else on the line.
int ParseChoice(const std::string& line, int count) {
    std::size_t begin = line.find_first_not_of(" \t\r");
    std::size_t end = line.find_last_not_of(" \t\r");
    // A blank line gives 0, which cancels; -1 makes the caller ask again.
    if (begin == std::string::npos) return 0;
    const std::string digits = line.substr(begin, end - begin + 1);
    // Six digits at most keep atoi within int. A sign is refused, and so is "0000002", by its
    // length.
    if (digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    const int n = std::atoi(digits.c_str());
    return (n >= 1 && n <= count) ? n : -1;
}

}  // namespace

CSelectDecoderType::CSelectDecoderType(CString title, CWnd* parent) : title_(std::move(title)), parent_(parent) {}

void CSelectDecoderType::Add(CString text, int id) { entries_.push_back(Entry{std::move(text), id}); }

void CSelectDecoderType::SetPreset(int id) { g_preset.store(id < 0 ? -1 : id); }
int CSelectDecoderType::GetPreset() { return g_preset.load(); }

void CSelectDecoderType::SetConsole(std::istream* in, std::ostream* out, bool isTerminal) {
    Console& c = TheConsole();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.in = in;
    c.out = out;
    c.terminal = isTerminal;
}

int CSelectDecoderType::DoModal() {
    std::istream* in;
    std::ostream* out;
    bool terminal;
    {
        // The lock covers only the copying, so SetConsole on another thread does not wait for the
        // user's answer. The streams must outlive the dialog.
        Console& c = TheConsole();
        std::lock_guard<std::mutex> lock(c.mutex);
        in = c.in ? c.in : &std::cin;
        out = c.out ? c.out : &std::cout;
        terminal = c.in ? c.terminal : ::isatty(STDIN_FILENO) == 1;
    }
    selected_ = terminal ? AskTerminal(*in, *out) : FromPreset(*out);
    return selected_ == -1 ? IDCANCEL : IDOK;
}

int CSelectDecoderType::AskTerminal(std::istream& in, std::ostream& out) {
    const int count = GetCount();
    out << "Receiver type";
    if (!title_.IsEmpty()) out << " for " << title_.GetString();
    out << ":\n";
    for (int i = 0; i < count; ++i)
        out << "  " << (i + 1) << ". " << entries_[static_cast<std::size_t>(i)].text.GetString() << "  (id "
            << entries_[static_cast<std::size_t>(i)].id << ")\n";
    if (count == 0) {
        out << "No receiver types to choose from.\n";
        return -1;
    }
    for (;;) {
        out << "Number of the receiver type (1-" << count << ", empty line cancels): " << std::flush;
        std::string line;
        if (!std::getline(in, line)) {
            out << "\n";
            return -1;
        }
        const int n = ParseChoice(line, count);
        if (n == 0) return -1;
        // The list is shown from 1 but stored from 0: with ids 7 and 9, answer 2 gives
        // entries_[1].id, 9.
        if (n > 0) return entries_[static_cast<std::size_t>(n - 1)].id;
        out << "Not a number from 1 to " << count << ".\n";
    }
}

int CSelectDecoderType::FromPreset(std::ostream& out) const {
    const int preset = GetPreset();
    if (preset < 0) {
        out << "No terminal to ask for the receiver type and no receiver type preset:"
               " selection cancelled.\n";
        return -1;
    }
    // The preset is compared with ids, not list positions.
    for (const Entry& e : entries_)
        if (e.id == preset) return e.id;
    out << "Preset receiver type " << preset << " is not offered for this receiver (offered:";
    for (const Entry& e : entries_) out << " " << e.id;
    out << "): selection cancelled.\n";
    return -1;
}
