// The built pfhinfo program on files that build_output_file wrote.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "pfh/output_file.h"
#include "platform/fake_platform.h"
#include "support/prepared_body.h"
#include "support/process.h"
#include "support/worked_example.h"
#include "upload_files.h"

namespace tovrank {
namespace {

using test::ProcessResult;
using test::TempDir;

// The clock at the files' create time unless `clock` is given.
ProcessResult pfhinfo_in(const TempDir& dir, const std::vector<std::string>& args,
                         std::int64_t clock = 740000000) {
  // The program's path goes first as argv[0], then the caller's arguments. The directory becomes
  // the working directory below, so tests can pass bare file names and find those same names in
  // the output.
  std::vector<std::string> argv = {test::bin("pfhinfo")};
  argv.insert(argv.end(), args.begin(), args.end());
  test::ProcessSpec request = test::frozen_clock(clock, "UTC", argv);
  request.cwd = dir.path();
  return test::run_process(request);
}

// What the writer makes of a message of `body` (packed by PKZIP or not).
std::string written_file(const std::string& body, bool compressed) {
  // The file is built on a fake platform in memory, and just its bytes are handed back for the
  // caller to write to a real directory. The clock set here becomes the create time, and two days'
  // validity puts the expire time at 740172800.
  FakePlatform os;
  os.clock = 740000000;
  ExportConfig config;
  config.callsign = "Q0XYZ-1";
  config.keywords = "BBS MAIL";
  config.validity_days = 2;
  RunState state;
  state.destination = "Q9ABC";
  state.title = "FF1301T1.IN";
  state.body_name = compressed ? "FF1301T1.ZIP" : "FF1301T1.IN";
  // Type 2 is what pfhinfo shows as PKZIP, 0 is none. The number only labels the body: nothing
  // here packs it, so the caller supplies bytes that fit the label.
  state.compression_type = compressed ? 2 : 0;
  state.staged = true;
  os.add_file(state.body_name, body);
  test::prepare_body(os, state);
  PfhHeader header;
  build_output_file(os, config, state, header);
  EXPECT_TRUE(state.output_complete);
  return os.file("FF1301T1.OUT");
}

TEST(PfhinfoProgram, PassesWhatTheWriterWroteAndExtractsItsBody) {
  TempDir dir;
  // The body begins with a ZIP signature and runs to 20004 bytes, so extraction is tried on far
  // more than the worked example's four bytes.
  const std::string body = "PK\x03\x04" + std::string(20000, 'z');
  test::write_file(dir / "FF1301T1.OUT", written_file(body, true));

  const ProcessResult shown = pfhinfo_in(dir, {"FF1301T1.OUT"});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.err, "");
  // The offsets show the longer callsign at work: the source has 7 characters instead of 5, which
  // moves the later items by two, the compression type from 133 to 135 and the user file name from
  // 162 to 164. The AX.25 uploader keeps its six places and drops the -1.
  for (const char* line :
       {"      70  0x10 source                    \"Q0XYZ-1\"\n",
        "      80  0x11 AX.25 uploader            \"Q0XYZ \"\n",
        "     135  0x19 compression type          2 (PKZIP)\n",
        "     164  0x26 user file name            \"FF1301T1.ZIP\"\n", "\nFF1301T1.OUT: PASS\n"}) {
    EXPECT_NE(shown.out.find(line), std::string::npos) << line << shown.out;
  }

