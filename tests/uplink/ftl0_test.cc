// The FTL0 codec against byte tables of the packets the servers send and
// take.
#include "uplink/ftl0.h"

#include <gtest/gtest.h>

#include "support/bytes.h"

namespace tovrank::uplink {
namespace {

using test::hex_bytes;

// The first byte holds the low eight bits of the info length. The second holds the type in its low
// five bits and length bits 8 to 10 in its top three. So 300, which is 0x12C, with type 0 gives 2C
// 20, and 2047 fills all eleven bits as FF E0. The upload command's info is the file number, 0 for
// a new file, then the file length, each in four bytes with the low byte first.
TEST(Ftl0Test, EncodesLengthAndTypeInTheTwoHeaderBytes) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"upload command, new file", upload_cmd(0, 183), hex_bytes("08 03 00 00 00 00 B7 00 00 00")},
      {"upload command, continue", upload_cmd(0x0301, 0x01020304),
       hex_bytes("08 03 01 03 00 00 04 03 02 01")},
      {"data end", encode_ftl0(Ftl0Type::data_end), hex_bytes("00 01")},
      {"data of 254 bytes", encode_ftl0(Ftl0Type::data, std::string(254, 'x')).substr(0, 2),
       hex_bytes("FE 00")},
      {"data of 300 bytes: length bit 8 in bit 5",
       encode_ftl0(Ftl0Type::data, std::string(300, 'x')).substr(0, 2), hex_bytes("2C 20")},
      {"the longest data", encode_ftl0(Ftl0Type::data, std::string(2047, 'x')).substr(0, 2),
       hex_bytes("FF E0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.bytes, c.expected);
  }
}

TEST(Ftl0Test, DecodesTheServersAnswers) {
  Ftl0Decoder decoder;
  // pi_pacsat's login: time, flags 0x07, three bytes of padding; then a go
  // for file 0x0301 at offset 256, an error and an acknowledgement, as one
  // stream.
  decoder.feed(
      hex_bytes("08 02 00 10 5E 5F 07 00 00 00  08 04 01 03 00 00 00 01 00 00"
                "  01 05 0D  00 06"));
  Ftl0Packet packet;
  // One packet object serves for the whole stream, and each call to next overwrites it. The
  // assertions stop the test at a missing packet, as the checks after them would otherwise read
  // the one before.
  ASSERT_EQ(decoder.next(packet), 1);
  LoginResp login;
  ASSERT_TRUE(read_login(packet, login));
  EXPECT_EQ(login.login_time, 0x5F5E1000u);
  EXPECT_EQ(login.flags, 0x07);
  ASSERT_EQ(decoder.next(packet), 1);
  EXPECT_EQ(packet.type, 4);
  GoResp go;
  ASSERT_TRUE(read_go(packet, go));
  EXPECT_EQ(go.file_number, 0x0301u);
  EXPECT_EQ(go.offset, 256u);
  ASSERT_EQ(decoder.next(packet), 1);
  int code = 0;
  ASSERT_TRUE(read_error_code(packet, code));
  EXPECT_EQ(code, 13);
  ASSERT_EQ(decoder.next(packet), 1);
  EXPECT_EQ(packet.type, 6);
  // The packet before this one carried a code byte, so an empty info also shows that nothing of it
  // was left over.
  EXPECT_TRUE(packet.info.empty());
  EXPECT_EQ(decoder.next(packet), 0);
}

// Two header bytes and eight of info make ten. After nine there is no packet yet, and the tenth
// alone completes it, without the first nine being fed again.
TEST(Ftl0Test, APacketIsWholeOnlyWithItsLastByte) {
  Ftl0Decoder decoder;
  const std::string data = encode_ftl0(Ftl0Type::ul_go_resp, std::string(8, '\1'));
  Ftl0Packet packet;
  decoder.feed(data.substr(0, 9));
  EXPECT_EQ(decoder.next(packet), 0);
  decoder.feed(data.substr(9));
  EXPECT_EQ(decoder.next(packet), 1);
}

// The readers go by the length of the info and not by the packet type: a login needs five bytes, a
// go eight and an error code one. That is why the eight-byte go also reads as a login and as a
// code, and why a caller must look at the type before it picks a reader.
TEST(Ftl0Test, InfoLengthsTheServersSend) {
  struct Case {
    const char* hex;
    bool login, go, code;
  } cases[] = {
      {"05 02 00 10 5E 5F 07", true, false, true},  // the protocol's 5-byte login
      {"04 02 00 10 5E 5F", false, false, true},    // too short for a login
      {"08 04 01 03 00 00 00 00 00 00", true, true, true},
      {"07 04 01 03 00 00 00 00 00", true, false, true},  // a go one byte short
      {"00 05", false, false, false},                     // an error without its code
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    Ftl0Decoder decoder;
    decoder.feed(hex_bytes(c.hex));
    Ftl0Packet packet;
    ASSERT_EQ(decoder.next(packet), 1);
    LoginResp login;
    GoResp go;
    int code = 0;
    EXPECT_EQ(read_login(packet, login), c.login);
    EXPECT_EQ(read_go(packet, go), c.go);
    EXPECT_EQ(read_error_code(packet, code), c.code);
  }
}

// Only the codes 1, 14, 15 and 16 in this table refuse a file for good. Others, such as a server
// without room, don't. A code without a name of its own gets one made from its number and isn't
// final.
TEST(Ftl0Test, ErrorNamesAndWhichAreFinal) {
  struct Case {
    int code;
    const char* name;
    bool final;
  } cases[] = {
      {1, "ER_ILL_FORMED_CMD", true},  {2, "ER_BAD_CONTINUE", false},
      {3, "ER_SERVER_FSYS", false},    {4, "ER_NO_SUCH_FILE_NUMBER", false},
      {12, "ER_FILE_COMPLETE", false}, {13, "ER_NO_ROOM", false},
      {14, "ER_BAD_HEADER", true},     {15, "ER_HEADER_CHECK", true},
      {16, "ER_BODY_CHECK", true},     {17, "ER_UNKNOWN_17", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(ftl0_error_name(c.code), c.name);
    EXPECT_EQ(refused_for_good(c.code), c.final);
  }
}

}  // namespace
}  // namespace tovrank::uplink
