// FTL0 packets, as the PACSAT servers read and write them inside connected
// AX.25 data: <length_lsb><h1: type in bits 0-4, length bits 8-10 in bits
// 5-7>[info], numbers little-endian. Pure encoding and decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovrank::uplink {

inline constexpr std::size_t kFtl0HeaderLength = 2;
inline constexpr std::size_t kFtl0MaxInfo = 2047;

enum class Ftl0Type : std::uint8_t {
  data = 0,
  data_end = 1,
  login_resp = 2,
  upload_cmd = 3,
  ul_go_resp = 4,
  ul_error_resp = 5,
  ul_ack_resp = 6,
  ul_nak_resp = 7,
};

// The servers' error codes.
namespace ftl0_error {
inline constexpr int ill_formed_cmd = 1;
inline constexpr int bad_continue = 2;
inline constexpr int server_fsys = 3;
inline constexpr int no_such_file_number = 4;
inline constexpr int file_complete = 12;
inline constexpr int no_room = 13;
inline constexpr int bad_header = 14;
inline constexpr int header_check = 15;
inline constexpr int body_check = 16;
}  // namespace ftl0_error

// "ER_NO_ROOM", ...; "ER_UNKNOWN_n" for a code the protocol does not name.
std::string ftl0_error_name(int code);
// Codes that no later try can mend: the file itself is refused.
bool refused_for_good(int code);

struct Ftl0Packet {
  std::uint8_t type = 0;  // 0 to 31; Ftl0Type for those we know
  std::string info;
};

// The packet's bytes; info must hold at most kFtl0MaxInfo bytes.
std::string encode_ftl0(Ftl0Type type, std::string_view info = {});
std::string upload_cmd(std::uint32_t continue_file, std::uint32_t length);

// Takes the data of connected frames and gives whole packets.
class Ftl0Decoder {
 public:
  void feed(std::string_view bytes) { buffer_.append(bytes); }
  // 1 with `packet` filled, 0 when more bytes are needed.
  int next(Ftl0Packet& packet);
  void clear() { buffer_.clear(); }

 private:
  std::string buffer_;
};

struct LoginResp {
  std::uint32_t login_time = 0;
  std::uint8_t flags = 0;
};
struct GoResp {
  std::uint32_t file_number = 0;
  std::uint32_t offset = 0;
};

// False when the info is too short: LOGIN_RESP has 5 bytes or more (a
// server sends 8), UL_GO_RESP 8, an error or NAK one.
bool read_login(const Ftl0Packet& packet, LoginResp& login);
bool read_go(const Ftl0Packet& packet, GoResp& go);
bool read_error_code(const Ftl0Packet& packet, int& code);

}  // namespace tovrank::uplink
