// tovrank-batch on the fake platform, with a stand-in for tovrank that
// acts on the message's first word the way tovrank acts on such a file.
#include "tovrank-batch/batch.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/common.h"
#include "platform/fake_platform.h"
#include "support/fake_exit.h"
#include "tovrank-batch/options.h"
#include "tovrank-batch/pass.h"

namespace tovrank::batch {
namespace {

using test::exit_code_of;

// 1993-06-13 19:33:20 UTC.
constexpr std::int64_t kClock = 740000000;
// kClock written as a log stamp, with the space that follows it in a log line. It fits only lines
// logged while the clock still stands at kClock; a test that moves the clock writes the later
// stamp out in full.
constexpr const char* kStamp = "1993-06-13T19:33:20Z ";
// The path expected in started_paths: program_dir as the Station constructor sets it, with the
// program's name added. The two must change together.
constexpr const char* kTovrank = "/opt/tovrank/tovrank";
constexpr const char* kFatal = "\nError while running TOVRANK program!\n";

std::string config_text(const std::string& validity_days = "2") {
  return "Q0XYZ\r\nFF\r\n2000\r\nT\r\n1\r\n" + validity_days +
         "\r\n0\r\nBBS MAIL\r\nC:\\IN\r\nC:\\OUT\r\n";
}

// A whole message around `text`, as message() writes it.
std::string whole(const std::string& text) { return "SP " + text + "\n/EX\n"; }

// Writes on at the end of a file, as a writer that opened it again.
void append(FakePlatform& os, const std::string& path, const std::string& text) {
  // ASSERT_NE in a helper leaves only the helper, so after a failed open the test itself goes on.
  // The seek comes before the write so that the new text lands behind what the file already holds.
  const std::unique_ptr<RawFile> file = os.open_raw(path, RawMode::Update);
  ASSERT_NE(file, nullptr) << path;
  file->seek(0, Whence::End);
  file->write(text.data(), text.size());
}

// What the stand-in does with a message whose text begins with this word.
//   SP ...  stored       BIG  packed       BAD  not valid
//   FULL    output not writable            RACE locked by another program
//   GROWS   changed during the run         DIES ended by SIGINT
//   CROWDED no free title                  HELD tovrank.dat locked
//   STUCK   cannot be removed
class Station : public testing::Test {
 protected:
  // Each test gets its own Station, so the clock, files and title numbers start afresh. Within one
  // test they carry on from run() to run(), and a test that compares a second run's text clears it
  // first.
  Station() {
    os.clock = kClock;
    // The batch's waits are seen on its clock, as on a real one.
    os.sleep_moves_clock = true;
    os.program_dir = "/opt/tovrank";
    os.add_file("C:\\tovrank.cfg", config_text());
    os.add_dir("C:\\IN");
    os.add_dir("C:\\OUT");
    os.program_output = [this](FakePlatform& fake, const std::vector<std::string>& argv,
                               std::string& console) {
      calls.push_back(argv);
      const int result = tovrank(fake, argv, console);
      if (after_run) after_run(fake);
      return result;
    };
  }

  // A message file (a whole message around `text`) written at `seconds`.
  void message(const std::string& name, const std::string& text, std::int64_t seconds) {
    // The modified time is set after the file is added, since a file just added counts as written
    // now and would have to settle first. Small values such as 100 lie decades before kClock, so
    // these messages are quiet at once, and their values give the order in which they are taken.
    os.add_file("C:\\IN\\" + name, whole(text));
    os.set_modified("C:\\IN\\" + name, seconds);
  }

  // Runs the batch once, as a new start on the same fake station, and gives its exit code. The
  // check of an output is replaced by one that answers with pfhinfo_output and pfhinfo_result, so
  // a test sets those before it calls this.
  int run(const std::vector<std::string>& args) {
    int code = -1;
    // The check of each output, as pfhinfo would print it.
    const OutputCheck check = [this](Platform&, const std::string& server,
                                     const std::string& output, std::string& text) {
      // Checks go into the same list as the starts of tovrank, so a test can compare the order of
      // both, such as a run, its check, then the next run. The output path comes last with or
      // without a server.
      calls.push_back(server.empty()
                          ? std::vector<std::string>{"check", output}
                          : std::vector<std::string>{"check", "--server", server, output});
      text = pfhinfo_output;
      return pfhinfo_result;
    };
    // batch_main may return its code or leave through the faked exit. exit_code_of gives -1 when
    // no exit was called, and then the returned code counts.
    const int exited = exit_code_of([&] { code = batch_main(os, args, check); });
    return exited == -1 ? code : exited;
  }

  // The names tovrank was started with, in order.
  std::vector<std::string> runs() const {
    std::vector<std::string> names;
    for (const auto& argv : os.started) {
      if (argv[0] == "tovrank") names.push_back(argv[1]);
    }
    return names;
  }

  // Standard error without the start and stop lines.
  std::string err_between() const {
    std::string text;
    std::size_t start = 0;
    while (start < os.err_text.size()) {
      const std::size_t end = os.err_text.find('\n', start);
      const std::string line = os.err_text.substr(start, end - start + 1);
      // A start line has a version word between the program's name and "started:", and a stop line
      // has "stopped" there. Faults and warnings have a colon right after the name, so they do not
      // match and are kept. The optional <6> is the priority that both lines carry under the
      // journal.
      if (!std::regex_search(line, std::regex("^(<6>)?tovrank-batch (\\S+ started:|stopped )")))
        text += line;
      start = end == std::string::npos ? os.err_text.size() : end + 1;
    }
    return text;
  }

  // Builds the expected log from line tails, all with the stamp of kClock. A line logged after the
  // clock has moved must be added to the result by hand.
  static std::string lines(const std::vector<std::string>& tails) {
    std::string text;
    for (const std::string& tail : tails) text += kStamp + tail + "\n";
    return text;
  }

  FakePlatform os;
  // The programs started and the outputs checked, in order.
  std::vector<std::vector<std::string>> calls;
  std::string pfhinfo_output;
  int pfhinfo_result = 0;
  // Looked up at the time of each start, so a test may set it after the fixture is built and
  // change it between runs. While it is empty it is skipped.
  std::function<void(FakePlatform&)> after_run;

 private:
  // The input path is built from the name in upper case, yet a message added as q9low.in is found
  // and converted, because the fake platform's file names do not depend on case. The first words
  // are compared in order from the start of the text, and a text with none of them is converted
  // and stored.
  int tovrank(FakePlatform& fake, const std::vector<std::string>& argv, std::string& console) {
    std::string name = argv[1];
    upper_case(name);
    const std::string input = "C:\\IN\\" + name;
    std::string text = fake.file(input);
    // Takes off what whole() put around the text: 3 characters in front and 5 behind, 8 in all.
    // "SP BAD\n/EX\n" has 11 characters, so 3 are left: "BAD". A message with another header or
    // end line, such as "sb" or "/ex", keeps its full text, and its full length counts in the
    // output's size.
    if (text.starts_with("SP ") && text.ends_with("\n/EX\n"))
      text = text.substr(3, text.size() - 8);
    console = "\n\nBBS Export program TovRank\n\nInput file: " + input;
    if (text.starts_with("BAD")) {
      console += "\nMessage file format is not valid\nIt should be a standard BBS EXPORT format\n";
      return 255;
    }
    // The test that uses this word puts no RACE.LCK in in_dir. The batch therefore finds nothing
    // in its way beforehand and learns of the lock only from this run.
    if (text.starts_with("RACE")) {
      console += "\n" + input + " is locked by " + name.substr(0, name.find('.')) +
                 ".LCK, left for a later run\n";
      return 1;
    }
    // 130 is 128 plus 2, the number of SIGINT. The console ends at the input line, so that line is
    // all there is to log as a reason when the batch counts this as a failure.
    if (text.starts_with("DIES")) return 130;
    if (text.starts_with("HELD")) {
      console += "\ntovrank.dat is locked by another process, left for a later run\n";
      return 1;
    }
    if (text.starts_with("CROWDED")) {
      console += "\nNo free title on UTC day 13, left for a later run\n" + std::string(kFatal);
      return 1;
    }
    // The number goes up only here. BAD, RACE, DIES, HELD and CROWDED return earlier and use none,
    // while FULL, GROWS and STUCK use one although no output of theirs stays. That gives the
    // titles the tests expect: two runs of FULL take 01 and 02, and the conversion after them is
    // FF1303T1.
    const std::string title = format("FF13%02dT1", ++sequence_);
    const std::string output = "C:\\OUT\\" + title + ".OUT";
    console += "\nMessage title: " + title + ".IN";
    // Only this console line sets a packed upload apart from a stored one. The size of the output
    // follows the same rule for both.
    if (text.starts_with("BIG"))
      console += "\nExecuting shell: pkzip " + title + " " + title + ".IN\n";
    if (text.starts_with("FULL")) {
      console += "\nImpossible to write " + title + ".OUT !\n\nOutput file: " + output +
                 "\nError while running TOVRANK program!\n";
      return 1;
    }
    if (text.starts_with("GROWS")) {
      console += "\nOutput file: " + output + "\n" + input +
                 " changed during the run, left for a later run\n" + kFatal;
      return 1;
    }
    // The size in the log is 180 plus the length of the text: "SP Q9ABC" has 8 characters and
    // gives 188, "BIG message" has 11 and gives 191. A test that changes a text must change the
    // size it expects too.
    fake.add_file(output, std::string(180 + text.size(), 'x'));
    console += "\nOutput file: " + output;
    // The output was just made and is taken away again, so a message that has to stay in in_dir
    // leaves no upload behind that would be sent while the next run makes another.
    if (text.starts_with("STUCK")) {
      fake.remove_file(output);
      console += "\nremove: Operation not permitted\n\n" + input +
                 " cannot be removed, left for a later run\n";
      return 1;
    }
    // The message goes only with /k, which the batch leaves out under --keep and for a message
    // whose upload may be too large. In those runs the file is still in in_dir afterwards.
    if (argv.size() > 2 && argv[2] == "/k") {
      fake.remove_file(input);
      console += "\nRemoved " + input + "\n";
    }
    return 0;
  }

