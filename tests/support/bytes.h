// Bytes as the header tests write and read them, computed apart from the
// writer's own helpers so that a test does not check the code with itself.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

namespace tovrank::test {

// "AA 55 01" -> the three bytes.
inline std::string hex_bytes(std::string_view hex) {
  std::istringstream in{std::string(hex)};
  std::string out;
  unsigned byte = 0;
  while (in >> std::hex >> byte) out.push_back(static_cast<char>(byte));
  return out;
}

// The low `width` bytes of `value`, least significant first.
inline std::string le(std::uint32_t value, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// The sum of the unsigned bytes modulo 65536, as both checksums are.
inline unsigned checksum_of(std::string_view bytes) {
  unsigned total = 0;
  for (const char c : bytes) total += static_cast<unsigned char>(c);
  return total & 0xFFFF;
}

}  // namespace tovrank::test
