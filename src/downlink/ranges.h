// A set of 32-bit numbers kept as disjoint ranges, both ends included:
// the upload times the directory covers, the bytes of a file received.
// Its gaps are the hole lists of the requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrank::downlink {

class RangeSet {
 public:
  // [first, last], joined with the ranges it touches.
  void add(std::uint32_t first, std::uint32_t last);
  bool contains(std::uint32_t value) const;
  bool covers(std::uint32_t first, std::uint32_t last) const;
  // The gaps inside [first, last], lowest first, at most `most` of them.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> gaps(std::uint32_t first, std::uint32_t last,
                                                            std::size_t most) const;
  // How many numbers of [first, last] are in the set.
  std::uint64_t count_in(std::uint32_t first, std::uint32_t last) const;
  bool empty() const { return ranges_.empty(); }
  void clear() { ranges_.clear(); }
  const std::map<std::uint32_t, std::uint32_t>& ranges() const { return ranges_; }

  // "0-190,382-500"; "" when empty.
  std::string text() const;
  // False, with the set empty, when `text` is not that form or its ranges
  // are not ascending and apart.
  bool parse(std::string_view text);

  bool operator==(const RangeSet&) const = default;

 private:
  std::map<std::uint32_t, std::uint32_t> ranges_;  // first -> last
};

}  // namespace tovrank::downlink