  int sequence_ = 0;

 protected:
  // The counter itself is private, and test bodies belong to classes derived from this one. A test
  // that runs several cases on one Station calls this when each case is to start at FF1301T1
  // again.
  void sequence_reset() { sequence_ = 0; }
};

// The messages are added out of order, so the order of the starts has to come from their times.
// BAD and the locked ones do not make the exit code 1 here; Q9JKL.IN, which fails, and DIES.IN,
// which ends by a signal the batch itself did not get, do.
TEST_F(Station, OnePassOverAMixOldestFirst) {
  message("q9low.in", "SP Q9LOW", 600);
  message("Q9ABC.IN", "SP Q9ABC", 100);
  message("Q9DEF.IN", "BIG message", 200);
  message("BAD.IN", "BAD", 300);
  message("Q9GHI.IN", "SP Q9GHI", 400);
  os.add_file("C:\\IN\\Q9GHI.LCK", "");
  os.set_modified("C:\\IN\\Q9GHI.LCK", kClock - 3599);  // fresh a second longer
  message("Q9MNO.IN", "SP Q9MNO", 450);
  os.add_file("C:\\IN\\q9mno.lck", "");
  os.set_modified("C:\\IN\\q9mno.lck", kClock - 3600);  // stale: tovrank replaces it
  message("Q9JKL.IN", "FULL", 500);
  message("RACE.IN", "RACE", 550);
  message("DIES.IN", "DIES", 570);
  message("TIE.IN", "SP TIE", 600);  // same time as q9low.in: by name
  // None of these is a message tovrank would read under its name; those
  // that end in .IN are told.
  message("Q9ABC.OLD.IN", "SP", 1);
  message("README.TXT", "SP", 1);
  message("Q9ABC.INN", "SP", 1);
  message(".IN", "SP", 1);
  message(std::string(37, 'A') + ".IN", "SP", 1);
  message(std::string(36, 'A') + ".in", "SP", 2);  // 39 characters: taken
  os.add_dir("C:\\IN\\SUB.IN");

  EXPECT_EQ(run({}), 1);

  const std::string long_name = std::string(36, 'A') + ".in";
  // TIE.IN comes before q9low.in although both are from second 600: names are compared byte by
  // byte, and a capital T sorts before a small q. Compared without case, q9low.in would come
  // first.
  EXPECT_EQ(runs(),
            (std::vector<std::string>{long_name, "Q9ABC.IN", "Q9DEF.IN", "BAD.IN", "Q9MNO.IN",
                                      "Q9JKL.IN", "RACE.IN", "DIES.IN", "TIE.IN", "q9low.in"}));
  // Each output is checked in between.
  for (const std::vector<std::string>& call : calls) {
    const bool tovrank = call[0] == "tovrank";
    EXPECT_EQ(call.back().ends_with(".OUT"), !tovrank);
    if (tovrank) {
      EXPECT_EQ(call.back(), "/k");
    }
  }
  for (const std::string& path : os.started_paths) EXPECT_EQ(path, kTovrank);
  // The three unusable names are from second 1 and come first, in byte order: a dot, then A, then
  // Q. README.TXT, Q9ABC.INN and the directory SUB.IN get no line at all. The name of 39
  // characters is converted while the one of 40 is refused.
  EXPECT_EQ(os.out_text, lines({
                             ".IN unusable name, kept",
                             std::string(37, 'A') + ".IN unusable name, kept",
                             "Q9ABC.OLD.IN unusable name, kept",
                             long_name + " converted FF1301T1.OUT 182 bytes stored",
                             "Q9ABC.IN converted FF1302T1.OUT 188 bytes stored",
                             "Q9DEF.IN converted FF1303T1.OUT 191 bytes packed",
                             "BAD.IN not-valid kept",
                             "Q9GHI.IN locked Q9GHI.LCK left",
                             "Q9MNO.IN converted FF1304T1.OUT 188 bytes stored",
                             "Q9JKL.IN failed exit 1 kept: Impossible to write FF1305T1.OUT !",
                             "RACE.IN locked RACE.LCK left",
                             "DIES.IN failed exit 130 kept: Input file: C:\\IN\\DIES.IN",
                             "TIE.IN converted FF1306T1.OUT 186 bytes stored",
                             "q9low.in converted FF1307T1.OUT 188 bytes stored",
                         }));
  EXPECT_EQ(err_between(), "");
  EXPECT_TRUE(os.catching);
  // All messages are old enough to be quiet and nobody holds the batch's lock, so neither the
  // settle time nor the lock makes the batch sleep.
  EXPECT_TRUE(os.sleeps.empty());
}

// The first run removes Q9ABC.IN through /k, so the second finds only BAD.IN and the locked
// message. BAD.IN is tried again, because without --keep and --watch nothing is remembered from
// one start to the next. Not valid and locked both leave the exit code at 0.
TEST_F(Station, NothingFailedIsExitZero) {
  message("Q9ABC.IN", "SP Q9ABC", 100);
  message("BAD.IN", "BAD", 200);
  message("Q9GHI.IN", "SP Q9GHI", 300);
  os.add_file("C:\\IN\\Q9GHI.LCK", "");
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(run({}), 0);  // a second run knows nothing of the first
  EXPECT_EQ(runs(), (std::vector<std::string>{"Q9ABC.IN", "BAD.IN", "BAD.IN"}));
}

// The watch script: each wait does one step and says what woke it; after
// the last step a signal ends the batch.
using Step = std::function<int(FakePlatform&)>;

// A step returns 1 for a change in the directory and 0 for a wait that ran out; the -1 after the
// last step comes with SIGTERM. A wait does not move the clock unless its step does, so after a 0
// the stamps stay the same. The timeout is noted before the step runs and the final wait is noted
// too: four steps give five timeouts. The vector behind the pointer must outlive the run.
void script_watch(FakePlatform& os, std::vector<Step> steps, std::vector<int>* timeouts = nullptr) {
  os.watch = [steps = std::move(steps), timeouts, next = std::size_t{0}](FakePlatform& fake,
                                                                         int timeout_ms) mutable {
    if (timeouts != nullptr) timeouts->push_back(timeout_ms);
    if (next < steps.size()) return steps[next++](fake);
    fake.signal = SIGTERM;
    return -1;
  };
}

// The file is tried at the start, and again only after its time changes from 100 to 200; its text
// stays the same, so the time alone is enough. Neither an event without a change nor a wait that
// runs out, which brings a full pass, tries it again.
TEST_F(Station, NotValidIsNotRetriedUntilItChanges) {
  message("BAD.IN", "BAD", 100);
  std::vector<int> timeouts;
  script_watch(os,
               {[](FakePlatform&) { return 1; }, [](FakePlatform&) { return 0; },
                [](FakePlatform& fake) {
                  fake.set_modified("C:\\IN\\BAD.IN", 200);  // touched
                  return 1;
                },
                [](FakePlatform&) { return 0; }},
               &timeouts);
  EXPECT_EQ(run({"--watch"}), 0);
  EXPECT_EQ(os.watched, std::vector<std::string>{"C:\\IN"});
  EXPECT_EQ(runs(), (std::vector<std::string>{"BAD.IN", "BAD.IN"}));
  EXPECT_EQ(os.out_text, lines({"BAD.IN not-valid kept", "BAD.IN not-valid kept"}));
  EXPECT_EQ(timeouts, std::vector<int>(5, 60000));
}

TEST_F(Station, KeptMessagesAreConvertedOnceWhileUnchanged) {
  message("Q9ABC.IN", "SP Q9ABC", 100);
  script_watch(os, {[](FakePlatform&) { return 0; },
                    [](FakePlatform& fake) {
                      fake.add_file("C:\\IN\\Q9ABC.IN", whole("SP Q9ABC again"));
                      return 1;
                    },
                    [](FakePlatform&) { return 0; }, [](FakePlatform&) { return 0; }});
  EXPECT_EQ(run({"--watch", "--keep"}), 0);
  // With --keep tovrank gets no /k, so the message is still there after its conversion. Only the
  // new text at the second step makes it run again; the waits that run out before and after it
  // start nothing.
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"tovrank", "Q9ABC.IN"},
                                                          {"check", "C:\\OUT\\FF1301T1.OUT"},
                                                          {"tovrank", "Q9ABC.IN"},
                                                          {"check", "C:\\OUT\\FF1302T1.OUT"}}));
  EXPECT_TRUE(os.has_file("C:\\IN\\Q9ABC.IN"));
  EXPECT_EQ(os.out_text, lines({"Q9ABC.IN converted FF1301T1.OUT 188 bytes stored",
                                "Q9ABC.IN converted FF1302T1.OUT 194 bytes stored"}));
}

