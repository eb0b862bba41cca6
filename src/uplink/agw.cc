/*
 * Turns AGW frames into bytes for the TNC connection and turns the received byte stream back into
 * frames. Received bytes collect in the decoder's buffer until next() can cut a whole frame from
 * its front. The remaining functions compare callsigns and read the data part of particular
 * answers; they keep no state.
 */
#include "uplink/agw.h"

#include <algorithm>

namespace tovrank::uplink {

namespace {

constexpr std::size_t kCallField = 10;

void put_le32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Bytes past the end of a short view count as zero. The cast through unsigned char keeps a byte of
// 0x80 or more from sign-extending into the higher bits.
std::uint32_t get_le32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return value;
}

// Cuts the call to nine characters so that at least one NUL always ends the ten-byte field.
void put_call(std::string& out, std::string_view call) {
  const std::size_t n = std::min(call.size(), kCallField - 1);
  out.append(call.substr(0, n));
  out.append(kCallField - n, '\0');
}

std::string get_call(std::string_view field) {
  return std::string(field.substr(0, std::min(field.find('\0'), field.size())));
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

AgwFrame agw_frame(char kind, std::string_view call_from, std::string_view call_to,
                   std::uint8_t port) {
  AgwFrame frame;
  frame.port = port;
  frame.kind = kind;
  frame.call_from = call_from;
  frame.call_to = call_to;
  return frame;
}

std::string encode_agw(const AgwFrame& frame) {
  std::string out;
  out.reserve(kAgwHeaderLength + frame.data.size());
  // The order of these appends fixes the offsets that next() reads: port 0, kind 4, pid 6, calls 8
  // and 18, data length 28.
  out.push_back(static_cast<char>(frame.port));
  out.append(3, '\0');
  out.push_back(frame.kind);
  out.push_back('\0');
  out.push_back(static_cast<char>(frame.pid));
  out.push_back('\0');
  put_call(out, frame.call_from);
  put_call(out, frame.call_to);
  put_le32(out, static_cast<std::uint32_t>(frame.data.size()));
  put_le32(out, 0);
  out += frame.data;
  return out;
}

// Gives one frame per call, so call it until it returns something other than 1. broken_ is never
// cleared: a new stream needs a fresh decoder.
int AgwDecoder::next(AgwFrame& frame) {
  if (broken_) return -1;
  if (buffer_.size() < kAgwHeaderLength) return 0;
  const std::string_view head(buffer_.data(), kAgwHeaderLength);
  const std::uint32_t length = get_le32(head.substr(28, 4));
  if (length > kAgwMaxData) {
    broken_ = true;
    return -1;
  }
  if (buffer_.size() < kAgwHeaderLength + length) return 0;
  frame.port = static_cast<std::uint8_t>(head[0]);
  frame.kind = head[4];
  frame.pid = static_cast<std::uint8_t>(head[6]);
  frame.call_from = get_call(head.substr(8, kCallField));
  frame.call_to = get_call(head.substr(18, kCallField));
  frame.data = buffer_.substr(kAgwHeaderLength, length);
  // `head` points into buffer_, so the erase must come after the last field is copied out.
  buffer_.erase(0, kAgwHeaderLength + length);
  return 1;
}

bool same_call(std::string_view a, std::string_view b) {
  // SSID 0 is the callsign alone: direwolf names it without "-0".
  for (std::string_view* call : {&a, &b}) {
    // Only a whole SSID of 0 matches: "CALL-10" ends in "10" and keeps its suffix.
    if (call->ends_with("-0")) call->remove_suffix(2);
  }
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

bool between(const AgwFrame& frame, std::string_view a, std::string_view b) {
  return (same_call(frame.call_from, a) && same_call(frame.call_to, b)) ||
         (same_call(frame.call_from, b) && same_call(frame.call_to, a));
}

bool is_monitored(char kind) { return kind == 'U' || kind == 'I' || kind == 'S'; }

std::string version_text(std::string_view data) {
  if (data.size() < 8) return {};
  return std::to_string(get_le32(data.substr(0, 4))) + "." +
         std::to_string(get_le32(data.substr(4, 4)));
}

std::string ports_text(std::string_view data) {
  data = data.substr(0, std::min(data.find('\0'), data.size()));
  std::string text;
  // The first field is the count; the descriptions follow.
  std::size_t start = data.find(';');
  // `start` sits on the semicolon before a description. With "2;A;B;" it goes 1, 3, 5 and stops
  // there, as nothing follows.
  while (start != std::string_view::npos && start + 1 < data.size()) {
    const std::size_t end = std::min(data.find(';', start + 1), data.size());
    const std::string_view port = data.substr(start + 1, end - start - 1);
    if (!port.empty()) text += (text.empty() ? "" : "; ") + std::string(port);
    start = end < data.size() ? end : std::string_view::npos;
  }
  return text;
}

std::int64_t outstanding_count(std::string_view data) {
  if (data.size() < 4) return -1;
  // Widened to 64 bits, so even a count of 0xFFFFFFFF stays distinct from -1.
  return get_le32(data.substr(0, 4));
}

}  // namespace tovrank::uplink
