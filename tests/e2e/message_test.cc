// The message file check, run end to end: the built program on message files
// made to reach each row of the scan's state table, compared byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/station.h"

namespace tovrank::test {
namespace {

// 1993-06-02 14:05:09 UTC, 15:05:09 in the zone of TZ=CET-1.
const FrozenClock kAfternoon = {739029909, "CET-1"};
constexpr const char* kAfternoonDateLines =
    "\nDate: Wed Jun 02 15:05:09 1993\nUTC : Wed Jun 02 14:05:09 1993\n";
constexpr const char* kInputLine = "\nInput file: C:\\IN\\Q9ABC.IN";
constexpr const char* kStored = "\nMessage title: FF0201T1.IN\nOutput file: C:\\OUT\\FF0201T1.OUT";
constexpr const char* kPacked =
    "\nMessage title: FF0201T1.IN\nExecuting shell: pkzip FF0201T1 FF0201T1.IN\n"
    "\nOutput file: C:\\OUT\\FF0201T1.OUT";

StationConfig with_limit(int size_limit) {
  StationConfig config = padded_config();
  config.size_limit = std::to_string(size_limit);
  return config;
}

// The console after the banner's credit: from the date lines on.
std::string after_banner(const std::string& out) { return console_from(out, "\nDate: "); }

enum class Outcome { NotValid, Stored, Packed };

struct MessageCase {
  const char* name;
  std::string bytes;
  std::string scan;  // what the check prints
  Outcome outcome;
  int size_limit = 2000;
};

const std::string x76(76, 'x');
const std::string y79(79, 'y');

const MessageCase kCases[] = {
    {"empty file", "", "", Outcome::Stored},
    {"empty file, negative limit", "", "", Outcome::Packed, -1},
    {"empty lines and text only", "\r\nhello\r\nSP\r\n SP A\r\n", "", Outcome::Stored},
    {"one message in CR LF", "SP Q9ABC < F6XYZ $BUL1\r\nHello\r\n/EX\r\n",
     "\nSP Q9ABC < F6XYZ $BUL1\n\n/EX", Outcome::Stored},
    {"lower-case marks, end mark with text", "sb all\r\ntext\r\n/ex more\r\n", "\nsb all\n\n/ex",
     Outcome::Stored},
    {"header inside a message", "SP A\r\nSA B\r\n/EX\r\n", "\nSP A\nSA B\n\n/EX", Outcome::Stored},
    {"end line outside, two messages", "/EX\r\nSP A\r\n/EX\r\nSB B\r\n/EX\r\n",
     "\nSP A\n\n/EX\nSB B\n\n/EX", Outcome::Stored},
    {"second message left open", "SP A\r\n/EX\r\nSB B\r\ntext\r\n", "\nSP A\n\n/EX\nSB B\n",
     Outcome::NotValid},
    {"last line /EX without newline", "SP A\r\n/EX", "\nSP A\n", Outcome::NotValid},
    {"last line /EX then Ctrl-Z", "SP A\r\n/EX\x1a", "\nSP A\n", Outcome::NotValid},
    {"outside: last line a header without newline", "text\r\nSP A", "", Outcome::Stored},
    {"outside: last line a header with newline", "SP A\r\n", "\nSP A\n", Outcome::NotValid},
    {"inside: last line a header with newline", "SP A\r\nSB B\r\n", "\nSP A\nSB B\n",
     Outcome::NotValid},
    {"inside: last line a header without newline", "SP A\r\nSB B", "\nSP A\nSB B",
     Outcome::NotValid},
    {"inside: last line other text without newline", "SP A\r\ntext", "\nSP A\n", Outcome::NotValid},
    {"header as a 79-character piece", "SP " + x76 + "\r\n/EX\r\n", "\nSP " + x76 + "\n/EX",
     Outcome::Stored},
    {"mark in the second piece of a long line", y79 + "SP A\r\n/EX\r\n", "\nSP A\n\n/EX",
     Outcome::Stored},
    {"79-character end line, last, no newline", "SP A\r\n/EX" + x76, "\nSP A\n\n/EX",
     Outcome::Stored},
    {"Ctrl-Z hides the end line, size counts it", "SP A\r\n\x1a/EX\r\n", "\nSP A\n",
     Outcome::NotValid},
    {"size equal to the limit", "SP A\r\n/EX\r\n", "\nSP A\n\n/EX", Outcome::Stored, 11},
    {"size one byte above the limit", "SP A\r\n/EX\r\n", "\nSP A\n\n/EX", Outcome::Packed, 10},
    {"size above a limit beyond 16 bits", "SP A\r\n/EX\r\n", "\nSP A\n\n/EX", Outcome::Packed,
     40000},
};

TEST(MessageScan, StateTableEndToEnd) {
  for (const MessageCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const Station station(with_limit(c.size_limit), kAfternoon);
    write_file(station.path("IN/Q9ABC.IN"), c.bytes);
    const ProcessResult result = station.run({"Q9ABC.IN"});

    EXPECT_EQ(result.out.rfind(kBannerHead, 0), 0u) << result.out;
    const std::string console = after_banner(result.out);
    const std::string before = kAfternoonDateLines + std::string(kInputLine) + c.scan;
    switch (c.outcome) {
      case Outcome::NotValid:
        EXPECT_EQ(console, before + kNotValid);
        EXPECT_EQ(result.exit_code, 255);
        // Nothing used up, nothing staged.
        EXPECT_FALSE(exists(station.path("tovrank.dat")));
        EXPECT_EQ(list_dir(station.path("OUT")), std::vector<std::string>{});
        break;
      case Outcome::Stored:
      case Outcome::Packed:
        EXPECT_EQ(console, before + (c.outcome == Outcome::Stored ? kStored : kPacked));
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(read_file(station.path("tovrank.dat")), "2 1 ");
        EXPECT_EQ(list_dir(station.path("OUT")), std::vector<std::string>{"FF0201T1.OUT"});
        break;
    }
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(station.path("IN/Q9ABC.IN")), c.bytes);
  }
}

TEST(MessageScan, MissingFileEndsWith255AndNothingMore) {
  const Station station(with_limit(2000), kAfternoon);
  const ProcessResult result = station.run({"Q9ABC.IN"});
  EXPECT_EQ(after_banner(result.out),
            kAfternoonDateLines + std::string(kInputLine) + "\nC:\\IN\\Q9ABC.IN file not found !");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_FALSE(exists(station.path("tovrank.dat")));
}

TEST(MessageScan, FileNameMatchedWithoutCase) {
  const Station station(with_limit(2000), kAfternoon);
  write_file(station.path("IN/q9abc.in"), "SP A\r\n/EX\r\n");
  const ProcessResult result = station.run({"q9abc.in"});
  EXPECT_EQ(after_banner(result.out),
            kAfternoonDateLines + std::string(kInputLine) + "\nSP A\n\n/EX" + kStored);
  EXPECT_EQ(result.exit_code, 0);
}

// A file that opens but cannot be read: /proc/self/mem of the program
// itself, whose first page is never mapped, reached through an in_dir of
// /proc/self. The failure is reported under the path as shown, and the file
// is not valid.
TEST(MessageScan, ReadErrorIsReportedAndNotValid) {
  if (!exists("/proc/self/mem")) GTEST_SKIP() << "no /proc";
  StationConfig config = with_limit(2000);
  config.in_dir = "/proc/self";
  const Station station(config, kAfternoon);
  const ProcessResult result = station.run({"mem"});
  EXPECT_EQ(after_banner(result.out),
            kAfternoonDateLines + std::string("\nInput file: /proc/self\\MEM.") + kNotValid);
  EXPECT_EQ(result.err, "/proc/self\\MEM.: Input/output error\n");
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_FALSE(exists(station.path("tovrank.dat")));
}

// A message that is a link, to a file only the run's user may read or to
// anything else, is never opened through it: it takes the path of a file
// that cannot be opened, and nothing is made.
TEST(MessageScan, MessageThatIsALinkIsNotOpened) {
  const Station station(with_limit(2000), kAfternoon);
  write_file(station.path("secret"), "SP SECRET\r\nroot:$6$hash:19000:0:99999:7:::\r\n/EX\r\n");
  std::filesystem::permissions(station.path("secret"), std::filesystem::perms::owner_read);
  std::filesystem::create_symlink(station.path("secret"), station.path("IN/Q9ABC.IN"));
  const ProcessResult result = station.run({"Q9ABC.IN", "/k"});
  EXPECT_EQ(after_banner(result.out),
            kAfternoonDateLines + std::string(kInputLine) + "\nC:\\IN\\Q9ABC.IN file not found !");
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(list_dir(station.path("OUT")), std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::is_symlink(station.path("IN/Q9ABC.IN")));
  EXPECT_FALSE(exists(station.path("tovrank.dat")));
}

}  // namespace
}  // namespace tovrank::test