// A failing run finishes a file in in_dir itself (its lock file): only the
// passes at the interval try it again.
TEST_F(Station, FailedIsRetriedAtTheIntervalOnly) {
  message("Q9JKL.IN", "FULL", 100);
  std::vector<int> timeouts;
  // The first two waits end in events and start nothing, though the message is still there. The
  // third runs out, and that full pass tries it again and fails again. The fourth step replaces
  // the text, which is then converted without waiting for the interval.
  script_watch(os,
               {[](FakePlatform&) { return 1; }, [](FakePlatform&) { return 1; },
                [](FakePlatform&) { return 0; },
                [](FakePlatform& fake) {
                  fake.add_file("C:\\IN\\Q9JKL.IN", whole("SP now it fits"));
                  return 1;
                },
                [](FakePlatform&) { return 0; }},
               &timeouts);
  EXPECT_EQ(run({"--watch", "--interval", "5"}), 0);
  EXPECT_EQ(os.out_text, lines({"Q9JKL.IN failed exit 1 kept: Impossible to write FF1301T1.OUT !",
                                "Q9JKL.IN failed exit 1 kept: Impossible to write FF1302T1.OUT !",
                                "Q9JKL.IN converted FF1303T1.OUT 194 bytes stored"}));
  // The new text settles first: a wait of the settle time.
  EXPECT_EQ(timeouts, (std::vector<int>{5000, 5000, 5000, 5000, 2000, 5000}));
}

// Files that keep coming hold off no full pass: it is due by the clock.
TEST_F(Station, FullPassIsDueByTheClockWhileEventsKeepComing) {
  message("Q9JKL.IN", "FULL", 100);
  std::vector<int> timeouts;
  // Each step moves the clock 20 seconds and reports an event, so no wait ever runs out. The
  // timeouts shrink from 60000 to 40000 and 20000 as the due time comes nearer. After the third
  // event the 60 seconds are up, a full pass is made, and the count starts again at 60000.
  const Step busy = [](FakePlatform& fake) {
    fake.clock += 20;
    return 1;
  };
  script_watch(os, {busy, busy, busy, busy}, &timeouts);
  EXPECT_EQ(run({"--watch"}), 0);
  // Tried at the start and once the minute was up, at the third event.
  EXPECT_EQ(runs(), (std::vector<std::string>{"Q9JKL.IN", "Q9JKL.IN"}));
  EXPECT_EQ(timeouts, (std::vector<int>{60000, 40000, 20000, 60000, 40000}));
}

TEST_F(Station, LockedIsToldOnceAndTakenWhenTheLockGoesStale) {
  message("Q9ABC.IN", "SP Q9ABC", 100);
  os.add_file("C:\\IN\\Q9ABC.LCK", "");
  message("Q9DEF.IN", "SP Q9DEF", 200);
  // The lock file is made at kClock and so is fresh at the start. The passes at the first three
  // steps find it still there and say nothing more. The last step moves the clock 3600 seconds,
  // the age at which a lock counts as stale, and the message is converted with the stamp of
  // 20:33:20.
  script_watch(os, {[](FakePlatform&) { return 0; },
                    [](FakePlatform& fake) {
                      fake.add_file("C:\\IN\\NEW.IN", whole("SP NEW"));
                      return 1;
                    },
                    [](FakePlatform&) { return 0; },
                    [](FakePlatform& fake) {
                      fake.clock += 3600;
                      return 0;
                    }});
  EXPECT_EQ(run({"--watch"}), 0);
  EXPECT_EQ(runs(), (std::vector<std::string>{"Q9DEF.IN", "NEW.IN", "Q9ABC.IN"}));
  EXPECT_EQ(
      os.out_text,
      lines({"Q9ABC.IN locked Q9ABC.LCK left", "Q9DEF.IN converted FF1301T1.OUT 188 bytes stored",
             "NEW.IN converted FF1302T1.OUT 186 bytes stored"}) +
          "1993-06-13T20:33:20Z Q9ABC.IN converted FF1303T1.OUT 188 bytes stored\n");
}

// The running conversion finishes; nothing after it starts.
TEST_F(Station, SignalEndsTheWatchAfterTheRunningConversion) {
  message("Q9ABC.IN", "SP Q9ABC", 100);
  message("Q9DEF.IN", "SP Q9DEF", 200);
  // The signal is set while the first run is still under way. Its output is checked and its line
  // logged all the same, but Q9DEF.IN is not started and the batch does not go on to wait, so the
  // count of waits stays 0.
  after_run = [](FakePlatform& fake) { fake.signal = SIGTERM; };
  int waits = 0;
  os.watch = [&waits](FakePlatform&, int) { return ++waits, 0; };
  EXPECT_EQ(run({"--watch"}), 0);
  EXPECT_EQ(runs(), std::vector<std::string>{"Q9ABC.IN"});
  EXPECT_EQ(os.out_text, lines({"Q9ABC.IN converted FF1301T1.OUT 188 bytes stored"}));
  EXPECT_EQ(waits, 0);
}

TEST_F(Station, SignalEndsOnePassWithWhatFailedSoFar) {
  message("Q9JKL.IN", "FULL", 100);
  message("Q9ABC.IN", "SP Q9ABC", 200);
  // The failure of Q9JKL.IN happened before the batch stopped, so a stop by signal does not turn
  // the exit code into 0. Q9ABC.IN is newer and is not started any more.
  after_run = [](FakePlatform& fake) { fake.signal = SIGHUP; };
  EXPECT_EQ(run({}), 1);
  EXPECT_EQ(runs(), std::vector<std::string>{"Q9JKL.IN"});
}

// The terminal's SIGINT reaches tovrank too: stopped, not failed.
TEST_F(Station, TovrankStoppedWithUsIsNoFailure) {
  message("DIES.IN", "DIES", 100);
  message("Q9ABC.IN", "SP Q9ABC", 200);
  // The same exit code 130 is logged as failed in the first test, where the batch got no signal.
  // Here the batch has one of its own, so the line says stopped and the exit code is 0.
  after_run = [](FakePlatform& fake) { fake.signal = SIGINT; };
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(os.out_text, lines({"DIES.IN stopped exit 130 kept"}));
}

// Of pfhinfo's text only the warning goes into the log line, without its indent; the size and the
// PASS line do not. BAD.IN has no output, so no check follows its run.
TEST_F(Station, ServerCheckAddsPfhinfosWarnings) {
  message("Q9ABC.IN", "SP Q9ABC", 100);
  message("BAD.IN", "BAD", 200);
  pfhinfo_output =
      "FF1301T1.OUT: 188 bytes\n  warning: no keywords for pi_pacsat\nFF1301T1.OUT: PASS\n";
  EXPECT_EQ(run({"--server", "pi_pacsat"}), 0);
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{
                       {"tovrank", "Q9ABC.IN", "/k"},
                       {"check", "--server", "pi_pacsat", "C:\\OUT\\FF1301T1.OUT"},
                       {"tovrank", "BAD.IN", "/k"}}));
  EXPECT_EQ(os.out_text, lines({"Q9ABC.IN converted FF1301T1.OUT 188 bytes stored warning: no "
                                "keywords for pi_pacsat",
                                "BAD.IN not-valid kept"}));

  os.out_text.clear();
  // Without this the second run would try BAD.IN again and add its line to the expected text.
  // Q9ABC.IN is already gone through /k.
  os.remove_file("C:\\IN\\BAD.IN");
  message("Q9DEF.IN", "SP Q9DEF", 300);
  pfhinfo_output = "pfhinfo: unknown option --server\n";
  pfhinfo_result = 2;
  EXPECT_EQ(run({"--server", "pacsatsw"}), 0);
  EXPECT_EQ(os.out_text,
            lines({"Q9DEF.IN converted FF1302T1.OUT 188 bytes stored pfhinfo exit 2"}));
}

