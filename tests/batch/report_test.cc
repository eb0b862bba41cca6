/*
 * Checks the path from one tovrank run to one log line. read_run turns an exit code, the console
 * text and a stop flag into a RunReport, warning_notes picks the warnings out of pfhinfo's output,
 * and log_line prints a report with a time and a message name as a single line. field_text and
 * log_text show the escaping that keeps such a line whole, the first also for blanks and
 * backslashes. The tests work on fixed strings and tables, so no program is run and no test
 * depends on another.
 */
#include "tovrank-batch/report.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace tovrank::batch {
namespace {

// Has no line end after its last line, so each piece added to it opens with one. When nothing more
// than this is printed, "Input file:" is the last line on the console and becomes the reason of a
// failed run.
constexpr const char* kHead =
    "\n\nBBS Export program TovRank for Marlisk PacSat protocol\n"
    "\nDate: Sun Jun 13 19:33:20 1993\nUTC : Sun Jun 13 19:33:20 1993\n"
    "\nInput file: C:\\IN\\Q9ABC.IN";
// Says only that the run failed, so read_run prefers another line as the reason: after "Impossible
// to write FF1301T1.OUT !", the output line and this one, the reason is still the first of the
// three. It is used itself only when nothing but closing lines was printed.
constexpr const char* kFatal = "\nError while running TOVRANK program!\n";

// A fixed time keeps the expected log lines constant. tm_year counts from 1900 and tm_mon from 0,
// so 126 and 11 give 2026-12; the fields not set here stay zero.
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

// The wording of a "left for a later run" line chooses the outcome when the exit code is 1, with
// or without the fatal line after it. Exit code 0 outweighs such a line: the last case prints "is
// locked by Y" and is still Converted.
TEST(ReadRun, OutcomeAndItsFieldsFromTheConsole) {
  const std::string title = "\nSP Q9ABC < F6XYZ\n\n/EX\nMessage title: FF1301T1.IN";
  const std::string output = "\nOutput file: C:\\OUT\\FF1301T1.OUT";
  const struct {
    const char* name;
    // 130 and 143 follow the shell's convention of 128 plus the signal number, here 2 and 15.
    int exit_code;
    std::string console;
    // True when the batch program has itself been told to stop. It gives Stopped only together
    // with a signal's exit code: 143 with the flag is Stopped even after a lock line, 143 without
    // it is Failed, and exit code 1 with it is Failed too.
    bool stopping;
    Outcome outcome;
    // Taken from the "Output file:" line whatever the outcome, so failed runs can have one as
    // well. The path must end at ".OUT" even where an error report follows on the same line.
    const char* output_path;
    // Set by the "Executing shell:" line, not by success: it stays true when the archiver then
    // fails.
    bool packed;
    // The name between "is locked by" and the comma. The words "another process" in that place
    // mean LockHeld instead, and leave this empty.
    const char* lock_file;
    // Filled for Failed and CannotRemove only, and empty even then if the console was. For
    // CannotRemove it is the system's error, not the "cannot be removed" line after it.
    const char* reason;
  } cases[] = {
      {"stored, removed", 0, kHead + title + output + "\nRemoved C:\\IN\\Q9ABC.IN\n", false,
       Outcome::Converted, "C:\\OUT\\FF1301T1.OUT", false, "", ""},
      {"packed, kept by --keep", 0,
       kHead + title + "\nExecuting shell: pkzip FF1301T1 FF1301T1.IN\n" + output, false,
       Outcome::Converted, "C:\\OUT\\FF1301T1.OUT", true, "", ""},
      {"an older tovrank's changed line, exit 0", 0,
       kHead + title + output + "\nC:\\IN\\Q9ABC.IN changed during the run, kept\n", false,
       Outcome::Converted, "C:\\OUT\\FF1301T1.OUT", false, "", ""},
      {"changed, left", 1,
       kHead + title + "\nC:\\IN\\Q9ABC.IN changed during the run, left for a later run\n" + kFatal,
       false, Outcome::Changed, "", false, "", ""},
      {"changed, left, no closing line", 1,
       kHead + title + "\nC:\\IN\\Q9ABC.IN changed during the run, left for a later run\n", false,
       Outcome::Changed, "", false, "", ""},
      {"no free title", 1,
       kHead +
           std::string("\nSP Q9ABC < F6XYZ\n\n/EX\nNo free title on UTC day 13, left for a "
                       "later run\n") +
           kFatal,
       false, Outcome::NoFreeTitle, "", false, "", ""},
      {"no free title, no closing line", 1,
       kHead + std::string("\nNo free title on UTC day 1, left for a later run\n"), false,
       Outcome::NoFreeTitle, "", false, "", ""},
      {"tovrank.dat locked by another process", 1,
       kHead + std::string("\ntovrank.dat is locked by another process, left for a later run\n"),
       false, Outcome::LockHeld, "", false, "", ""},
      {"start directory locked by another process", 1,
       kHead + std::string("\n/srv/station is locked by another process, left for a later run\n"),
       false, Outcome::LockHeld, "", false, "", ""},
      {"cannot be removed", 1,
       kHead + title + output + "\nremove: Operation not permitted\n" +
           "\nC:\\IN\\Q9ABC.IN cannot be removed, left for a later run\n",
       false, Outcome::CannotRemove, "C:\\OUT\\FF1301T1.OUT", false, "",
       "remove: Operation not permitted"},
      // As the console comes: the error report joins the output line,
      // which has no line end yet.
      {"cannot be removed, the report on the output line", 1,
       kHead + title + output + "remove: Read-only file system\n" +
           "\nC:\\IN\\Q9ABC.IN cannot be removed, left for a later run\n",
       false, Outcome::CannotRemove, "C:\\OUT\\FF1301T1.OUT", false, "",
       "remove: Read-only file system"},
      {"a left line, but signalled", 143,
       kHead + std::string("\ntovrank.dat is locked by another process, left for a later run\n"),
       true, Outcome::Stopped, "", false, "", ""},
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

// A line counts if it has the word in either case, and its note always starts with "warning: ".
// "WARNING:no download time" therefore gains a blank and loses its capitals, while a line with the
// word further in gets the prefix in front of its whole text. Indentation and a trailing CR are
// dropped, and the order is kept.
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
  // The log shows only the name after the last backslash, not the directory.
  converted.output_path = "C:\\OUT\\FF2301T1.OUT";
  converted.output_size = 183;
  RunReport packed = converted;
  packed.packed = true;
  packed.notes = {"warning: one", "warning: two"};
  RunReport unknown_size = converted;
  // A negative size means it is not known, and is logged as "?" so that the field is still there.
  unknown_size.output_size = -1;
  RunReport changed;
  changed.outcome = Outcome::Changed;
  // Set to show that the code stays out of this line; only failed and stopped runs print "exit N".
  changed.exit_code = 1;
  RunReport no_title;
  no_title.outcome = Outcome::NoFreeTitle;
  RunReport lock_held;
  lock_held.outcome = Outcome::LockHeld;
  RunReport cannot_remove;
  cannot_remove.outcome = Outcome::CannotRemove;
  RunReport link;
  link.outcome = Outcome::Link;
  RunReport unusable;
  unusable.outcome = Outcome::UnusableName;
  RunReport no_message;
  no_message.outcome = Outcome::NoMessage;
  RunReport still_writing;
  still_writing.outcome = Outcome::StillWriting;
  RunReport not_valid;
  not_valid.outcome = Outcome::NotValid;
  not_valid.exit_code = 255;
  RunReport locked;
  locked.outcome = Outcome::Locked;
  locked.lock_file = "Q9ABC.LCK";
  RunReport stopped;
  stopped.outcome = Outcome::Stopped;
  stopped.exit_code = 130;
  // No outcome is set here, yet the line expected below says "failed": a RunReport starts out as
  // Failed until something better is known.
  RunReport failed;
  failed.exit_code = 1;
  failed.reason = "Impossible to write FF2301T1.OUT !";
  RunReport raw_reason = failed;
  // Holds an escape sequence that would clear a terminal, a byte that cannot occur in UTF-8, and a
  // valid two-byte letter. The first two must come out as \x1B and \xFF, the letter unchanged.
  raw_reason.reason = "Message title: FF2301T1.IN\x1b[2J\xff\xc3\xa9";

  const struct {
    // Refers to the reports declared above rather than copying them, so they have to outlive the
    // table.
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
      {changed, "q9abc.in", "2026-12-23T10:49:05Z q9abc.in changed, left\n"},
      {no_title, "Q9ABC.IN", "2026-12-23T10:49:05Z Q9ABC.IN no free title, left\n"},
      {lock_held, "Q9ABC.IN", "2026-12-23T10:49:05Z Q9ABC.IN lock held by another process, left\n"},
      {cannot_remove, "Q9ABC.IN", "2026-12-23T10:49:05Z Q9ABC.IN cannot be removed, left\n"},
      {link, "Q9EVE.IN", "2026-12-23T10:49:05Z Q9EVE.IN link, kept\n"},
      {unusable, "..\\vault\\ledger.IN",
       "2026-12-23T10:49:05Z ..\\x5Cvault\\x5Cledger.IN unusable name, kept\n"},
      {no_message, "Q9ABC.IN", "2026-12-23T10:49:05Z Q9ABC.IN no message yet, kept\n"},
      {still_writing, "Q9ABC.IN", "2026-12-23T10:49:05Z Q9ABC.IN still being written, kept\n"},
      {raw_reason, "Q9ABC.IN",
       "2026-12-23T10:49:05Z Q9ABC.IN failed exit 1 kept: Message title: "
       "FF2301T1.IN\\x1B[2J\\xFF\xc3\xa9\n"},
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

// Blanks separate the fields of a log line, so a name has its own blanks written as \x20. The
// backslash becomes \x5C, which keeps a name that really contains the text "\x20" distinct from an
// escaped blank. The reason comes last on its line and can keep both as they are.
TEST(LogLine, NamesStayOneField) {
  EXPECT_EQ(field_text("Q9ABC.IN"), "Q9ABC.IN");
  EXPECT_EQ(field_text("a b\tc\\d\x7f\x01\xc3\xa9"), "a\\x20b\\x09c\\x5Cd\\x7F\\x01\xc3\xa9");
}

// Bytes below 0x20, DEL and whatever is not UTF-8 as \xNN; UTF-8 as it is.
TEST(LogLine, RawBytesAsEscapes) {
  const struct {
    // A std::string rather than a const char*, because the last case has a NUL inside: built with
    // its length of 3 it keeps the "b" that a plain literal would lose.
    std::string text;
    std::string logged;
  } cases[] = {
      {"plain text, blanks and \\ stay", "plain text, blanks and \\ stay"},
      {"\r\n\x1b\x7f", "\\x0D\\x0A\\x1B\\x7F"},
      {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa1",
       "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa1"},
      {"\xe9t\xe9", "\\xE9t\\xE9"},                  // Latin-1
      {"\xc3", "\\xC3"},                             // cut short at the end
      {"\xc3(", "\\xC3("},                           // cut short
      {"\xc0\xaf", "\\xC0\\xAF"},                    // overlong "/"
      {"\xe0\x80\xaf", "\\xE0\\x80\\xAF"},           // overlong
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xf5\x80\x80\x80", "\\xF5\\x80\\x80\\x80"},
      {"\x80\xbf", "\\x80\\xBF"},        // lone continuation bytes
      {"\xef\xbf\xbf", "\xef\xbf\xbf"},  // U+FFFF is UTF-8
      {std::string("a\0b", 3), "a\\x00b"},
  };
  // A bad sequence is escaped byte by byte, and reading goes on right after it. In "\xc3(" the
  // first byte asks for a continuation byte, "(" is none, so only \xC3 is escaped and "(" stays as
  // text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    EXPECT_EQ(log_text(c.text), c.logged);
  }
}

}  // namespace
}  // namespace tovrank::batch
