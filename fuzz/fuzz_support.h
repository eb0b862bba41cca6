// Helpers shared by the fuzz targets: the input as text, the changes that a
// reader of MS-DOS text must not notice, and a failure that libFuzzer sees.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tovrank::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Text streams drop every CR, so a file without them reads the same.
inline std::string without_cr(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    if (c != '\r') out.push_back(c);
  }
  return out;
}

// Ctrl-Z ends the readable text: what follows it is never read.
inline std::string cut_at_ctrl_z(std::string_view bytes) {
  return std::string(bytes.substr(0, bytes.find('\x1a')));
}

// Every LF preceded by a CR, as an MS-DOS editor writes it.
inline std::string with_crlf(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (const char c : bytes) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// A broken property: printed, then abort() so libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline void fail(const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  std::fputs("fuzz property broken: ", stderr);
  std::vfprintf(stderr, fmt, args);
  std::fputc('\n', stderr);
  va_end(args);
  std::abort();
}

}  // namespace tovrank::fuzz