// Without --server, pfhinfo's own check: what no reader takes is logged.
TEST_F(Station, WithoutServerPfhinfoStillWarnsOfWhatNoReaderTakes) {
  message("Q9ABC.IN", "SP Q9ABC", 100);
  pfhinfo_output =
      "F.OUT: 1100 bytes\nwarning: no known ground station or server reads a header over 1024 "
      "bytes: this header has 1050\nF.OUT: PASS\n";
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"tovrank", "Q9ABC.IN", "/k"},
                                                          {"check", "C:\\OUT\\FF1301T1.OUT"}}));
  EXPECT_EQ(os.out_text, lines({"Q9ABC.IN converted FF1301T1.OUT 188 bytes stored warning: no "
                                "known ground station or server reads a header over 1024 bytes: "
                                "this header has 1050"}));
}

// The console follows its message's log line without stamps of its own. Q9GHI.IN has only its
// line: the batch saw the lock by itself and never started tovrank, so there is no console to
// show.
TEST_F(Station, VerboseShowsTovranksConsoleAfterTheLine) {
  message("Q9ABC.IN", "SP Q9ABC", 100);
  message("BAD.IN", "BAD", 200);
  message("Q9GHI.IN", "SP Q9GHI", 300);
  os.add_file("C:\\IN\\Q9GHI.LCK", "");
  EXPECT_EQ(run({"--verbose"}), 0);
  EXPECT_EQ(os.out_text,
            lines({"Q9ABC.IN converted FF1301T1.OUT 188 bytes stored"}) +
                "\n\nBBS Export program TovRank\n\nInput file: C:\\IN\\Q9ABC.IN\nMessage title: "
                "FF1301T1.IN\nOutput file: C:\\OUT\\FF1301T1.OUT\nRemoved C:\\IN\\Q9ABC.IN\n" +
                lines({"BAD.IN not-valid kept"}) +
                "\n\nBBS Export program TovRank\n\nInput file: C:\\IN\\BAD.IN\nMessage file "
                "format is not valid\nIt should be a standard BBS EXPORT format\n" +
                lines({"Q9GHI.IN locked Q9GHI.LCK left"}));
}

