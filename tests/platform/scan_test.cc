/*
 * Checks the text scanners on literal inputs, mostly as tables of a text and the value expected
 * from it. An output variable starts with a sentinel ("old", "xy" or 99), so a scan that stores
 * nothing must leave it alone, and value_or turns an empty optional into that sentinel. The tests
 * share no state.
 */
#include "platform/scan.h"

#include <gtest/gtest.h>

#include <optional>

namespace tovrank {
namespace {

TEST(ScanTest, CSpaceIsTheCLocaleSet) {
  for (const char c : std::string_view(" \t\n\v\f\r")) EXPECT_TRUE(is_c_space(c)) << int(c);
  for (const char c : std::string_view("a0_\x1a\x7f\xa0")) EXPECT_FALSE(is_c_space(c)) << int(c);
  // The string_view loops above stop before the literal's terminator, so NUL needs a line of its
  // own.
  EXPECT_FALSE(is_c_space('\0'));
}

TEST(ScanTest, Word) {
  struct Case {
    std::string_view text;
    std::optional<std::string> word;
  };
  const Case cases[] = {
      {"Q0XYZ-1\n", "Q0XYZ-1"},
      {"  \t c:\\out\\uo5 ; comment\n", "c:\\out\\uo5"},
      {"one two", "one"},
      {"", std::nullopt},
      {" \t\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\"");
    std::string word = "old";
    EXPECT_EQ(scan_word(c.text, word), c.word.has_value());
    EXPECT_EQ(word, c.word.value_or("old"));
  }
}

TEST(ScanTest, TwoCharsStoredOneByOneWithoutSkipping) {
  struct Case {
    std::string_view text;
    int stored;
    std::string field;
  };
  // A short text stores what it has and leaves the rest: "Q" over "xy" gives "Qy".
  const Case cases[] = {
      {"FF\n", 2, "FF"},
      {" A", 2, " A"},
      {"\nX", 2, "\nX"},
      {"Q", 1, "Qy"},
      {"", 0, "xy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\"");
    std::string field = "xy";
    EXPECT_EQ(scan_two_chars(c.text, field), c.stored);
    EXPECT_EQ(field, c.field);
  }
}

TEST(ScanTest, Int16WrapsAsA16BitInt) {
  struct Case {
    std::string_view text;
    std::optional<std::int16_t> value;
  };
  // Values are taken modulo 65536: 40000 - 65536 = -25536, and 65541 - 65536 = 5. A sign without a
  // digit right behind it is no number.
  const Case cases[] = {
      {"13", 13},
      {"  \t\n 7 8", 7},
      {"+42x", 42},
      {"-5", -5},
      {"0012", 12},
      {"32767", 32767},
      {"32768", -32768},
      {"40000", -25536},
      {"65541", 5},
      {"-40000", 25536},
      {"99999999999999999999", -1},  // 10^20 - 1 = 65535 mod 2^16
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"x1", std::nullopt},
      {"+", std::nullopt},
      {"- 1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\"");
    std::int16_t value = 99;
    EXPECT_EQ(scan_int16(c.text, value), c.value.has_value());
    EXPECT_EQ(value, c.value.value_or(99));
  }
}

TEST(ScanTest, CTextEndsAtFirstNul) {
  // The explicit length 7 keeps the NUL and "def" in the string.
  EXPECT_EQ(c_text(std::string("abc\0def", 7)), "abc");
  EXPECT_EQ(c_text("plain"), "plain");
  EXPECT_EQ(c_text(std::string(5, '\0')), "");
}

}  // namespace
}  // namespace tovrank
