/*
 * Checks how the ten lines of tovrank.cfg become an ExportConfig, where a value's meaning depends
 * on its line number alone. Most tests put a whole file into a FakePlatform and call read_config,
 * which either fills the config silently or prints one message and ends the run, seen here as a
 * FakeExit. The tables write a case as one edit to the help text's example and one matching edit
 * to its expected values. The steps beneath, parse_config_line, cut_keywords and config_fault, are
 * also called directly with buffers that a file seldom gives.
 */
#include "core/config.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "platform/scan.h"
#include "support/console_texts.h"
#include "support/fake_exit.h"

namespace tovrank {
namespace {

constexpr const char* kCfg = "C:\\tovrank.cfg";

// The example configuration of the help text, one string a line.
const std::vector<std::string> kExample(test::kHelpExample.begin(), test::kHelpExample.end());

std::string join(const std::vector<std::string>& lines, const std::string& eol = "\n") {
  std::string text;
  for (const std::string& line : lines) text += line + eol;
  return text;
}

// The example with line `number` (1 to 10) replaced.
std::string example_with(int number, const std::string& line) {
  std::vector<std::string> lines = kExample;
  // Config lines are counted from 1 and the vector from 0, so a `number` of 0 would index far
  // outside it.
  lines[static_cast<std::size_t>(number - 1)] = line;
  return join(lines);
}

// The first `count` lines of the example.
std::string example_lines(std::size_t count) {
  return join(std::vector<std::string>(kExample.begin(), kExample.begin() + count));
}

ExportConfig example_values() {
  ExportConfig config;
  config.callsign = "q0xyz";
  config.state_prefix = "ff";
  config.size_limit = 2000;
  config.traffic_letter = "T";
  config.satellite_id = "1";
  config.validity_days = 2;
  config.file_priority = 0;
  // The trailing blanks belong to the value: the text is cut at the semicolon and not trimmed.
  config.keywords = "FRENCH BBS MAIL    ";
  config.in_dir = "c:\\ZRV\\SYSTEM\\FWD";
  config.out_dir = "c:\\SATELLIT\\UO5";
  return config;
}

// Compares field by field so that a failure names the field. A field added to ExportConfig has to
// be added here too, or no table will notice it.
void expect_same(const ExportConfig& got, const ExportConfig& want) {
  EXPECT_EQ(got.callsign, want.callsign);
  EXPECT_EQ(got.state_prefix, want.state_prefix);
  EXPECT_EQ(got.size_limit, want.size_limit);
  EXPECT_EQ(got.traffic_letter, want.traffic_letter);
  EXPECT_EQ(got.satellite_id, want.satellite_id);
  EXPECT_EQ(got.validity_days, want.validity_days);
  EXPECT_EQ(got.file_priority, want.file_priority);
  EXPECT_EQ(got.keywords, want.keywords);
  EXPECT_EQ(got.in_dir, want.in_dir);
  EXPECT_EQ(got.out_dir, want.out_dir);
}

// A line 3 of `length` characters: the limit, blanks, and a comment.
std::string long_line_3(std::size_t length, const std::string& tail = "") {
  std::string line = "2000               ;";
  // `length` must cover the start and the tail, or the unsigned subtraction wraps. One read takes
  // at most 79 characters: with length 86 and the 7 characters of " X more", the filler ends at
  // character 79 and the tail is exactly what the next read gets.
  line += std::string(length - line.size() - tail.size(), 'c');
  return line + tail;
}

struct FileCase {
  const char* name;
  std::string file;
  // Applied to the example's values to give the expected ones.
  std::function<void(ExportConfig&)> change;
};

// Limits wrap to 16 bits: 32768 becomes -32768, and 40000 becomes 40000 - 65536 = -25536. The
// prefix is the first two characters as they stand, so " ff" gives " f". Where the file ends
// early, the later lines are parsed from the last buffer again: after nine lines out_dir repeats
// in_dir, and after eight both directories take the first word of the keywords, "FRENCH".
const std::vector<FileCase>& file_cases() {
  static const std::vector<FileCase> cases = {
      {"help example, LF", join(kExample), [](ExportConfig&) {}},
      {"help example, CR LF", join(kExample, "\r\n"), [](ExportConfig&) {}},
      {"last line without line feed", join(kExample).substr(0, join(kExample).size() - 1),
       [](ExportConfig&) {}},
      {"blank before the prefix", example_with(2, " ff   ;prefix"),
       [](ExportConfig& c) { c.state_prefix = " f"; }},
      {"comment glued to a number", example_with(3, "2000;limit"), [](ExportConfig&) {}},
      {"comment-only line 3", example_with(3, "   ;no limit"),
       [](ExportConfig& c) { c.size_limit = 0; }},
      {"negative limit", example_with(3, "-1"), [](ExportConfig& c) { c.size_limit = -1; }},
      {"limit just above 32767", example_with(3, "32768"),
       [](ExportConfig& c) { c.size_limit = -32768; }},
      {"limit of 40000", example_with(3, "40000 ;big"),
       [](ExportConfig& c) { c.size_limit = -25536; }},
      {"keywords without a comment", example_with(8, "FRENCH BBS MAIL"),
       [](ExportConfig& c) { c.keywords = "FRENCH BBS MAIL\n"; }},
      {"keywords without a comment, CR LF",
       join({kExample[0], kExample[1], kExample[2], kExample[3], kExample[4], kExample[5],
             kExample[6], "FRENCH BBS MAIL", kExample[8], kExample[9]},
            "\r\n"),
       [](ExportConfig& c) { c.keywords = "FRENCH BBS MAIL\n"; }},
      {"keywords after a leading ; run", example_with(8, ";;FRENCH;key words"),
       [](ExportConfig& c) { c.keywords = ";;FRENCH"; }},
      {"keywords of ; only", example_with(8, ";;;"), [](ExportConfig& c) { c.keywords = ";;;\n"; }},
      {"nine lines: out_dir from line 9", example_lines(9),
       [](ExportConfig& c) { c.out_dir = c.in_dir; }},
      {"eight lines: both directories from the cut line 8", example_lines(8),
       [](ExportConfig& c) { c.in_dir = c.out_dir = "FRENCH"; }},
      {"line 3 of 78 characters is read whole", example_with(3, long_line_3(78)),
       [](ExportConfig&) {}},
      // The rest of line 3 becomes line 4, and every later value moves down.
      {"long comment on line 3", example_with(3, long_line_3(86, " X more")),
       [](ExportConfig& c) {
         c.traffic_letter = "X";
         c.satellite_id = "T";
         c.validity_days = 1;
         c.file_priority = 2;
         c.keywords = "0                  ";
         c.in_dir = "FRENCH";
         c.out_dir = "c:\\ZRV\\SYSTEM\\FWD";
       }},
      // Its line feed is read as a line 4 of its own, which has no word.
      {"line 3 of exactly 79 characters", example_with(3, long_line_3(79)),
       [](ExportConfig& c) {
         // traffic_letter is not changed here: the lone line feed holds no word, so the starting
         // value "T" stands. With 78 characters the line feed still fits in the same read, and
         // nothing moves.
         c.satellite_id = "T";
         c.validity_days = 1;
         c.file_priority = 2;
         c.keywords = "0                  ";
         c.in_dir = "FRENCH";
         c.out_dir = "c:\\ZRV\\SYSTEM\\FWD";
       }},
      {"Ctrl-Z ends the file after line 9", example_lines(9) + "\x1a" + kExample[9] + "\n",
       [](ExportConfig& c) { c.out_dir = c.in_dir; }},
      {"lines after the tenth are not read", join(kExample) + "garbage\n", [](ExportConfig&) {}},
  };
  return cases;
}

TEST(ReadConfig, FileTable) {
  for (const FileCase& c : file_cases()) {
    SCOPED_TRACE(c.name);
    FakePlatform os;
    os.add_file(kCfg, c.file);
    ExportConfig config;
    try {
      read_config(os, config);
    } catch (const FakeExit&) {
      // A refusal arrives as an exception. Catching it inside the loop marks this row as failed,
      // shows the message and lets the remaining rows run.
      ADD_FAILURE() << "refused: " << os.console;
    }
    ExportConfig want = example_values();
    c.change(want);
    expect_same(config, want);
    EXPECT_EQ(os.console, "");
    EXPECT_EQ(os.file(kCfg), c.file);
  }
}

TEST(ReadConfig, StartingValuesStandWhereLinesGiveNothing) {
  // Lines 2 to 8 blank or without a value of their kind.
  FakePlatform os;
  os.add_file(kCfg, "Q0XYZ-1\n\n\n\n\nx\ny\n\nC:\\IN\nC:\\OUT\n");
  ExportConfig config;
  config.size_limit = 5;
  read_config(os, config);
  EXPECT_EQ(config.callsign, "Q0XYZ-1");
  // The line feed is taken as the first character; the buffer ends there, so the second character
  // keeps its starting value.
  EXPECT_EQ(config.state_prefix, "\nF");
  EXPECT_EQ(config.size_limit, 0);
  EXPECT_EQ(config.traffic_letter, "T");
  EXPECT_EQ(config.satellite_id, "1");
  EXPECT_EQ(config.validity_days, 0);
  EXPECT_EQ(config.file_priority, 0);
  EXPECT_EQ(config.keywords, "\n");
  EXPECT_EQ(config.in_dir, "C:\\IN");
  EXPECT_EQ(config.out_dir, "C:\\OUT");
}

TEST(ReadConfig, FoundWhateverTheCaseOfItsName) {
  FakePlatform os;
  os.add_file("C:\\TOVRANK.CFG", join(kExample, "\r\n"));
  ExportConfig config;
  read_config(os, config);
  expect_same(config, example_values());
}

TEST(ReadConfig, MissingFileEndsTheRun) {
  FakePlatform os;
  ExportConfig config;
  EXPECT_EQ(test::exit_code_of([&] { read_config(os, config); }), 1);
  EXPECT_EQ(os.console, test::kNoConfig);
  EXPECT_TRUE(os.files().empty());
}

struct RefusalCase {
  const char* name;
  std::string file;
  const char* message;
};

TEST(ReadConfig, RefusedValues) {
  const std::string s49(49, 's');
  const RefusalCase cases[] = {
      {"empty file", "", "\ntovrank.cfg: no value for callsign\n"},
      {"blank line 1", example_with(1, "   "), "\ntovrank.cfg: no value for callsign\n"},
      {"callsign of 50", example_with(1, s49 + "s"),
       "\ntovrank.cfg: callsign longer than 49 characters\n"},
      {"seven before the SSID", example_with(1, "Q0XYZAB-1"),
       "\ntovrank.cfg: callsign longer than 6 characters\n"},
      // The word runs on through a ";" with no blank before it.
      {"comment glued to the callsign", example_with(1, "q0xyz;gateway"),
       "\ntovrank.cfg: callsign longer than 6 characters\n"},
      {"seven without an SSID", example_with(1, "Q0XYZAB"),
       "\ntovrank.cfg: callsign longer than 6 characters\n"},
      {"traffic letter of two", example_with(4, "TT"),
       "\ntovrank.cfg: traffic_letter longer than 1 characters\n"},
      {"satellite id of two", example_with(5, "12 ;two"),
       "\ntovrank.cfg: satellite_id longer than 1 characters\n"},
      {"keywords of 50", example_with(8, s49 + "s;"),
       "\ntovrank.cfg: keywords longer than 49 characters\n"},
      {"keywords of 49 and a line feed", example_with(8, s49),
       "\ntovrank.cfg: keywords longer than 49 characters\n"},
      {"blank in_dir", example_with(9, ""), "\ntovrank.cfg: no value for in_dir\n"},
      {"in_dir of 50", example_with(9, "C:\\" + std::string(47, 'd')),
       "\ntovrank.cfg: in_dir longer than 49 characters\n"},
      {"blank out_dir", example_with(10, "  "), "\ntovrank.cfg: no value for out_dir\n"},
      {"out_dir of 50", example_with(10, "C:\\" + std::string(47, 'd')),
       "\ntovrank.cfg: out_dir longer than 49 characters\n"},
      {"only the first fault in line order",
       join({"Q0XYZ-1", "FF", "0", "TT", "12", "0", "0", "k", "", ""}),
       "\ntovrank.cfg: traffic_letter longer than 1 characters\n"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform os;
    os.add_file(kCfg, c.file);
    ExportConfig config;
    EXPECT_EQ(test::exit_code_of([&] { read_config(os, config); }), 1);
    EXPECT_EQ(os.console, c.message);
    EXPECT_EQ(os.files(), std::vector<std::string>{kCfg});
  }
}

TEST(ConfigFault, LongestValuesThatFit) {
  ExportConfig config = example_values();
  // 6 characters, a hyphen and 42 digits make 49, so both callsign limits are met exactly. The
  // directories reach 49 as 3 + 46.
  config.callsign = "Q0XYZA-" + std::string(42, '1');
  config.keywords = std::string(49, 'k');
  config.in_dir = "C:\\" + std::string(46, 'd');
  config.out_dir = config.in_dir;
  EXPECT_EQ(config_fault(config), "");
}

struct CutCase {
  const char* text;
  const char* value;
};

TEST(CutKeywords, CutsTheBufferAtTheFirstSemicolonAfterOtherText) {
  // Semicolons at the start do not count as a comment and stay in the value. If no semicolon
  // follows other text, nothing is cut, and the line feed stays too.
  const CutCase cases[] = {
      {"FRENCH BBS MAIL    ;key words\n", "FRENCH BBS MAIL    "},
      {"a;;b\n", "a"},
      {";;a;b\n", ";;a"},
      {";x\n", ";x\n"},
      {";;;\n", ";;;\n"},
      {"no comment\n", "no comment\n"},
      {";", ";"},
      {"", ""},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::string buffer = c.text;
    EXPECT_EQ(cut_keywords(buffer), c.value);
    EXPECT_EQ(c_text(buffer), c.value);
  }
}

struct LineCase {
  int line;
  const char* text;
  std::function<void(ExportConfig&)> change;
};

// Buffers a whole file rarely gives: a text that ends after one character,
// signs, wrap beyond 16 bits, white space of every kind.
TEST(ParseConfigLine, RulesOnOddBuffers) {
  // Parsing stores and does not judge: the 13-character callsign is accepted here and refused only
  // by read_config. A number stops at the first character that is not a digit, but a blank after
  // the sign means no number at all. 99999 wraps twice: 99999 - 131072 = -31073.
  const LineCase cases[] = {
      {1, "q0xyz;gateway\n", [](ExportConfig& c) { c.callsign = "q0xyz;gateway"; }},
      {2, "g", [](ExportConfig& c) { c.state_prefix = "gf"; }},
      {2, "", [](ExportConfig&) {}},
      {3, "+12x", [](ExportConfig& c) { c.size_limit = 12; }},
      {3, "- 5", [](ExportConfig&) {}},
      {3, "99999", [](ExportConfig& c) { c.size_limit = -31073; }},
      {4, " \t\v\f\r\n", [](ExportConfig&) {}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.line) + ": " + c.text);
    // Starts from filled values, so a line that touches a field other than its own, or clears its
    // own without reason, shows up.
    ExportConfig config = example_values();
    std::string buffer = c.text;
    parse_config_line(c.line, buffer, config);
    ExportConfig want = example_values();
    c.change(want);
    expect_same(config, want);
  }
}

TEST(ParseConfigLine, TextBehindANulIsNotParsed) {
  ExportConfig config;
  // The length 11 is 5 for the path, 1 for the zero byte, 4 for "tail" and 1 for the line feed;
  // without it the string would end at the zero byte.
  std::string buffer("C:\\IN\0tail\n", 11);
  parse_config_line(9, buffer, config);
  EXPECT_EQ(config.in_dir, "C:\\IN");
  parse_config_line(8, buffer, config);
  EXPECT_EQ(config.keywords, "C:\\IN");
}

}  // namespace
}  // namespace tovrank
