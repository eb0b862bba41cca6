// The satellite's directory as heard: each file's header as broadcast, put
// together from its directory frames, and the upload times it covers
// (t_old..t_new of each whole header), whose gaps the directory requests
// ask for. Headers whose checksum fails are not taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "downlink/frames.h"
#include "downlink/header.h"
#include "downlink/ranges.h"

namespace tovrank::downlink {

// The end of the time range our directory requests ask for: Falcon's (and
// WISP's) "end of time".
inline constexpr std::uint32_t kEndOfTime = 0x7FFFFFFF;

struct DirEntry {
  std::uint32_t file_id = 0;
  std::uint32_t t_old = 0;
  std::uint32_t t_new = 0;
  std::string header;
  HeaderSummary summary;
};

enum class DirTake {
  taken,     // a header new to us is whole
  replaced,  // a header of a number we held, with another upload time (a server restarted)
  again,     // a whole header we held already
  part,      // part of a header, kept until the rest comes
  bad,       // the pieces make no header, or its checksum fails: dropped
};

class Directory {
 public:
  // `entry` points at the file's entry after taken, replaced and again.
  DirTake take(const DirFrame& frame, const DirEntry** entry);
  // An entry read back from the state; false when its header is not whole.
  bool restore(DirEntry entry);

  const std::map<std::uint32_t, DirEntry>& entries() const { return entries_; }
  const DirEntry* find(std::uint32_t file_id) const;
  const RangeSet& covered() const { return covered_; }
  // The gaps in 0..kEndOfTime, lowest first, at most `most`.
  std::vector<DirHole> holes(std::size_t most) const;
  // Whether a gap lies below the newest upload time we know: a header lost.
  bool has_inner_gaps() const;
  std::size_t partial_headers() const { return pieces_.size(); }

 private:
  void cover(const DirEntry& entry);
  void rebuild_cover();

  std::map<std::uint32_t, DirEntry> entries_;
  // Parts of headers not yet whole: file id -> offset -> bytes.
  std::map<std::uint32_t, std::map<std::uint32_t, std::string>> pieces_;
  RangeSet covered_;
};

}  // namespace tovrank::downlink
