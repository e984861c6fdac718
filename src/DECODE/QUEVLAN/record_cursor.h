#pragma once
// A read position in a record's bytes for the record parsers. Every piece
// is handed out only when the record holds all of it, so a parser cannot
// look past the record's end whatever lengths and counts the record
// declares; within a piece it reads at fixed offsets.

#include <cstddef>
#include <span>

class RecordCursor {
public:
    using Bytes = std::span<const unsigned char>;

    explicit RecordCursor(Bytes record) : bytes_(record) {}

    std::size_t Pos() const { return pos_; }
    std::size_t Size() const { return bytes_.size(); }
    // A position past the end is the end: nothing can be taken there.
    void Seek(std::size_t pos) { pos_ = pos < bytes_.size() ? pos : bytes_.size(); }
    bool Has(std::size_t n) const { return n <= bytes_.size() - pos_; }

    // The next n bytes (n > 0), the position unchanged; empty when fewer remain.
    Bytes Peek(std::size_t n) const { return Has(n) ? bytes_.subspan(pos_, n) : Bytes{}; }
    // The same, and the position moves past them.
    Bytes Take(std::size_t n) {
        const Bytes piece = Peek(n);
        pos_ += piece.size();
        return piece;
    }

private:
    Bytes bytes_;
    std::size_t pos_ = 0;  // at most bytes_.size()
};
