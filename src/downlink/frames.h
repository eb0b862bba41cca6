// The PACSAT broadcast protocol's frames, as pi_pacsat (pacsat_broadcast.c)
// and PacSatSW (PbTask.c) send and parse them: directory and file
// broadcasts with their CRC, the requests a ground station sends with their
// hole lists, the servers' OK/NO answers and PB status, and the AX.25 UI
// frame that carries each through an AGW raw ('K') frame. Pure encoding and
// decoding, no I/O. Numbers are little-endian; only the CRC is big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovrank::downlink {

inline constexpr std::uint8_t kPidFile = 0xBB;
inline constexpr std::uint8_t kPidDirectory = 0xBD;
inline constexpr std::uint8_t kPidText = 0xF0;

// Header bytes in one directory frame (MAX_DIR_PFH_LENGTH of both servers).
inline constexpr std::size_t kDirDataMost = 182;
// File bytes in one file frame (PB_FILE_DEFAULT_BLOCK_SIZE); the servers
// ignore the block size a request asks for.
inline constexpr std::size_t kFileBlock = 191;
// The block size our requests name: Falcon's.
inline constexpr std::uint16_t kRequestBlockSize = 244;
// Hole-list pairs per request: PacSatSW copies at most 222 bytes of a hole
// list into its PB entry (MAX_PB_HOLES_LIST_BYTES) and reads past it when
// more come, so our lists stay below that.
inline constexpr std::size_t kDirHolesMost = 20;   // 8 bytes each
inline constexpr std::size_t kFileHolesMost = 40;  // 5 bytes each

// Broadcast frame flags.
inline constexpr std::uint8_t kFlagLength = 0x01;  // file frame: a length field follows
inline constexpr std::uint8_t kFlagLast = 0x20;    // E: the last byte of the header or file
inline constexpr std::uint8_t kFlagNewest = 0x40;  // N: directory frame of the newest file

// CRC-16 with polynomial 0x1021, start 0, no reflection (the servers'
// gen_crc / crc16). A frame with its CRC appended sums to 0.
std::uint16_t crc16(std::string_view bytes);

struct DirFrame {
  std::uint8_t flags = 0;
  std::uint32_t file_id = 0;
  std::uint32_t offset = 0;  // of `data` in the file's header
  // No file other than this one has t_old <= upload time <= t_new.
  std::uint32_t t_old = 0;
  std::uint32_t t_new = 0;
  std::string data;
  bool operator==(const DirFrame&) const = default;
};

struct FileFrame {
  std::uint8_t flags = 0;
  std::uint32_t file_id = 0;
  std::uint8_t file_type = 0;  // pi_pacsat leaves it unset: not to be relied on
  std::uint32_t offset = 0;    // 24 bits
  std::string data;
  bool operator==(const FileFrame&) const = default;
};

enum class FrameFault { none, short_frame, bad_crc, bad_length };
std::string fault_text(FrameFault fault);

// The info field of a UI frame with PID 0xBD / 0xBB, its CRC checked.
FrameFault decode_dir_frame(std::string_view info, DirFrame& frame);
FrameFault decode_file_frame(std::string_view info, FileFrame& frame);
// The same, as the servers make them (the CRC appended).
std::string encode_dir_frame(const DirFrame& frame);
std::string encode_file_frame(const FileFrame& frame);

// A directory hole: upload times start..end, both included.
struct DirHole {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const DirHole&) const = default;
};
// A file hole: `length` bytes from `offset` (24 bits).
struct FileHole {
  std::uint32_t offset = 0;
  std::uint16_t length = 0;
  bool operator==(const FileHole&) const = default;
};

// Request flags: bit 4 set as Falcon sends it; the servers look only at
// the two low bits (00 start or directory fill, 10 file hole list).
inline constexpr std::uint8_t kRequestStart = 0x10;
inline constexpr std::uint8_t kRequestFileHoles = 0x12;

// Directory fill request: flags, block size LE16, then start/end LE32 pairs.
std::string encode_dir_request(const std::vector<DirHole>& holes);
// File request: flags, file id LE32, block size LE16, then offset LE24 and
// length LE16 pairs; no holes is a request for the whole file.
std::string encode_file_request(std::uint32_t file_id, const std::vector<FileHole>& holes);

struct Request {
  std::uint8_t flags = 0;
  std::uint32_t file_id = 0;  // file requests
  std::uint16_t block_size = 0;
  std::vector<DirHole> dir_holes;
  std::vector<FileHole> file_holes;
};
// As the servers parse them; false when shorter than the fixed part.
// Trailing bytes that make no whole pair are ignored, as the servers do.
bool decode_dir_request(std::string_view info, Request& request);
bool decode_file_request(std::string_view info, Request& request);

// The servers' answer to a request, sent to the station: "OK CALL\r" or
// "NO -N CALL\r" (PID 0xBB from the broadcast callsign in both servers'
// code; their comments say PID 0xF0 from the BBS callsign: any is taken).
struct Answer {
  bool ok = false;
  int error = 0;  // N of "NO -N"
  std::string call;
};
bool decode_answer(std::string_view text, Answer& answer);
std::string encode_answer(const Answer& answer);

// NO -N as the servers number them.
inline constexpr int kNoTemporary = 1;
inline constexpr int kNoNotAvailable = 2;
inline constexpr int kNoNotDownloadable = 3;
inline constexpr int kNoCommand = 4;
inline constexpr int kNoInvalid = 5;
std::string no_text(int error);

// PB status: a UI frame to PBLIST ("PB Empty." or "PB CALL CALL/D ..."),
// PBFULL (the same text, the list full) or PBSHUT ("PB Closed.").
enum class PbState { open, full, shut };
struct PbStatus {
  PbState state = PbState::open;
  std::vector<std::string> calls;  // without "/D"
};
// False when `to` is not one of the three.
bool decode_pb_status(std::string_view to, std::string_view text, PbStatus& status);

// An AX.25 UI frame without FCS, as an AGW raw frame carries it after its
// first byte (the radio port in the high nibble).
struct UiFrame {
  std::string from;  // "CALL" or "CALL-N"
  std::string to;
  std::uint8_t pid = 0;
  std::string info;
  bool operator==(const UiFrame&) const = default;
};
// False for anything but a UI frame with a PID (digipeater fields are
// skipped).
bool decode_raw_ui(std::string_view data, UiFrame& frame);
std::string encode_raw_ui(const UiFrame& frame, std::uint8_t port = 0);

}  // namespace tovrank::downlink
