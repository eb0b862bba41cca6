/*
 * Feeds argument lists to parse_options, which fills the options it is given and returns an empty
 * string, or the text of the fault it found. The first test passes one object through a run of
 * good lists, which also shows that values from an earlier call do not linger; the second goes
 * through a table of bad lists and compares the exact text.
 */
#include "tovrank-batch/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrank::batch {
namespace {

TEST(BatchOptions, EachOptionAndItsValue) {
  BatchOptions options;
  // No arguments at all is valid and gives the defaults checked below.
  ASSERT_EQ(parse_options({}, options), "");
  EXPECT_FALSE(options.watch || options.keep || options.verbose || options.help);
  EXPECT_EQ(options.interval, 60);
  EXPECT_EQ(options.settle, 2);
  EXPECT_EQ(options.server, "");

  ASSERT_EQ(
      parse_options({"--verbose", "--watch", "--interval", "5", "--keep", "--server", "pacsatsw"},
                    options),
      "");
  EXPECT_TRUE(options.watch && options.keep && options.verbose);
  EXPECT_FALSE(options.help);
  EXPECT_EQ(options.interval, 5);
  EXPECT_EQ(options.server, "pacsatsw");

  ASSERT_EQ(parse_options({"--server", "pi_pacsat", "--interval", "86400"}, options), "");
  EXPECT_EQ(options.server, "pi_pacsat");
  EXPECT_EQ(options.interval, 86400);
  // Zero is allowed for settle, while interval starts at 1.
  ASSERT_EQ(parse_options({"--settle", "0"}, options), "");
  EXPECT_EQ(options.settle, 0);
  ASSERT_EQ(parse_options({"--settle", "3600"}, options), "");
  EXPECT_EQ(options.settle, 3600);
  ASSERT_EQ(parse_options({"--help"}, options), "");
  EXPECT_TRUE(options.help);
  // --json comes before the --check it depends on, so the pairing can only be judged once the
  // whole list is read. The --watch of an earlier call must be gone too, as --check refuses it.
  ASSERT_EQ(parse_options({"--json", "--keep", "--check"}, options), "");
  EXPECT_TRUE(options.check && options.json && options.keep);
  ASSERT_EQ(parse_options({"--check"}, options), "");
  EXPECT_TRUE(options.check);
  EXPECT_FALSE(options.json);
}

TEST(BatchOptions, FaultsAreNamed) {
  // An option takes the next argument as its value even if that looks like an option: "--server
  // --watch" faults the value "--watch", while a final "--server" has none. Numbers must be whole
  // and in range, so "5s", an empty value and 99999999999, too big for 32 bits, are refused and
  // quoted as given.
  const struct {
    std::vector<std::string> args;
    const char* fault;
  } cases[] = {
      {{"Q9ABC.IN"}, "unknown argument \"Q9ABC.IN\""},
      {{"--watch", "/k"}, "unknown argument \"/k\""},
      {{"--interval"}, "--interval needs a value"},
      {{"--watch", "--server"}, "--server needs a value"},
      {{"--interval", "0"}, "--interval takes 1 to 86400 seconds, not \"0\""},
      {{"--interval", "86401"}, "--interval takes 1 to 86400 seconds, not \"86401\""},
      {{"--interval", "-5"}, "--interval takes 1 to 86400 seconds, not \"-5\""},
      {{"--interval", "5s"}, "--interval takes 1 to 86400 seconds, not \"5s\""},
      {{"--interval", ""}, "--interval takes 1 to 86400 seconds, not \"\""},
      {{"--interval", "99999999999"}, "--interval takes 1 to 86400 seconds, not \"99999999999\""},
      {{"--settle"}, "--settle needs a value"},
      {{"--settle", "-1"}, "--settle takes 0 to 3600 seconds, not \"-1\""},
      {{"--settle", "3601"}, "--settle takes 0 to 3600 seconds, not \"3601\""},
      {{"--settle", "2s"}, "--settle takes 0 to 3600 seconds, not \"2s\""},
      {{"--server", "PI_PACSAT"}, "--server takes pi_pacsat or pacsatsw, not \"PI_PACSAT\""},
      {{"--server", "--watch"}, "--server takes pi_pacsat or pacsatsw, not \"--watch\""},
      {{"--json"}, "--json goes with --check"},
      {{"--check", "--watch"}, "--check converts nothing: no --watch with it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // Fresh options for each case, so that none depends on what the one before it left.
    BatchOptions options;
    EXPECT_EQ(parse_options(c.args, options), c.fault);
  }
}

}  // namespace
}  // namespace tovrank::batch
