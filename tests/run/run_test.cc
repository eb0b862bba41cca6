#include "run/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "support/console_texts.h"

namespace tovrank {
namespace {

using test::kBanner;
using test::kFatal;
using test::kHelp;
using test::kLongName;
using test::kNoConfig;
using test::kNotValid;
using test::kUsage;

// 1993-06-02 14:05:09 UTC.
constexpr std::int64_t kClock = 739029909;
constexpr const char* kDateLines =
    "\nDate: Wed Jun 02 14:05:09 1993\nUTC : Wed Jun 02 14:05:09 1993\n";
constexpr const char* kMessage = "SP Q9ABC < F6XYZ $BUL1\r\nHello\r\n/EX\r\n";

std::string config_file(const std::string& in_dir, const std::string& out_dir) {
  return "Q0XYZ-1            ;callsign\r\n"
         "ff                 ;prefix\r\n"
         "2000\r\nT\r\n1\r\n2\r\n0\r\n"
         "FRENCH BBS MAIL    ;key words\r\n" +
         in_dir + "  ;in\r\n" + out_dir + "  ;out\r\n";
}

// A station whose export and output directories exist on drive C.
struct Station : FakePlatform {
  explicit Station(const std::string& in_dir = "c:\\ZRV\\SYSTEM\\FWD",
                   const std::string& out_dir = "c:\\SATELLIT\\UO5") {
    add_file("C:\\tovrank.cfg", config_file(in_dir, out_dir));
    add_dir("C:\\ZRV\\SYSTEM\\FWD");
    add_dir("C:\\SATELLIT\\UO5");
    clock = kClock;
  }

  // The exit code, whether the run returned it or ended through exit().
  int run_with(const std::vector<std::string>& args) {
    try {
      return run(*this, args);
    } catch (const FakeExit& exit) {
      return exit.code;
    }
  }

