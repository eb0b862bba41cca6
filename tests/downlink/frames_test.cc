// The broadcast frames against bytes laid out as the servers' structs
// (pacsat_broadcast.h: PB_DIR_HEADER, PB_FILE_HEADER, the request headers
// and pairs, all packed, little-endian) with the CRC worked out apart.
#include "downlink/frames.h"

#include <gtest/gtest.h>

#include "support/bytes.h"

namespace tovrank::downlink {
namespace {

using test::hex_bytes;

// flags E, file 0x301, offset 0, t_old 0x5F5E1000, t_new 0x5F5E10FF, a
// header of five bytes, CRC 5D C4 (high byte first).
const std::string kDirFrame =
    hex_bytes("20 01 03 00 00 00 00 00 00 00 10 5E 5F FF 10 5E 5F AA 55 00 00 00 5D C4");
// flags E, file 0x301, type 0, offset 0x0102BF (24 bits), "Hi", CRC 00 0E.
const std::string kFileFrame = hex_bytes("20 01 03 00 00 00 BF 02 01 48 69 00 0E");

// The empty input shows that the register starts at 0. Together with the high byte sent first,
// this is why a frame summed with its own CRC comes to 0, so a receiver can check the frame in one
// pass.
TEST(Crc16, IsTheServersCcittWithoutReflection) {
  EXPECT_EQ(crc16("123456789"), 0x31C3);  // the check value of CRC-16/XMODEM
  EXPECT_EQ(crc16(kDirFrame), 0);         // a frame with its CRC sums to 0
  EXPECT_EQ(crc16(""), 0);
}

// One flag byte and four 32-bit fields make 17 bytes, low byte first: 01 03 00 00 is 0x301. The
// data is what lies between them and the last two bytes, and its trailing zeros belong to it.
// Encoding the result again must give the same bytes, CRC included.
TEST(DirFrame, DecodesEachFieldAtItsOffset) {
  DirFrame frame;
  ASSERT_EQ(decode_dir_frame(kDirFrame, frame), FrameFault::none);
  EXPECT_EQ(frame.flags, kFlagLast);
  EXPECT_EQ(frame.file_id, 0x301u);
  EXPECT_EQ(frame.offset, 0u);
  EXPECT_EQ(frame.t_old, 0x5F5E1000u);
  EXPECT_EQ(frame.t_new, 0x5F5E10FFu);
  EXPECT_EQ(frame.data, hex_bytes("AA 55 00 00 00"));
  EXPECT_EQ(encode_dir_frame(frame), kDirFrame);
}

// The header here is 9 bytes: flags, a 32-bit number, the type byte and a 24-bit offset, so BF 02
// 01 reads as 0x0102BF and the data starts at byte 9.
TEST(FileFrame, DecodesEachFieldAtItsOffset) {
  FileFrame frame;
  ASSERT_EQ(decode_file_frame(kFileFrame, frame), FrameFault::none);
  EXPECT_EQ(frame.flags, kFlagLast);
  EXPECT_EQ(frame.file_id, 0x301u);
  EXPECT_EQ(frame.offset, 0x0102BFu);
  EXPECT_EQ(frame.data, "Hi");
  EXPECT_EQ(encode_file_frame(frame), kFileFrame);
}

// The same bytes go to both decoders, and each has its own expected fault because the two headers
// differ in length.
struct Spoiled {
  const char* name;
  std::string bytes;
  FrameFault dir;
  FrameFault file;
};

// Length is judged before the CRC. The 18 bytes of the cut frame cannot hold 17 of directory
// header and 2 of CRC, but they are enough for a file frame's 9 and 2, so that decoder gets as far
// as the CRC. The 13-byte file frames are short for the directory decoder in the same way.
TEST(Frames, EverySpoiledFrameIsRefused) {
  std::string flipped_dir = kDirFrame;
  // Byte 20 lies in the directory frame's data (17 to 21), byte 9 of the file frame is its first
  // data byte; the headers stay whole, so just the CRC can tell.
  flipped_dir[20] ^= 0x01;
  std::string flipped_file = kFileFrame;
  flipped_file[9] ^= 0x80;
  const Spoiled cases[] = {
      {"empty", "", FrameFault::short_frame, FrameFault::short_frame},
      {"dir header cut", kDirFrame.substr(0, 18), FrameFault::short_frame, FrameFault::bad_crc},
      {"dir byte flipped", flipped_dir, FrameFault::bad_crc, FrameFault::bad_crc},
      {"file byte flipped", flipped_file, FrameFault::short_frame, FrameFault::bad_crc},
      {"crc swapped", kFileFrame.substr(0, 11) + hex_bytes("0E 00"), FrameFault::short_frame,
       FrameFault::bad_crc},
  };
  for (const Spoiled& c : cases) {
    SCOPED_TRACE(c.name);
    DirFrame dir;
    FileFrame file;
    EXPECT_EQ(decode_dir_frame(c.bytes, dir), c.dir);
    EXPECT_EQ(decode_file_frame(c.bytes, file), c.file);
  }
}

TEST(FileFrame, TheProtocolsLengthFieldIsReadWhenTheLBitIsSet) {
  FileFrame frame{kFlagLength, 7, 0, 191, "abc"};
  // With the L bit a 16-bit length, low byte first, comes between the 9-byte header and the data.
  const std::string bytes = encode_file_frame(frame);
  EXPECT_EQ(bytes.substr(9, 2), hex_bytes("03 00"));
  FileFrame back;
  ASSERT_EQ(decode_file_frame(bytes, back), FrameFault::none);
  EXPECT_EQ(back.data, "abc");
  // Claims five bytes where three follow. The CRC is worked out anew over the changed bytes, or
  // the frame would be refused for its CRC and the length would not be reached.
  std::string lying = bytes.substr(0, 9) + hex_bytes("05 00") + "abc";
  const std::uint16_t crc = crc16(lying);
  // High byte first, unlike the little-endian fields before it.
  lying.push_back(static_cast<char>(crc >> 8));
  lying.push_back(static_cast<char>(crc & 0xFF));
  EXPECT_EQ(decode_file_frame(lying, back), FrameFault::bad_length);
}

TEST(Requests, AreLaidOutAsTheServersParseThem) {
  // DIR_REQ_HEADER (flags, block size) then DIR_DATE_PAIRs.
  EXPECT_EQ(encode_dir_request({{0, 0x100}, {0x5F5E1100, 0x7FFFFFFF}}),
            hex_bytes("10 F4 00  00 00 00 00 00 01 00 00  00 11 5E 5F FF FF FF 7F"));
  // FILE_REQ_HEADER (flags, file id, block size) then FILE_DATE_PAIRs of a
  // 24-bit offset and a 16-bit length.
  EXPECT_EQ(encode_file_request(0x1234, {{0, 0xFFFF}, {0x010203, 191}}),
            hex_bytes("12 34 12 00 00 F4 00  00 00 00 FF FF  03 02 01 BF 00"));
  // Without holes the first byte is 10 and no pairs follow; with holes it is 12.
  EXPECT_EQ(encode_file_request(0x1234, {}), hex_bytes("10 34 12 00 00 F4 00"));

  Request request;
  // The pairs are 5 bytes each, so the odd byte at the end makes no further hole and does not
  // spoil the request.
  ASSERT_TRUE(decode_file_request(encode_file_request(9, {{5, 6}, {7, 8}}) + "x", request));
  EXPECT_EQ(request.file_id, 9u);
  EXPECT_EQ(request.file_holes, (std::vector<FileHole>{{5, 6}, {7, 8}}));
  ASSERT_TRUE(decode_dir_request(encode_dir_request({{1, 2}}), request));
  EXPECT_EQ(request.dir_holes, (std::vector<DirHole>{{1, 2}}));
  EXPECT_EQ(request.block_size, kRequestBlockSize);
  // Two bytes cannot fill the 7 bytes of the header before the pairs.
  EXPECT_FALSE(decode_file_request("\x12\x01", request));
}

TEST(Requests, FalconsDirectoryRequestReadsBack) {
  // The frame of Falcon's RequestDirFrame test, after its KISS byte.
  const std::string raw = hex_bytes(
      "00 A0 8C A6 66 40 40 F6 82 86 64 86 B4 40 61 03 BD 10 F4 00 CF 26 3C 5B FF FF FF 7F");
  // AX.25 shifts each address character left by one bit: A0 is 'P' (0x50). The SSID sits in bits 1
  // to 4 of the seventh byte, so F6 gives 11 and 61 gives 0, which is left off the callsign.
  UiFrame ui;
  ASSERT_TRUE(decode_raw_ui(raw, ui));
  EXPECT_EQ(ui.to, "PFS3-11");
  EXPECT_EQ(ui.from, "AC2CZ");
  EXPECT_EQ(ui.pid, kPidDirectory);
  Request request;
  ASSERT_TRUE(decode_dir_request(ui.info, request));
  EXPECT_EQ(request.flags, kRequestStart);
  EXPECT_EQ(request.block_size, 244);
  // CF 26 3C 5B is read low byte first.
  EXPECT_EQ(request.dir_holes, (std::vector<DirHole>{{0x5B3C26CF, 0x7FFFFFFF}}));
  EXPECT_EQ(encode_raw_ui(ui), raw);
}

struct AnswerCase {
  const char* text;
  bool decoded;
  bool ok;
  int error;
  const char* call;
};

// The error number loses its minus sign, the callsign may be missing after it, and the carriage
// return at the end may be missing too. A NO without digits and a PB status line are no answers.
TEST(Answers, AsBothServersWordThem) {
  const AnswerCase cases[] = {
      {"OK Q0XYZ\r", true, true, 0, "Q0XYZ"},
      {"OK Q0XYZ-3\r", true, true, 0, "Q0XYZ-3"},
      {"NO -1 Q0XYZ\r", true, false, 1, "Q0XYZ"},
      {"NO -2\r", true, false, 2, ""},
      {"NO -5 Q0XYZ", true, false, 5, "Q0XYZ"},
      {"NO -", false, false, 0, ""},
      {"NO -x", false, false, 0, ""},
      {"PB Empty.", false, false, 0, ""},
      {"", false, false, 0, ""},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.text);
    Answer answer;
    ASSERT_EQ(decode_answer(c.text, answer), c.decoded);
    // Where nothing is decoded the row's other values are fillers, not expectations.
    if (!c.decoded) continue;
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.error, c.error);
    EXPECT_EQ(answer.call, c.call);
  }
  EXPECT_EQ(encode_answer({false, 3, "Q0XYZ"}), "NO -3 Q0XYZ\r");
}

