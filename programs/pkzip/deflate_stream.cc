/*
 * Turns a whole buffer into one raw deflate stream, with no zlib header or checksum, and keeps the
 * smaller of two encoders' results. libdeflate runs first, because the size of its stream tells
 * zopfli_work how repetitive the data is and so how many zopfli iterations to allow. The functions
 * share no state, so they need no setup call.
 */
#include "deflate_stream.h"

#include <libdeflate.h>
#include <zlib.h>
#include <zopfli/zopfli.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace tovrank::pkzip {
namespace {

// zlib's strongest raw stream: only where libdeflate cannot have its memory.
std::vector<unsigned char> zlib_stream(std::span<const unsigned char> data) {
  z_stream z{};
  // Negative window bits select raw deflate, the form a zip entry holds.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    std::abort();
  }
  std::vector<unsigned char> out(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // With deflateBound's room, one Z_FINISH call takes all the input and ends the stream, so any
  // other result aborts.
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

ZopfliWork zopfli_work(std::size_t size, std::size_t libdeflate_size) {
  const bool repetitive = libdeflate_size * 16 < size;
  if (size > 256 * 1024 || (repetitive && size > 64 * 1024)) return {};
  // Iterations times KiB: about 1240 of them in a quarter of a second.
  const std::size_t kib = std::max<std::size_t>(size / 1024, 1) * (repetitive ? 3 : 1);
  // 100 KiB of ordinary data gets 1240 / 100 = 12 iterations; 64 KiB of repetitive data counts as
  // 192 and gets 6.
  return {static_cast<int>(std::clamp<std::size_t>(1240 / kib, 1, 15)), 3};
}

std::vector<unsigned char> libdeflate_stream(std::span<const unsigned char> data) {
  const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(12), libdeflate_free_compressor);
  if (!compressor) return zlib_stream(data);
  std::vector<unsigned char> out(libdeflate_deflate_compress_bound(compressor.get(), data.size()));
  out.resize(libdeflate_deflate_compress(compressor.get(), data.data(), data.size(), out.data(),
                                         out.size()));
  return out;
}

std::vector<unsigned char> zopfli_stream(std::span<const unsigned char> data, ZopfliWork work) {
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  options.numiterations = work.iterations;
  options.blocksplittingmax = work.max_blocks;
  unsigned char* out = nullptr;
  std::size_t size = 0;
  // ZopfliCompress appends to out and grows it with malloc, so it must start null with size 0 and
  // be released with free.
  ZopfliCompress(&options, ZOPFLI_FORMAT_DEFLATE, data.data(), data.size(), &out, &size);
  std::vector<unsigned char> stream(out, out + size);
  std::free(out);
  return stream;
}

std::vector<unsigned char> best_deflate_stream(std::span<const unsigned char> data) {
  std::vector<unsigned char> best = libdeflate_stream(data);
  const ZopfliWork work = zopfli_work(data.size(), best.size());
  if (work.iterations > 0) {
    std::vector<unsigned char> other = zopfli_stream(data, work);
    if (other.size() < best.size()) best = std::move(other);
  }
  return best;
}

}  // namespace tovrank::pkzip