  const ProcessResult extracted = pfhinfo_in(dir, {"--body", "body.zip", "FF1301T1.OUT"});
  EXPECT_EQ(extracted.exit_code, 0) << extracted.err;
  EXPECT_EQ(test::read_file(dir / "body.zip"), body);
}

TEST(PfhinfoProgram, ExitCodesForAFailingAndAMissingFile) {
  TempDir dir;
  std::string file = written_file("TEST", false);
  // The last body byte changes from T to X after the writer has stored its checksum, so the header
  // stays sound and the body checksum alone fails.
  file.back() = 'X';
  test::write_file(dir / "BAD.OUT", file);

  const ProcessResult bad = pfhinfo_in(dir, {"BAD.OUT"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(bad.out.ends_with("BAD.OUT: FAIL (body checksum)\n")) << bad.out;

  // The failing file alone would give 1; the missing one raises the result to 2.
  const ProcessResult missing = pfhinfo_in(dir, {"BAD.OUT", "NONE.OUT"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.err, "pfhinfo: NONE.OUT: No such file or directory\n");

  const ProcessResult usage = pfhinfo_in(dir, {});
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_EQ(usage.out, "");
}

// `text` with the one line that starts with `start` replaced by `line`.
std::string with_line(std::string text, const std::string& start, const std::string& line) {
  // The search takes the first match anywhere in the text, not just at the start of a line, so a
  // caller has to pass a start that occurs nowhere earlier.
  const std::size_t at = text.find(start);
  EXPECT_NE(at, std::string::npos) << start;
  if (at == std::string::npos) return text;
  // The line's own newline stays in place. The replacement may hold newlines itself, which is how
  // callers below put warnings and notes in front of the verdict line.
  return text.replace(at, text.find('\n', at) - at, line);
}

// Zero bytes leave the body checksum as it was, so only the size can tell.
TEST(PfhinfoProgram, FilePaddedByExactly4GiBFailsItsFileSize) {
  TempDir dir;
  const std::string example = test::worked_example_file();
  test::write_file(dir / "BIG.OUT", example);
  const ProcessResult plain = pfhinfo_in(dir, {"BIG.OUT"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;

  // The size is 183 + 4294967296 = 4294967479. Cut to 32 bits it would be 183 again, the very
  // number the header's file size item holds, so a reader that kept just 32 bits would pass this
  // file.
  const std::uint64_t padded = example.size() + (std::uint64_t{1} << 32);
  std::error_code error;
  std::filesystem::resize_file(dir / "BIG.OUT", padded, error);
  struct stat st {};
  // st_blocks counts units of 512 bytes. A sparse file has far fewer of them than its size
  // suggests; when they cover the whole size, the file system has really stored the zeros. A
  // failed resize ends here as well.
  if (error || stat((dir / "BIG.OUT").c_str(), &st) != 0 ||
      static_cast<std::uint64_t>(st.st_blocks) * 512 >= padded) {
    std::filesystem::remove(dir / "BIG.OUT", error);
    GTEST_SKIP() << "the file system under " << dir.path()
                 << " makes no sparse file of 4 GiB, and this test would write one in full";
  }

  const ProcessResult shown = pfhinfo_in(dir, {"BIG.OUT"});
  EXPECT_EQ(shown.exit_code, 1);
  EXPECT_EQ(shown.err, "");
  // Starting from the report of the unpadded file limits the difference to four lines. The body is
  // now 4 + 4294967296 = 4294967300 bytes long, and its checksum is still 0x0140.
  std::string expected = plain.out;
  expected = with_line(expected, "BIG.OUT: 183 bytes", "BIG.OUT: 4294967479 bytes");
  expected = with_line(expected, "  file size: ",
                       "  file size: fail: the item at offset 26 says 183, the file has "
                       "4294967479 bytes");
  expected = with_line(expected,
                       "  body checksum: ", "  body checksum: pass, 0x0140 over 4294967300 bytes");
  expected = with_line(expected, "BIG.OUT: PASS", "BIG.OUT: FAIL (file size)");
  EXPECT_EQ(shown.out, expected);
}

TEST(PfhinfoProgram, ServerWarningsAndJsonOfTheBuiltProgram) {
  TempDir dir;
  // A title of 65 characters is one over the limit of 64. It also lengthens the header from 179 to
  // 179 - 11 + 65 = 233 bytes, which brings in the note on several directory frames.
  test::write_file(dir / "LONG.OUT", test::upload_file([](PfhHeader& h) {
                     h.set_text(pfh_id::title, std::string(65, 'T'));
                   }));
  test::write_file(dir / "FF1301T1.OUT", test::worked_example_file());
  // These runs without --server give the base text. Expected outputs below are made from it by
  // inserting findings ahead of the verdict line, so the item and check lines must stay the same
  // with the option on.
  const ProcessResult long_plain = pfhinfo_in(dir, {"LONG.OUT"});
  const ProcessResult example_plain = pfhinfo_in(dir, {"FF1301T1.OUT"});
  ASSERT_EQ(long_plain.exit_code, 0) << long_plain.out;
  ASSERT_EQ(example_plain.exit_code, 0) << example_plain.out;
  const std::string lines =
      "warning: pacsatsw's own listing and selection see the first 64 characters of the title: "
      "it has 65 (the stored file and its directory frames keep them all)\n"
      "note: pacsatsw sends a header over 182 bytes in several directory frames (this one has "
      "233); Falcon puts them together again\n";
  const std::string number_note =
      "note: pacsatsw lists a file uploaded with file number 0 under the next free number after "
      "the one its UL_GO_RESP gave (its file on disk keeps the one given) unless the uploader "
      "first writes the server's number into the header, as Falcon does\n";
  // The example has a header of 179 bytes and short texts, so file number 0 is all there is to
  // remark on.
  const std::string example_noted =
      with_line(example_plain.out, "FF1301T1.OUT: PASS", number_note + "FF1301T1.OUT: PASS");

  const ProcessResult warned =
      pfhinfo_in(dir, {"--server", "pacsatsw", "LONG.OUT", "FF1301T1.OUT"});
  EXPECT_EQ(warned.exit_code, 0);
  EXPECT_EQ(warned.err, "");
  EXPECT_EQ(warned.out,
            with_line(long_plain.out, "LONG.OUT: PASS", lines + number_note + "LONG.OUT: PASS") +
                example_noted);

  // Under --strict a warning fails LONG.OUT, while the example, with nothing but a note, still
  // passes. The exit code is the worse of the two.
  const ProcessResult strict =
      pfhinfo_in(dir, {"--server", "pacsatsw", "--strict", "LONG.OUT", "FF1301T1.OUT"});
  EXPECT_EQ(strict.exit_code, 1);
  EXPECT_EQ(strict.out, with_line(long_plain.out, "LONG.OUT: PASS",
                                  lines + number_note + "LONG.OUT: FAIL (warnings)") +
                            example_noted);

  const ProcessResult json =
      pfhinfo_in(dir, {"--json", "--server", "pacsatsw", "--strict", "LONG.OUT", "FF1301T1.OUT"});
  EXPECT_EQ(json.exit_code, 1);
  EXPECT_EQ(json.err, "");
  // Two files give an array with one object per file, in the order of the arguments.
  const nlohmann::json reports = nlohmann::json::parse(json.out);
  ASSERT_TRUE(reports.is_array());
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0]["file"], "LONG.OUT");
  EXPECT_EQ(reports[0]["verdict"], "FAIL");
  ASSERT_EQ(reports[0]["warnings"].size(), 1u);
  ASSERT_EQ(reports[0]["notes"].size(), 2u);
  // Adding the prefixes and newlines back has to yield exactly the plain lines, so both forms of
  // the report carry the same wording in the same order.
  EXPECT_EQ("warning: " + reports[0]["warnings"][0]["text"].get<std::string>() + "\n" +
                "note: " + reports[0]["notes"][0]["text"].get<std::string>() + "\n" +
                "note: " + reports[0]["notes"][1]["text"].get<std::string>() + "\n",
            lines + number_note);
  EXPECT_EQ(reports[0]["at"], 740000000);
  EXPECT_EQ(reports[1]["file"], "FF1301T1.OUT");
  EXPECT_EQ(reports[1]["verdict"], "PASS");
  EXPECT_EQ(reports[1]["size"], 183);

  // What a shell user checks it with.
  test::write_file(dir / "reports.json", json.out);
  // The exit code of json.tool is zero just when the file parses, so a second, independent parser
  // confirms the output.
  const ProcessResult tool =
      test::run_process({.argv = {"python3", "-m", "json.tool", "reports.json"},
                         .cwd = dir.path(),
                         .env = {},
                         .unset_env = {},
                         .stdin_data = {}});
  EXPECT_EQ(tool.exit_code, 0) << tool.err;
}

// Without --at, the clock: a file that expired while it waited is told,
// and --strict fails it.
TEST(PfhinfoProgram, ExpiryIsMeasuredFromTheClockOrAt) {
  TempDir dir;
  test::write_file(dir / "FF1301T1.OUT", test::worked_example_file());
  constexpr std::int64_t kExpire = 740172800;
  const std::string expired =
      "warning: pacsatsw deletes the file at once: it expires at 1993-06-15 19:33:20 UTC, before "
      "it can be uploaded (1993-06-15 19:33:21 UTC)\n";
  // Each case sets the frozen clock and, where given, --at. The last two set them against each
  // other: with the clock two hours before expiry --at still brings the warning, and with the
  // clock past expiry an earlier --at removes it.
  const struct {
    const char* what;
    std::int64_t clock;
    std::vector<std::string> at;
    int exit_code;
    std::string line;  // the finding before the number note; empty for none
  } cases[] = {
      {"the clock a second after", kExpire + 1, {}, 1, expired},
      {"now, a second after", kExpire + 1, {"--at", "now"}, 1, expired},
      {"the clock before, --at a second after",
       kExpire - 7200,
       {"--at", "1993-06-15T19:33:21Z"},
       1,
       expired},
      {"the clock after, --at an hour and a second before",
       kExpire + 1,
       {"--at", "1993-06-15T18:33:19Z"},
       0,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.at;
    // The options from the case and these go ahead of the file name, because pfhinfo does not
    // accept options after a file.
    args.insert(args.end(), {"--strict", "--server", "pacsatsw", "FF1301T1.OUT"});
    const ProcessResult shown = pfhinfo_in(dir, args, c.clock);
    EXPECT_EQ(shown.exit_code, c.exit_code) << shown.out << shown.err;
    EXPECT_EQ(shown.err, "");
    // At 3601 seconds before expiry there is no finding about time at all; the number note alone
    // remains, and --strict lets it pass.
    const std::string tail =
        c.line +
        "note: pacsatsw lists a file uploaded with file number 0 under the next free number "
        "after the one its UL_GO_RESP gave (its file on disk keeps the one given) unless the "
        "uploader first writes the server's number into the header, as Falcon does\n" +
        (c.exit_code == 0 ? "FF1301T1.OUT: PASS\n" : "FF1301T1.OUT: FAIL (warnings)\n");
    // "over 4 bytes" closes the body checksum line, the last of the checks. Requiring it directly
    // before the tail proves that no further finding stands in between.
    EXPECT_TRUE(shown.out.ends_with("over 4 bytes\n" + tail)) << shown.out;
  }
}

// One line a file, for checking a whole outbox: the verdict line, then
// each warning and note; the exit code as without --brief.
TEST(PfhinfoProgram, BriefGivesOneLineAFileWithItsVerdictAndFindings) {
  TempDir dir;
  test::write_file(dir / "LONG.OUT", test::upload_file([](PfhHeader& h) {
                     h.set_text(pfh_id::title, std::string(65, 'T'));
                   }));
  test::write_file(dir / "FF1301T1.OUT", test::worked_example_file());
  std::string bad = written_file("TEST", false);
  bad.back() = 'X';
  test::write_file(dir / "BAD.OUT", bad);
  // In brief form the findings follow the verdict on the same line, each led by "; ", with the
  // same words as in the full report and warnings ahead of notes.
  const std::string long_findings =
      "; warning: pacsatsw's own listing and selection see the first 64 characters of the "
      "title: it has 65 (the stored file and its directory frames keep them all)"
      "; note: pacsatsw sends a header over 182 bytes in several directory frames (this one "
      "has 233); Falcon puts them together again; note: pacsatsw lists a file uploaded with file "
      "number 0 under the next free number "
      "after the one its UL_GO_RESP gave (its file on disk keeps the one given) unless the "
      "uploader first writes the server's number into the header, as Falcon does";
  const std::string number_note =
      "; note: pacsatsw lists a file uploaded with file number 0 under the next free number "
      "after the one its UL_GO_RESP gave (its file on disk keeps the one given) unless the "
      "uploader first writes the server's number into the header, as Falcon does";
  // The last case mixes a failed, a missing and a sound file: the missing one has no line on
  // standard output, just its message on standard error, and the sound file after it is still
  // reported. The exit code is 2, the worst.
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
  } cases[] = {
      {{"--brief", "FF1301T1.OUT", "LONG.OUT"}, 0, "FF1301T1.OUT: PASS\nLONG.OUT: PASS\n", ""},
      {{"--brief", "--server", "pacsatsw", "LONG.OUT", "FF1301T1.OUT"},
       0,
       "LONG.OUT: PASS" + long_findings + "\nFF1301T1.OUT: PASS" + number_note + "\n",
       ""},
      {{"--server", "pacsatsw", "--strict", "--brief", "LONG.OUT"},
       1,
       "LONG.OUT: FAIL (warnings)" + long_findings + "\n",
       ""},
      {{"--brief", "BAD.OUT", "NONE.OUT", "FF1301T1.OUT"},
       2,
       "BAD.OUT: FAIL (body checksum)\nFF1301T1.OUT: PASS\n",
       "pfhinfo: NONE.OUT: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ProcessResult run = pfhinfo_in(dir, c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
  // Both options choose the form of the output, so together they are a usage error and nothing is
  // printed as a report.
  const ProcessResult both = pfhinfo_in(dir, {"--brief", "--json", "FF1301T1.OUT"});
  EXPECT_EQ(both.exit_code, 2);
  EXPECT_EQ(both.out, "");
  EXPECT_TRUE(both.err.starts_with("pfhinfo: --brief cannot be used with --json\n")) << both.err;
}

TEST(PfhinfoProgram, VersionAndHelpOfTheBuiltPrograms) {
  TempDir dir;
  for (const char* program : {"pfhinfo", "pfhmake", "pkzip"}) {
    SCOPED_TRACE(program);
    const ProcessResult version = test::run_process({.argv = {test::bin(program), "--version"},
                                                     .cwd = dir.path(),
                                                     .env = {},
                                                     .unset_env = {},
                                                     .stdin_data = {}});
    EXPECT_EQ(version.exit_code, 0);
    // The version macro is a string literal, so it joins with its neighbours at compile time
    // before the program's name is added in front.
    EXPECT_EQ(version.out, std::string(program) + " " TOVRANK_VERSION "\n");
    EXPECT_EQ(version.err, "");
    for (const char* help : {"-h", "--help"}) {
      const ProcessResult shown = test::run_process({.argv = {test::bin(program), help},
                                                     .cwd = dir.path(),
                                                     .env = {},
                                                     .unset_env = {},
                                                     .stdin_data = {}});
      EXPECT_EQ(shown.exit_code, 0) << help;
      // rfind with position 0 can match just at the start, so this asks whether the help begins
      // with the program's own usage line.
      EXPECT_EQ(shown.out.rfind(std::string("usage: ") + program + " ", 0), 0u) << shown.out;
      EXPECT_EQ(shown.err, "");
    }
  }
  // The project's version, as CMake has it.
  const std::string cmake = test::read_file(std::string(TOVRANK_SOURCE_DIR) + "/CMakeLists.txt");
  // The blank after the version keeps a shorter number from matching the beginning of a longer
  // one, as 1.2 would in 1.20.
  EXPECT_NE(cmake.find("project(TovRank VERSION " TOVRANK_VERSION " "), std::string::npos);
}

}  // namespace
}  // namespace tovrank