// A lock that another process holds is waited for, 60 seconds at most;
// then who holds it is told.
TEST_F(Station, OnlyOneBatchPerStationDirectory) {
  message("Q9ABC.IN", "SP Q9ABC", 100);
  const std::string lock = os.key("C:\\tovrank-batch.lock");
  // The text depends on what is known of the holder: another tovrank-batch is named as such, other
  // programs with process, name and user, and an empty owner becomes "another process". The exit
  // code is 2 in all three cases.
  const struct {
    const char* name;
    LockOwner holder;
    const char* text;
  } cases[] = {
      {"another batch",
       {"", 812, "tovrank-batch", "tovrank"},
       "tovrank-batch: another tovrank-batch (process 812, user tovrank) is running in this "
       "station directory\n"},
      {"someone else",
       {"", 4321, "flock", "uid 1234"},
       "tovrank-batch: tovrank-batch.lock is locked by process 4321 (flock, user uid 1234), "
       "still after 60 seconds\n"},
      {"no one known",
       {},
       "tovrank-batch: tovrank-batch.lock is locked by another process, "
       "still after 60 seconds\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    os.held_locks = {lock};
    os.lock_holder = c.holder;
    os.err_text.clear();
    os.sleeps.clear();
    // The waits of the case before have moved the clock by 60 seconds. It is put back so that the
    // check of kClock + 60 holds for each case.
    os.clock = kClock;
    EXPECT_EQ(run({"--watch"}), 2);
    EXPECT_EQ(os.err_text, c.text);
    // 240 waits of 250 ms make the 60 seconds.
    EXPECT_EQ(os.sleeps, std::vector<int>(240, 250));
    EXPECT_EQ(os.clock, kClock + 60);
    EXPECT_TRUE(os.started.empty());
    EXPECT_TRUE(os.watched.empty());
  }
  // Never the station directory itself: tovrank locks that.
  for (const std::string& entry : os.trace) EXPECT_FALSE(entry.starts_with("lock_dir")) << entry;
}

// A clock that stands still does not make the wait longer: the waits
// count too.
TEST_F(Station, LockWaitIsBoundedWhenTheClockStandsStill) {
  os.held_locks = {os.key("C:\\tovrank-batch.lock")};
  // Undoes the time that each sleep added, so by the clock the 60 seconds never pass. The wait
  // must end after 240 sleeps of 250 ms all the same.
  os.on_sleep = [](FakePlatform& fake) { fake.clock = kClock; };
  EXPECT_EQ(run({}), 2);
  EXPECT_EQ(os.sleeps.size(), 240u);
}

TEST_F(Station, LockReleasedDuringTheWaitIsTaken) {
  message("Q9ABC.IN", "SP Q9ABC", 100);
  os.held_locks = {os.key("C:\\tovrank-batch.lock")};
  // The lock is let go during the third sleep, so the next try gets it. The batch then works as
  // usual, and nothing about the wait is printed.
  os.on_sleep = [](FakePlatform& fake) {
    if (fake.sleeps.size() == 3) fake.held_locks.clear();
  };
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(os.sleeps.size(), 3u);
  EXPECT_EQ(err_between(), "");
  EXPECT_EQ(runs(), std::vector<std::string>{"Q9ABC.IN"});
}

// A stop during the wait is a normal end: exit code 0 and no complaint about the lock, unlike the
// code 2 when the full time has passed.
TEST_F(Station, SignalEndsTheLockWait) {
  message("Q9ABC.IN", "SP Q9ABC", 100);
  os.held_locks = {os.key("C:\\tovrank-batch.lock")};
  os.on_sleep = [](FakePlatform& fake) { fake.signal = SIGTERM; };
  EXPECT_EQ(run({"--watch"}), 0);
  EXPECT_EQ(os.sleeps.size(), 1u);
  EXPECT_EQ(err_between(), "");
  EXPECT_TRUE(os.started.empty());
}

// Waiting would not help in either case, so the batch ends at once with 1, not with the 2 of a
// lock that stays held. The clear between the two halves is needed, or the owner would still be
// the reason the second time.
TEST_F(Station, LockFileOfAnotherUserOrUnopenableIsRefused) {
  message("Q9ABC.IN", "SP Q9ABC", 100);
  os.lock_file_owners[os.key("C:\\tovrank-batch.lock")] = "mallory";
  EXPECT_EQ(run({"--watch"}), 1);
  EXPECT_EQ(os.err_text,
            "tovrank-batch: tovrank-batch.lock belongs to user mallory, not to this one: remove "
            "it, then start again\n");
  EXPECT_TRUE(os.sleeps.empty());

  os.lock_file_owners.clear();
  os.err_text.clear();
  os.fail_open.insert(os.key("C:\\tovrank-batch.lock"));
  EXPECT_EQ(run({}), 1);
  EXPECT_EQ(os.err_text, "tovrank-batch: tovrank-batch.lock: Permission denied\n");
  EXPECT_TRUE(os.started.empty());
}

// A link is never handed to tovrank (as root it would upload what the link
// names), nor a name that tovrank would take as a path or an option. Each
// is told once, while it stays.
TEST_F(Station, LinksAndUnusableNamesAreToldOnceAndLeft) {
  message("Q9EVE.IN", "SP the link itself", 100);
  os.links.insert(os.key("C:\\IN\\Q9EVE.IN"));
  message("C:LEDGER.IN", "SP L", 120);
  message("-K.IN", "SP L", 130);
  message("A.B.IN", "SP L", 140);
  message(std::string(37, 'B') + ".In", "SP L", 150);
  message("GOOD.in", "SP GOOD", 160);
  // The first step makes -K.IN longer, so the file has changed. It still gets no second line: an
  // unusable name is told for as long as the file stays, not for each state of it. The link and
  // the names are passed over while GOOD.in, the newest, is converted.
  script_watch(os, {[](FakePlatform& fake) {
                      append(fake, "C:\\IN\\-K.IN", "it grows\n");
                      return 1;
                    },
                    [](FakePlatform&) { return 0; }, [](FakePlatform&) { return 0; }});
  EXPECT_EQ(run({"--watch"}), 0);
  EXPECT_EQ(runs(), std::vector<std::string>{"GOOD.in"});
  EXPECT_EQ(os.out_text, lines({"Q9EVE.IN link, kept", "C:LEDGER.IN unusable name, kept",
                                "-K.IN unusable name, kept", "A.B.IN unusable name, kept",
                                std::string(37, 'B') + ".In unusable name, kept",
                                "GOOD.in converted FF1301T1.OUT 187 bytes stored"}));
  EXPECT_TRUE(os.has_file("C:\\IN\\Q9EVE.IN"));
}

// A file is taken once it has been quiet for the settle time: one pass
// waits for it.
TEST_F(Station, OnePassWaitsForAFileToSettle) {
  message("OLD.IN", "SP OLD", kClock - 3);         // quiet since 3 s
  os.add_file("C:\\IN\\NEW.IN", whole("SP NEW"));  // written now
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(runs(), (std::vector<std::string>{"OLD.IN", "NEW.IN"}));
  // OLD.IN has been quiet for 3 seconds, more than the default settle time of 2, and is converted
  // at once; it does not wait for NEW.IN. For NEW.IN the pass sleeps 2000 ms, which moves the
  // stamp to 19:33:22.
  EXPECT_EQ(os.sleeps, std::vector<int>{2000});
  EXPECT_EQ(os.out_text,
            lines({"OLD.IN converted FF1301T1.OUT 186 bytes stored"}) +
                "1993-06-13T19:33:22Z NEW.IN converted FF1302T1.OUT 186 bytes stored\n");

  // Without a settle time, at once.
  os.out_text.clear();
  os.sleeps.clear();
  os.add_file("C:\\IN\\NOW.IN", whole("SP NOW"));
  EXPECT_EQ(run({"--settle", "0"}), 0);
  EXPECT_EQ(runs().back(), "NOW.IN");
  EXPECT_TRUE(os.sleeps.empty());
}

// Written on and on: one pass gives up on it after a minute, and says so.
TEST_F(Station, OnePassLeavesAFileThatKeepsChanging) {
  os.add_file("C:\\IN\\BUSY.IN", whole("SP BUSY"));
  // Each sleep adds to the file, so it never gets its 5 quiet seconds. 12 sleeps of 5000 ms make
  // the minute, hence the stamp 19:34:20. The message is kept, tovrank is not started, and the
  // exit code is 0.
  os.on_sleep = [](FakePlatform& fake) {
    fake.add_file("C:\\IN\\BUSY.IN", fake.file("C:\\IN\\BUSY.IN") + "more\n");
  };
  EXPECT_EQ(run({"--settle", "5"}), 0);
  EXPECT_TRUE(runs().empty());
  EXPECT_EQ(os.sleeps, std::vector<int>(12, 5000));
  EXPECT_EQ(os.out_text, "1993-06-13T19:34:20Z BUSY.IN still being written, kept\n");
}

// Written, closed, opened again and written on before it settled: taken
// once, whole, after it has been quiet.
TEST_F(Station, WatchTakesAFileOnlyOnceItIsQuiet) {
  std::vector<int> timeouts;
  // The file appears, and the next wait is only the settle time. A second later it grows, and the
  // wait is a full 2000 ms again, not the 1000 left of the first. That wait runs out and the file
  // is taken. The last timeout is 59000 because the full pass is still due 60 seconds after the
  // start and one second has gone by.
  script_watch(os,
               {[](FakePlatform& fake) {
                  fake.add_file("C:\\IN\\Q9ABC.IN", "SP Q9ABC\nfirst half\n");
                  return 1;
                },
                [](FakePlatform& fake) {
                  fake.clock += 1;
                  append(fake, "C:\\IN\\Q9ABC.IN", "/EX\n");
                  return 1;
                },
                [](FakePlatform&) { return 0; }},
               &timeouts);
  EXPECT_EQ(run({"--watch"}), 0);
  EXPECT_EQ(runs(), std::vector<std::string>{"Q9ABC.IN"});
  EXPECT_EQ(timeouts, (std::vector<int>{60000, 2000, 2000, 59000}));
  // The whole text has 24 characters; less the 8 around it, 16 are left, and 180 plus 16 is 196. A
  // run after the first half would have shown a smaller size and a second line.
  EXPECT_EQ(os.out_text, "1993-06-13T19:33:21Z Q9ABC.IN converted FF1301T1.OUT 196 bytes stored\n");
}

// Events that keep coming do not hold a quiet file back: the clock tells
// that it has settled.
TEST_F(Station, WatchTakesAQuietFileWhileEventsKeepComing) {
  const Step busy = [](FakePlatform& fake) {
    fake.clock += 1;
    return 1;
  };
  // The file is written at 19:33:20 and each busy step adds a second. No wait runs out, yet the
  // file is taken at the third busy step, when the clock reads 19:33:23.
  script_watch(os, {[](FakePlatform& fake) {
                      fake.add_file("C:\\IN\\Q9ABC.IN", whole("SP Q9ABC"));
                      return 1;
                    },
                    busy, busy, busy});
  EXPECT_EQ(run({"--watch"}), 0);
  EXPECT_EQ(os.out_text, "1993-06-13T19:33:23Z Q9ABC.IN converted FF1301T1.OUT 188 bytes stored\n");
}

// Empty, or a header without its end line: told once, looked at again at
// each change, and taken once it is whole.
TEST_F(Station, NoMessageYetIsToldOnceAndTakenWhenWhole) {
  os.add_file("C:\\IN\\EMPTY.IN", "");
  os.set_modified("C:\\IN\\EMPTY.IN", 100);
  // The times are set far back so that the settle time plays no part: what holds these files is
  // their content alone. ENDONLY.IN has its end line before the header, and in CTRLZ.IN a 0x1A
  // byte stands before the end line.
  os.add_file("C:\\IN\\HALF.IN", "sb ALL < Q9ABC\nbody\n");
  os.set_modified("C:\\IN\\HALF.IN", 200);
  os.add_file("C:\\IN\\ENDONLY.IN", "/EX\nSP X\n");
  os.set_modified("C:\\IN\\ENDONLY.IN", 300);
  os.add_file("C:\\IN\\CTRLZ.IN", "SP X\n\x1a/EX\n");
  os.set_modified("C:\\IN\\CTRLZ.IN", 400);
  // The first step makes HALF.IN longer, but it still has no end line and gets no second line in
  // the log. The second step adds "/ex", in small letters, and the file is converted. Its 34
  // characters count in full, which gives 214 bytes.
  script_watch(os, {[](FakePlatform& fake) {
                      append(fake, "C:\\IN\\HALF.IN", "more body\n");
                      fake.set_modified("C:\\IN\\HALF.IN", 500);
                      return 1;
                    },
                    [](FakePlatform& fake) {
                      append(fake, "C:\\IN\\HALF.IN", "/ex\n");
                      fake.set_modified("C:\\IN\\HALF.IN", 600);
                      return 1;
                    }});
  EXPECT_EQ(run({"--watch"}), 0);
  EXPECT_EQ(runs(), std::vector<std::string>{"HALF.IN"});
  EXPECT_EQ(os.out_text, lines({"EMPTY.IN no message yet, kept", "HALF.IN no message yet, kept",
                                "ENDONLY.IN no message yet, kept", "CTRLZ.IN no message yet, kept",
                                "HALF.IN converted FF1301T1.OUT 214 bytes stored"}));
}

TEST(MessageScan, WholeOnlyWithAHeaderAndALaterEnd) {
  // A header is SP, SA or SB at the very start of a line with a space after it, in either case;
  // the end line starts with /EX and may go on, as /EXPORT does. A space in front spoils either
  // one, and after a 0x1A byte nothing counts.
  const struct {
    std::vector<std::string> pieces;
    bool whole;
  } cases[] = {
      {{""}, false},
      {{"SP Q9ABC\n/EX\n"}, true},
      {{"sa ALL\r\n\r\n/ex\r\n"}, true},
      {{"junk\nSB ALL < X\n/EXPORT\n"}, true},
      {{"SP Q9ABC\n/EX"}, true},  // its end line, even without a newline yet
      {{"SP", " Q9ABC\n/", "EX\n"}, true},
      {{"/EX\nSP X\n"}, false},
      {{"SPX\n/EX\n"}, false},
      {{" SP X\n/EX\n"}, false},
      {{"SP X\n /EX\n"}, false},
      {{"SP X\n\x1a/EX\n"}, false},
      {{"SP X\nbody /EX\n"}, false},
  };
  for (const auto& c : cases) {
    MessageScan scan;
    std::string all;
    // The scan carries its state from piece to piece, so a word cut in two, as in "SP" and "
    // Q9ABC\n/" and "EX\n", is still recognised. A scan serves one message, which is why each case
    // makes a new one.
    for (const std::string& piece : c.pieces) {
      scan_message(scan, piece);
      all += piece;
    }
    SCOPED_TRACE(all);
    EXPECT_EQ(scan.whole, c.whole);
  }
}

// Changed during the run: tovrank left no output; the message is taken
// again once it has settled.
TEST_F(Station, ChangedIsTakenAgainOnceQuiet) {
  message("GROWS.IN", "GROWS", 100);
  // Replaces the message only while it still holds the word GROWS. "SP GROWN" does not, so the
  // hook leaves the second run alone and the message can settle. The first run used title 01
  // without leaving an output, so the conversion is FF1302T1.
  after_run = [](FakePlatform& fake) {
    if (fake.file("C:\\IN\\GROWS.IN").find("GROWS") != std::string::npos)
      fake.add_file("C:\\IN\\GROWS.IN", whole("SP GROWN"));
  };
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(runs(), (std::vector<std::string>{"GROWS.IN", "GROWS.IN"}));
  EXPECT_EQ(os.out_text, lines({"GROWS.IN changed, left: written to while tovrank ran, no upload "
                                "left; converted once it is quiet"}) +
                             "1993-06-13T19:33:24Z GROWS.IN converted FF1302T1.OUT 188 bytes "
                             "stored\n");
}

// What tovrank left for a later run waits for the interval; only a
// message that cannot be removed counts as a failure.
TEST_F(Station, LeftForALaterRunWaitsForTheInterval) {
  message("CROWDED.IN", "CROWDED", 100);
  message("HELD.IN", "HELD", 200);
  message("STUCK.IN", "STUCK", 300);
  // The first wait ends in an event and starts nothing; the second runs out, and the full pass
  // tries all three again. Each of the two tries logs its line, so the expected text is the same
  // block twice.
  script_watch(os, {[](FakePlatform&) { return 1; }, [](FakePlatform&) { return 0; }});
  EXPECT_EQ(run({"--watch"}), 0);
  EXPECT_EQ(runs(), (std::vector<std::string>{"CROWDED.IN", "HELD.IN", "STUCK.IN", "CROWDED.IN",
                                              "HELD.IN", "STUCK.IN"}));
  const std::string once =
      lines({"CROWDED.IN no free title, left: every title of the UTC day is held by an upload "
             "waiting in C:\\OUT; tried again at each full pass, once one has been sent or has "
             "expired",
             "HELD.IN lock held by another process, left: tovrank.dat is locked by another process "
             "for 60 s; tried again at each full pass",
             "STUCK.IN cannot be removed, left: remove: Operation not permitted "
             "(C:\\IN/STUCK.IN); user tovrank needs write permission in C:\\IN (the service: "
             "ReadWritePaths=C:\\IN in its drop-in, and its user in the group that may write "
             "there)"});
  EXPECT_EQ(os.out_text, once + once);
  EXPECT_FALSE(os.has_file("C:\\OUT\\FF1301T1.OUT"));

  // The signal stays set in the fake platform after the watch. Left there, it would end the next
  // run before any message was tried.
  os.signal = 0;  // the one that ended the watch
  // With all three messages present one pass ends with 1, and with STUCK.IN removed it ends with
  // 0. A message without a free title and one held up by the tovrank.dat lock thus do not count as
  // failures.
  EXPECT_EQ(run({}), 1);
  os.remove_file("C:\\IN\\STUCK.IN");
  EXPECT_EQ(run({}), 0);
}

// tovrank's console after the line, as log text too.
TEST_F(Station, VerboseConsoleBytesAreEscaped) {
  message("Q9\x1b\xff.IN", "BAD \x1b[31m\xe9t\xc3\xa9", 100);
  EXPECT_EQ(run({"--verbose"}), 0);
  EXPECT_EQ(os.out_text, lines({"Q9\\x1B\\xFF.IN not-valid kept"}) +
                             "\n\nBBS Export program TovRank\n\nInput file: "
                             "C:\\IN\\Q9\\x1B\\xFF.IN\nMessage file format is not valid\nIt "
                             "should be a standard BBS EXPORT format\n");
}

// With $JOURNAL_STREAM naming standard output, each line carries its
// priority; naming anything else, or unset, none.
TEST_F(Station, PriorityPrefixOnlyForTheJournal) {
  message("Q9ABC.IN", "SP Q9ABC", 100);
  message("BAD.IN", "BAD", 200);
  message("Q9JKL.IN", "FULL", 300);
  os.add_file("C:\\tovrank.cfg", config_text("0"));
  // The first two numbers are what $JOURNAL_STREAM is compared with, written as "8:4242". The
  // second case differs only in the last digit and must already count as not the journal.
  os.output = FileIdentity{8, 4242, 0, 0};
  const struct {
    const char* stream;
    bool journal;
  } cases[] = {{"8:4242", true}, {"8:4243", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream);
    os.env["JOURNAL_STREAM"] = c.stream;
    os.out_text.clear();
    os.err_text.clear();
    os.add_file("C:\\IN\\Q9ABC.IN", whole("SP Q9ABC"));
    os.set_modified("C:\\IN\\Q9ABC.IN", 100);
    EXPECT_EQ(run({}), 1);
    const std::string info = c.journal ? "<6>" : "";
    const std::string warning = c.journal ? "<4>" : "";
    const std::string error = c.journal ? "<3>" : "";
    EXPECT_EQ(os.out_text, info + kStamp + "Q9ABC.IN converted FF13" +
                               (c.journal ? "01" : (c.stream[0] ? "03" : "05")) +
                               "T1.OUT 188 bytes stored\n" + warning + kStamp +
                               "BAD.IN not-valid kept\n" + error + kStamp +
                               "Q9JKL.IN failed exit 1 kept: Impossible to write FF13" +
                               (c.journal ? "02" : (c.stream[0] ? "04" : "06")) + "T1.OUT !\n");
    // The version line is used here without its last character so that "started:" can follow on
    // the same line. The prefixes are syslog levels: 6 for information, 4 for a warning and 3 for
    // an error.
    EXPECT_EQ(os.err_text,
              info + std::string(kVersionLine).substr(0, std::strlen(kVersionLine) - 1) +
                  " started: in_dir C:\\IN (C:\\IN), out_dir "
                  "C:\\OUT (C:\\OUT), callsign Q0XYZ, one pass\n" +
                  warning +
                  "tovrank-batch: warning: validity_days is 0 in tovrank.cfg: every upload has "
                  "expired when it is made\n" +
                  info + "tovrank-batch stopped after one pass, exit code 1\n");
  }
}

TEST_F(Station, MissingDriveIsSaidPlainly) {
  os.add_file("C:\\tovrank.cfg", "Q0XYZ\r\nFF\r\n2000\r\nT\r\n1\r\n2\r\n0\r\nK\r\nE:\r\nU:\\\r\n");
  // Drives count from 1 for A, so these are C, E and U. All three exist; what is missing is the
  // host directory of E and U. in_dir is looked at first, and out_dir is named only once E has its
  // directory.
  os.drives = {3, 5, 21};
  EXPECT_EQ(run({"--watch"}), 1);
  EXPECT_EQ(os.err_text,
            "tovrank-batch: in_dir E: is on drive E:, but TOVRANK_DRIVE_E is not set: set it to "
            "the host directory of drive E:\n");
  os.env["TOVRANK_DRIVE_E"] = "/srv/export";
  os.err_text.clear();
  EXPECT_EQ(run({}), 1);
  EXPECT_EQ(os.err_text,
            "tovrank-batch: out_dir U:\\ is on drive U:, but TOVRANK_DRIVE_U is not set: set it "
            "to the host directory of drive U:\n");
  EXPECT_TRUE(os.started.empty());
  EXPECT_TRUE(os.watched.empty());
}

// A failed run says what failed in the batch's own words: the directory,
// its host path, the fault and the user.
TEST_F(Station, FailedRunNamesWhatIsInTheWay) {
  const struct {
    const char* name;
    std::set<std::string> no_entry;
    std::set<std::string> no_write;
    const char* reason;
  } cases[] = {
      {"out_dir not entered",
       {"C:\\OUT"},
       {},
       "FF1301T1 not converted: cannot enter out_dir C:\\OUT (C:\\OUT): permission denied for "
       "user tovrank"},
      {"out_dir not written",
       {},
       {"C:\\OUT"},
       "FF1302T1 not converted: cannot write in out_dir C:\\OUT (C:\\OUT): permission denied "
       "for user tovrank"
       "; user tovrank needs write permission in C:\\OUT (the service: ReadWritePaths=C:\\OUT in "
       "its drop-in, and "
       "its user in the group that may write there)"},
      {"in_dir not written",
       {},
       {"C:\\IN"},
       "FF1303T1 not converted: cannot remove messages from in_dir C:\\IN (C:\\IN): permission "
       "denied for user tovrank"
       "; user tovrank needs write permission in C:\\IN (the service: ReadWritePaths=C:\\IN in its "
       "drop-in, and "
       "its user in the group that may write there)"},
      {"nothing in the way", {}, {}, "Impossible to write FF1304T1.OUT !"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    message("Q9JKL.IN", "FULL", 100);
    os.no_entry = c.no_entry;
    os.no_write = c.no_write;
    os.out_text.clear();
    EXPECT_EQ(run({}), 1);
    EXPECT_EQ(os.out_text, lines({std::string("Q9JKL.IN failed exit 1 kept: ") + c.reason}));
  }
  // With --keep nothing is removed from in_dir.
  message("Q9JKL.IN", "FULL", 100);
  os.no_entry.clear();
  // The same directory that explained the failure in the third case is no explanation under
  // --keep, because the message would not have been removed anyway. The line falls back to
  // tovrank's own words.
  os.no_write = {"C:\\IN"};
  os.out_text.clear();
  EXPECT_EQ(run({"--keep"}), 1);
  EXPECT_EQ(os.out_text,
            lines({"Q9JKL.IN failed exit 1 kept: Impossible to write FF1305T1.OUT !"}));
}

TEST_F(Station, VersionAndShortHelp) {
  EXPECT_EQ(run({"--version"}), 0);
  EXPECT_EQ(os.out_text, kVersionLine);
  EXPECT_TRUE(std::string(kVersionLine).starts_with("tovrank-batch 2."));
  os.out_text.clear();
  EXPECT_EQ(run({"-h"}), 0);
  EXPECT_EQ(os.out_text, kHelp);
  EXPECT_TRUE(os.started.empty());
}

TEST_F(Station, UsageAndHelp) {
  // A file name as argument, a server that is not known, an interval of zero and an option without
  // its value. Each ends with 2 and a text that starts with the fault and closes with the usage.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"Q9ABC.IN"},
                                               {"--server", "pacsat"},
                                               {"--interval", "0"},
                                               {"--watch", "--interval"}}) {
    SCOPED_TRACE(args[0]);
    os.err_text.clear();
    EXPECT_EQ(run(args), 2);
    EXPECT_TRUE(os.err_text.starts_with("tovrank-batch: ")) << os.err_text;
    EXPECT_TRUE(os.err_text.ends_with(kUsage)) << os.err_text;
  }
  EXPECT_EQ(run({"--help"}), 0);
  EXPECT_EQ(os.out_text, kHelp);
  EXPECT_TRUE(os.started.empty());
  // Neither a wrong command line nor --help gets as far as catching signals.
  EXPECT_FALSE(os.catching);
}

