#include "downlink/directory.h"

namespace tovrank::downlink {

namespace {

// No header is longer than this (pfhinfo's reader's limit is far below):
// pieces beyond it are a stream out of step, not a header.
constexpr std::uint32_t kHeaderMost = 4096;
// Headers waiting for their other parts; the oldest numbers go first.
constexpr std::size_t kPiecesMost = 256;

// The bytes from offset 0 on that the pieces give without a gap.
std::string joined(const std::map<std::uint32_t, std::string>& pieces) {
  std::string out;
  for (const auto& [offset, bytes] : pieces) {
    if (offset > out.size()) break;
    const std::size_t skip = out.size() - offset;
    if (skip < bytes.size()) out.append(bytes, skip, std::string::npos);
  }
  return out;
}

}  // namespace

DirTake Directory::take(const DirFrame& frame, const DirEntry** entry) {
  if (entry != nullptr) *entry = nullptr;
  if (frame.offset >= kHeaderMost || frame.data.empty()) return DirTake::bad;
  const auto held = entries_.find(frame.file_id);
  if (held != entries_.end() && frame.offset + frame.data.size() <= held->second.header.size() &&
      held->second.header.compare(frame.offset, frame.data.size(), frame.data) == 0) {
    // A part of a header we hold whole, sent again.
    if (frame.t_old != held->second.t_old || frame.t_new != held->second.t_new) {
      held->second.t_old = frame.t_old;
      held->second.t_new = frame.t_new;
      rebuild_cover();
    }
    if (entry != nullptr) *entry = &held->second;
    return DirTake::again;
  }
  auto& pieces = pieces_[frame.file_id];
  auto& piece = pieces[frame.offset];
  if (frame.data.size() > piece.size()) piece = frame.data;
  std::size_t held_bytes = 0;
  for (const auto& [offset, bytes] : pieces) held_bytes += bytes.size();
  if (held_bytes > 2 * kHeaderMost) {
    // Pieces that overlap over and over are no header being sent.
    pieces_.erase(frame.file_id);
    return DirTake::bad;
  }
  // Whether the header is whole is read from its items, not from the E
  // bit: pi_pacsat sets E only on a header shorter than 182 bytes, so a
  // split header and one of exactly 182 bytes come without it.
  const std::string bytes = joined(pieces);
  HeaderSummary summary;
  const HeaderState state = read_header(bytes, summary);
  if (state == HeaderState::incomplete && bytes.size() < kHeaderMost) {
    while (pieces_.size() > kPiecesMost) pieces_.erase(pieces_.begin());
    return DirTake::part;
  }
  pieces_.erase(frame.file_id);
  if (state != HeaderState::whole) return DirTake::bad;
  DirEntry fresh{frame.file_id, frame.t_old, frame.t_new, bytes.substr(0, summary.length), summary};
  auto there = entries_.find(frame.file_id);
  DirTake taken = DirTake::taken;
  if (there != entries_.end()) {
    if (there->second.header == fresh.header) {
      // A later broadcast of the same header may narrow or widen its range
      // as files come and go on the server.
      there->second.t_old = frame.t_old;
      there->second.t_new = frame.t_new;
      rebuild_cover();
      if (entry != nullptr) *entry = &there->second;
      return DirTake::again;
    }
    taken = there->second.summary.upload_time == summary.upload_time ? DirTake::again
                                                                     : DirTake::replaced;
    there->second = fresh;
    rebuild_cover();
  } else {
    there = entries_.emplace(frame.file_id, fresh).first;
    cover(there->second);
  }
  if (entry != nullptr) *entry = &there->second;
  return taken;
}

bool Directory::restore(DirEntry entry) {
  HeaderSummary summary;
  if (read_header(entry.header, summary) != HeaderState::whole ||
      summary.length != entry.header.size())
    return false;
  entry.summary = summary;
  entries_[entry.file_id] = entry;
  cover(entries_[entry.file_id]);
  return true;
}

const DirEntry* Directory::find(std::uint32_t file_id) const {
  const auto at = entries_.find(file_id);
  return at == entries_.end() ? nullptr : &at->second;
}

void Directory::cover(const DirEntry& entry) {
  std::uint32_t first = entry.t_old;
  std::uint32_t last = entry.t_new;
  // The file's own upload time belongs to its range whatever the frame's
  // pair says.
  if (entry.summary.upload_time != 0) {
    if (entry.summary.upload_time < first) first = entry.summary.upload_time;
    if (entry.summary.upload_time > last) last = entry.summary.upload_time;
  }
  covered_.add(first, last);
}

void Directory::rebuild_cover() {
  covered_.clear();
  for (const auto& [id, entry] : entries_) cover(entry);
}

std::vector<DirHole> Directory::holes(std::size_t most) const {
  std::vector<DirHole> out;
  for (const auto& [first, last] : covered_.gaps(0, kEndOfTime, most)) out.push_back({first, last});
  return out;
}

bool Directory::has_inner_gaps() const {
  if (covered_.empty()) return true;
  const std::uint32_t newest = covered_.ranges().rbegin()->second;
  return !covered_.gaps(0, newest, 1).empty();
}

}  // namespace tovrank::downlink
