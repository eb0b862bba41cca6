// The header record, its encoding and checksums, and write_header.
#include "pfh/pfh.h"

#include <gtest/gtest.h>

#include "platform/fake_platform.h"
#include "support/worked_example.h"

namespace tovrank {
namespace {

using namespace std::literals;

using test::hex_bytes;

const std::string example_header = test::worked_example_header();

PfhHeader example() { return test::worked_example_record(); }

// The order matters as much as the content: the encoder's fixed offsets checked further down hold
// only while the table keeps this sequence.
TEST(PfhItems, TableHoldsTheTwentyFourItemsInFileOrder) {
  const std::uint16_t ids[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                               0x09, 0x0A, 0x0B, 0x10, 0x11, 0x12, 0x13, 0x14,
                               0x15, 0x16, 0x17, 0x18, 0x19, 0x22, 0x23, 0x26};
  ASSERT_EQ(pfh_items.size(), std::size(ids));
  for (std::size_t i = 0; i < pfh_items.size(); ++i) EXPECT_EQ(pfh_items[i].id, ids[i]) << i;
  EXPECT_EQ(find_pfh_item(0x11)->name, "AX.25 uploader");
  EXPECT_EQ(find_pfh_item(0x20), nullptr);
}

TEST(ResetHeader, GivesMagicIdsWidthsBlanksAndZeros) {
  PfhHeader header;
  // Spoils the magic first, so the comparison below shows that the reset writes it and does not
  // rely on a fresh record.
  header.magic = {1, 2};
  reset_header(header);
  EXPECT_EQ(header.magic, pfh_magic);
  for (std::size_t i = 0; i < pfh_items.size(); ++i) {
    const PfhItemDef& def = pfh_items[i];
    SCOPED_TRACE(std::string(def.name));
    EXPECT_EQ(header.items[i].id, def.id);
    EXPECT_EQ(header.items[i].length, def.width);
    if (def.kind == PfhKind::Number) {
      EXPECT_EQ(header.number(def.id), 0u);
    } else {
      // A text of free length has width 0, so the same line expects an empty string there and
      // blanks for a fixed-width text.
      EXPECT_EQ(header.text(def.id), std::string(def.width, ' '));
    }
  }
}

TEST(EncodeHeader, AllTextsEmptyGiveTheFixedLength) {
  PfhHeader header;
  reset_header(header);
  const std::string bytes = encode_header(header);
  // Two bytes of magic, three bytes of id and length for each of 24 items and the end item, and 62
  // bytes of fixed-width values: 2 + 75 + 62.
  EXPECT_EQ(bytes.size(), 139u);
  EXPECT_EQ(header_length(header), 139u);
  // An empty text is still an item: id and a zero length byte.
  EXPECT_EQ(bytes.substr(70, 3), hex_bytes("10 00 00"));
  EXPECT_EQ(bytes.substr(136), hex_bytes("00 00 00"));
}

TEST(EncodeHeader, WorkedExampleGivesTheKnownBytes) {
  const PfhHeader header = example();
  EXPECT_EQ(header_length(header), 179u);
  EXPECT_EQ(encode_header(header), example_header);
}

TEST(EncodeHeader, TextsKeepCaseAndTrailingBlanks) {
  PfhHeader header;
  reset_header(header);
  header.set_text(pfh_id::keywords, "bbs Mail  ");
  // Setting a text also updates the stored length, from which header_length gets 139 + 10 = 149.
  EXPECT_EQ(header.item(pfh_id::keywords).length, 10);
  EXPECT_EQ(header_length(header), 149u);
  EXPECT_EQ(encode_header(header).substr(130, 13),
            "\x23\x00\x0A"
            "bbs Mail  "sv);
}

TEST(EncodeHeader, LongTextsAreWrittenWhole) {
  PfhHeader header;
  reset_header(header);
  const std::string keywords(200, 'K');
  header.set_text(pfh_id::keywords, keywords);
  const std::string bytes = encode_header(header);
  EXPECT_EQ(bytes.size(), 339u);
  EXPECT_EQ(header_length(header), 339u);
  // A length above 127 is negative in a signed char, so it is compared as unsigned.
  EXPECT_EQ(static_cast<unsigned char>(bytes[132]), 200);
  EXPECT_EQ(bytes.substr(133, 200), keywords);
}

TEST(EncodeHeader, FixedTextsAreBlankFilledToTheirWidth) {
  PfhHeader header;
  reset_header(header);
  header.set_text(pfh_id::ax25_uploader, "Q0XY");
  // Three bytes of id and length and six of value. The length byte says 6, not the 4 characters
  // that were set.
  EXPECT_EQ(encode_header(header).substr(73, 9), "\x11\x00\x06Q0XY  "sv);
}

TEST(LittleEndian, PutAndGet) {
  const struct {
    std::uint32_t value;
    int width;
    const char* hex;
  } cases[] = {
      {0, 1, "00"},
      {0xB3, 2, "B3 00"},
      {0x1482, 2, "82 14"},
      {740000000, 4, "00 81 1B 2C"},
      {0x12345678, 2, "78 56"},  // only `width` bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    std::string out;
    put_le(out, c.value, c.width);
    EXPECT_EQ(out, hex_bytes(c.hex));
    // The expected value is the input cut to the width: 0x12345678 in two bytes comes back as
    // 0x5678. Width 4 has its own mask because shifting a 32-bit 1 by 32 is undefined.
    EXPECT_EQ(get_le(out), c.value & (c.width == 4 ? 0xFFFFFFFFu : (1u << (8 * c.width)) - 1));
  }
}

TEST(ByteSum, AddsUnsignedBytesModulo65536) {
  EXPECT_EQ(byte_sum("TEST"), 0x0140);
  // 257 * 255 is 65535, the largest sum that still fits; the 300 bytes below reach 76500 and wrap
  // to 10964.
  EXPECT_EQ(byte_sum(std::string(257, '\xFF')), static_cast<std::uint16_t>(257 * 255));
  EXPECT_EQ(byte_sum(std::string(300, '\xFF')), static_cast<std::uint16_t>(300 * 255));
  // The second argument is the sum so far, so a long body can be added up piece by piece.
  EXPECT_EQ(byte_sum("\x01", 0xFFFF), 0);
  std::string zeroed = example_header;
  zeroed[63] = zeroed[64] = 0;
  EXPECT_EQ(byte_sum(zeroed), 0x1482);
}

TEST(WriteHeader, WritesFromTheFirstByteWithoutTruncating) {
  FakePlatform os;
  os.add_file("X.OUT", std::string(179, 'x') + "BODY");
  std::unique_ptr<RawFile> out = os.open_raw("X.OUT", RawMode::Update);
  ASSERT_TRUE(out);
  // Moves the position away from the start, so the header lands at byte 0 only if write_header
  // seeks there itself.
  out->seek(0, Whence::End);
  ASSERT_EQ(write_header(*out, example()), 0);
  // The position is left right behind the 179 header bytes, and the old body must still follow
  // them.
  EXPECT_EQ(out->seek(0, Whence::Current), 179);
  out->close();
  EXPECT_EQ(os.file("X.OUT"), example_header + "BODY");
  EXPECT_EQ(os.out_text, "");
}

TEST(WriteHeader, ShortWriteFailsSilently) {
  FakePlatform os;
  // Room for 100 of the 179 bytes. The failure comes back as -1 with nothing printed; telling the
  // user is left to the caller.
  os.disk_space = 100;
  std::unique_ptr<RawFile> out = os.open_raw("X.OUT", RawMode::CreateExclusive);
  ASSERT_TRUE(out);
  EXPECT_EQ(write_header(*out, example()), -1);
  EXPECT_EQ(os.out_text, "");
}

}  // namespace
}  // namespace tovrank
