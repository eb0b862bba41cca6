// tovrank-batch on the fake platform, with a stand-in for tovrank that
// acts on the message's first word the way tovrank acts on such a file.
#include "tovrank-batch/batch.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "tovrank-batch/options.h"
#include "platform/fake_platform.h"
#include "core/common.h"
#include "support/fake_exit.h"

namespace tovrank::batch {
namespace {

using test::exit_code_of;

// 1993-06-13 19:33:20 UTC.
constexpr std::int64_t kClock = 740000000;
constexpr const char* kStamp = "1993-06-13T19:33:20Z ";
constexpr const char* kTovrank = "/opt/tovrank/tovrank";
constexpr const char* kPfhinfo = "/opt/tovrank/pfhinfo";

std::string config_text(const std::string& validity_days = "2") {
  return "Q0XYZ\r\nFF\r\n2000\r\nT\r\n1\r\n" + validity_days +
         "\r\n0\r\nBBS MAIL\r\nC:\\IN\r\nC:\\OUT\r\n";
}

// What the stand-in does with a message whose text begins with this word.
//   SP ...  stored       BIG  packed       BAD  not valid
//   FULL    output not writable            RACE locked by another program
//   GROWS   changed during the run         DIES ended by SIGINT
class Station : public testing::Test {
 protected:
  Station() {
    os.clock = kClock;
    os.program_dir = "/opt/tovrank";
    os.add_file("C:\\tovrank.cfg", config_text());
    os.add_dir("C:\\IN");
    os.add_dir("C:\\OUT");
    os.program_output = [this](FakePlatform& fake, const std::vector<std::string>& argv,
                               std::string& console) {
      if (argv[0] == "pfhinfo") {
        console = pfhinfo_output;
        return pfhinfo_result;
      }
      const int result = tovrank(fake, argv, console);
      if (after_run) after_run(fake);
      return result;
    };
  }

  // A message file written at `seconds`.
  void message(const std::string& name, const std::string& text, std::int64_t seconds) {
    os.add_file("C:\\IN\\" + name, text);
    os.set_modified("C:\\IN\\" + name, seconds);
  }

  int run(const std::vector<std::string>& args) {
    int code = -1;
    const int exited = exit_code_of([&] { code = batch_main(os, args); });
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

  static std::string lines(const std::vector<std::string>& tails) {
    std::string text;
    for (const std::string& tail : tails) text += kStamp + tail + "\n";
    return text;
  }

  FakePlatform os;
  std::string pfhinfo_output;
  int pfhinfo_result = 0;
  std::function<void(FakePlatform&)> after_run;

 private:
  int tovrank(FakePlatform& fake, const std::vector<std::string>& argv, std::string& console) {
    std::string name = argv[1];
    upper_case(name);
    const std::string input = "C:\\IN\\" + name;
    const std::string text = fake.file(input);
    console = "\n\nBBS Export program TovRank\n\nInput file: " + input;
    if (text.starts_with("BAD")) {
      console += "\nMessage file format is not valid\nIt should be a standard BBS EXPORT format\n";
      return 255;
    }
    if (text.starts_with("RACE")) {
      console += "\n" + input + " is locked by " + name.substr(0, name.find('.')) +
                 ".LCK, left for a later run\n";
      return 1;
    }
    if (text.starts_with("DIES")) return 130;
    const std::string title = format("FF13%02dT1", ++sequence_);
    const std::string output = "C:\\OUT\\" + title + ".OUT";
    console += "\nMessage title: " + title + ".IN";
    if (text.starts_with("BIG"))
      console += "\nExecuting shell: pkzip " + title + " " + title + ".IN\n";
    if (text.starts_with("FULL")) {
      console += "\nImpossible to write " + title + ".OUT !\n\nOutput file: " + output +
                 "\nError while running TOVRANK program!\n";
      return 1;
    }
    fake.add_file(output, std::string(180 + text.size(), 'x'));
    console += "\nOutput file: " + output;
    if (text.starts_with("GROWS")) {
      console += "\n" + input + " changed during the run, kept\n";
    } else if (argv.size() > 2 && argv[2] == "/k") {
      fake.remove_file(input);
      console += "\nRemoved " + input + "\n";
    }
    return 0;
  }

  int sequence_ = 0;
};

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
  message("GROWS.IN", "GROWS", 560);
  message("DIES.IN", "DIES", 570);
  message("TIE.IN", "SP TIE", 600);  // same time as q9low.in: by name
  // None of these is a message tovrank would read under its name.
  message("Q9ABC.OLD.IN", "SP", 1);
  message("README.TXT", "SP", 1);
  message("Q9ABC.INN", "SP", 1);
  message(".IN", "SP", 1);
  message(std::string(37, 'A') + ".IN", "SP", 1);
  message(std::string(36, 'A') + ".in", "SP", 2);  // 39 characters: taken
  os.add_dir("C:\\IN\\SUB.IN");

