// The header's optional items, which pfhmake is the first to write, and the
// uploader helper it shares with the conversion.
#include <gtest/gtest.h>

#include <string>

#include "pfh/pfh.h"
#include "support/worked_example.h"

namespace tovrank {
namespace {

using test::hex_bytes;
using test::kWorkedExampleFields;

// The worked example's header with `extra` (hex) put in front of the item
// named `before`.
std::string example_with(const std::vector<std::pair<const char*, const char*>>& extra) {
  std::string bytes;
  for (const test::ExampleField& field : kWorkedExampleFields) {
    for (const auto& [before, hex] : extra) {
      if (std::string(field.item) == before) bytes += hex_bytes(hex);
    }
    bytes += hex_bytes(field.hex);
  }
  return bytes;
}

TEST(OptionalItems, StandInAscendingIdOrderAmongTheStandardOnes) {
  PfhHeader header = test::worked_example_record();
  // Given out of order: the header keeps them sorted.
  header.add_text(pfh_id::file_description, "Mail");
  header.add_number(pfh_id::bbs_message_type, 'P');
  header.add_text(pfh_id::compression_description, "zip");
  header.add_text(pfh_id::bid, "1301_Q0XYZ");
  const std::string expected = example_with({
      {"title", "20 00 01 50"},
      {"title", "21 00 0A 31 33 30 31 5F 51 30 58 59 5A"},
      {"user file name", "24 00 04 4D 61 69 6C"},
      {"user file name", "25 00 03 7A 69 70"},
  });
  EXPECT_EQ(encode_header(header), expected);
  EXPECT_EQ(header_length(header), expected.size());
  EXPECT_EQ(header_length(header), 179u + 4 + 13 + 7 + 6);
}

TEST(OptionalItems, AddedAgainReplacesAndResetRemoves) {
  PfhHeader header = test::worked_example_record();
  header.add_text(pfh_id::bid, std::string(300, 'B'));
  header.add_text(pfh_id::bid, "X");
  ASSERT_EQ(header.optional_items.size(), 1u);
  EXPECT_EQ(header.optional_items[0].length, 1);
  EXPECT_EQ(header_length(header), 179u + 4);
  // A text is cut at what its length byte holds, as set_text cuts.
  header.add_text(pfh_id::bid, std::string(300, 'B'));
  EXPECT_EQ(header.optional_items[0].length, 255);
  EXPECT_EQ(encode_header(header).size(), 179u + 3 + 255);
  reset_header(header);
  EXPECT_TRUE(header.optional_items.empty());
  EXPECT_EQ(header_length(header), 139u);
}

TEST(OptionalItems, TableHoldsTheItemsBesideTheStandardOnes) {
  for (const PfhItemDef& def : pfh_optional_items) {
    SCOPED_TRACE(std::string(def.name));
    EXPECT_EQ(find_pfh_item(def.id), nullptr);
    EXPECT_EQ(find_optional_pfh_item(def.id), &def);
  }
  EXPECT_EQ(find_optional_pfh_item(pfh_id::title), nullptr);
}

TEST(Ax25Address, CallsignWithoutSsidPaddedToSix) {
  const struct {
    const char* callsign;
    const char* address;
  } cases[] = {
      {"Q0XYZ-1", "Q0XYZ "}, {"Q0XYZ", "Q0XYZ "}, {"F6ABCD-15", "F6ABCD"},
      {"G4", "G4    "},      {"", "      "},      {"-7", "      "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.callsign);
    EXPECT_EQ(ax25_address(c.callsign), c.address);
  }
}

}  // namespace
}  // namespace tovrank
