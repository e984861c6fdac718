#pragma once
// The finisher's compression of a closed working file: observation RINEX
// to Compact RINEX in gzip (.crx.gz), anything else to gzip (.rnx.gz).
//
// The text is deflated whole by libdeflate rather than streamed through
// zlib: a closed file is all there, and libdeflate at a low level is both
// smaller than zlib's level 6 and several times as fast (docs/performance.md
// has the figures that chose it). Memory stays bounded on any file: the
// output is cut into gzip members of at most kMemberBytes of input each,
// which every gzip reader joins (RFC 1952: a file is a series of members).
#include <cstddef>
#include <string>

namespace archive {

// libdeflate level of the archive's files, chosen by BM_ArchiveWays: the
// lowest no larger than Compact RINEX through zlib level 6 (the chain it
// replaced) on every file measured; level 4 is faster but larger on the
// simulated days (docs/performance.md).
inline constexpr int kDeflateLevel = 5;
// Input bytes of one gzip member (Compact RINEX text for observations).
inline constexpr std::size_t kMemberBytes = std::size_t{16} << 20;

// Writes the compressed `from` to `to` (created or truncated) and fsyncs
// it. crx: `from` is a RINEX observation file and becomes Compact RINEX
// first. False with why (what and which file) on any failure; `to` may then
// hold a part, which the caller removes.
bool CompressFile(const std::string& from, const std::string& to, bool crx, std::string& why,
                  std::size_t member_bytes = kMemberBytes);

}  // namespace archive