  std::string cwd() {
    std::string dir;
    current_dir(current_drive(), dir);
    return dir;
  }
};

struct SplitCase {
  const char* name;
  const char* base;
  const char* ext;
};

TEST(SplitMessageName, BaseAndExtension) {
  const SplitCase cases[] = {
      {"Q9ABC.IN", "Q9ABC", "IN"},
      {"A.B.C", "A", "B"},
      {"NAME", "NAME", ""},
      {"NAME.", "NAME", ""},
      {"A..B", "A", "B"},
      {".A.B", ".A", "B"},
      {"..A..B.C", "..A", "B"},
      {"...", "...", ""},
      {"", "", ""},
      {"/K", "/K", ""},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string base = "old";
    std::string ext = "old";
    split_message_name(c.name, base, ext);
    EXPECT_EQ(base, c.base);
    EXPECT_EQ(ext, c.ext);
  }
}

TEST(DateText, FixedFormWithLeadingZeroDay) {
  FakePlatform os;
  EXPECT_EQ(date_text(os.utc_time(kClock)), "Wed Jun 02 14:05:09 1993\n");
  EXPECT_EQ(date_text(os.utc_time(0)), "Thu Jan 01 00:00:00 1970\n");
  EXPECT_EQ(date_text(os.utc_time(946684799)), "Fri Dec 31 23:59:59 1999\n");
  std::tm early{};
  early.tm_year = 900 - 1900;
  early.tm_mday = 5;
  early.tm_wday = 6;
  EXPECT_EQ(date_text(early), "Sat Jan 05 00:00:00  900\n");
  // The year is right-aligned in four positions and never cut.
  const struct {
    int tm_year;
    const char* text;
  } years[] = {
      {-5 - 1900, "Sat Jan 05 00:00:00   -5\n"},
      {-12345 - 1900, "Sat Jan 05 00:00:00 -12345\n"},
      {12345 - 1900, "Sat Jan 05 00:00:00 12345\n"},
      {INT_MAX, "Sat Jan 05 00:00:00 2147485547\n"},
  };
  for (const auto& y : years) {
    SCOPED_TRACE(y.tm_year);
    early.tm_year = y.tm_year;
    EXPECT_EQ(date_text(early), y.text);
  }
}

struct DateCase {
  const char* name;
  std::int64_t clock;
  long utc_offset;
  const char* lines;
  int utc_day;
};

TEST(ShowDate, LocalAndUtcLinesAndTheUtcDay) {
  const DateCase cases[] = {
      {"same day", kClock, 3600,
       "\nDate: Wed Jun 02 15:05:09 1993\nUTC : Wed Jun 02 14:05:09 1993\n", 2},
      {"just after midnight UTC, local still the day before", 739067400, -5 * 3600,
       "\nDate: Wed Jun 02 19:30:00 1993\nUTC : Thu Jun 03 00:30:00 1993\n", 3},
      {"local already the next day, UTC not", 739492200, 2 * 3600,
       "\nDate: Tue Jun 08 00:30:00 1993\nUTC : Mon Jun 07 22:30:00 1993\n", 7},
      // The reading is a signed 32-bit count: one second past its range
      // wraps to December 1901.
      {"32-bit reading", 2147483648LL, 0,
       "\nDate: Fri Dec 13 20:45:52 1901\nUTC : Fri Dec 13 20:45:52 1901\n", 13},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform os;
    os.clock = c.clock;
    os.utc_offset = c.utc_offset;
    RunState state;
    show_date(os, state);
    EXPECT_EQ(os.console, c.lines);
    EXPECT_EQ(state.utc_day, c.utc_day);
    EXPECT_EQ(state.now, static_cast<std::int32_t>(c.clock));
  }
}

struct PathCase {
  const char* message_name;
  const char* in_dir;
  const char* destination;
  const char* input_path;
};

TEST(FormInputPath, DirectoryAsConfiguredAndNameSplit) {
  const PathCase cases[] = {
      {"Q9ABC.IN", "c:\\ZRV\\SYSTEM\\FWD", "Q9ABC", "c:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN"},
      {"A.B.C", "C:\\IN", "A", "C:\\IN\\A.B"},
      {"NAME", "C:\\IN", "NAME", "C:\\IN\\NAME."},
      {"..Q9ABC.IN", "in", "..Q9ABC", "in\\..Q9ABC.IN"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.message_name);
    FakePlatform os;
    ExportConfig config;
    config.in_dir = c.in_dir;
    RunState state;
    state.message_name = c.message_name;
    form_input_path(os, config, state);
    EXPECT_EQ(state.destination, c.destination);
    EXPECT_EQ(state.input_path, c.input_path);
    EXPECT_EQ(os.console, std::string("\nInput file: ") + c.input_path);
  }
}

TEST(FormInputPath, RelativeDirectoryResolvedInTheStartDirectory) {
  FakePlatform os;
  os.add_dir("C:\\GATE\\IN");
  os.add_dir("C:\\OUT");
  ASSERT_EQ(os.change_dir("C:\\GATE"), 0);
  ExportConfig config;
  config.in_dir = "IN";
  RunState state;
  state.message_name = "Q9ABC.IN";
  form_input_path(os, config, state);
  EXPECT_EQ(state.input_path, "IN\\Q9ABC.IN");
  EXPECT_EQ(state.input_file, "C:\\GATE\\IN\\Q9ABC.IN");
}

struct ArgsCase {
  std::vector<std::string> args;
  std::string console;
};

TEST(Run, UsageHelpAndLongNameNeedNoConfiguration) {
  const std::string name40(40, 'A');
  const ArgsCase cases[] = {
      {{}, kUsage},          {{"/h"}, kHelp},
      {{"/H", "x"}, kHelp},  {{"/h", "/k", "more"}, kHelp},
      {{name40}, kLongName}, {{name40 + ".IN", "/k"}, kLongName},
  };
  for (const ArgsCase& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no argument" : c.args[0]);
    FakePlatform os;
    EXPECT_EQ(run(os, c.args), 1);
    EXPECT_EQ(os.console, kBanner + c.console);
    EXPECT_TRUE(os.files().empty());
  }
}

TEST(Run, NameOf39CharactersGoesOnToTheConfiguration) {
  Station os;
  os.remove_file("C:\\tovrank.cfg");
  EXPECT_EQ(os.run_with({std::string(39, 'a')}), 1);
  EXPECT_EQ(os.console, kBanner + kNoConfig);
}

TEST(Run, RefusedConfigurationEndsBeforeTheDate) {
  Station os;
  os.add_file("C:\\tovrank.cfg", "Q0XYZ\r\nFF\r\n0\r\nT\r\n1\r\n0\r\n0\r\nkey\r\n\r\nC:\\OUT\r\n");
  EXPECT_EQ(os.run_with({"Q9ABC.IN"}), 1);
  EXPECT_EQ(os.console, kBanner + std::string("\ntovrank.cfg: no value for in_dir\n"));
  EXPECT_EQ(os.files(), std::vector<std::string>{"C:\\tovrank.cfg"});
}

TEST(Run, MissingMessageFileEndsWith255) {
  const ArgsCase cases[] = {
      // The name is upper-cased; the directory keeps its configured case.
      {{"q9abc.in"},
       "\nInput file: c:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN"
       "\nc:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN file not found !"},
      // An only argument "/k" is a message file name like any other.
      {{"/k"},
       "\nInput file: c:\\ZRV\\SYSTEM\\FWD\\/K.\nc:\\ZRV\\SYSTEM\\FWD\\/K. file not found !"},
      {{"NAME", "/k"},
       "\nInput file: c:\\ZRV\\SYSTEM\\FWD\\NAME.\nc:\\ZRV\\SYSTEM\\FWD\\NAME. file not found !"},
  };
  for (const ArgsCase& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Station os;
    EXPECT_EQ(os.run_with(c.args), 255);
    EXPECT_EQ(os.console, kBanner + std::string(kDateLines) + c.console);
    EXPECT_FALSE(os.has_file("C:\\tovrank.dat"));
  }
}

TEST(Run, MessageFileNotValidEndsWith255BeforeANumberIsUsed) {
  Station os;
  os.add_file("C:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN", "SP Q9ABC < F6XYZ\r\nHello\r\n");
  EXPECT_EQ(os.run_with({"Q9ABC.IN"}), 255);
  EXPECT_EQ(os.console, kBanner + std::string(kDateLines) +
                            "\nInput file: c:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN\nSP Q9ABC < F6XYZ\n" +
                            kNotValid);
  EXPECT_FALSE(os.has_file("C:\\tovrank.dat"));
  EXPECT_EQ(os.cwd(), "C:\\");
}

TEST(Run, WholeRunTitleFollowsTheUtcDay) {
  const DateCase cases[] = {
      {"same day", kClock, 0, kDateLines, 2},
      {"just after midnight UTC", 739067400, -5 * 3600,
       "\nDate: Wed Jun 02 19:30:00 1993\nUTC : Thu Jun 03 00:30:00 1993\n", 3},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.name);
    Station os;
    os.clock = c.clock;
    os.utc_offset = c.utc_offset;
    os.add_file("C:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN", kMessage);
    EXPECT_EQ(os.run_with({"Q9ABC.IN", "/k"}), 0);
    const std::string title = "ff0" + std::to_string(c.utc_day) + "01T1";
    const std::string title_line = "\nMessage title: " + title + ".IN";
    const std::string output_line = "\nOutput file: C:\\SATELLIT\\UO5\\" + title + ".OUT";
    EXPECT_EQ(os.console, kBanner + std::string(c.lines) +
                              "\nInput file: c:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN"
                              "\nSP Q9ABC < F6XYZ $BUL1\n\n/EX" +
                              title_line + output_line +
                              "\nRemoved c:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN\n");
    const std::string output = "C:\\SATELLIT\\UO5\\" + title + ".OUT";
    EXPECT_EQ(os.files(), (std::vector<std::string>{output, "C:\\tovrank.cfg", "C:\\tovrank.dat"}));
    const std::string bytes = os.file(output);
    ASSERT_GE(bytes.size(), std::string(kMessage).size());
    EXPECT_EQ(bytes.substr(bytes.size() - std::string(kMessage).size()), kMessage);
    EXPECT_EQ(os.cwd(), "C:\\");
  }
}

TEST(Run, RelativeInputDirectoryNamesTheSameFileInEveryStep) {
  Station os("ZRV\\SYSTEM\\FWD", "C:\\SATELLIT\\UO5");
  os.add_file("C:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN", kMessage);
  EXPECT_EQ(os.run_with({"Q9ABC.IN", "/K"}), 0);
  EXPECT_NE(os.console.find("\nRemoved ZRV\\SYSTEM\\FWD\\Q9ABC.IN\n"), std::string::npos)
      << os.console;
  const std::string bytes = os.file("C:\\SATELLIT\\UO5\\ff0201T1.OUT");
  ASSERT_GE(bytes.size(), std::string(kMessage).size());
  EXPECT_EQ(bytes.substr(bytes.size() - std::string(kMessage).size()), kMessage);
  EXPECT_FALSE(os.has_file("C:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN"));
}

// An output that could not be put in place: the report line, the clean-up
// and the return to the start directory all happen, the message stays in
// spite of "/k", and the run ends as a fatal error.
TEST(Run, IncompleteOutputEndsThroughFatalErrorAfterTheCleanUp) {
  Station os;
  os.add_file("C:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN", kMessage);
  os.fail_rename = true;
  EXPECT_EQ(os.run_with({"Q9ABC.IN", "/k"}), 1);
  const std::string tail =
      "\nMessage title: ff0201T1.IN"
      "\nImpossible to write ff0201T1.OUT !\n"
      "\nOutput file: C:\\SATELLIT\\UO5\\ff0201T1.OUT" +
      std::string(kFatal);
  ASSERT_GE(os.out_text.size(), tail.size());
  EXPECT_EQ(os.out_text.substr(os.out_text.size() - tail.size()), tail);
  EXPECT_EQ(os.files(), (std::vector<std::string>{"C:\\tovrank.cfg", "C:\\tovrank.dat",
                                                  "C:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN"}));
  EXPECT_EQ(os.cwd(), "C:\\");
}

// Where the run stands when a step happens, from the fake's trace.
std::size_t step_at(const std::vector<std::string>& trace, const std::string& step) {
  const auto it = std::find(trace.begin(), trace.end(), step);
  EXPECT_NE(it, trace.end()) << step;
  return static_cast<std::size_t>(it - trace.begin());
}

// The start directory is locked before the clock is read and unlocked once
// the number is on disk; with "/k" the message's identity is compared right
// before the output goes into place and again right before the removal,
// which comes after the output's directory entry is synced.
TEST(RunOrder, LockBeforeClockIdentityBeforeRenameAndRemoval) {
  Station os;
  os.add_file("C:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN", kMessage);
  ASSERT_EQ(os.run_with({"Q9ABC.IN", "/k"}), 0);
  const std::vector<std::string>& trace = os.trace;
  const std::string message = "C:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN";
  const std::size_t lock = step_at(trace, "lock_dir C:");
  const std::size_t clock = step_at(trace, "now");
  const std::size_t unlock = step_at(trace, "unlock_dir");
  const std::size_t moved = step_at(trace,
                                    "move_out C:\\SATELLIT\\UO5\\.FF0201T1.WORK\\FF0201T1.OUT.TMP "
                                    "C:\\SATELLIT\\UO5\\FF0201T1.OUT");
  const std::size_t removed = step_at(trace, "remove " + message);
  EXPECT_LT(lock, clock);
  EXPECT_LT(clock, unlock);
  EXPECT_LT(unlock, moved);
  EXPECT_LT(step_at(trace, "sync_dir C:\\SATELLIT\\UO5"), removed);
  std::vector<std::size_t> identities;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (trace[i] == "identity " + message) identities.push_back(i);
  }
  ASSERT_EQ(identities.size(), 2u);
  EXPECT_LT(identities[0], moved);
  EXPECT_GT(identities[1], moved);
  EXPECT_LT(identities[1], removed);
  // Nothing of the run's own is left: no lock file, no work file, no work
  // directory.
  EXPECT_EQ(os.files(), (std::vector<std::string>{"C:\\SATELLIT\\UO5\\ff0201T1.OUT",
                                                  "C:\\tovrank.cfg", "C:\\tovrank.dat"}));
  EXPECT_FALSE(os.has_dir("C:\\SATELLIT\\UO5\\.ff0201T1.work"));
}

