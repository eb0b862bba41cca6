// The AGW codec against byte tables of the frames direwolf's server reads
// and writes.
#include "uplink/agw.h"

#include <gtest/gtest.h>

#include "support/bytes.h"

namespace tovrank::uplink {
namespace {

using test::hex_bytes;

struct EncodeCase {
  const char* what;
  AgwFrame frame;
  const char* hex;
};

// The double blanks in each expected row split the 36-byte header: port at offset 0, kind at 4 and
// pid at 6; the two calls in ten bytes each, at 8 and 18; the data length at 28, low byte first;
// then four zero bytes. The data follows, so the row with ten bytes of it has the length 0A 00 00
// 00.
TEST(AgwTest, EncodesEachFieldAtItsOffset) {
  AgwFrame data = agw_frame(agw_kind::data, "Q0XYZ", "Q9SAT-12", 1);
  data.pid = kPidNoLayer3;
  data.data = hex_bytes("08 03 00 00 00 00 B7 00 00 00");
  const EncodeCase cases[] = {
      {"version", agw_frame(agw_kind::version),
       "00 00 00 00 52 00 00 00  00 00 00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00 00 00"
       "  00 00 00 00  00 00 00 00"},
      {"register", agw_frame(agw_kind::register_call, "Q0XYZ"),
       "00 00 00 00 58 00 00 00  51 30 58 59 5A 00 00 00 00 00  00 00 00 00 00 00 00 00 00 00"
       "  00 00 00 00  00 00 00 00"},
      {"connect", agw_frame(agw_kind::connect, "Q0XYZ", "Q9SAT-12"),
       "00 00 00 00 43 00 00 00  51 30 58 59 5A 00 00 00 00 00  51 39 53 41 54 2D 31 32 00 00"
       "  00 00 00 00  00 00 00 00"},
      {"data on port 1", data,
       "01 00 00 00 44 00 F0 00  51 30 58 59 5A 00 00 00 00 00  51 39 53 41 54 2D 31 32 00 00"
       "  0A 00 00 00  00 00 00 00  08 03 00 00 00 00 B7 00 00 00"},
      // Ten bytes of field: a call is cut at nine, so a NUL always ends it.
      {"long call", agw_frame(agw_kind::disconnect, "ABCDEFGHIJKL", "Q9SAT"),
       "00 00 00 00 64 00 00 00  41 42 43 44 45 46 47 48 49 00  51 39 53 41 54 00 00 00 00 00"
       "  00 00 00 00  00 00 00 00"},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(encode_agw(c.frame), hex_bytes(c.hex));
  }
}

TEST(AgwTest, DecodesFramesThatComeInPieces) {
  const std::string connected =
      hex_bytes(
          "00 00 00 00 43 00 00 00  51 39 53 41 54 2D 31 32 00 00  51 30 58 59 5A 00 00 00 00 00"
          "  05 00 00 00  00 00 00 00") +
      "*** \r";
  const std::string outstanding = hex_bytes(
      "00 00 00 00 59 00 00 00  51 30 58 59 5A 00 00 00 00 00  51 39 53 41 54 2D 31 32 00 00"
      "  04 00 00 00  00 00 00 00  03 00 00 00");
  // 41 bytes, a header with the five of "*** \r", then 40, a header with a four-byte count.
  const std::string stream = connected + outstanding;
  AgwDecoder decoder;
  std::vector<AgwFrame> frames;
  // A byte at a time: no frame before its last byte.
  for (const char byte : stream) {
    decoder.feed(std::string_view(&byte, 1));
    AgwFrame frame;
    while (decoder.next(frame) == 1) frames.push_back(frame);
  }
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].kind, 'C');
  EXPECT_EQ(frames[0].call_from, "Q9SAT-12");
  EXPECT_EQ(frames[0].call_to, "Q0XYZ");
  EXPECT_EQ(frames[0].data, "*** \r");
  EXPECT_EQ(frames[1].kind, 'Y');
  EXPECT_EQ(outstanding_count(frames[1].data), 3);
  // Both frames were taken out whole, with no byte left to shift the start of a next one.
  EXPECT_EQ(decoder.buffered(), 0u);
}

// The length bytes 01 00 01 00 read as 65537. The header alone is enough for the refusal, before
// any data has come.
TEST(AgwTest, ALengthBeyondAnyFrameIsAStreamOutOfStep) {
  AgwDecoder decoder;
  decoder.feed(hex_bytes(
      "00 00 00 00 44 00 F0 00  00 00 00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00 00 00"
      "  01 00 01 00  00 00 00 00"));
  AgwFrame frame;
  EXPECT_EQ(decoder.next(frame), -1);
  // More bytes than the claimed 65537 still yield no frame: once out of step, the decoder stays in
  // error.
  decoder.feed(std::string(70000, 'x'));
  EXPECT_EQ(decoder.next(frame), -1);
}

TEST(AgwTest, AnswersOfTheTnc) {
  // D5 07 is 2005 and 7F is 127, low byte first. An answer cut short gives an empty text.
  EXPECT_EQ(version_text(hex_bytes("D5 07 00 00 7F 00 00 00")), "2005.127");
  EXPECT_EQ(version_text(hex_bytes("D5 07 00")), "");
  // The explicit size keeps the NULs, where a plain C string would end at the first: 42
  // characters, the two NULs written out and the literal's own terminator make 45.
  EXPECT_EQ(ports_text(std::string("2;Port1 first soundcard mono;Port2 second;\0\0", 45)),
            "Port1 first soundcard mono; Port2 second");
  EXPECT_EQ(ports_text("0;"), "");
  // The low byte comes first, so 00 01 00 00 is 256. A short answer gives -1, which can't be taken
  // for an empty queue.
  EXPECT_EQ(outstanding_count(hex_bytes("00 01 00 00")), 256);
  EXPECT_EQ(outstanding_count(hex_bytes("00 01")), -1);
}

TEST(AgwTest, CallsMatchInEitherOrderAndAnyCase) {
  // The frame holds the satellite's call in lower case as its sender, so the first check needs
  // both the swapped order and the ignored case. The suffix counts: neither Q9SAT nor Q0XYZ-1
  // matches.
  const AgwFrame frame = agw_frame(agw_kind::data, "q9sat-12", "Q0XYZ");
  EXPECT_TRUE(between(frame, "Q0XYZ", "Q9SAT-12"));
  EXPECT_TRUE(between(frame, "Q9SAT-12", "q0xyz"));
  EXPECT_FALSE(between(frame, "Q0XYZ", "Q9SAT"));
  EXPECT_FALSE(between(frame, "Q0XYZ-1", "Q9SAT-12"));
  EXPECT_TRUE(is_monitored('U'));
  EXPECT_FALSE(is_monitored('T'));  // our own transmissions
}

}  // namespace
}  // namespace tovrank::uplink
