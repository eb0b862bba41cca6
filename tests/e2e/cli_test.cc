// The command line, the configuration file and the date lines, run end to
// end: the built program in a temporary directory, the clock frozen and the
// zone set, console bytes, exit code and files compared.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/console_texts.h"
#include "support/process.h"

namespace tovrank::test {
namespace {

// 1993-06-02 14:05:09 UTC.
constexpr std::int64_t kClock = 739029909;
// 1993-06-03 00:30:00 UTC.
constexpr std::int64_t kAfterMidnight = 739067400;

constexpr const char* kConfig =
    "Q0XYZ-1            ;marlisk callsign\r\n"
    "FF                 ;state prefix\r\n"
    "2000               ;bytes length limit\r\n"
    "T                  ;traffic\r\n"
    "1                  ;satellite\r\n"
    "2                  ;days\r\n"
    "0                  ;priority\r\n"
    "FRENCH BBS MAIL    ;key words\r\n"
    "C:\\IN              ;in\r\n"
    "C:\\OUT             ;out\r\n";

// The station's directory, mounted as drive C and the start directory.
ProcessResult run_in(const TempDir& dir, const std::vector<std::string>& args,
                     std::int64_t clock = kClock, const std::string& zone = "CET-1") {
  std::vector<std::string> argv{bin("tovrank")};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessSpec spec = frozen_clock(clock, zone, argv);
  spec.cwd = dir.path();
  spec.env.emplace_back("TOVRANK_DRIVE_C", dir.path());
  return run_process(spec);
}

struct ArgsCase {
  std::vector<std::string> args;
  std::string console;
};

TEST(CommandLine, UsageHelpAndLongNameWithoutConfiguration) {
  const ArgsCase cases[] = {
      {{}, kUsage},
      {{"/h"}, kHelp},
      {{"/H", "x"}, kHelp},
      {{std::string(37, 'Q') + ".IN"}, kLongName},
  };
  for (const ArgsCase& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no argument" : c.args[0]);
    const TempDir dir;
    const ProcessResult result = run_in(dir, c.args);
    EXPECT_EQ(result.out, kBanner + c.console);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
  }
}

TEST(CommandLine, MissingConfigurationFile) {
  const TempDir dir;
  const ProcessResult result = run_in(dir, {"Q9ABC.IN"});
  EXPECT_EQ(result.out, kBanner + kNoConfig);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
}

TEST(CommandLine, RefusedConfigurationWritesNothing) {
  const TempDir dir;
  const std::string config = std::string(kConfig).substr(0, std::string(kConfig).rfind("C:\\OUT"));
  write_file(dir / "tovrank.cfg", config + "\r\n");
  const ProcessResult result = run_in(dir, {"Q9ABC.IN"});
  EXPECT_EQ(result.out, kBanner + std::string("\ntovrank.cfg: no value for out_dir\n"));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"tovrank.cfg"});
}

struct DateCase {
  const char* name;
  std::int64_t clock;
  const char* zone;
  const char* date_lines;
};

// The run goes on to a message file that is not there, so everything up to
// the input line shows and nothing is written.
TEST(CommandLine, DateLinesUnderTheZone) {
  const DateCase cases[] = {
      {"an hour east of UTC", kClock, "CET-1",
       "\nDate: Wed Jun 02 15:05:09 1993\nUTC : Wed Jun 02 14:05:09 1993\n"},
      {"UTC itself", kClock, "UTC0",
       "\nDate: Wed Jun 02 14:05:09 1993\nUTC : Wed Jun 02 14:05:09 1993\n"},
      {"after midnight UTC, local still the day before", kAfterMidnight, "EST5",
       "\nDate: Wed Jun 02 19:30:00 1993\nUTC : Thu Jun 03 00:30:00 1993\n"},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    std::filesystem::create_directory(dir / "IN");
    std::filesystem::create_directory(dir / "OUT");
    // Found whatever the case of its name.
    write_file(dir / "TOVRANK.CFG", kConfig);
    const ProcessResult result = run_in(dir, {"q9abc.in"}, c.clock, c.zone);
    EXPECT_EQ(result.out, kBanner + std::string(c.date_lines) +
                              "\nInput file: C:\\IN\\Q9ABC.IN"
                              "\nC:\\IN\\Q9ABC.IN file not found !");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"IN", "OUT", "TOVRANK.CFG"}));
    EXPECT_EQ(list_dir(dir / "OUT"), std::vector<std::string>{});
  }
}

// The title takes the UTC day, not the local one.
TEST(CommandLine, TitleFollowsTheUtcDay) {
  const TempDir dir;
  std::filesystem::create_directory(dir / "IN");
  std::filesystem::create_directory(dir / "OUT");
  write_file(dir / "tovrank.cfg", kConfig);
  write_file(dir / "IN/Q9ABC.IN", "SP Q9ABC < F6XYZ\r\nHello\r\n/EX\r\n");
  const ProcessResult result = run_in(dir, {"Q9ABC.IN"}, kAfterMidnight, "EST5");
  EXPECT_EQ(result.out, kBanner + std::string("\nDate: Wed Jun 02 19:30:00 1993"
                                              "\nUTC : Thu Jun 03 00:30:00 1993\n"
                                              "\nInput file: C:\\IN\\Q9ABC.IN"
                                              "\nSP Q9ABC < F6XYZ\n\n/EX"
                                              "\nMessage title: FF0301T1.IN"
                                              "\nOutput file: C:\\OUT\\FF0301T1.OUT"));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(read_file(dir / "tovrank.dat"), "3 1 ");
  EXPECT_EQ(list_dir(dir / "OUT"), std::vector<std::string>{"FF0301T1.OUT"});
}

}  // namespace
}  // namespace tovrank::test
