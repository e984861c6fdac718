#pragma once
// The host's dialog that asks the user which receiver model is attached.
//
// On a terminal (standard input is one) the dialog lists the entries,
// numbered from 1 and each with its id (the one a preset names), and reads
// the number of the choice; an empty line or the
// end of the input cancels. Without a terminal the choice is the preset
// receiver type id of the host's settings (SetPreset); the selection counts
// as cancelled when there is no preset or no entry has that id. A cancelled
// selection gives GetSelected() -1.

#include <iosfwd>
#include <string>
#include <vector>

#include "platform/cstring.h"

class CWnd;

class CSelectDecoderType {
public:
    CSelectDecoderType(CString title, CWnd* parent);

    void Add(CString text, int id);
    // Runs the selection; IDOK with a choice, IDCANCEL without.
    int DoModal();
    // The id of the chosen entry; -1 before DoModal or when cancelled.
    int GetSelected() const { return selected_; }

    int GetCount() const { return static_cast<int>(entries_.size()); }
    const CString& GetText(int index) const { return entries_.at(static_cast<std::size_t>(index)).text; }
    int GetId(int index) const { return entries_.at(static_cast<std::size_t>(index)).id; }

    // The receiver type id chosen without a terminal; -1: none.
    static void SetPreset(int id);
    static int GetPreset();
    // Where the dialog talks to the user. Null streams restore standard
    // input and output, with the terminal test on standard input.
    static void SetConsole(std::istream* in, std::ostream* out, bool isTerminal);

private:
    struct Entry {
        CString text;
        int id;
    };
    int AskTerminal(std::istream& in, std::ostream& out);
    int FromPreset(std::ostream& out) const;

    CString title_;
    CWnd* parent_;
    std::vector<Entry> entries_;
    int selected_ = -1;
};
