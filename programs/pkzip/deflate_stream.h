// The deflate streams pkzip can write, and how much work the best one may
// take. Every choice depends on the file's bytes alone (never on a clock or
// the machine), so one file packs to the same bytes on every system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tovrank::pkzip {

enum class Effort { Fast, Best };

// Best holds a file whole up to this size; a larger one is streamed.
inline constexpr std::int64_t kWholeFileLimit = std::int64_t{8} << 20;

// zopfli's parameters for one file; iterations 0: zopfli is not tried.
struct ZopfliWork {
  int iterations = 0;
  int max_blocks = 0;
};

// Fitted on mail text so that zopfli takes at most about a quarter of a
// second on a desktop machine: its block splitting, not its iterations, is
// most of the cost, so the larger files split into fewer blocks.
ZopfliWork zopfli_work(std::size_t size);

// libdeflate at its highest level (12).
std::vector<unsigned char> libdeflate_stream(std::span<const unsigned char> data);

std::vector<unsigned char> zopfli_stream(std::span<const unsigned char> data, ZopfliWork work);

// The smaller of the two above (libdeflate's on a tie, or when zopfli's work
// is none).
std::vector<unsigned char> best_deflate_stream(std::span<const unsigned char> data);

}  // namespace tovrank::pkzip
