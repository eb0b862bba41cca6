#include "tovrank-batch/report.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace tovrank::batch {
namespace {

constexpr const char* kHead =
    "\n\nBBS Export program TovRank for Marlisk PacSat protocol\n"
    "\nDate: Sun Jun 13 19:33:20 1993\nUTC : Sun Jun 13 19:33:20 1993\n"
    "\nInput file: C:\\IN\\Q9ABC.IN";
constexpr const char* kFatal = "\nError while running TOVRANK program!\n";

std::tm example_time() {
  std::tm utc{};
  utc.tm_year = 2026 - 1900;
  utc.tm_mon = 11;
  utc.tm_mday = 23;
  utc.tm_hour = 10;
  utc.tm_min = 49;
  utc.tm_sec = 5;
  return utc;
}

TEST(ReadRun, OutcomeAndItsFieldsFromTheConsole) {
  const std::string title = "\nSP Q9ABC < F6XYZ\n\n/EX\nMessage title: FF1301T1.IN";
  const std::string output = "\nOutput file: C:\\OUT\\FF1301T1.OUT";
  const struct {
    const char* name;
    int exit_code;
    std::string console;
    bool stopping;
    Outcome outcome;
    const char* output_path;
    bool packed;
    const char* lock_file;
    const char* reason;
  } cases[] = {
      {"stored, removed", 0, kHead + title + output + "\nRemoved C:\\IN\\Q9ABC.IN\n", false,
       Outcome::Converted, "C:\\OUT\\FF1301T1.OUT", false, "", ""},
      {"packed, kept by --keep", 0,
       kHead + title + "\nExecuting shell: pkzip FF1301T1 FF1301T1.IN\n" + output, false,
       Outcome::Converted, "C:\\OUT\\FF1301T1.OUT", true, "", ""},
      {"changed during the run", 0,
       kHead + title + output + "\nC:\\IN\\Q9ABC.IN changed during the run, kept\n", false,
       Outcome::Changed, "C:\\OUT\\FF1301T1.OUT", false, "", ""},
      {"not valid", 255,
       kHead + std::string("\nSP A\n\nMessage file format is not valid\n"
                           "It should be a standard BBS EXPORT format\n"),
       false, Outcome::NotValid, "", false, "", ""},
      {"locked, seen by tovrank", 1,
       kHead + std::string("\nC:\\IN\\Q9ABC.IN is locked by q9abc.lck, left for a later run\n"),
       false, Outcome::Locked, "", false, "q9abc.lck", ""},
      {"output not writable", 1,
       kHead + title + "\nImpossible to write FF1301T1.OUT !\n" + output + kFatal, false,
       Outcome::Failed, "C:\\OUT\\FF1301T1.OUT", false, "", "Impossible to write FF1301T1.OUT !"},
      {"archiver failed, its own line between", 1,
       kHead + title + "\nExecuting shell: pkzip FF1301T1 FF1301T1.IN\npkzip: disk full\r\n" +
           "\nfile FF1301T1.ZIP not found !" + output + kFatal,
       false, Outcome::Failed, "C:\\OUT\\FF1301T1.OUT", true, "", "file FF1301T1.ZIP not found !"},
      {"closing lines alone", 1, "\nOutput file: C:\\OUT\\X.OUT" + std::string(kFatal), false,
       Outcome::Failed, "C:\\OUT\\X.OUT", false, "", "Error while running TOVRANK program!"},
      {"signal of ours pending", 130, kHead, true, Outcome::Stopped, "", false, "", ""},
      {"signal, none of ours", 143, kHead, false, Outcome::Failed, "", false, "",
       "Input file: C:\\IN\\Q9ABC.IN"},
      {"pending, but an exit code", 1, kHead + std::string(kFatal), true, Outcome::Failed, "",
       false, "", "Input file: C:\\IN\\Q9ABC.IN"},
      {"nothing printed", 127, "", false, Outcome::Failed, "", false, "", ""},
      {"locked line but exit 0", 0,
       kHead + std::string("\nX is locked by Y, left for a later run\n") + output, false,
       Outcome::Converted, "C:\\OUT\\FF1301T1.OUT", false, "Y", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunReport report = read_run(c.exit_code, c.console, c.stopping);
    EXPECT_EQ(report.outcome, c.outcome);
    EXPECT_EQ(report.exit_code, c.exit_code);
    EXPECT_EQ(report.output_path, c.output_path);
    EXPECT_EQ(report.packed, c.packed);
    EXPECT_EQ(report.lock_file, c.lock_file);
    EXPECT_EQ(report.reason, c.reason);
  }
}

TEST(ReadRun, WarningNotesFromPfhinfo) {
  const std::string output =
      "FF1301T1.OUT: 183 bytes\n"
      "  warning: expire time is more than 30 days ahead\r\n"
      "  WARNING:no download time\n"
      "  pi_pacsat warning on keywords\n"
      "FF1301T1.OUT: PASS\n";
  EXPECT_EQ(warning_notes(output),
            (std::vector<std::string>{"warning: expire time is more than 30 days ahead",
                                      "warning: no download time",
                                      "warning: pi_pacsat warning on keywords"}));
  EXPECT_EQ(warning_notes("FF1301T1.OUT: PASS\n"), std::vector<std::string>{});
}

TEST(LogLine, OneLinePerOutcome) {
  RunReport converted;
  converted.outcome = Outcome::Converted;
  converted.output_path = "C:\\OUT\\FF2301T1.OUT";
  converted.output_size = 183;
  RunReport packed = converted;
  packed.packed = true;
  packed.notes = {"warning: one", "warning: two"};
  RunReport unknown_size = converted;
  unknown_size.output_size = -1;
  RunReport changed = converted;
  changed.outcome = Outcome::Changed;
  RunReport not_valid;
  not_valid.outcome = Outcome::NotValid;
  not_valid.exit_code = 255;
  RunReport locked;
  locked.outcome = Outcome::Locked;
  locked.lock_file = "Q9ABC.LCK";
  RunReport stopped;
  stopped.outcome = Outcome::Stopped;
  stopped.exit_code = 130;
  RunReport failed;
  failed.exit_code = 1;
  failed.reason = "Impossible to write FF2301T1.OUT !";

  const struct {
    const RunReport& report;
    const char* message;
    const char* line;
  } cases[] = {
      {converted, "Q9ABC.IN",
       "2026-12-23T10:49:05Z Q9ABC.IN converted FF2301T1.OUT 183 bytes stored\n"},
      {packed, "Q9ABC.IN",
       "2026-12-23T10:49:05Z Q9ABC.IN converted FF2301T1.OUT 183 bytes packed warning: one "
       "warning: two\n"},
      {unknown_size, "Q9ABC.IN",
       "2026-12-23T10:49:05Z Q9ABC.IN converted FF2301T1.OUT ? bytes stored\n"},
      {changed, "q9abc.in",
       "2026-12-23T10:49:05Z q9abc.in changed FF2301T1.OUT 183 bytes stored kept\n"},
      {not_valid, "BAD.IN", "2026-12-23T10:49:05Z BAD.IN not-valid kept\n"},
      {locked, "Q9ABC.IN", "2026-12-23T10:49:05Z Q9ABC.IN locked Q9ABC.LCK left\n"},
      {stopped, "Q9ABC.IN", "2026-12-23T10:49:05Z Q9ABC.IN stopped exit 130 kept\n"},
      {failed, "MY MSG.IN",
       "2026-12-23T10:49:05Z MY\\x20MSG.IN failed exit 1 kept: Impossible to write FF2301T1.OUT "
       "!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(log_line(example_time(), c.message, c.report), c.line);
  }
}

TEST(LogLine, NamesStayOneField) {
  EXPECT_EQ(field_text("Q9ABC.IN"), "Q9ABC.IN");
  EXPECT_EQ(field_text("a b\tc\\d\x7f\x01\xe9"), "a\\x20b\\x09c\\x5Cd\\x7F\\x01\xe9");
}

}  // namespace
}  // namespace tovrank::batch
