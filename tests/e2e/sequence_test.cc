// The daily sequence file "tovrank.dat", run end to end: the titles the
// built program gives, the file's bytes after each run, and runs started at
// the same moment.
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/station.h"

namespace tovrank::test {
namespace {

// Noon UTC on 1 June 1993 and the days after it.
constexpr std::int64_t kJune1 = 738936000;
constexpr std::int64_t kDay = 86400;
// Day n of June lies n - 1 days after kJune1, hence six days for the 7th.
const FrozenClock kJune7 = {kJune1 + 6 * kDay, "UTC0"};
constexpr const char* kMessage = "SP Q9ABC < F6XYZ\r\nHello\r\n/EX\r\n";

// The plain file, with the prefix line and the keywords of the padded one.
StationConfig sequence_config(const std::string& prefix = "FF") {
  // Only the prefix line's tail and the keywords line come from the padded form; the other lines
  // keep their bare values.
  const StationConfig padded = padded_config();
  StationConfig config = plain_config();
  config.state_prefix = prefix;
  config.tails[1] = padded.tails[1];
  config.keywords_line = padded.keywords_line;
  return config;
}

// The title the run reported, or "" when it printed none.
std::string title_of(const ProcessResult& result) {
  // The leading newline ties the match to the start of a line.
  const std::string mark = "\nMessage title: ";
  const std::size_t at = result.out.find(mark);
  if (at == std::string::npos) return "";
  const std::size_t start = at + mark.size();
  // If the title is the last text without a newline, find gives npos and substr simply runs to the
  // end of the output.
  return result.out.substr(start, result.out.find('\n', start) - start);
}

// A null `before` means no file at all, while "" means a file that exists but is empty; `after` is
// compared byte for byte.
struct SequenceCase {
  const char* before;  // nullptr: no file
  int utc_day;
  const char* title;
  const char* after;
};

// The file holds the day and the last number given. Another day, or text without both numbers,
// starts again at 1, and so does a number of 100 or more. New text overwrites the start of the old
// without cutting the rest: "7 1 " over "7 100 " leaves "7 1 0 ", and "1 1 " over "31 12 " leaves
// "1 1 2 ". The next run reads just the first two numbers, so "7 1 0 " goes on to 2.
const SequenceCase kCases[] = {
    {nullptr, 7, "FF0701T1.IN", "7 1 "},    {"", 9, "FF0901T1.IN", "9 1 "},
    {"7 5 ", 7, "FF0706T1.IN", "7 6 "},     {"6 5 ", 7, "FF0701T1.IN", "7 1 "},
    {"7 99 ", 7, "FF07100T1.IN", "7 100 "}, {"7 100 ", 7, "FF0701T1.IN", "7 1 0 "},
    {"7 1 0 ", 7, "FF0702T1.IN", "7 2 0 "}, {"7 250 ", 7, "FF0701T1.IN", "7 1 0 "},
    {"31 12 ", 1, "FF0101T1.IN", "1 1 2 "}, {"abc", 7, "FF0701T1.IN", "7 1 "},
    {"7\r\n", 7, "FF0701T1.IN", "7 1 "},
};

TEST(Sequence, TableEndToEnd) {
  for (const SequenceCase& c : kCases) {
    SCOPED_TRACE(std::string("before: ") + (c.before ? c.before : "(missing)") + ", day " +
                 std::to_string(c.utc_day));
    const Station station(sequence_config(), {kJune1 + (c.utc_day - 1) * kDay, "UTC0"});
    if (c.before) write_file(station.path("tovrank.dat"), c.before);
    write_file(station.path("IN/Q9ABC.IN"), kMessage);
    const ProcessResult result = station.run({"Q9ABC.IN"});

    const std::string title = c.title;
    // Drops the three characters of ".IN", as the output shares the title's base name.
    const std::string base = title.substr(0, title.size() - 3);
    // One search for the whole stretch checks the order of the lines as well as their text.
    EXPECT_NE(result.out.find("\n\nInput file: C:\\IN\\Q9ABC.IN\nSP Q9ABC < F6XYZ\n\n/EX"
                              "\nMessage title: " +
                              title + "\nOutput file: C:\\OUT\\" + base + ".OUT"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(station.path("tovrank.dat")), c.after);
    // The staged copy must be gone once the output is in place.
    EXPECT_EQ(list_dir(station.path("OUT")), std::vector<std::string>{base + ".OUT"});
    // Created in lower case, or found and kept under its own name.
    EXPECT_EQ(list_dir(station.root()),
              (std::vector<std::string>{"IN", "OUT", "tovrank.cfg", "tovrank.dat"}));
  }
}

TEST(Sequence, LowerCasePrefixIsKept) {
  const Station station(sequence_config("ff"), kJune7);
  write_file(station.path("IN/Q9ABC.IN"), kMessage);
  const ProcessResult result = station.run({"Q9ABC.IN"});
  EXPECT_EQ(title_of(result), "ff0701T1.IN");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(list_dir(station.path("OUT")), std::vector<std::string>{"ff0701T1.OUT"});
}

TEST(Sequence, FileFoundWhateverItsCase) {
  const Station station(sequence_config(), kJune7);
  write_file(station.path("TOVRANK.DAT"), "7 5 ");
  write_file(station.path("IN/Q9ABC.IN"), kMessage);
  const ProcessResult result = station.run({"Q9ABC.IN"});
  EXPECT_EQ(title_of(result), "FF0706T1.IN");
  EXPECT_EQ(read_file(station.path("TOVRANK.DAT")), "7 6 ");
  // On a case-sensitive file system a run that missed the upper-case file would have created this
  // second one and started at 1.
  EXPECT_FALSE(exists(station.path("tovrank.dat")));
}

// 00:30 on the 8th two hours east of Greenwich is 22:30 on the 7th in UTC.
TEST(Sequence, DayIsTheUtcDay) {
  // The POSIX zone "EET-2" means two hours east. Taking the local day, the 8th, would make "7 5 "
  // stale and give FF0801T1 instead of FF0706T1.
  const Station station(sequence_config(), {kJune1 + 6 * kDay + 10 * 3600 + 1800, "EET-2"});
  write_file(station.path("tovrank.dat"), "7 5 ");
  write_file(station.path("IN/Q9ABC.IN"), kMessage);
  const ProcessResult result = station.run({"Q9ABC.IN"});
  EXPECT_NE(result.out.find("\nDate: Tue Jun 08 00:30:00 1993\nUTC : Mon Jun 07 22:30:00 1993\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(title_of(result), "FF0706T1.IN");
  EXPECT_EQ(read_file(station.path("tovrank.dat")), "7 6 ");
}

TEST(Sequence, FileThatCannotBeOpenedEndsTheRunBeforeStaging) {
  const Station station(sequence_config(), kJune7);
  // A directory under the file's name makes the open fail even for root, which file permissions
  // would not.
  std::filesystem::create_directory(station.path("tovrank.dat"));
  write_file(station.path("IN/Q9ABC.IN"), kMessage);
  const ProcessResult result = station.run({"Q9ABC.IN"});
  const std::string tail =
      "\nInput file: C:\\IN\\Q9ABC.IN\nSP Q9ABC < F6XYZ\n\n/EX" + std::string(kFatal);
  // Without this check a shorter output would wrap the unsigned subtraction below and make substr
  // throw.
  ASSERT_GE(result.out.size(), tail.size());
  EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail);
  EXPECT_EQ(result.err, "tovrank.dat: Is a directory\n");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(list_dir(station.path("OUT")), std::vector<std::string>{});
  // The failed run must leave the message as it was, so that it can be converted later.
  EXPECT_EQ(read_file(station.path("IN/Q9ABC.IN")), kMessage);
}

// Runs started together, as from parallel batch loops: each reads the
// number the one before it wrote.
TEST(Sequence, RunsStartedTogetherGetEachNumberOnce) {
  // Staying below 100 keeps the numbers from starting over, so 50 runs must give 50 different
  // titles.
  constexpr int kRuns = 50;
  const Station station(sequence_config(), kJune7);
  for (int i = 1; i <= kRuns; ++i) {
    write_file(station.path("IN/M" + std::to_string(i) + ".IN"), kMessage);
  }
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates under them.
  std::vector<ProcessResult> results(kRuns);
  std::latch start(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    // `i` is captured by value because the loop goes on changing it; the rest is shared by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      // The latch holds each thread until all 50 have arrived, so the runs really compete for the
      // file.
      start.arrive_and_wait();
      results[i] = station.run({"M" + std::to_string(i + 1) + ".IN"});
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::set<std::string> titles;
  std::set<std::string> expected_titles;
  std::vector<std::string> expected_outputs;
  for (int n = 1; n <= kRuns; ++n) {
    // Numbers below 10 are padded to two digits: 7 gives FF0707T1, 50 gives FF0750T1.
    const std::string base = "FF07" + std::string(n < 10 ? "0" : "") + std::to_string(n) + "T1";
    expected_titles.insert(base + ".IN");
    expected_outputs.push_back(base + ".OUT");
  }
  for (const ProcessResult& result : results) {
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    // Runs may finish in any order, so titles go into a set. A number given twice would leave it
    // smaller than the expected one.
    titles.insert(title_of(result));
  }
  EXPECT_EQ(titles, expected_titles);
  EXPECT_EQ(list_dir(station.path("OUT")), expected_outputs);
  EXPECT_EQ(read_file(station.path("tovrank.dat")), "7 50 ");
}

}  // namespace
}  // namespace tovrank::test
