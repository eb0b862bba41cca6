/*
 * Checks a set of inclusive 32-bit ranges that joins what overlaps or touches. The tests fill it
 * with add and look at it through its text, gaps, counts and coverage, so the joined form is seen
 * from outside. Parsing takes the text back and refuses what the set would not write itself.
 */
#include "downlink/ranges.h"

#include <gtest/gtest.h>

namespace tovrank::downlink {
namespace {

using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

struct AddCase {
  const char* name;
  Pairs added;
  std::string text;
};

TEST(RangeSet, JoinsWhatOverlapsOrTouches) {
  // In the "top" case the number after 4294967295 must not wrap to 0, or the last range would seem
  // to touch 0-1.
  const AddCase cases[] = {
      {"apart", {{0, 9}, {20, 29}}, "0-9,20-29"},
      {"touching", {{0, 9}, {10, 19}}, "0-19"},
      {"touching before", {{10, 19}, {0, 9}}, "0-19"},
      {"inside", {{0, 99}, {10, 19}}, "0-99"},
      {"bridging", {{0, 9}, {20, 29}, {5, 25}}, "0-29"},
      {"repeated", {{5, 5}, {5, 5}}, "5-5"},
      {"top", {{4294967290u, 4294967295u}, {0, 1}}, "0-1,4294967290-4294967295"},
      {"reversed is nothing", {{9, 0}}, ""},
  };
  for (const AddCase& c : cases) {
    SCOPED_TRACE(c.name);
    RangeSet set;
    for (const auto& [first, last] : c.added) set.add(first, last);
    EXPECT_EQ(set.text(), c.text);
  }
}

TEST(RangeSet, GapsAreTheHolesOfARequest) {
  RangeSet set;
  set.add(10, 19);
  set.add(30, 39);
  EXPECT_EQ(set.gaps(0, 49, 10), (Pairs{{0, 9}, {20, 29}, {40, 49}}));
  // The limit keeps the lowest gaps and drops the rest.
  EXPECT_EQ(set.gaps(0, 49, 2), (Pairs{{0, 9}, {20, 29}}));
  EXPECT_EQ(set.gaps(15, 35, 10), (Pairs{{20, 29}}));
  EXPECT_EQ(set.gaps(10, 19, 10), Pairs{});
  EXPECT_EQ(RangeSet().gaps(0, 4294967295u, 3), (Pairs{{0, 4294967295u}}));
  EXPECT_EQ(set.count_in(0, 49), 20u);
  // Five from 15-19 and three from 30-32.
  EXPECT_EQ(set.count_in(15, 32), 8u);
  EXPECT_TRUE(set.covers(30, 39));
  // Both ends are in the set, but 20-29 between them is not.
  EXPECT_FALSE(set.covers(19, 30));
}

TEST(RangeSet, ReadsBackOnlyWhatItWrites) {
  RangeSet set;
  set.add(0, 190);
  set.add(382, 500);
  RangeSet back;
  ASSERT_TRUE(back.parse(set.text()));
  EXPECT_EQ(back, set);
  // "0-9,10-20" is refused because those two would have been joined. A failed parse also empties
  // the set, which still held two ranges before the first of these.
  for (const char* bad : {"1-", "-1", "5-3", "0-9,10-20", "0-9,5-20", "0-9,", "x", "0-9 "}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(back.parse(bad));
    EXPECT_TRUE(back.empty());
  }
  EXPECT_TRUE(back.parse(""));
}

}  // namespace
}  // namespace tovrank::downlink
