// pfhmake's command line on its own: the option table read into the
// options record, the UTC dates --expire-at takes, and the help text.
#include "pfhmake/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrank::pfhmake {
namespace {

using Args = std::vector<std::string>;

// The check is non-fatal because the helper returns a value: a refused command line is reported
// with the parser's reason, and the caller's comparisons still run on whatever the record holds by
// then.
MakeOptions parsed(const Args& args) {
  MakeOptions options;
  std::string why;
  EXPECT_EQ(parse_options(args, options, why), 0) << why;
  return options;
}

TEST(ParseOptions, DefaultsComeFromFileName) {
  // The directory of FILE is dropped from the derived names: "in/notes.txt" gives the title
  // "notes.txt" and the output "notes.txt.out", so the upload lands in the current directory, not
  // in "in".
  const MakeOptions options = parsed({"--source", "Q0XYZ-1", "in/notes.txt"});
  EXPECT_EQ(options.file, "in/notes.txt");
  EXPECT_EQ(options.output, "notes.txt.out");
  EXPECT_EQ(options.title, "notes.txt");
  EXPECT_EQ(options.user_name, "notes.txt");
  EXPECT_EQ(options.source, "Q0XYZ-1");
  EXPECT_EQ(options.destination, "ALL");
  EXPECT_EQ(options.keywords, "");
  EXPECT_EQ(options.file_type, 0u);
  EXPECT_EQ(options.priority, 0u);
  // Parsing leaves both expiry fields empty instead of storing the 30 days of the help text, so an
  // expiry that was asked for can still be told from the default.
  EXPECT_EQ(options.expire_days, std::nullopt);
  EXPECT_EQ(options.expire_at, std::nullopt);
  EXPECT_EQ(options.compress, Compress::Auto);
  EXPECT_EQ(options.limit, 2000u);
  EXPECT_FALSE(options.bid || options.bbs_type || options.description || options.help);
}

TEST(ParseOptions, EveryOptionInEitherFormAndAnyOrder) {
  // The mix matters: "-dash title" is taken as the value of --title in spite of its dash, and
  // "--keywords=" is an empty value that must not swallow the "--user-name" after it.
  const MakeOptions options = parsed({
      "FILE.TXT",      "-o",          "up.out",      "--source=Q0XYZ",
      "--dest",        "Q9ABC",       "--type=255",  "--title",
      "-dash title",   "--keywords=", "--user-name", "U.TXT",
      "--expire",      "7",           "--priority",  "255",
      "--bid",         "B1",          "--bbs-type",  "P",
      "--description", "telemetry",   "--compress",  "always",
      "--limit=0",
  });
  EXPECT_EQ(options.file, "FILE.TXT");
  EXPECT_EQ(options.output, "up.out");
  EXPECT_EQ(options.source, "Q0XYZ");
  EXPECT_EQ(options.destination, "Q9ABC");
  EXPECT_EQ(options.file_type, 255u);
  EXPECT_EQ(options.title, "-dash title");
  EXPECT_EQ(options.keywords, "");
  EXPECT_EQ(options.user_name, "U.TXT");
  EXPECT_EQ(options.expire_days, 7u);
  EXPECT_EQ(options.priority, 255u);
  EXPECT_EQ(options.bid, "B1");
  EXPECT_EQ(options.bbs_type, 'P');
  EXPECT_EQ(options.description, "telemetry");
  EXPECT_EQ(options.compress, Compress::Always);
  // A limit of 0 has to survive as a value of its own; taken for "not given" it would come out as
  // 2000.
  EXPECT_EQ(options.limit, 0u);
}

TEST(ParseOptions, AfterDoubleDashEveryArgumentIsFile) {
  // Without the "--" this "--title" would be refused for lack of a value. The lone "-" below needs
  // no such help to count as a file name.
  EXPECT_EQ(parsed({"--source", "Q0XYZ", "--", "--title"}).file, "--title");
  EXPECT_EQ(parsed({"--source", "Q0XYZ", "-"}).file, "-");
}

TEST(ParseOptions, HelpNeedsNothingElse) {
  // None of these names a source, and the last gives two files; help has to win over both
  // refusals.
  for (const Args& args : {Args{"-h"}, Args{"--help"}, Args{"x", "y", "--help"}}) {
    SCOPED_TRACE(args.back());
    EXPECT_TRUE(parsed(args).help);
  }
}

// Refusals that the options alone decide; the program tests hold the rest.
TEST(ParseOptions, RefusalsNameTheOption) {
  // The reason carries no program name, which pfhmake puts in front when it prints it. "-o=x" is
  // unknown because the form with "=" belongs to the long options.
  const struct {
    Args args;
    const char* why;
  } cases[] = {
      {{"--source", "Q0XYZ", "--frob", "f"}, "unknown option --frob"},
      {{"--source", "Q0XYZ", "f", "--title"}, "--title needs a value TEXT"},
      {{"--source", "Q0XYZ", "f", "--help=yes"}, "--help takes no value"},
      {{"--source", "Q0XYZ", "f", "-o=x"}, "unknown option -o=x"},
      {{"--source", "Q0XYZ", "f", "--type", "3x"},
       "--type: \"3x\" is not a file type (0 to 10, or 255)"},
      {{"--source", "Q0XYZ", "f", "--priority", "+1"},
       "--priority: \"+1\" is not a number from 0 to 255"},
      {{"--source", "Q0XYZ", "f", "--expire", "99999999999999999999999"},
       "--expire: \"99999999999999999999999\" is not a number from 0 to 4294967295"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    MakeOptions options;
    std::string why;
    EXPECT_EQ(parse_options(c.args, options, why), -1);
    EXPECT_EQ(why, c.why);
  }
}

TEST(ParseUtcDate, TheTwoFormsOnly) {
  // The leap day follows the century rule: 2000 has a 29 February, 2100 has none. Noon adds 43200
  // to the midnight value, 1801353600 to 1801396800, and 4294967295 is the last second that fits
  // 32 bits.
  const struct {
    const char* text;
    std::int64_t seconds;  // -1: refused
  } cases[] = {
      {"2027-01-31", 1801353600},
      {"2027-01-31T12:00:00Z", 1801396800},
      {"1970-01-01", 0},
      {"1993-06-13T19:33:20Z", 740000000},
      {"2106-02-07T06:28:15Z", 4294967295},
      {"2024-02-29", 1709164800},
      {"2000-02-29T23:59:59Z", 951868799},
      {"2100-02-29", -1},
      {"2027-02-30", -1},
      {"2027-13-01", -1},
      {"2027-00-10", -1},
      {"2027-01-00", -1},
      {"2027-1-31", -1},
      {"2027-01-31T24:00:00Z", -1},
      {"2027-01-31T12:60:00Z", -1},
      {"2027-01-31T12:00:00", -1},
      {"2027-01-31 12:00:00Z", -1},
      {"2027/01/31", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting at -1 exposes a parser that reports success without storing a result, since no
    // accepted row expects -1.
    std::int64_t seconds = -1;
    EXPECT_EQ(parse_utc_date(c.text, seconds), c.seconds != -1);
    if (c.seconds != -1) {
      EXPECT_EQ(seconds, c.seconds);
    }
  }
}

TEST(UsageText, ListsEveryOptionWithItsNoteAndEveryFileType) {
  const std::string text = usage_text();
  // The loop runs over the parser's own table, so an option added there without a line in the help
  // text fails here.
  for (const OptionDef& def : option_table) {
    SCOPED_TRACE(std::string(def.name));
    EXPECT_NE(
        text.find(std::string(def.name) + (def.value.empty() ? "" : " " + std::string(def.value))),
        std::string::npos);
    if (!def.note.empty()) {
      EXPECT_NE(text.find("(" + std::string(def.note) + ")"), std::string::npos);
    }
  }
  for (const FileTypeDef& def : file_type_table) EXPECT_NE(text.find(def.name), std::string::npos);
  std::size_t start = 0;
  // The length is measured up to the newline and without it, so a line of exactly 80 characters
  // passes.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
  }
}

}  // namespace
}  // namespace tovrank::pfhmake