struct StatusCase {
  const char* to;
  // A std::string and not a char pointer, since one case ends in a NUL that counts as its 17th
  // byte.
  std::string text;
  bool decoded;
  PbState state;
  std::vector<std::string> calls;
};

TEST(PbStatus, ListsTheCallsWithoutTheirDirectoryMark) {
  const StatusCase cases[] = {
      {"PBLIST", "PB Empty.", true, PbState::open, {}},
      {"PBLIST", "PB Q0XYZ/D Q1ABC-2 ", true, PbState::open, {"Q0XYZ", "Q1ABC-2"}},
      {"PBFULL",
       "PB A1A B1B/D C1C D1D E1E F1F G1G H1H I1I J1J ",
       true,
       PbState::full,
       {"A1A", "B1B", "C1C", "D1D", "E1E", "F1F", "G1G", "H1H", "I1I", "J1J"}},
      {"PBSHUT", "PB Closed.", true, PbState::shut, {}},
      {"pblist", "PB Empty.", true, PbState::open, {}},
      // As pi_pacsat's buffer one byte short sends them.
      {"PBLIST", "PB Empty", true, PbState::open, {}},
      {"PBLIST", std::string("PB Q0XYZ/D Q9ABC\0", 17), true, PbState::open, {"Q0XYZ", "Q9ABC"}},
      {"QST-1", "PB Empty.", false, PbState::open, {}},
  };
  for (const StatusCase& c : cases) {
    // Going through c_str() ends the trace text before such a NUL.
    SCOPED_TRACE(std::string(c.to) + " " + c.text.c_str());
    PbStatus status;
    // The state comes from the destination, in either case of letters, and the callsigns from the
    // text.
    ASSERT_EQ(decode_pb_status(c.to, c.text, status), c.decoded);
    if (!c.decoded) continue;
    EXPECT_EQ(status.state, c.state);
    EXPECT_EQ(status.calls, c.calls);
  }
}

TEST(RawUi, RoundTripsAndRefusesWhatIsNoUiFrame) {
  // The length is given because the literal starts with a NUL and would otherwise be taken as
  // empty.
  const UiFrame frame{"Q9SAT-11", "QST-1", kPidFile, std::string("\0\x01\xFF", 3)};
  UiFrame back;
  ASSERT_TRUE(decode_raw_ui(encode_raw_ui(frame, 1), back));
  EXPECT_EQ(back, frame);
  std::string connected = encode_raw_ui(frame);
  // One leading byte and two addresses of 7 bytes put the control byte at index 15; the cut to 15
  // bytes below ends just before it.
  connected[15] = 0x10;  // an I frame's control byte
  EXPECT_FALSE(decode_raw_ui(connected, back));
  EXPECT_FALSE(decode_raw_ui(encode_raw_ui(frame).substr(0, 15), back));
  EXPECT_FALSE(decode_raw_ui("", back));
}

}  // namespace
}  // namespace tovrank::downlink
