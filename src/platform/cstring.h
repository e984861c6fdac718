#pragma once
// The window framework's text string, as far as this system uses it: a value
// type holding a zero-terminated multibyte text.

#include <cstring>
#include <string>

class CString {
public:
    CString() = default;
    CString(const char* s) : s_(s ? s : "") {}  // NOLINT: implicit like the original
    CString(const std::string& s) : s_(s) {}     // NOLINT

    operator const char*() const { return s_.c_str(); }  // NOLINT
    const char* GetString() const { return s_.c_str(); }
    int GetLength() const { return static_cast<int>(s_.size()); }
    bool IsEmpty() const { return s_.empty(); }
    void Empty() { s_.clear(); }
    const std::string& str() const { return s_; }

    CString& operator=(const char* s) { s_ = s ? s : ""; return *this; }
    CString& operator+=(const char* s) { s_ += s ? s : ""; return *this; }
    CString& operator+=(const CString& s) { s_ += s.s_; return *this; }
    friend CString operator+(const CString& a, const CString& b) { return CString(a.s_ + b.s_); }
    friend CString operator+(const CString& a, const char* b) { return CString(a.s_ + (b ? b : "")); }
    friend CString operator+(const char* a, const CString& b) { return CString((a ? a : "") + b.s_); }
    bool operator==(const CString& o) const { return s_ == o.s_; }
    bool operator==(const char* o) const { return s_ == (o ? o : ""); }
    bool operator!=(const CString& o) const { return s_ != o.s_; }
    // Byte-wise comparison, as the framework's Compare.
    int Compare(const char* o) const { return std::strcmp(s_.c_str(), o ? o : ""); }

private:
    std::string s_;
};