  EXPECT_EQ(run({}), 1);

  const std::string long_name = std::string(36, 'A') + ".in";
  EXPECT_EQ(runs(), (std::vector<std::string>{long_name, "Q9ABC.IN", "Q9DEF.IN", "BAD.IN",
                                              "Q9MNO.IN", "Q9JKL.IN", "RACE.IN", "GROWS.IN",
                                              "DIES.IN", "TIE.IN", "q9low.in"}));
  // pfhinfo checks each output in between.
  for (std::size_t i = 0; i < os.started.size(); ++i) {
    const bool tovrank = os.started[i][0] == "tovrank";
    EXPECT_EQ(os.started[i].back().ends_with(".OUT"), !tovrank);
    if (tovrank) {
      EXPECT_EQ(os.started[i].back(), "/k");
    }
    EXPECT_EQ(os.started_paths[i], tovrank ? kTovrank : kPfhinfo);
  }
  EXPECT_EQ(os.out_text, lines({
                             long_name + " converted FF1301T1.OUT 182 bytes stored",
                             "Q9ABC.IN converted FF1302T1.OUT 188 bytes stored",
                             "Q9DEF.IN converted FF1303T1.OUT 191 bytes packed",
                             "BAD.IN not-valid kept",
                             "Q9GHI.IN locked Q9GHI.LCK left",
                             "Q9MNO.IN converted FF1304T1.OUT 188 bytes stored",
                             "Q9JKL.IN failed exit 1 kept: Impossible to write FF1305T1.OUT !",
                             "RACE.IN locked RACE.LCK left",
                             "GROWS.IN changed FF1306T1.OUT 185 bytes stored kept",
                             "DIES.IN failed exit 130 kept: Input file: C:\\IN\\DIES.IN",
                             "TIE.IN converted FF1307T1.OUT 186 bytes stored",
                             "q9low.in converted FF1308T1.OUT 188 bytes stored",
                         }));
  EXPECT_EQ(os.err_text, "");
  EXPECT_TRUE(os.catching);
}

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

void script_watch(FakePlatform& os, std::vector<Step> steps, std::vector<int>* timeouts = nullptr) {
  os.watch = [steps = std::move(steps), timeouts, next = std::size_t{0}](FakePlatform& fake,
                                                                         int timeout_ms) mutable {
    if (timeouts != nullptr) timeouts->push_back(timeout_ms);
    if (next < steps.size()) return steps[next++](fake);
    fake.signal = SIGTERM;
    return -1;
  };
}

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
                      fake.add_file("C:\\IN\\Q9ABC.IN", "SP Q9ABC again");
                      return 1;
                    },
                    [](FakePlatform&) { return 0; }});
  EXPECT_EQ(run({"--watch", "--keep"}), 0);
  EXPECT_EQ(os.started,
            (std::vector<std::vector<std::string>>{{"tovrank", "Q9ABC.IN"},
                                                   {"pfhinfo", "C:\\OUT\\FF1301T1.OUT"},
                                                   {"tovrank", "Q9ABC.IN"},
                                                   {"pfhinfo", "C:\\OUT\\FF1302T1.OUT"}}));
  EXPECT_TRUE(os.has_file("C:\\IN\\Q9ABC.IN"));
  EXPECT_EQ(os.out_text, lines({"Q9ABC.IN converted FF1301T1.OUT 188 bytes stored",
                                "Q9ABC.IN converted FF1302T1.OUT 194 bytes stored"}));
}

// A failing run finishes a file in in_dir itself (its lock file): only the
// passes at the interval try it again.
TEST_F(Station, FailedIsRetriedAtTheIntervalOnly) {
  message("Q9JKL.IN", "FULL", 100);
  std::vector<int> timeouts;
  script_watch(os,
               {[](FakePlatform&) { return 1; }, [](FakePlatform&) { return 1; },
                [](FakePlatform&) { return 0; },
                [](FakePlatform& fake) {
                  fake.add_file("C:\\IN\\Q9JKL.IN", "SP now it fits");
                  return 1;
                }},
               &timeouts);
  EXPECT_EQ(run({"--watch", "--interval", "5"}), 0);
  EXPECT_EQ(os.out_text, lines({"Q9JKL.IN failed exit 1 kept: Impossible to write FF1301T1.OUT !",
                                "Q9JKL.IN failed exit 1 kept: Impossible to write FF1302T1.OUT !",
                                "Q9JKL.IN converted FF1303T1.OUT 194 bytes stored"}));
  EXPECT_EQ(timeouts, std::vector<int>(5, 5000));
}

