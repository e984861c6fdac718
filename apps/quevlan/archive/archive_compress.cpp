/*
 * Turns one file on disk into a gzip file made of independent members, passing its lines through
 * the Compact RINEX encoder first when asked. CompressFile reads line by line; each line goes
 * directly, or through the encoder's callback, into a MemberWriter, which gathers text up to a
 * member's size, deflates it in one call and writes it to the descriptor. The writer keeps its
 * first error as text and ignores lines after it, so the loop tests ok() and the reason reaches
 * the caller through why. Finish must follow the last line, or the text still gathered would be
 * missing.
 */
#include "archive/archive_compress.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "crx/crx_codec.h"
#include "crx/gz_stream.h"

namespace archive {
namespace {

struct FreeCompressor {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// Gzip members into one file descriptor, each from a buffer of text.
class MemberWriter {
public:
    MemberWriter(int fd, std::string to, std::size_t member_bytes)
        : fd_(fd),
          to_(std::move(to)),
          member_bytes_(member_bytes < 1 ? 1 : member_bytes),
          compressor_(libdeflate_alloc_compressor(kDeflateLevel)) {
        // Reserves at most 1 MiB, so a small file does not pay for a whole member; the text grows
        // beyond that when needed.
        text_.reserve(std::min(member_bytes_, std::size_t{1} << 20));
    }
    bool ok() const { return why_.empty(); }
    const std::string& why() const { return why_; }

    void Line(std::string_view line) {
        if (!ok()) return;
        text_.append(line);
        text_.push_back('\n');
        // Tested after the whole line is in, so a member ends at a line end and may pass
        // member_bytes: with a size of 10 and lines of 7 characters, the first makes 8 and stays,
        // the second makes 16 and closes the member.
        if (text_.size() >= member_bytes_) Member();
    }
    // The last member; also an empty file's only one, so the output is
    // always a gzip file.
    void Finish() {
        if (ok() && (!text_.empty() || !wrote_)) Member();
    }

private:
    void Member() {
        if (!compressor_) {
            why_ = "cannot write " + to_ + ": out of memory";
            return;
        }
        out_.resize(libdeflate_gzip_compress_bound(compressor_.get(), text_.size()));
        const std::size_t n =
            libdeflate_gzip_compress(compressor_.get(), text_.data(), text_.size(), out_.data(), out_.size());
        if (n == 0) {
            why_ = "cannot compress into " + to_ + ": the output did not fit its bound";
            return;
        }
        const char* p = out_.data();
        std::size_t left = n;
        while (left > 0) {
            const ssize_t w = ::write(fd_, p, left);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                why_ = "cannot write " + to_ + ": " + (w < 0 ? std::strerror(errno) : "nothing written");
                return;
            }
            p += w;
            left -= static_cast<std::size_t>(w);
        }
        text_.clear();
        wrote_ = true;
    }

    int fd_;
    std::string to_;
    std::size_t member_bytes_;
    std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor_;
    std::string text_;
    std::vector<char> out_;
    bool wrote_ = false;
    std::string why_;
};

}  // namespace

bool CompressFile(const std::string& from, const std::string& to, bool crx, std::string& why,
                  std::size_t member_bytes) {
    quevlan::crx::LineReader in;
    if (!in.Open(from)) {
        why = in.error();
        return false;
    }
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = "cannot create " + to + ": " + std::strerror(errno);
        return false;
    }
    MemberWriter out(fd, to, member_bytes);
    try {
        quevlan::crx::CrxEncoder encoder([&](std::string_view line) { out.Line(line); });
        std::string line;
        while (out.ok() && in.Next(line)) {
            if (crx)
                encoder.Put(line);
            else
                out.Line(line);
        }
        // Next also ends the loop on a read error, so error() tells that from the end of the file.
        if (out.ok() && in.error().empty() && crx) encoder.Finish();
    } catch (const quevlan::crx::CrxError& e) {
        why = "cannot compress " + from + ": " + e.what();
        ::close(fd);
        return false;
    }
    bool ok = true;
    if (!in.error().empty()) {
        why = in.error();
        ok = false;
    } else {
        out.Finish();
        if (!out.ok()) {
            why = out.why();
            ok = false;
        }
    }
    // A write error may show only when the data is forced to disk, so success is not reported
    // before fsync and close have both agreed.
    if (ok && ::fsync(fd) != 0) {
        why = "cannot write " + to + ": " + std::strerror(errno);
        ok = false;
    }
    // The descriptor is closed after a failure too, but then the first reason stays in why.
    if (::close(fd) != 0 && ok) {
        why = "cannot write " + to + ": " + std::strerror(errno);
        ok = false;
    }
    return ok;
}

}  // namespace archive