// These two texts go to standard output, with an empty line in front, and not to standard error
// like the batch's own faults. In the second half the file is found under its name in capitals,
// and its empty ninth line is the missing in_dir.
TEST_F(Station, ConfigurationRefusedAsTovrankRefusesIt) {
  os.remove_file("C:\\tovrank.cfg");
  EXPECT_EQ(run({"--watch"}), 1);
  EXPECT_EQ(os.out_text, "\ntovrank.cfg file not found !\ntovrank.cfg file not found\n");
  os.add_file("C:\\TOVRANK.CFG", "Q0XYZ\r\nFF\r\n2000\r\nT\r\n1\r\n2\r\n0\r\nK\r\n\r\nC:\\OUT\r\n");
  os.out_text.clear();
  EXPECT_EQ(run({}), 1);
  EXPECT_EQ(os.out_text, "\ntovrank.cfg: no value for in_dir\n");
  EXPECT_TRUE(os.started.empty());
}

TEST_F(Station, WarnsOnceAboutAUselessValidity) {
  // The expire time is the clock plus the days times 86400, and it must fit 32 bits. From kClock,
  // 30000 days give 3332000000, which fits; from 1798000000 they give 4390000000, which is over
  // 4294967295. From 1798007295, 28900 days give exactly 4294967295, and one day more is too much.
  const struct {
    const char* days;
    std::int64_t clock;
    const char* warning;
  } cases[] = {
      {"2", kClock, ""},
      {"0", kClock,
       "tovrank-batch: warning: validity_days is 0 in tovrank.cfg: every upload has expired when "
       "it is made\n"},
      {"-3", kClock,
       "tovrank-batch: warning: validity_days is -3 in tovrank.cfg: every upload has expired "
       "when it is made\n"},
      // 1993 + 30000 days still fits 32 bits; 2026 + 30000 days does not.
      {"30000", kClock, ""},
      {"30000", 1798000000,
       "tovrank-batch: warning: validity_days is 30000 in tovrank.cfg: the expire time passes "
       "2106-02-07 and wraps; the satellite purges every upload at once\n"},
      // Up to 2^32 - 1 exactly, and a day past it.
      {"28900", 1798007295, ""},
      {"28901", 1798007295,
       "tovrank-batch: warning: validity_days is 28901 in tovrank.cfg: the expire time passes "
       "2106-02-07 and wraps; the satellite purges every upload at once\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.days) + " days");
    os.add_file("C:\\tovrank.cfg", config_text(c.days));
    os.clock = c.clock;
    os.err_text.clear();
    // Two more waits, one that runs out and one with an event, give the batch further passes. The
    // text must still hold the warning only once.
    script_watch(os, {[](FakePlatform&) { return 0; }, [](FakePlatform&) { return 1; }});
    EXPECT_EQ(run({"--watch"}), 0);
    EXPECT_EQ(err_between(), c.warning);
  }
}

// One pass fails when it lists the directory and a watch when it sets up the watching, so the two
// texts differ in that word. In the last part the directory is there and only the watch fails;
// nothing is converted then either, not even once.
TEST_F(Station, InDirThatCannotBeReadOrWatched) {
  os.add_file("C:\\tovrank.cfg",
              "Q0XYZ\r\nFF\r\n2000\r\nT\r\n1\r\n2\r\n0\r\nK\r\nC:\\NONE\r\nC:\\OUT\r\n");
  EXPECT_EQ(run({}), 1);
  EXPECT_EQ(err_between(),
            "tovrank-batch: cannot list in_dir C:\\NONE (C:\\NONE): No such file or directory: "
            "check in_dir on line 9 of C:\\tovrank.cfg\n");
  os.err_text.clear();
  EXPECT_EQ(run({"--watch"}), 1);
  EXPECT_EQ(err_between(),
            "tovrank-batch: cannot watch in_dir C:\\NONE (C:\\NONE): No such file or directory: "
            "check in_dir on line 9 of C:\\tovrank.cfg\n");

  os.add_file("C:\\tovrank.cfg", config_text());
  os.err_text.clear();
  os.fail_watch = true;
  EXPECT_EQ(run({"--watch"}), 1);
  EXPECT_TRUE(err_between().starts_with("tovrank-batch: cannot watch in_dir C:\\IN (C:\\IN): "))
      << os.err_text;
  EXPECT_TRUE(os.started.empty());
}

TEST_F(Station, TovrankThatCannotBeStarted) {
  message("Q9ABC.IN", "SP Q9ABC", 100);
  os.program_output = nullptr;
  os.program_result = 127;
  os.program_dir = "";
  EXPECT_EQ(run({}), 1);
  EXPECT_TRUE(os.out_text.starts_with(std::string(kStamp) +
                                      "Q9ABC.IN failed exit 127 kept: cannot run tovrank: "))
      << os.out_text;
  EXPECT_EQ(os.started_paths, std::vector<std::string>{""});
}

// A message whose upload may be over the smallest server limit is
// converted without /k; the batch removes it itself once its upload has
// passed, and only while it is still the file it listed and no BBS is at
// it again: otherwise the upload is taken back and the message stays.
TEST_F(Station, MessageThatMayMakeATooLargeUploadIsRemovedByTheBatch) {
  const std::string big(150000, 'b');
  const struct {
    const char* name;
    std::function<void(FakePlatform&)> after;
    std::set<std::string> undeletable;
    const char* line;  // the log line after the stamp
    bool message_stays;
  } cases[] = {
      {"passed: removed", nullptr, {}, "BIG.IN converted FF1301T1.OUT 150180 bytes stored", false},
      {"a BBS lock file since",
       [](FakePlatform& fake) { fake.add_file("C:\\IN\\BIG.LCK", ""); },
       {},
       "BIG.IN locked BIG.LCK left",
       true},
      {"changed since",
       [](FakePlatform& fake) { append(fake, "C:\\IN\\BIG.IN", "more\n"); },
       {},
       "BIG.IN changed, left: written to while tovrank ran, no upload left; converted once it is "
       "quiet",
       true},
      {"cannot be removed",
       nullptr,
       {"C:\\IN\\BIG.IN"},
       "BIG.IN cannot be removed, left: remove: Permission denied (C:\\IN/BIG.IN); user tovrank "
       "needs write permission in C:\\IN (the service: ReadWritePaths=C:\\IN in its drop-in, and "
       "its user in the group that may write there)",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties both directories, so that neither the message nor an upload of the case before can
    // pass for one of this case. With the title count reset below, the upload is FF1301T1.OUT each
    // time.
    for (const std::string& name : os.files()) {
      if (name.starts_with("C:\\OUT\\") || name.starts_with("C:\\IN\\")) os.remove_file(name);
    }
    message("BIG.IN", big, 100);
    os.undeletable = c.undeletable;
    after_run = c.after;
    calls.clear();
    os.started.clear();
    os.out_text.clear();
    sequence_reset();
    // The exit code is not compared, and of the log only the first line is: in the case that
    // changes the message, the hook writes to it after each run, so the pass may go on with it and
    // log more.
    run({});
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], (std::vector<std::string>{"tovrank", "BIG.IN"}));  // no /k
    // Its line, whatever the clock says now (the cases follow each other).
    const std::string first = os.out_text.substr(0, os.out_text.find('\n'));
    // The stamp is cut off by its length, which is the same at any time of the clock.
    EXPECT_EQ(first.substr(std::strlen(kStamp)), c.line) << os.out_text;
    EXPECT_EQ(os.has_file("C:\\IN\\BIG.IN"), c.message_stays);
    // Never the message in the BBS and its upload in the outbox at once.
    EXPECT_EQ(os.has_file("C:\\OUT\\FF1301T1.OUT"), !c.message_stays);
    os.remove_file("C:\\IN\\BIG.LCK");
  }
}

