// Bodies of every kind and size an upload has, made from seeds so that
// each test packs the same bytes every time: mail text of 2 to 150 KB, mail
// with a base64 attachment, and bytes deflate cannot shrink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tovrank::test {

inline constexpr std::string_view kMailWords[] = {
    "the",    "station", "will",     "forward", "all",       "traffic", "to",       "satellite",
    "at",     "UTC",     "weather",  "report",  "for",       "region",  "net",      "tonight",
    "please", "QSL",     "73",       "de",      "antenna",   "repair",  "club",     "meeting",
    "power",  "battery", "solar",    "message", "received",  "thanks",  "bulletin", "number",
    "node",   "packet",  "schedule", "change",  "emergency", "drill",   "county",   "hospital"};

// Mail text of `size` bytes, the same for a seed every time.
inline std::string mail_text(std::size_t size, std::uint32_t seed) {
  std::string text = "SP Q9ABC @ Q9ABC.EU < Q0XYZ $1301_Q0XYZ\r\nGateway traffic\r\n";
  std::uint32_t state = seed * 2654435761u + 1;
  std::string line;
  while (text.size() < size) {
    state = state * 1664525u + 1013904223u;
    line += kMailWords[(state >> 16) % std::size(kMailWords)];
    if (line.size() > 40 + (state >> 8) % 36) {
      text += line + "\r\n";
      line.clear();
    } else {
      line += ' ';
    }
  }
  text.resize(size);
  return text;
}

// Bytes that deflate cannot shrink: an attachment that is a JPEG or a ZIP.
inline std::string binary_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (char& c : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = static_cast<char>(state >> 56);
  }
  return bytes;
}

// A mail with a base64 attachment, as a MIME mail reaches a BBS.
inline std::string mail_with_attachment(std::size_t text_size, std::size_t binary_size) {
  static const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string binary = binary_bytes(binary_size);
  std::string encoded;
  for (std::size_t i = 0; i + 2 < binary.size(); i += 3) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(binary[i + k]); };
    const std::uint32_t v = (b(0) << 16) | (b(1) << 8) | b(2);
    for (int shift = 18; shift >= 0; shift -= 6) encoded += kBase64[(v >> shift) & 63];
    if (encoded.size() % 78 == 76) encoded += "\r\n";
  }
  return mail_text(text_size, 7) + "\r\n--b\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         encoded + "\r\n--b--\r\n/EX\r\n";
}

struct MailBody {
  const char* what;
  std::string bytes;
  bool mail;  // text that packs well
};

inline const std::vector<MailBody>& mail_bodies() {
  static const std::vector<MailBody> all = {
      {"empty", "", false},
      {"2 KB mail", mail_text(2000, 1), true},
      {"10 KB mail", mail_text(10000, 2), true},
      {"40 KB mail", mail_text(40000, 3), true},
      {"100 KB mail", mail_text(100000, 4), true},
      {"150 KB mail", mail_text(150000, 5), true},
      {"30 KB mail with a 20 KB attachment", mail_with_attachment(30000, 20000), false},
      {"20 KB of bytes deflate cannot shrink", binary_bytes(20000), false},
  };
  return all;
}

}  // namespace tovrank::test
