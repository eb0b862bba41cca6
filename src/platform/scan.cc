/*
 * Converts text already in memory, keeping no position between calls: each scan starts at the
 * front of its view and does not report where it stopped.
 */
#include "platform/scan.h"

namespace tovrank {

bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool scan_word(std::string_view text, std::string& word) {
  std::size_t start = 0;
  while (start < text.size() && is_c_space(text[start])) ++start;
  if (start == text.size()) return false;
  std::size_t end = start;
  while (end < text.size() && !is_c_space(text[end])) ++end;
  word.assign(text.substr(start, end - start));
  return true;
}

int scan_two_chars(std::string_view text, std::string& field) {
  const std::size_t count = text.size() < 2 ? text.size() : 2;
  // Grows the field but never shrinks it, so short input leaves the old tail: "ABC" given "x"
  // becomes "xBC".
  if (field.size() < count) field.resize(count);
  for (std::size_t i = 0; i < count; ++i) field[i] = text[i];
  return static_cast<int>(count);
}

bool scan_int16(std::string_view text, std::int16_t& value) {
  std::size_t i = 0;
  while (i < text.size() && is_c_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Unsigned 16-bit arithmetic wraps exactly as the 16-bit int did.
  std::uint16_t magnitude = 0;
  bool any_digit = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Cutting to 16 bits at each digit keeps long input from overflowing: "70000" gives 4464.
    magnitude = static_cast<std::uint16_t>(magnitude * 10u + static_cast<unsigned>(text[i] - '0'));
    any_digit = true;
  }
  if (!any_digit) return false;
  // Negating modulo 65536 also covers the lowest value: "-32768" keeps the bits of 32768, which
  // read as -32768.
  if (negative) magnitude = static_cast<std::uint16_t>(0u - magnitude);
  value = static_cast<std::int16_t>(magnitude);
  return true;
}

std::string_view c_text(const std::string& buffer) {
  const std::size_t end = buffer.find('\0');
  // The view points into buffer, so it is valid only while that string lives unchanged.
  return std::string_view(buffer).substr(0, end == std::string::npos ? buffer.size() : end);
}

}  // namespace tovrank
