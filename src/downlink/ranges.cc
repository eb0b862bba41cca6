/*
 * Keeps a set of 32-bit numbers as ranges, first to last with both ends included, in a map ordered
 * by first. Ranges never overlap or touch: add merges those that would, and parse refuses them.
 * The lookups rely on this, since a neighbour in the map is then the only range that can matter.
 */
#include "downlink/ranges.h"

#include <charconv>

namespace tovrank::downlink {

void RangeSet::add(std::uint32_t first, std::uint32_t last) {
  if (first > last) return;
  auto at = ranges_.upper_bound(first);
  if (at != ranges_.begin()) {
    // Only this one range can reach `first` from the left. Its end + 1 cannot wrap in the test
    // below, as an end of UINT32_MAX already passes the first half.
    auto before = std::prev(at);
    // Overlapping or adjacent on the left.
    if (before->second >= first || before->second + 1 == first) {
      first = before->first;
      if (before->second > last) last = before->second;
      at = ranges_.erase(before);
    }
  }
  // Swallows what the new range reaches on the right: with 10-20 and 30-40 held, adding 21-29
  // leaves 10-40.
  while (at != ranges_.end() &&
         (at->first <= last || (last != UINT32_MAX && at->first == last + 1))) {
    if (at->second > last) last = at->second;
    at = ranges_.erase(at);
  }
  ranges_.emplace(first, last);
}

bool RangeSet::contains(std::uint32_t value) const { return covers(value, value); }

// Touching ranges are merged, so one range must hold the whole span.
bool RangeSet::covers(std::uint32_t first, std::uint32_t last) const {
  auto at = ranges_.upper_bound(first);
  if (at == ranges_.begin()) return false;
  --at;
  return at->first <= first && at->second >= last;
}

// With 5-9 and 20-29 held, the gaps in 0..40 are 0-4, 10-19 and 30-40.
std::vector<std::pair<std::uint32_t, std::uint32_t>> RangeSet::gaps(std::uint32_t first,
                                                                    std::uint32_t last,
                                                                    std::size_t most) const {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  if (first > last) return out;
  // 64 bits wide, so that the number after UINT32_MAX does not wrap to 0.
  std::uint64_t next = first;  // the lowest number not yet looked at
  auto at = ranges_.upper_bound(first);
  // The range before may start below `first` and still reach into the span.
  if (at != ranges_.begin()) --at;
  for (; at != ranges_.end() && next <= last && out.size() < most; ++at) {
    if (at->second < next) continue;
    if (at->first > last) break;
    if (at->first > next) out.emplace_back(static_cast<std::uint32_t>(next), at->first - 1);
    next = static_cast<std::uint64_t>(at->second) + 1;
  }
  if (next <= last && out.size() < most) out.emplace_back(static_cast<std::uint32_t>(next), last);
  return out;
}

// The full 32-bit span counts 2^32, which needs the wider type.
std::uint64_t RangeSet::count_in(std::uint32_t first, std::uint32_t last) const {
  std::uint64_t total = 0;
  for (const auto& [from, to] : ranges_) {
    const std::uint32_t low = from > first ? from : first;
    const std::uint32_t high = to < last ? to : last;
    if (low <= high) total += static_cast<std::uint64_t>(high) - low + 1;
  }
  return total;
}

std::string RangeSet::text() const {
  std::string out;
  for (const auto& [from, to] : ranges_) {
    if (!out.empty()) out += ',';
    out += std::to_string(from) + "-" + std::to_string(to);
  }
  return out;
}

// Reads what text() writes, replacing the set. Empty text is an empty set; on failure the set is
// left empty, not half filled.
bool RangeSet::parse(std::string_view text) {
  ranges_.clear();
  std::uint64_t lowest = 0;  // the next range must start above the last one's end + 1
  while (!text.empty()) {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    const char* const end = text.data() + text.size();
    auto [stop, fault] = std::from_chars(text.data(), end, from);
    if (fault != std::errc() || stop == end || *stop != '-') return ranges_.clear(), false;
    auto [stop2, fault2] = std::from_chars(stop + 1, end, to);
    if (fault2 != std::errc() || to < from || from < lowest) return ranges_.clear(), false;
    ranges_.emplace(from, to);
    // After 5-9 the next may start at 11 at the earliest, as 10 would touch.
    lowest = static_cast<std::uint64_t>(to) + 2;
    text.remove_prefix(static_cast<std::size_t>(stop2 - text.data()));
    if (text.empty()) break;
    if (text.front() != ',') return ranges_.clear(), false;
    text.remove_prefix(1);
    // A comma must have another range behind it.
    if (text.empty()) return ranges_.clear(), false;
  }
  return true;
}

}  // namespace tovrank::downlink