// The placeholder callsign of the package: the service refuses to start,
// and names the file and line to edit.
TEST_F(Station, PlaceholderCallsignIsRefusedAtStart) {
  // The placeholder is known in small letters and with a suffix too. It is refused before the lock
  // file is made, so a refused start leaves nothing in the station directory.
  for (const char* callsign : {"N0CALL", "n0call-1"}) {
    SCOPED_TRACE(callsign);
    os.add_file(
        "C:\\tovrank.cfg",
        std::string(callsign) + "\r\nFF\r\n2000\r\nT\r\n1\r\n2\r\n0\r\nK\r\nC:\\IN\r\nC:\\OUT\r\n");
    message("Q9ABC.IN", "SP Q9ABC", 100);
    os.err_text.clear();
    EXPECT_EQ(run({"--watch"}), 1);
    EXPECT_EQ(os.err_text, std::string("tovrank-batch: callsign ") + callsign +
                               " on line 1 of C:\\tovrank.cfg is the package's placeholder: put "
                               "the station's own callsign there, then start again\n");
    EXPECT_TRUE(os.started.empty());
    EXPECT_FALSE(os.has_file("C:\\tovrank-batch.lock"));
  }
}

// A tovrank.cfg that is there but cannot be read is not "not found".
TEST_F(Station, ConfigurationThatCannotBeReadIsSaidSo) {
  // The file is there but opening it fails. The text goes to standard error and standard output
  // stays empty, while a file that is not there is reported on standard output.
  os.fail_open = {"C:\\tovrank.cfg"};
  EXPECT_EQ(run({}), 1);
  EXPECT_TRUE(os.err_text.starts_with("tovrank-batch: C:\\tovrank.cfg cannot be read: "))
      << os.err_text;
  EXPECT_NE(os.err_text.find(" for user tovrank: give that user read permission on it"),
            std::string::npos)
      << os.err_text;
  EXPECT_EQ(os.out_text, "");
}

