/*
 * Turns the records of a DownlinkState into lines of text and such lines back into records. Each
 * record kind has a state_line overload, and decode_line has a branch that reads the same fields
 * in the same order, so a change to one needs the same change in the other. The readers consume a
 * line from the left: take and take_word shorten the view they are given, and whatever follows the
 * numbers is the record's last field, if it has one. decode_state checks the first line, then
 * hands decode_line one whole line at a time.
 */
#include "downlink/state.h"

#include <charconv>

namespace tovrank::downlink {

namespace {

constexpr std::string_view kFirstLine = "tovrank-download state 1";

// Reads one decimal number and the single space after it: "12 345" gives 12 and leaves "345". A
// value too large for Number is refused, and so is an empty line, which is how a record with too
// few fields fails.
template <typename Number>
bool take(std::string_view& line, Number& value) {
  const char* const end = line.data() + line.size();
  const auto [stop, fault] = std::from_chars(line.data(), end, value);
  if (fault != std::errc() || stop == line.data()) return false;
  line.remove_prefix(static_cast<std::size_t>(stop - line.data()));
  if (!line.empty()) {
    if (line.front() != ' ') return false;
    line.remove_prefix(1);
  }
  return true;
}

bool take_word(std::string_view& line, std::string_view word) {
  if (!line.starts_with(word) || line.size() <= word.size() || line[word.size()] != ' ')
    return false;
  line.remove_prefix(word.size() + 1);
  return true;
}

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 15]);
  }
  return out;
}

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Upper-case digits are refused, as hex() writes none. On false `bytes` may hold the pairs read so
// far, so the caller must drop it.
bool unhex(std::string_view text, std::string& bytes) {
  if (text.size() % 2 != 0 || text.empty()) return false;
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = nibble(text[i]);
    const int low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<char>(high << 4 | low));
  }
  return true;
}

bool plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and be refused
    // as control characters.
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < ' ') return false;
  }
  return true;
}

bool decode_line(std::string_view line, DownlinkState& state) {
  if (take_word(line, "header")) {
    DirEntry entry;
    if (!take(line, entry.file_id) || !take(line, entry.t_old) || !take(line, entry.t_new) ||
        !unhex(line, entry.header))
      return false;
    // The entry has only its numbers and raw header so far; a scratch Directory judges it, and the
    // copy kept is the one that Directory holds.
    Directory check;
    if (!check.restore(entry)) return false;
    state.headers.push_back(*check.find(entry.file_id));
    return true;
  }
  if (take_word(line, "file")) {
    PartialFile file;
    if (!take(line, file.file_id) || !take(line, file.upload_time) || !take(line, file.size) ||
        file.size == 0 || !file.have.parse(line))
      return false;
    // The ranges ascend, so the end of the last one is the highest byte claimed: a file of 500
    // bytes may claim up to 499.
    if (!file.have.empty() && file.have.ranges().rbegin()->second >= file.size) return false;
    state.partial.push_back(file);
    return true;
  }
  if (take_word(line, "done")) {
    DoneFile file;
    if (!take(line, file.file_id) || !take(line, file.upload_time) || !plain_name(line))
      return false;
    file.name = std::string(line);
    state.done.push_back(file);
    return true;
  }
  if (take_word(line, "refused")) {
    RefusedFile file;
    if (!take(line, file.file_id) || !take(line, file.upload_time) || !take(line, file.error) ||
        !line.empty())
      return false;
    state.refused.push_back(file);
    return true;
  }
  return false;
}

}  // namespace

std::string state_first_line() { return std::string(kFirstLine) + "\n"; }

std::string state_line(const DirEntry& e) {
  return "header " + std::to_string(e.file_id) + " " + std::to_string(e.t_old) + " " +
         std::to_string(e.t_new) + " " + hex(e.header) + "\n";
}

std::string state_line(const PartialFile& f) {
  return "file " + std::to_string(f.file_id) + " " + std::to_string(f.upload_time) + " " +
         std::to_string(f.size) + " " + f.have.text() + "\n";
}

std::string state_line(const DoneFile& f) {
  return "done " + std::to_string(f.file_id) + " " + std::to_string(f.upload_time) + " " + f.name +
         "\n";
}

std::string state_line(const RefusedFile& f) {
  return "refused " + std::to_string(f.file_id) + " " + std::to_string(f.upload_time) + " " +
         std::to_string(f.error) + "\n";
}

std::string encode_state(const DownlinkState& state) {
  std::string text = state_first_line();
  for (const DirEntry& e : state.headers) text += state_line(e);
  for (const PartialFile& f : state.partial) text += state_line(f);
  for (const DoneFile& f : state.done) text += state_line(f);
  for (const RefusedFile& f : state.refused) text += state_line(f);
  return text;
}

bool decode_state(std::string_view text, DownlinkState& state) {
  state = DownlinkState{};
  std::size_t end = text.find('\n');
  if (text.substr(0, end) != kFirstLine) return false;
  while (end != std::string_view::npos) {
    const std::size_t start = end + 1;
    end = text.find('\n', start);
    if (end == std::string_view::npos) break;  // a line without its end is not whole
    // The result is not needed: a refused line has added nothing to `state`.
    decode_line(text.substr(start, end - start), state);
  }
  return true;
}

}  // namespace tovrank::downlink
