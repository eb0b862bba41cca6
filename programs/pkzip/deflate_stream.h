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

// Fitted on mail so that zopfli takes at most about a quarter of a second
// on a desktop machine: iterations fall with the size, and a file that
// libdeflate packs more than 16 to 1 (one line over and over, where each
// iteration costs three times as much and gains a few bytes) gets a third
// of them, and none above 64 KiB; nothing above 256 KiB (no upload is that
// large). Three blocks at most: zopfli's search for more costs most of its
// time and gains next to nothing on mail. `libdeflate_size` is the size of
// libdeflate's stream of the same file.
ZopfliWork zopfli_work(std::size_t size, std::size_t libdeflate_size);

// libdeflate at its highest level (12).
std::vector<unsigned char> libdeflate_stream(std::span<const unsigned char> data);

std::vector<unsigned char> zopfli_stream(std::span<const unsigned char> data, ZopfliWork work);

// The smaller of the two above (libdeflate's on a tie, or when zopfli's work
// is none).
std::vector<unsigned char> best_deflate_stream(std::span<const unsigned char> data);

}  // namespace tovrank::pkzip
