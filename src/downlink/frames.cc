/*
 * Turns received bytes into structs and structs back into bytes, holding no state between calls.
 * decode_raw_ui peels a raw frame down to addresses, PID and info field, the input the other
 * decoders take. Broadcast frames carry a CRC at their end, added by with_crc and tested before
 * fields are read; requests and answers have none here. The decoders compare sizes before they
 * call get_le, which has no bounds check of its own.
 */
#include "downlink/frames.h"

#include <charconv>

namespace tovrank::downlink {

namespace {

// 1 + 4 + 4 + 4 + 4 bytes; the header data lies between these and the CRC.
constexpr std::size_t kDirHeader = 17;  // flags, id, offset, t_old, t_new
constexpr std::size_t kFileHeader = 9;  // flags, id, type, offset
constexpr std::size_t kCrc = 2;

// The caller must have checked that at + width bytes are there. The step through unsigned char
// keeps a byte above 0x7F from spreading its sign over the higher bytes. Bytes 34 12 with width 2
// give 0x1234.
std::uint32_t get_le(std::string_view bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = 0; i < width; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

// Writes only the low `width` bytes, so a value for a 3-byte field has to fit in 24 bits.
void put_le(std::string& out, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The high byte goes first, unlike every other number here: only in that order does crc16 over the
// whole frame come to 0, which crc_holds tests.
std::string with_crc(std::string frame) {
  const std::uint16_t crc = crc16(frame);
  frame.push_back(static_cast<char>(crc >> 8));
  frame.push_back(static_cast<char>(crc & 0xFF));
  return frame;
}

// An empty string sums to 0 as well, so the size check has to come before this one.
bool crc_holds(std::string_view info) { return crc16(info) == 0; }

// Takes CR, LF, blanks and NULs off the end, but only blanks off the front.
std::string trimmed(std::string_view text) {
  while (!text.empty() &&
         (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\0'))
    text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return std::string(text);
}

// `field` must hold seven bytes: six characters, each shifted left by one, then the SSID byte. 'A'
// (0x41) arrives as 0x82. A set low bit marks the end of the address list, so within the six
// characters it means the field is no address.
bool decode_address(std::string_view field, std::string& call) {
  call.clear();
  for (int i = 0; i < 6; ++i) {
    const auto byte = static_cast<unsigned char>(field[i]);
    if ((byte & 1) != 0) return false;
    const char c = static_cast<char>(byte >> 1);
    if (c == ' ') continue;
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
    call.push_back(c);
  }
  if (call.empty()) return false;
  // The SSID is in bits 1 to 4: 0x76 gives 11 and the suffix "-11". SSID 0 adds no suffix.
  const int ssid = (static_cast<unsigned char>(field[6]) >> 1) & 0x0F;
  if (ssid != 0) call += "-" + std::to_string(ssid);
  return true;
}

// The reverse of decode_address; `last` sets the bit at which decode_raw_ui stops reading
// addresses.
void encode_address(std::string& out, std::string_view call, bool command, bool last) {
  const std::size_t dash = call.find('-');
  // Without a dash the count is npos, which takes the whole call.
  const std::string_view base = call.substr(0, dash);
  int ssid = 0;
  if (dash != std::string_view::npos) {
    const std::string_view digits = call.substr(dash + 1);
    std::from_chars(digits.data(), digits.data() + digits.size(), ssid);
  }
  // A short call is padded with blanks to six characters, which decode_address skips; a longer one
  // is cut.
  for (std::size_t i = 0; i < 6; ++i) {
    char c = i < base.size() ? base[i] : ' ';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out.push_back(static_cast<char>(static_cast<unsigned char>(c) << 1));
  }
  // Bit 7 is the command bit, 0x60 the two reserved bits, sent as ones. A last, non-command
  // address with SSID 11 gives 0x60 | 0x16 | 1 = 0x77.
  out.push_back(
      static_cast<char>((command ? 0x80 : 0) | 0x60 | ((ssid & 0x0F) << 1) | (last ? 1 : 0)));
}

}  // namespace

// Bit by bit, without a table: each byte enters at the top of the register, and each 1 shifted out
// folds the polynomial in. The single byte 0x01 starts as 0x0100, reaches 0x8000 after seven
// shifts, and the eighth leaves 0x1021.
std::uint16_t crc16(std::string_view bytes) {
  std::uint16_t crc = 0;
  for (const char c : bytes) {
    crc ^= static_cast<std::uint16_t>(static_cast<unsigned char>(c) << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                : static_cast<std::uint16_t>(crc << 1);
  }
  return crc;
}

std::string fault_text(FrameFault fault) {
  switch (fault) {
    case FrameFault::none:
      return "sound";
    case FrameFault::short_frame:
      return "too short";
    case FrameFault::bad_crc:
      return "CRC does not match";
    case FrameFault::bad_length:
      return "length field does not match";
  }
  // Reached only by a value that is none of the enumerators.
  return "unknown fault";
}

// On a fault `frame` is left as it was. An info field of exactly 19 bytes decodes with empty data,
// which Directory::take then refuses.
FrameFault decode_dir_frame(std::string_view info, DirFrame& frame) {
  if (info.size() < kDirHeader + kCrc) return FrameFault::short_frame;
  if (!crc_holds(info)) return FrameFault::bad_crc;
  frame.flags = static_cast<std::uint8_t>(info[0]);
  frame.file_id = get_le(info, 1, 4);
  frame.offset = get_le(info, 5, 4);
  frame.t_old = get_le(info, 9, 4);
  frame.t_new = get_le(info, 13, 4);
  frame.data = std::string(info.substr(kDirHeader, info.size() - kDirHeader - kCrc));
  return FrameFault::none;
}

// Size and CRC faults leave `frame` untouched; a fault in the length field comes after flags, id,
// type and offset have been written.
FrameFault decode_file_frame(std::string_view info, FileFrame& frame) {
  if (info.size() < kFileHeader + kCrc) return FrameFault::short_frame;
  if (!crc_holds(info)) return FrameFault::bad_crc;
  frame.flags = static_cast<std::uint8_t>(info[0]);
  frame.file_id = get_le(info, 1, 4);
  frame.file_type = static_cast<std::uint8_t>(info[5]);
  frame.offset = get_le(info, 6, 3);
  std::size_t start = kFileHeader;
  std::size_t length = info.size() - kFileHeader - kCrc;
  // The protocol's optional length field; neither server sets L.
  if ((frame.flags & kFlagLength) != 0) {
    // Must come before the subtraction below, which would wrap around on an unsigned length, and
    // before the read, which would take CRC bytes for the field.
    if (length < 2) return FrameFault::short_frame;
    const std::uint32_t stated = get_le(info, kFileHeader, 2);
    start += 2;
    length -= 2;
    // The field counts the data alone. An info field of 20 bytes has 20 - 9 - 2 = 9 left, less 2
    // for the field itself: it must state 7.
    if (stated != length) return FrameFault::bad_length;
  }
  frame.data = std::string(info.substr(start, length));
  return FrameFault::none;
}

std::string encode_dir_frame(const DirFrame& frame) {
  std::string out(1, static_cast<char>(frame.flags));
  put_le(out, frame.file_id, 4);
  put_le(out, frame.offset, 4);
  put_le(out, frame.t_old, 4);
  put_le(out, frame.t_new, 4);
  return with_crc(out + frame.data);
}

// The length field is written only when the caller's flags ask for it, so that decode_file_frame
// reads the same layout back.
std::string encode_file_frame(const FileFrame& frame) {
  std::string out(1, static_cast<char>(frame.flags));
  put_le(out, frame.file_id, 4);
  out.push_back(static_cast<char>(frame.file_type));
  put_le(out, frame.offset, 3);
  if ((frame.flags & kFlagLength) != 0)
    put_le(out, static_cast<std::uint32_t>(frame.data.size()), 2);
  return with_crc(out + frame.data);
}

// The number of holes is not limited here; the caller keeps to kDirHolesMost. Twenty holes make 3
// + 20 * 8 = 163 bytes.
std::string encode_dir_request(const std::vector<DirHole>& holes) {
  std::string out(1, static_cast<char>(kRequestStart));
  put_le(out, kRequestBlockSize, 2);
  for (const DirHole& hole : holes) {
    put_le(out, hole.start, 4);
    put_le(out, hole.end, 4);
  }
  return out;
}

// The flags follow from the list: empty asks for the whole file, otherwise for the holes. Forty
// holes make 7 + 40 * 5 = 207 bytes.
std::string encode_file_request(std::uint32_t file_id, const std::vector<FileHole>& holes) {
  std::string out(1, static_cast<char>(holes.empty() ? kRequestStart : kRequestFileHoles));
  put_le(out, file_id, 4);
  put_le(out, kRequestBlockSize, 2);
  for (const FileHole& hole : holes) {
    put_le(out, hole.offset, 3);
    put_le(out, hole.length, 2);
  }
  return out;
}

bool decode_dir_request(std::string_view info, Request& request) {
  request = Request{};
  if (info.size() < 3) return false;
  request.flags = static_cast<std::uint8_t>(info[0]);
  request.block_size = static_cast<std::uint16_t>(get_le(info, 1, 2));
  // Only whole pairs pass the test: 16 bytes give one hole from 3 to 10, and the last five are
  // left.
  for (std::size_t at = 3; at + 8 <= info.size(); at += 8)
    request.dir_holes.push_back({get_le(info, at, 4), get_le(info, at + 4, 4)});
  return true;
}

// The flags are not weighed here: whole 5-byte pairs behind the fixed part become holes whatever
// the flags say.
bool decode_file_request(std::string_view info, Request& request) {
  request = Request{};
  if (info.size() < 7) return false;
  request.flags = static_cast<std::uint8_t>(info[0]);
  request.file_id = get_le(info, 1, 4);
  request.block_size = static_cast<std::uint16_t>(get_le(info, 5, 2));
  for (std::size_t at = 7; at + 5 <= info.size(); at += 5)
    request.file_holes.push_back(
        {get_le(info, at, 3), static_cast<std::uint16_t>(get_le(info, at + 3, 2))});
  return true;
}

bool decode_answer(std::string_view text, Answer& answer) {
  answer = Answer{};
  // Kept in a variable because the views and pointers below point into it.
  const std::string line = trimmed(text);
  if (line.starts_with("OK")) {
    answer.ok = true;
    answer.call = trimmed(std::string_view(line).substr(2));
    return true;
  }
  if (!line.starts_with("NO -")) return false;
  // Starts behind the minus sign, so "NO -2 CALL" gives error 2, not -2.
  const char* const begin = line.data() + 4;
  const char* const end = line.data() + line.size();
  const auto [stop, fault] = std::from_chars(begin, end, answer.error);
  if (fault != std::errc() || stop == begin) return false;
  answer.call = trimmed(std::string_view(stop, static_cast<std::size_t>(end - stop)));
  return true;
}

// Ends in the CR that decode_answer trims off again.
std::string encode_answer(const Answer& answer) {
  if (answer.ok) return "OK " + answer.call + "\r";
  return "NO -" + std::to_string(answer.error) + " " + answer.call + "\r";
}

std::string no_text(int error) {
  switch (error) {
    case kNoTemporary:
      return "temporary";
    case kNoNotAvailable:
      return "file not available";
    case kNoNotDownloadable:
      return "file not downloadable";
    case kNoCommand:
      return "command not available";
    case kNoInvalid:
      return "invalid packet";
    default:
      return "unknown error";
  }
}

bool decode_pb_status(std::string_view to, std::string_view text, PbStatus& status) {
  status = PbStatus{};
  // Folds only `to` to upper case, so the names compared must be given in capitals.
  auto is = [to](std::string_view name) {
    if (to.size() != name.size()) return false;
    for (std::size_t i = 0; i < to.size(); ++i) {
      char c = to[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != name[i]) return false;
    }
    return true;
  };
  // The address alone decides; the text is not read and no calls are listed.
  if (is("PBSHUT")) {
    status.state = PbState::shut;
    return true;
  }
  if (is("PBFULL")) {
    status.state = PbState::full;
  } else if (!is("PBLIST")) {
    return false;
  }
  const std::string line = trimmed(text);
  if (!line.starts_with("PB ")) return true;  // "PB Empty."
  std::string_view rest = std::string_view(line).substr(3);
  // Splits at single blanks; two in a row give an empty word, which is skipped.
  while (!rest.empty()) {
    const std::size_t blank = rest.find(' ');
    std::string_view word = rest.substr(0, blank);
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    // pi_pacsat copies the text into a buffer one byte short: "PB Empty"
    // without its dot, and a NUL in place of the last blank.
    if (word.empty() || word == "Empty." || word == "Empty") continue;
    if (word.ends_with("/D")) word.remove_suffix(2);
    status.calls.emplace_back(word);
  }
  return true;
}

bool decode_raw_ui(std::string_view data, UiFrame& frame) {
  frame = UiFrame{};
  // The port byte, two addresses of seven bytes, control and PID: 17 bytes at least.
  if (data.size() < 1 + 14 + 2) return false;
  std::string_view ax25 = data.substr(1);
  std::size_t at = 0;
  int addresses = 0;
  // The destination comes first, then the source, then digipeaters, until a field has its low bit
  // set. Ten addresses are the most; a tenth without that bit ends the attempt.
  for (;;) {
    if (at + 7 > ax25.size()) return false;
    const std::string_view field = ax25.substr(at, 7);
    std::string call;
    if (!decode_address(field, call)) return false;
    if (addresses == 0) frame.to = call;
    if (addresses == 1) frame.from = call;
    ++addresses;
    at += 7;
    if ((static_cast<unsigned char>(field[6]) & 1) != 0) break;
    if (addresses == 10) return false;
  }
  // A list that ends after its first address has no source.
  if (addresses < 2 || at + 2 > ax25.size()) return false;
  // UI, poll bit either way.
  if ((static_cast<unsigned char>(ax25[at]) & 0xEF) != 0x03) return false;
  frame.pid = static_cast<std::uint8_t>(ax25[at + 1]);
  frame.info = std::string(ax25.substr(at + 2));
  return true;
}

// Port 1 makes the first byte 0x10. The destination is marked as command, and the source closes
// the address list, so no digipeaters are written.
std::string encode_raw_ui(const UiFrame& frame, std::uint8_t port) {
  std::string out(1, static_cast<char>((port & 0x0F) << 4));
  encode_address(out, frame.to, true, false);
  encode_address(out, frame.from, false, true);
  out.push_back('\x03');
  out.push_back(static_cast<char>(frame.pid));
  return out + frame.info;
}

}  // namespace tovrank::downlink
