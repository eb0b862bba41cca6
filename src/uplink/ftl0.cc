/*
 * Builds and parses packets made of a two-byte header and an info part. The decoder's buffer holds
 * bytes until next can cut a whole packet off its front; the read functions then take fields from
 * that packet's info, testing its size first and leaving the result untouched when it is too
 * short.
 */
#include "uplink/ftl0.h"

#include <array>

namespace tovrank::uplink {

namespace {

// Indexed by the error code itself, so the order of the names must not change.
constexpr std::array<const char*, 17> kErrorNames = {
    "ER_NONE",
    "ER_ILL_FORMED_CMD",
    "ER_BAD_CONTINUE",
    "ER_SERVER_FSYS",
    "ER_NO_SUCH_FILE_NUMBER",
    "ER_SELECTION_EMPTY_1",
    "ER_MANDATORY_FIELD_MISSING",
    "ER_NO_PFH",
    "ER_POORLY_FORMED_SEL",
    "ER_ALREADY_LOCKED",
    "ER_NO_SUCH_DESTINATION",
    "ER_SELECTION_EMPTY_2",
    "ER_FILE_COMPLETE",
    "ER_NO_ROOM",
    "ER_BAD_HEADER",
    "ER_HEADER_CHECK",
    "ER_BODY_CHECK",
};

// Reads four bytes without a size test; callers make sure they are there.
std::uint32_t get_le32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return value;
}

void put_le32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string ftl0_error_name(int code) {
  if (code >= 0 && static_cast<std::size_t>(code) < kErrorNames.size()) return kErrorNames[code];
  return "ER_UNKNOWN_" + std::to_string(code);
}

bool refused_for_good(int code) {
  return code == ftl0_error::ill_formed_cmd || code == ftl0_error::bad_header ||
         code == ftl0_error::header_check || code == ftl0_error::body_check;
}

std::string encode_ftl0(Ftl0Type type, std::string_view info) {
  const std::size_t length = info.size();
  std::string out;
  out.reserve(kFtl0HeaderLength + length);
  out.push_back(static_cast<char>(length & 0xFF));
  // The length's upper three bits sit above the five type bits. A length of 300 (0x12C) gives 0x2C
  // in the first byte and 0x20 plus the type here; eleven bits reach 2047.
  out.push_back(static_cast<char>(static_cast<unsigned>(type) | ((length >> 8) & 0x07) << 5));
  out.append(info);
  return out;
}

std::string upload_cmd(std::uint32_t continue_file, std::uint32_t length) {
  std::string info;
  put_le32(info, continue_file);
  put_le32(info, length);
  return encode_ftl0(Ftl0Type::upload_cmd, info);
}

int Ftl0Decoder::next(Ftl0Packet& packet) {
  if (buffer_.size() < kFtl0HeaderLength) return 0;
  const auto h1 = static_cast<unsigned char>(buffer_[1]);
  // Eleven bits cannot exceed 2047, so a wait for the info part is bounded and no length is
  // refused.
  const std::size_t length = static_cast<unsigned char>(buffer_[0]) | (h1 >> 5) << 8;
  if (buffer_.size() < kFtl0HeaderLength + length) return 0;
  packet.type = h1 & 0x1F;
  packet.info = buffer_.substr(kFtl0HeaderLength, length);
  buffer_.erase(0, kFtl0HeaderLength + length);
  return 1;
}

bool read_login(const Ftl0Packet& packet, LoginResp& login) {
  if (packet.info.size() < 5) return false;
  login.login_time = get_le32(packet.info);
  login.flags = static_cast<std::uint8_t>(packet.info[4]);
  return true;
}

bool read_go(const Ftl0Packet& packet, GoResp& go) {
  if (packet.info.size() < 8) return false;
  go.file_number = get_le32(packet.info);
  go.offset = get_le32(std::string_view(packet.info).substr(4));
  return true;
}

bool read_error_code(const Ftl0Packet& packet, int& code) {
  if (packet.info.empty()) return false;
  code = static_cast<unsigned char>(packet.info[0]);
  return true;
}

}  // namespace tovrank::uplink