// tovrank.cfg is read again at each pass: a fault made while the service
// runs stops the conversions, with the fault said, until it is mended.
TEST_F(Station, ConfigurationIsReadAgainAtEachPass) {
  message("Q9ABC.IN", "SP Q9ABC", 100);
  // Q9DEF.IN arrives together with the broken configuration and is left alone. The second step
  // only mends the configuration, and the event from that is enough: the message is converted
  // without waiting for a full pass. With a settle time of 0 no wait comes in between.
  script_watch(os, {[](FakePlatform& fake) {
                      fake.add_file("C:\\tovrank.cfg", "Q0XYZ\r\n");
                      fake.add_file("C:\\IN\\Q9DEF.IN", whole("SP Q9DEF"));
                      return 1;
                    },
                    [](FakePlatform& fake) {
                      fake.add_file("C:\\tovrank.cfg", config_text());
                      return 1;
                    }});
  EXPECT_EQ(run({"--watch", "--settle", "0"}), 0);
  EXPECT_EQ(runs(), (std::vector<std::string>{"Q9ABC.IN", "Q9DEF.IN"}));
  EXPECT_EQ(err_between(),
            "tovrank-batch: tovrank.cfg: traffic_letter longer than 1 characters (in C:): nothing "
            "is converted until it is mended\n");
}

// --keep: what was converted stays remembered in the station directory,
// so a new start does not convert it again; a message that changed goes
// again, and one that left in_dir is forgotten there too.
TEST_F(Station, KeptMessagesAreRememberedOnDisk) {
  message("Q9ABC.IN", "SP Q9ABC", 100);
  message("Q9DEF.IN", "SP Q9DEF", 200);
  // The second run stands for a new start: it converts nothing, because what the first one kept is
  // read back from the state file. No file with the ending .new may be left over once the state
  // has been written.
  EXPECT_EQ(run({"--keep"}), 0);
  EXPECT_EQ(run({"--keep"}), 0);
  EXPECT_EQ(runs(), (std::vector<std::string>{"Q9ABC.IN", "Q9DEF.IN"}));
  EXPECT_FALSE(os.has_file("C:\\tovrank-batch.state.new"));
  const std::string memory = os.file("C:\\tovrank-batch.state");
  // The 12 is the length of the output's name that follows it, FF1301T1.OUT.
  EXPECT_NE(memory.find(" 12 FF1301T1.OUT Q9ABC.IN\n"), std::string::npos) << memory;
  EXPECT_NE(memory.find(" 12 FF1302T1.OUT Q9DEF.IN\n"), std::string::npos) << memory;

  // The new text and time make this a different file from the one remembered, so it is converted
  // once more and its entry names the new output. The last run then converts nothing. Q9DEF.IN is
  // no longer in in_dir, and its entry must be gone.
  message("Q9ABC.IN", "SP Q9ABC again", 300);
  os.remove_file("C:\\IN\\Q9DEF.IN");
  EXPECT_EQ(run({"--keep"}), 0);
  EXPECT_EQ(run({"--keep"}), 0);
  EXPECT_EQ(runs(), (std::vector<std::string>{"Q9ABC.IN", "Q9DEF.IN", "Q9ABC.IN"}));
  const std::string after = os.file("C:\\tovrank-batch.state");
  EXPECT_EQ(after.find("Q9DEF.IN"), std::string::npos) << after;
  EXPECT_NE(after.find(" 12 FF1303T1.OUT Q9ABC.IN\n"), std::string::npos) << after;
}

// A memory that cannot be read as the station's own (a link, an
// unreadable file) stops the start: without it, kept messages would go up
// again.
TEST_F(Station, MemoryThatCannotBeReadStopsTheStart) {
  message("Q9ABC.IN", "SP Q9ABC", 100);
  os.add_file("C:\\tovrank-batch.state", "");
  // The state file is made a link, which is refused even though the file behind the name is there
  // and empty. The batch ends with 1 before any message is started.
  os.links.insert("C:\\TOVRANK-BATCH.STATE");
  os.links.insert("C:\\tovrank-batch.state");
  EXPECT_EQ(run({"--keep"}), 1);
  EXPECT_TRUE(err_between().starts_with("tovrank-batch: C:\\tovrank-batch.state cannot be read: "))
      << os.err_text;
  EXPECT_TRUE(os.started.empty());
}

TEST(MemoryLine, RoundTripsAndRefusesWhatItDoesNotMake) {
  MemoryEntry entry;
  entry.kept = Kept::refused;
  // The four numbers of the identity are written in this order, and the last has 19 digits, so it
  // needs all of a 64-bit integer to come back unchanged.
  entry.identity = {2049, 123456, 646707, 1798000000123456789};
  entry.detail = "too large for pi_pacsat (646707 bytes, limit 153600)";
  const std::string line = memory_line("Q9 ABC.IN", entry);
  // Both the detail and the name contain spaces, so a space cannot mark where one ends. The 52 is
  // the length of the detail: the reader takes that many characters, and what follows the next
  // space is the name.
  EXPECT_EQ(line,
            "refused 2049 123456 646707 1798000000123456789 52 too large for pi_pacsat (646707 "
            "bytes, limit 153600) Q9 ABC.IN\n");
  std::string name;
  MemoryEntry back;
  // The reader takes the line without its newline, which the writer puts at the end.
  ASSERT_TRUE(parse_memory_line(std::string_view(line).substr(0, line.size() - 1), name, back));
  EXPECT_EQ(name, "Q9 ABC.IN");
  EXPECT_EQ(back.kept, Kept::refused);
  EXPECT_EQ(back.identity, entry.identity);
  EXPECT_EQ(back.detail, entry.detail);
  // Refused in turn: an empty line, a first word that is not used, a missing name, a number with a
  // letter in it, a length that goes past the end of the line, an empty name, and a line cut short
  // after three numbers.
  for (const char* bad : {"", "kept 1 2 3 4 0  A.IN", "converted 1 2 3 4 12 FF1301T1.OUT",
                          "converted 1 2 x 4 12 FF1301T1.OUT A.IN", "converted 1 2 3 4 99 X A.IN",
                          "converted 1 2 3 4 12 FF1301T1.OUT ", "converted 1 2 3"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_memory_line(bad, name, back));
  }
}

}  // namespace
}  // namespace tovrank::batch
