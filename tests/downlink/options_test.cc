// tovrank-download's command line, as parsed.
#include "tovrank-download/options.h"

#include <gtest/gtest.h>

namespace tovrank::download {
namespace {

// Calls in lower case and one with "-0", so that the parser has something to bring into the
// servers' form.
const std::vector<std::string> kBase = {"--mycall",    "q9abc-0",  "--satellite",    "Q9SAT-12",
                                        "--broadcast", "q9sat-11", "--download-dir", "in"};

// Appends to a copy, so kBase stays the same for the next call.
std::vector<std::string> with(std::vector<std::string> more) {
  std::vector<std::string> args = kBase;
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(DownloadOptions, TakesCallsAsTheServersNameThem) {
  DownloadOptions options;
  // The result is the error text; an empty one means the line was taken.
  ASSERT_EQ(parse_options(kBase, options), "");
  EXPECT_EQ(options.mycall, "Q9ABC");  // SSID 0 without "-0"
  EXPECT_EQ(options.broadcast, "Q9SAT-11");
  EXPECT_FALSE(options.want_all);
  EXPECT_EQ(options.max_size, 153600u);
  EXPECT_EQ(options.timeout, 900);
}

// A list takes words until one that is an option. Its callsigns are put in upper case, while
// keywords keep the case they were given in.
TEST(DownloadOptions, ListsRunToTheNextOption) {
  DownloadOptions options;
  ASSERT_EQ(parse_options(with({"--also", "q9clb", "Q9XYZ-3", "--want-keywords", "NEWS", "bulletin",
                                "--want", "all", "--watch"}),
                          options),
            "");
  EXPECT_EQ(options.also, (std::vector<std::string>{"Q9CLB", "Q9XYZ-3"}));
  EXPECT_EQ(options.keywords, (std::vector<std::string>{"NEWS", "bulletin"}));
  EXPECT_TRUE(options.want_all);
  EXPECT_TRUE(options.watch);
  // The same options object is used again from here on, so just the error text is looked at.
  EXPECT_NE(parse_options(with({"--also", "NOT-A-CALL"}), options), "");
  EXPECT_EQ(parse_options(with({"--json"}), options), "--json needs --check or --list");
  EXPECT_EQ(parse_options(with({"--watch", "--list"}), options), "--watch with --check or --list");
  // Listing needs none of the base options, and a check does without the satellite and broadcast
  // calls.
  EXPECT_EQ(parse_options({"--list", "--json"}, options), "");
  EXPECT_EQ(parse_options({"--mycall", "Q9ABC", "--download-dir", "in", "--check"}, options), "");
}

}  // namespace
}  // namespace tovrank::download