// The message file is opened once, for the check; the stored body is
// read through that open file, and no copy of it is made by name.
TEST(RunOrder, MessageOpenedOnceAndStoredBodyCopiedFromIt) {
  Station os;
  os.add_file("C:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN", kMessage);
  int opens = 0;
  os.on_open = [&opens](const std::string& key) {
    if (key == "C:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN") ++opens;
  };
  ASSERT_EQ(os.run_with({"Q9ABC.IN"}), 0);
  EXPECT_EQ(opens, 1);
  const std::string bytes = os.file("C:\\SATELLIT\\UO5\\ff0201T1.OUT");
  EXPECT_EQ(bytes.substr(bytes.size() - std::string(kMessage).size()), kMessage);
}

// A lock on the start directory or on "tovrank.dat" that another process
// keeps is waited for at most 60 s; then the message is left for a later
// run, no number used. A signal ends the wait as it ends any step.
TEST(RunOrder, LockHeldByAnotherProcessLeavesTheMessage) {
  for (const char* held : {"C:", "C:\\TOVRANK.DAT"}) {
    SCOPED_TRACE(held);
    Station os;
    os.add_file("C:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN", kMessage);
    os.add_file("C:\\tovrank.dat", "2 7 ");
    os.held_locks.insert(held);
    EXPECT_EQ(os.run_with({"Q9ABC.IN", "/k"}), 1);
    EXPECT_GE(os.slept_ms, 59000);
    EXPECT_LE(os.slept_ms, 60000);
    const std::string name = std::string(held) == "C:" ? "C:" : "tovrank.dat";
    const std::string text = "\n" + name + " is locked by another process, left for a later run\n";
    ASSERT_GE(os.out_text.size(), text.size());
    EXPECT_EQ(os.out_text.substr(os.out_text.size() - text.size()), text);
    EXPECT_EQ(os.file("C:\\tovrank.dat"), "2 7 ");
    EXPECT_EQ(os.files(), (std::vector<std::string>{"C:\\tovrank.cfg", "C:\\tovrank.dat",
                                                    "C:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN"}));
  }
  Station os;
  os.add_file("C:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN", kMessage);
  os.held_locks.insert("C:\\TOVRANK.DAT");
  os.on_sleep = [](FakePlatform& p) {
    if (p.slept_ms >= 5000) p.signal = 15;
  };
  EXPECT_EQ(os.run_with({"Q9ABC.IN", "/k"}), 128 + 15);
  EXPECT_EQ(os.slept_ms, 5000);
  EXPECT_TRUE(os.has_file("C:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN"));
}