// Files that keep coming hold off no full pass: it is due by the clock.
TEST_F(Station, FullPassIsDueByTheClockWhileEventsKeepComing) {
  message("Q9JKL.IN", "FULL", 100);
  std::vector<int> timeouts;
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
  script_watch(os, {[](FakePlatform&) { return 0; },
                    [](FakePlatform& fake) {
                      fake.add_file("C:\\IN\\NEW.IN", "SP NEW");
                      return 1;
                    },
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
  after_run = [](FakePlatform& fake) { fake.signal = SIGHUP; };
  EXPECT_EQ(run({}), 1);
  EXPECT_EQ(runs(), std::vector<std::string>{"Q9JKL.IN"});
}

// The terminal's SIGINT reaches tovrank too: stopped, not failed.
TEST_F(Station, TovrankStoppedWithUsIsNoFailure) {
  message("DIES.IN", "DIES", 100);
  message("Q9ABC.IN", "SP Q9ABC", 200);
  after_run = [](FakePlatform& fake) { fake.signal = SIGINT; };
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(os.out_text, lines({"DIES.IN stopped exit 130 kept"}));
}

TEST_F(Station, ServerCheckAddsPfhinfosWarnings) {
  message("Q9ABC.IN", "SP Q9ABC", 100);
  message("BAD.IN", "BAD", 200);
  pfhinfo_output =
      "FF1301T1.OUT: 188 bytes\n  warning: no keywords for pi_pacsat\nFF1301T1.OUT: PASS\n";
  EXPECT_EQ(run({"--server", "pi_pacsat"}), 0);
  EXPECT_EQ(os.started, (std::vector<std::vector<std::string>>{
                            {"tovrank", "Q9ABC.IN", "/k"},
                            {"pfhinfo", "--server", "pi_pacsat", "C:\\OUT\\FF1301T1.OUT"},
                            {"tovrank", "BAD.IN", "/k"}}));
  EXPECT_EQ(os.started_paths[1], kPfhinfo);
  EXPECT_EQ(os.out_text, lines({"Q9ABC.IN converted FF1301T1.OUT 188 bytes stored warning: no "
                                "keywords for pi_pacsat",
                                "BAD.IN not-valid kept"}));

  os.out_text.clear();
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
  EXPECT_EQ(os.started, (std::vector<std::vector<std::string>>{
                            {"tovrank", "Q9ABC.IN", "/k"}, {"pfhinfo", "C:\\OUT\\FF1301T1.OUT"}}));
  EXPECT_EQ(os.out_text, lines({"Q9ABC.IN converted FF1301T1.OUT 188 bytes stored warning: no "
                                "known ground station or server reads a header over 1024 bytes: "
                                "this header has 1050"}));
}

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

TEST_F(Station, OnlyOneBatchPerStationDirectory) {
  message("Q9ABC.IN", "SP Q9ABC", 100);
  os.held_locks.insert(os.key("C:\\tovrank-batch.lock"));
  EXPECT_EQ(run({"--watch"}), 2);
  EXPECT_EQ(os.err_text,
            "tovrank-batch: another tovrank-batch is running in this station directory\n");
  EXPECT_TRUE(os.started.empty());
  EXPECT_TRUE(os.watched.empty());

  os.held_locks.clear();
  os.err_text.clear();
  os.fail_open.insert(os.key("C:\\tovrank-batch.lock"));
  EXPECT_EQ(run({}), 1);
  EXPECT_EQ(os.err_text, "tovrank-batch: tovrank-batch.lock: Permission denied\n");
  EXPECT_TRUE(os.started.empty());

  // Never the station directory itself: tovrank locks that.
  for (const std::string& entry : os.trace) EXPECT_FALSE(entry.starts_with("lock_dir")) << entry;
}

TEST_F(Station, UsageAndHelp) {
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
  EXPECT_FALSE(os.catching);
}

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
    script_watch(os, {[](FakePlatform&) { return 0; }, [](FakePlatform&) { return 1; }});
    EXPECT_EQ(run({"--watch"}), 0);
    EXPECT_EQ(os.err_text, c.warning);
  }
}

TEST_F(Station, InDirThatCannotBeReadOrWatched) {
  os.add_file("C:\\tovrank.cfg",
              "Q0XYZ\r\nFF\r\n2000\r\nT\r\n1\r\n2\r\n0\r\nK\r\nC:\\NONE\r\nC:\\OUT\r\n");
  EXPECT_EQ(run({}), 1);
  EXPECT_EQ(os.err_text, "tovrank-batch: C:\\NONE: No such file or directory\n");
  os.err_text.clear();
  EXPECT_EQ(run({"--watch"}), 1);
  EXPECT_EQ(os.err_text, "tovrank-batch: watch C:\\NONE: No such file or directory\n");

  os.add_file("C:\\tovrank.cfg", config_text());
  os.err_text.clear();
  os.fail_watch = true;
  EXPECT_EQ(run({"--watch"}), 1);
  EXPECT_TRUE(os.err_text.starts_with("tovrank-batch: watch C:\\IN: ")) << os.err_text;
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

}  // namespace
}  // namespace tovrank::batch
