/*
 * Checks the text rules for MS-DOS paths and names against tables of inputs and answers, without
 * touching a file system: directory entries are handed in as lists. A path is split into a drive
 * number, a rooted flag and its names, and the other helpers compare, trim, choose and join single
 * names.
 */
#include "platform/dos_path.h"

#include <gtest/gtest.h>

namespace tovrank {
namespace {

TEST(DosPathTest, Split) {
  // A drive of 0 means none was written. Both slashes separate and a run of them adds no empty
  // name, while "." and ".." stay in the list. In 1:\x the colon follows no letter, so "1:" is a
  // plain name.
  struct Case {
    std::string_view path;
    int drive;
    bool rooted;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"C:\\SATELLIT\\UO5", 3, true, {"SATELLIT", "UO5"}},
      {"d:/out/", 4, true, {"out"}},
      {"z:rel\\x.in", 26, false, {"rel", "x.in"}},
      {"C:", 3, false, {}},
      {"C:\\", 3, true, {}},
      {"\\SATELLIT\\UO5", 0, true, {"SATELLIT", "UO5"}},
      {"/srv//gateway\\out", 0, true, {"srv", "gateway", "out"}},
      {"Q9ABC.IN", 0, false, {"Q9ABC.IN"}},
      {"..\\in\\.\\x", 0, false, {"..", "in", ".", "x"}},
      {"1:\\x", 0, false, {"1:", "x"}},
      {"ab:c", 0, false, {"ab:c"}},
      {"", 0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "path \"" << c.path << "\"");
    const DosPath split = split_dos_path(c.path);
    EXPECT_EQ(split.drive, c.drive);
    EXPECT_EQ(split.rooted, c.rooted);
    EXPECT_EQ(split.names, c.names);
  }
}

TEST(DosPathTest, DriveLetters) {
  EXPECT_EQ(drive_number('A'), 1);
  EXPECT_EQ(drive_number('c'), 3);
  EXPECT_EQ(drive_number('Z'), 26);
  EXPECT_EQ(drive_number('\\'), 0);
  // '@' comes right before 'A' in ASCII, so this probes the lower edge of the range.
  EXPECT_EQ(drive_number('@'), 0);
  EXPECT_EQ(drive_letter(3), 'C');
  EXPECT_EQ(drive_letter(0), '\0');
  EXPECT_EQ(drive_letter(27), '\0');
  EXPECT_EQ(drive_variable(4), "TOVRANK_DRIVE_D");
}

// The cut is at the first dot after the leading ones: A.B.C gives A, and .X.IN gives .X.
TEST(DosPathTest, BaseNameKeepsLeadingDots) {
  const struct {
    std::string_view name;
    std::string_view base;
  } cases[] = {
      {"FF0203T1.IN", "FF0203T1"}, {"FF0203T1", "FF0203T1"}, {"A.B.C", "A"}, {".X.IN", ".X"},
      {"..0203T1.IN", "..0203T1"}, {"...", "..."},           {"X.", "X"},    {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(base_name(c.name), c.base) << c.name;
}

// One final dot goes, unless it follows another dot or is the whole name.
TEST(DosPathTest, TrailingDot) {
  const struct {
    std::string_view name;
    std::string_view stripped;
  } cases[] = {
      {"NAME.", "NAME"}, {"NAME", "NAME"},     {"a.b.", "a.b"}, {".", "."},
      {"..", ".."},      {"NAME..", "NAME.."}, {".x.", ".x"},   {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(without_trailing_dot(c.name), c.stripped) << c.name;
}

TEST(DosPathTest, EqualIgnoringCaseTouchesOnlyAsciiLetters) {
  EXPECT_TRUE(equal_ignoring_case("tovrank.cfg", "TOVRANK.CFG"));
  EXPECT_TRUE(equal_ignoring_case("", ""));
  EXPECT_FALSE(equal_ignoring_case("a", "ab"));
  EXPECT_FALSE(equal_ignoring_case("[", "{"));  // '[' + 32 is '{'
  // In Latin-1 these bytes are one letter in two cases, also 32 apart, yet they must differ.
  EXPECT_FALSE(equal_ignoring_case("\xe4", "\xc4"));
}

// An empty result means no match. Capitals sort before small letters, so OUT comes before OuT and
// oUt.
TEST(DosPathTest, PickName) {
  const struct {
    std::string_view name;
    std::vector<std::string> entries;
    std::string picked;
  } cases[] = {
      {"tovrank.cfg", {"TOVRANK.CFG", "other"}, "TOVRANK.CFG"},
      {"Out", {"out", "OUT", "Out"}, "Out"},  // exact wins
      {"out", {"oUt", "OuT", "OUT"}, "OUT"},  // else first in byte order
      {"x", {"\xc3x", "X"}, "X"},
      {"missing", {"miss", "missing.txt"}, ""},
      {"a", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_name(c.name, c.entries), c.picked) << c.name;
}

// One slash joins the parts whether or not the directory ends in one. An empty directory adds
// none, which keeps the name relative.
TEST(DosPathTest, JoinHostPath) {
  EXPECT_EQ(join_host_path("/", "srv"), "/srv");
  EXPECT_EQ(join_host_path("/srv", "x"), "/srv/x");
  EXPECT_EQ(join_host_path("/srv/", "x"), "/srv/x");
  EXPECT_EQ(join_host_path("", "x"), "x");
}

}  // namespace
}  // namespace tovrank
