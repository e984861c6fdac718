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

// libdeflate level of the archive's files: the lowest whose output is no
// larger than zlib level 6's on the Compact RINEX and the navigation text.
inline constexpr int kDeflateLevel = 3;
// Input bytes of one gzip member (Compact RINEX text for observations).
inline constexpr std::size_t kMemberBytes = std::size_t{16} << 20;

// Writes the compressed `from` to `to` (created or truncated) and fsyncs
// it. crx: `from` is a RINEX observation file and becomes Compact RINEX
// first. False with why (what and which file) on any failure; `to` may then
// hold a part, which the caller removes.
bool CompressFile(const std::string& from, const std::string& to, bool crx, std::string& why,
                  std::size_t member_bytes = kMemberBytes);

}  // namespace archive
