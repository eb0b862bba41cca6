/*
 * Small shared helpers: formatted strings, ASCII capitals, opening and copying files through
 * Platform, and the way out on a fatal error. The open helpers print their own message and return
 * -1, so a caller need only pass the failure on.
 */
#include "core/common.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tovrank {

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  // The first pass only measures. It uses up args, hence the copy for the second pass; a negative
  // result or a zero length gives an empty string.
  const int size = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  // size + 1 leaves room for the terminating zero, which lands on the string's own.
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, again);
  va_end(again);
  return text;
}

char upper_case(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

void upper_case(std::string& text) {
  for (char& c : text) c = upper_case(c);
}

int open_text_file(Platform& os, std::string_view path, std::unique_ptr<TextStream>& stream,
                   std::string_view shown) {
  stream = os.open_text(path, TextMode::Read);
  if (stream) return 0;
  os.out("\n" + std::string(shown.empty() ? path : shown) + " file not found !");
  return -1;
}

int open_binary_file(Platform& os, std::string_view path, std::unique_ptr<RawFile>& file,
                     std::string_view shown) {
  file = os.open_raw(path, RawMode::Read);
  if (file) return 0;
  os.out("\nfile " + std::string(shown.empty() ? path : shown) + " not found !");
  return -1;
}

std::int64_t copy_file_chunks(Platform& os, RawFile& source, RawFile& output) {
  return copy_file_chunks(os, source, output, -1);
}

std::int64_t copy_file_chunks(Platform& os, RawFile& source, RawFile& output, std::int64_t limit) {
  std::vector<char> buffer(8192);
  std::int64_t copied = 0;
  while (limit < 0 || copied < limit) {
    os.end_if_signalled();
    // With a limit of 10000 the reads ask for 8192 and then 1808 bytes; a source that ends sooner
    // is no error, and the count returned is smaller.
    const std::size_t want =
        limit < 0 ? buffer.size()
                  : static_cast<std::size_t>(std::min<std::int64_t>(limit - copied, 8192));
    const std::int64_t got = source.read(buffer.data(), want);
    if (got == 0) break;
    if (got < 0) return kCopyFailed;
    if (output.write(buffer.data(), static_cast<std::size_t>(got)) != got) return kCopyFailed;
    copied += got;
  }
  return copied;
}

std::string_view leaf_name(std::string_view path) {
  // A path that ends in a separator gives an empty leaf.
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

void fatal_error(Platform& os) {
  os.out("\nError while running TOVRANK program!\n");
  os.exit(1);
  std::abort();  // os.exit does not return
}

}  // namespace tovrank
