#pragma once
// Files in and out, gzip or plain, with every failure reported: the input
// side unpacks gzip transparently, the output side writes standard gzip
// members (what `gzip -d` reads) when asked, to a temporary name that takes
// the final one only when everything was written and closed.
#include <cstddef>
#include <string>
#include <string_view>

namespace quevlan::crx {

class LineReader {
public:
    LineReader() = default;
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader();

    // A path, or "-" for standard input. False, with error(), when it cannot be opened.
    bool Open(const std::string& path);
    // The next line without its line end; false at the end or on a read
    // error (then error() is not empty).
    bool Next(std::string& line);
    // True when the input is gzip (known after the first read).
    bool gzipped() const;
    // True when the last line read had no line end: a file cut short, or
    // one written without it.
    bool unterminated() const { return unterminated_; }
    const std::string& error() const { return error_; }
    // Longest line accepted: a longer one is a read error.
    static constexpr std::size_t kMaxLine = 1 << 20;

private:
    bool Fill();
    void* gz_ = nullptr;  // gzFile
    std::string name_;
    std::string buf_;
    std::size_t pos_ = 0;
    bool eof_ = false;
    bool unterminated_ = false;
    std::string error_;
};

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // An output not committed is removed.
    ~OutputFile();

    // A path, or "-" for standard output; gzip or plain.
    bool Open(const std::string& path, bool gzip);
    bool Write(std::string_view data);
    bool WriteLine(std::string_view line);
    // Flushes and closes; a file takes its final name only now.
    bool Commit();
    // Drops a file not committed.
    void Abandon();
    const std::string& error() const { return error_; }
    // Bytes handed to Write (before compression).
    std::size_t bytes() const { return bytes_; }

private:
    bool Flush();
    bool Fail(const std::string& what);
    int fd_ = -1;
    void* gz_ = nullptr;  // gzFile
    std::string path_, temp_;
    std::string buf_;
    std::size_t bytes_ = 0;
    bool failed_ = false;
    std::string error_;
};

// True when the name ends in ".gz".
bool IsGzipName(std::string_view path);

}  // namespace quevlan::crx
