// Bytes as the header tests write and read them, computed apart from the
// writer's own helpers so that a test does not check the code with itself.
#pragma once

#include <cstddef>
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

// The `width` bytes of `bytes` from `at` as a little-endian number.
inline std::uint32_t le_at(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = 0; i < width; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

// A callsign as an AGW header's 10-byte field holds it, NUL-padded, and back.
inline std::string call_field(const std::string& call) {
  std::string field = call.substr(0, 9);
  field.resize(10, '\0');
  return field;
}
inline std::string trimmed_call(const std::string& field) {
  return field.substr(0, field.find('\0'));
}

// The sum of the unsigned bytes modulo 65536, as both checksums are.
inline unsigned checksum_of(std::string_view bytes) {
  unsigned total = 0;
  for (const char c : bytes) total += static_cast<unsigned char>(c);
  return total & 0xFFFF;
}

}  // namespace tovrank::test
