// air_bytes FILE...: the deflate stream pkzip writes for each FILE beside
// the streams it is measured against: zlib's default level (pkzip --effort=
// fast, and pkzip before it packed harder), libdeflate at level 12, and
// zopfli at its full work (15 iterations, up to 15 blocks, as its own
// program packs). One line per file (sizes in bytes, times in ms), then one
// line of shell assignments with the totals:
//   files=N input=B ours=B zlib=B libdeflate=B zopfli=B ours_ms=T zopfli_ms=T
//   worst_vs_zopfli=R (the largest ours/zopfli of one file)
// Every stream has the same container around it in the archive (106 bytes
// for an 8.3 name), so these are the bytes on air that the engines decide.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "deflate_stream.h"

namespace {

using Bytes = std::vector<unsigned char>;

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

std::size_t zlib_size(const Bytes& data) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  const std::size_t size = z.total_out;
  deflateEnd(&z);
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t input = 0, ours = 0, zlib = 0, libdeflate = 0, zopfli = 0;
  double ours_ms = 0, zopfli_ms = 0, worst = 0;
  std::printf("%-24s %8s %8s %8s %8s %8s %9s %9s\n", "file", "bytes", "ours", "zlib-6", "ldefl-12",
              "zopfli", "ours ms", "zopfli ms");
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad()) {
      std::perror(argv[i]);
      return 1;
    }
    auto start = std::chrono::steady_clock::now();
    const std::size_t best = tovrank::pkzip::best_deflate_stream(data).size();
    const double best_ms = ms_since(start);
    start = std::chrono::steady_clock::now();
    const std::size_t full = tovrank::pkzip::zopfli_stream(data, {15, 15}).size();
    const double full_ms = ms_since(start);
    const std::size_t ld = tovrank::pkzip::libdeflate_stream(data).size();
    const std::size_t z = zlib_size(data);
    std::printf("%-24s %8zu %8zu %8zu %8zu %8zu %9.1f %9.1f\n", argv[i], data.size(), best, z, ld,
                full, best_ms, full_ms);
    input += data.size();
    ours += best;
    zlib += z;
    libdeflate += ld;
    zopfli += full;
    ours_ms += best_ms;
    zopfli_ms += full_ms;
    worst = std::max(worst, static_cast<double>(best) / static_cast<double>(full));
  }
  std::printf(
      "files=%d input=%zu ours=%zu zlib=%zu libdeflate=%zu zopfli=%zu ours_ms=%.1f "
      "zopfli_ms=%.1f worst_vs_zopfli=%.4f\n",
      argc - 1, input, ours, zlib, libdeflate, zopfli, ours_ms, zopfli_ms, worst);
  return 0;
}