// The 60 s are the clock's: a clock that runs faster than the tries (a
// slow system, or one sped up) ends the wait as soon as it says 60 s have
// passed; one that stands still or goes back leaves the count of tries.
TEST(RunOrder, LockWaitEndsByTheClockOrByTheCountOfTries) {
  struct Case {
    const char* name;
    std::int64_t step;  // the clock's seconds per 100 ms slept
    int slept_ms;
  };
  const Case cases[] = {{"a second a try", 1, 6000},
                        {"six seconds a try", 6, 1000},
                        {"standing still", 0, 60000},
                        {"going back", -1, 60000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Station os;
    os.add_file("C:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN", kMessage);
    os.held_locks.insert("C:");
    os.on_sleep = [&c](FakePlatform& p) { p.clock += c.step; };
    EXPECT_EQ(os.run_with({"Q9ABC.IN", "/k"}), 1);
    EXPECT_EQ(os.slept_ms, c.slept_ms);
  }
}

// A signal ends the run at its next step: its work files and lock file are
// removed, the message is kept, the exit code is 128 + the signal.
TEST(RunOrder, SignalDuringTheArchiverCleansUp) {
  Station os;
  os.add_file("C:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN", kMessage + std::string(3000, 'x') + "\r\n/EX\r\n");
  os.program = [](FakePlatform& p, const std::vector<std::string>& argv) {
    p.add_file(argv[1] + ".ZIP", "part of an archive");
    p.signal = 15;
    return 143;
  };
  EXPECT_EQ(os.run_with({"Q9ABC.IN", "/k"}), 128 + 15);
  EXPECT_EQ(os.started.size(), 1u);
  EXPECT_EQ(os.files(), (std::vector<std::string>{"C:\\tovrank.cfg", "C:\\tovrank.dat",
                                                  "C:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN"}));
}

// A BBS lock file younger than an hour leaves the message for a later run
// before any number is taken; an older one is replaced. (The fake names a
// file as it was asked for; the real platform gives the name on disk.)
TEST(RunOrder, FreshBbsLockLeavesTheMessage) {
  for (const std::int64_t age : {std::int64_t{0}, std::int64_t{3599}, std::int64_t{3600}}) {
    SCOPED_TRACE(age);
    Station os;
    os.add_file("C:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN", kMessage);
    os.add_file("C:\\ZRV\\SYSTEM\\FWD\\q9abc.lck", "");
    os.set_modified("C:\\ZRV\\SYSTEM\\FWD\\q9abc.lck", kClock - age);
    const int code = os.run_with({"Q9ABC.IN", "/k"});
    if (age < 3600) {
      EXPECT_EQ(code, 1);
      EXPECT_EQ(os.out_text, kBanner + kDateLines +
                                 "\nInput file: c:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN"
                                 "\nc:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN is locked by Q9ABC.LCK, "
                                 "left for a later run\n");
      EXPECT_FALSE(os.has_file("C:\\tovrank.dat"));
      EXPECT_TRUE(os.has_file("C:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN"));
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_FALSE(os.has_file("C:\\ZRV\\SYSTEM\\FWD\\q9abc.lck"));
      EXPECT_FALSE(os.has_file("C:\\ZRV\\SYSTEM\\FWD\\Q9ABC.IN"));
    }
  }
}

}  // namespace
}  // namespace tovrank
