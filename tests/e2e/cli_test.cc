// The command line, the configuration file and the date lines, run end to
// end: the built program in a temporary directory, the clock frozen and the
// zone set, console bytes, exit code and files compared.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/station.h"

namespace tovrank::test {
namespace {

// 1993-06-02 14:05:09 UTC.
constexpr std::int64_t kAfternoon = 739029909;
// 1993-06-03 00:30:00 UTC.
constexpr std::int64_t kAfterMidnight = 739067400;
const FrozenClock kAfternoonCet = {kAfternoon, "CET-1"};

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
    const Station station(Station::Empty{}, kAfternoonCet);
    const ProcessResult result = station.run(c.args);
    EXPECT_EQ(result.out, kBanner + c.console);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(list_dir(station.root()), std::vector<std::string>{});
  }
}

TEST(CommandLine, MissingConfigurationFile) {
  const Station station(Station::Empty{}, kAfternoonCet);
  const ProcessResult result = station.run({"Q9ABC.IN"});
  EXPECT_EQ(result.out, kBanner + kNoConfig);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(list_dir(station.root()), std::vector<std::string>{});
}

TEST(CommandLine, RefusedConfigurationWritesNothing) {
  const Station station(Station::Empty{}, kAfternoonCet);
  StationConfig config = padded_config();
  config.out_dir = config.tails[9] = "";  // line 10 left empty
  station.configure(config);
  const ProcessResult result = station.run({"Q9ABC.IN"});
  EXPECT_EQ(result.out, kBanner + std::string("\ntovrank.cfg: no value for out_dir\n"));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(list_dir(station.root()), std::vector<std::string>{"tovrank.cfg"});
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
      {"an hour east of UTC", kAfternoon, "CET-1",
       "\nDate: Wed Jun 02 15:05:09 1993\nUTC : Wed Jun 02 14:05:09 1993\n"},
      {"UTC itself", kAfternoon, "UTC0",
       "\nDate: Wed Jun 02 14:05:09 1993\nUTC : Wed Jun 02 14:05:09 1993\n"},
      {"after midnight UTC, local still the day before", kAfterMidnight, "EST5",
       "\nDate: Wed Jun 02 19:30:00 1993\nUTC : Thu Jun 03 00:30:00 1993\n"},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Station station(padded_config(), {c.clock, c.zone});
    // Found whatever the case of its name.
    std::filesystem::rename(station.path("tovrank.cfg"), station.path("TOVRANK.CFG"));
    const ProcessResult result = station.run({"q9abc.in"});
    EXPECT_EQ(result.out, kBanner + std::string(c.date_lines) +
                              "\nInput file: C:\\IN\\Q9ABC.IN"
                              "\nC:\\IN\\Q9ABC.IN file not found !");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_EQ(list_dir(station.root()), (std::vector<std::string>{"IN", "OUT", "TOVRANK.CFG"}));
    EXPECT_EQ(list_dir(station.path("OUT")), std::vector<std::string>{});
  }
}

// The title takes the UTC day, not the local one.
TEST(CommandLine, TitleFollowsTheUtcDay) {
  const Station station(padded_config(), {kAfterMidnight, "EST5"});
  write_file(station.in("Q9ABC.IN"), "SP Q9ABC < F6XYZ\r\nHello\r\n/EX\r\n");
  const ProcessResult result = station.run({"Q9ABC.IN"});
  EXPECT_EQ(result.out, kBanner + std::string("\nDate: Wed Jun 02 19:30:00 1993"
                                              "\nUTC : Thu Jun 03 00:30:00 1993\n"
                                              "\nInput file: C:\\IN\\Q9ABC.IN"
                                              "\nSP Q9ABC < F6XYZ\n\n/EX"
                                              "\nMessage title: FF0301T1.IN"
                                              "\nOutput file: C:\\OUT\\FF0301T1.OUT"));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(read_file(station.path("tovrank.dat")), "3 1 ");
  EXPECT_EQ(list_dir(station.path("OUT")), std::vector<std::string>{"FF0301T1.OUT"});
}

}  // namespace
}  // namespace tovrank::test
