// The AGW frames between us and the TNC program (direwolf, QtSoundModem,
// AGWPE, LinBPQ): a 36-byte header and the data. Pure encoding and
// decoding, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovrank::uplink {

inline constexpr std::size_t kAgwHeaderLength = 36;
// The longest data part we take from a TNC: far above any AX.25 frame, so
// a length field that reads as more is a stream out of step.
inline constexpr std::uint32_t kAgwMaxData = 65536;
inline constexpr std::uint8_t kPidNoLayer3 = 0xF0;

// The kinds this program sends or reads.
namespace agw_kind {
inline constexpr char version = 'R';
inline constexpr char ports = 'G';
inline constexpr char register_call = 'X';
inline constexpr char monitor = 'm';  // toggles the monitored frames
inline constexpr char connect = 'C';
inline constexpr char data = 'D';
inline constexpr char disconnect = 'd';
inline constexpr char outstanding = 'Y';
}  // namespace agw_kind

struct AgwFrame {
  std::uint8_t port = 0;
  char kind = 0;
  std::uint8_t pid = 0;
  std::string call_from;  // at most 9 characters are sent
  std::string call_to;
  std::string data;
  bool operator==(const AgwFrame&) const = default;
};

AgwFrame agw_frame(char kind, std::string_view call_from = {}, std::string_view call_to = {},
                   std::uint8_t port = 0);

// Header and data as they go on the wire: calls NUL-padded to ten bytes,
// numbers little-endian, the unused bytes zero.
std::string encode_agw(const AgwFrame& frame);

// Takes bytes as they come from the TCP stream and gives whole frames.
class AgwDecoder {
 public:
  void feed(std::string_view bytes) { buffer_.append(bytes); }
  // 1 with `frame` filled, 0 when more bytes are needed, -1 when the stream
  // is out of step (a data length above kAgwMaxData); it stays so.
  int next(AgwFrame& frame);
  std::size_t buffered() const { return buffer_.size(); }

 private:
  std::string buffer_;
  bool broken_ = false;
};

// Whether `frame`'s calls are `a` and `b`, in either order, without regard
// to ASCII case: TNCs differ in which side they put first.
bool between(const AgwFrame& frame, std::string_view a, std::string_view b);
// Without regard to ASCII case, and "CALL-0" the same as "CALL".
bool same_call(std::string_view a, std::string_view b);

// Kinds of the monitored frames a TNC passes on once 'm' has turned them on
// ('T', our own transmissions, is not one of them).
bool is_monitored(char kind);

// 'R' answer: "2005.127"; empty when the data is too short.
std::string version_text(std::string_view data);
// 'G' answer "2;Port1 ...;Port2 ...;": the port descriptions, "; " between.
std::string ports_text(std::string_view data);
// 'Y' answer: the count of frames still queued; -1 when the data is too short.
std::int64_t outstanding_count(std::string_view data);

}  // namespace tovrank::uplink
