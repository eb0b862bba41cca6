// Bytes as the header tests write and read them, computed apart from the
// writer's own helpers so that a test does not check the code with itself.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

// An AGW frame: the 36-byte header (port, kind, PID, source, destination,
// data length) and the data.
inline std::string agw_frame(std::uint8_t port, char kind, std::uint8_t pid,
                             const std::string& from, const std::string& to,
                             const std::string& data) {
  std::string out(1, static_cast<char>(port));
  out += std::string(3, '\0');
  out.push_back(kind);
  out.push_back('\0');
  out.push_back(static_cast<char>(pid));
  out.push_back('\0');
  out += call_field(from) + call_field(to) + le(static_cast<std::uint32_t>(data.size()), 4) +
         le(0, 4) + data;
  return out;
}

// An AX.25 address field: six characters shifted left, then the SSID byte
// (`last` sets the end-of-addresses bit); and "CALL-N" back from one.
inline std::string ax25_address_field(const std::string& call, bool last) {
  const std::size_t dash = call.find('-');
  const std::string base = call.substr(0, dash);
  const int ssid = dash == std::string::npos ? 0 : std::atoi(call.c_str() + dash + 1);
  std::string out;
  for (std::size_t i = 0; i < 6; ++i) {
    const char c = i < base.size() ? static_cast<char>(std::toupper(base[i])) : ' ';
    out.push_back(static_cast<char>(static_cast<unsigned char>(c) << 1));
  }
  out.push_back(static_cast<char>(0x60 | (ssid & 15) << 1 | (last ? 1 : 0)));
  return out;
}
inline std::string ax25_call(const std::string& field) {
  std::string call;
  for (int i = 0; i < 6; ++i) {
    const char c = static_cast<char>(static_cast<unsigned char>(field[i]) >> 1);
    if (c != ' ') call.push_back(c);
  }
  const int ssid = (static_cast<unsigned char>(field[6]) >> 1) & 15;
  return ssid == 0 ? call : call + "-" + std::to_string(ssid);
}

// A UI frame as AGW's raw ('K') data holds it: the port byte, destination,
// source, control 0x03, PID, then the information field.
inline std::string raw_ui(const std::string& from, const std::string& to, std::uint8_t pid,
                          const std::string& info) {
  std::string data(1, '\0');
  data += ax25_address_field(to, false) + ax25_address_field(from, true) + "\x03";
  data.push_back(static_cast<char>(pid));
  return data + info;
}

// The sum of the unsigned bytes modulo 65536, as both checksums are.
inline unsigned checksum_of(std::string_view bytes) {
  unsigned total = 0;
  for (const char c : bytes) total += static_cast<unsigned char>(c);
  return total & 0xFFFF;
}

}  // namespace tovrank::test
