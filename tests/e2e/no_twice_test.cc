// Every message in exactly one upload, never cut, never in two: a waiting
// upload keeps its number, the bytes checked are the bytes sent, a message
// that changed under "/k" is left for a later run, and a lock that someone
// else keeps delays a run at most 60 s.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/held_lock.h"
#include "e2e/station.h"
#include "support/console_texts.h"

namespace tovrank::test {
namespace {

namespace fs = std::filesystem;

std::string destination_of(const std::string& output) {
  return item_value(read_items(read_file(output), nullptr), 0x14);
}

std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// 101 messages of one UTC day with every upload still in the outbox: the
// 101st finds no free number and waits, tovrank.dat as it was. Uploads that
// have expired (valid for 0 days) are replaced as the title scheme says.
TEST(NoMessageTwice, HundredAndFirstMessageOfADay) {
  for (const bool expired : {false, true}) {
    SCOPED_TRACE(expired ? "expired uploads" : "waiting uploads");
    StationConfig config;
    config.validity_days = expired ? "0" : "2";
    const Station station(config);
    std::set<std::string> destinations;
    for (int n = 1; n <= 100; ++n) {
      const std::string name = "M" + std::to_string(n);
      write_file(station.in(name + ".IN"), export_message(200, static_cast<unsigned>(n)));
      const ProcessResult result = station.run({name + ".IN", "/k"});
      ASSERT_EQ(result.exit_code, 0) << name << result.out << result.err;
    }
    EXPECT_EQ(read_file(station.path("tovrank.dat")), "13 100 ");
    for (int n = 1; n <= 100; ++n) {
      destinations.insert(destination_of(station.out("FF13" + two_digits(n) + "T1.OUT")));
    }
    EXPECT_EQ(destinations.size(), 100u);

    write_file(station.in("LAST.IN"), export_message(200, 101));
    const ProcessResult result = station.run({"LAST.IN", "/k"});
    const std::string head = console_head("C:\\IN\\LAST.IN") + export_listing(101);
    if (expired) {
      // Number 100 was the last: 1 comes next, and its upload has expired.
      EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
      // Not truncated: the end of the longer text before stays behind it.
      EXPECT_EQ(read_file(station.path("tovrank.dat")), "13 1 0 ");
      EXPECT_EQ(destination_of(station.out("FF1301T1.OUT")), "LAST");
      EXPECT_FALSE(exists(station.in("LAST.IN")));
    } else {
      EXPECT_EQ(result.out, head + "\nNo free title on UTC day 13, left for a later run\n");
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(read_file(station.path("tovrank.dat")), "13 100 ");
      EXPECT_EQ(list_dir(station.in("")), std::vector<std::string>{"LAST.IN"});
      EXPECT_EQ(list_dir(station.out("")).size(), 100u);
      EXPECT_EQ(destination_of(station.out("FF1301T1.OUT")), "M1");
    }
  }
}

// tovrank.dat reset (a purge and reinstall, or a second station on the same
// outbox): the numbers whose uploads still wait are passed over.
TEST(NoMessageTwice, ResetCountPassesOverWaitingUploads) {
  const Station station;
  for (const char* name : {"A.IN", "B.IN"}) {
    write_file(station.in(name), export_message(200, name[0]));
    ASSERT_EQ(station.run({name, "/k"}).exit_code, 0);
  }
  fs::remove(station.path("tovrank.dat"));
  write_file(station.in("C.IN"), export_message(200, 'C'));
  const ProcessResult result = station.run({"C.IN", "/k"});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_EQ(read_file(station.path("tovrank.dat")), "13 3 ");
  EXPECT_EQ(destination_of(station.out("FF1301T1.OUT")), "A");
  EXPECT_EQ(destination_of(station.out("FF1302T1.OUT")), "B");
  EXPECT_EQ(destination_of(station.out("FF1303T1.OUT")), "C");
}

// A BBS appends the first half of a second message while the run waits for
// tovrank.dat, after the check: the output holds the checked bytes only.
// With "/k" the message is left for a later run and no output stays.
TEST(NoMessageTwice, AppendBetweenTheCheckAndTheCopy) {
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "/k" : "no option");
    const Station station;
    const std::string message = export_message(300);
    write_file(station.in("Q9ABC.IN"), message);
    write_file(station.path("tovrank.dat"), "");
    HeldLock sequence(station.path("tovrank.dat"), O_RDWR);
    std::vector<std::string> args{"Q9ABC.IN"};
    if (kill) args.push_back("/k");
    ProcessSpec request = station.request(args);
    request.timeout_seconds = 60;
    GroupRun run(request);
    ASSERT_TRUE(eventually([&] { return exists(station.in("Q9ABC.LCK")); }));
    // The check is a few lines of reading: long done after this.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string half = "SP Q9XYZ < F6XYZ\r\nfirst half of a second";
    {
      const int fd = ::open(station.in("Q9ABC.IN").c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, half.data(), half.size()), static_cast<ssize_t>(half.size()));
      ::close(fd);
    }
    sequence.release();
    const int code = run.wait();
    EXPECT_EQ(read_file(station.in("Q9ABC.IN")), message + half);
    EXPECT_EQ(read_file(station.path("tovrank.dat")), "13 1 ");
    if (kill) {
      EXPECT_EQ(code, 1);
      EXPECT_EQ(list_dir(station.out("")), std::vector<std::string>{});
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(message_in_output(station.out("FF1301T1.OUT"), station.path("body")) == message,
                true);
    }
  }
}

// tovrank.dat or the start directory locked by someone who never lets go:
// the run waits at most 60 s (the clock runs 60 times faster here), then
// leaves the message for a later run without using a number.
TEST(NoMessageTwice, LockHeldByAnotherProcessIsWaitedForAtMostAMinute) {
  for (const bool directory : {false, true}) {
    SCOPED_TRACE(directory ? "the start directory" : "tovrank.dat");
    const Station station;
    write_file(station.in("Q9ABC.IN"), export_message(300));
    write_file(station.path("tovrank.dat"), "13 4 ");
    HeldLock held(directory ? station.root() : station.path("tovrank.dat"),
                  directory ? O_RDONLY | O_DIRECTORY : O_RDONLY);
    ProcessSpec request = station.request({"Q9ABC.IN", "/k"}, {{"FAKETIME", "@740000000 x60"}});
    request.timeout_seconds = 30;
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult result = run_process(request);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
    const std::string name = directory ? fs::canonical(station.root()).string() : "tovrank.dat";
    const std::string text = "\n" + name + " is locked by another process, left for a later run\n";
    ASSERT_GE(result.out.size(), text.size()) << result.out;
    EXPECT_EQ(result.out.substr(result.out.size() - text.size()), text);
    EXPECT_EQ(read_file(station.path("tovrank.dat")), "13 4 ");
    EXPECT_EQ(list_dir(station.in("")), std::vector<std::string>{"Q9ABC.IN"});
    EXPECT_EQ(list_dir(station.out("")), std::vector<std::string>{});
  }
}

// A new tovrank.dat is the station's alone: nobody else can open it to hold
// its lock.
TEST(NoMessageTwice, NewSequenceFileIsForTheStationAlone) {
  const Station station;
  write_file(station.in("Q9ABC.IN"), export_message(300));
  ASSERT_EQ(station.run({"Q9ABC.IN"}).exit_code, 0);
  EXPECT_EQ(fs::status(station.path("tovrank.dat")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// "/k" that cannot remove the message (an export directory the run may
// read but not write) takes its output back: a later run would upload the
// message again.
TEST(NoMessageTwice, MessageThatCannotBeRemovedTakesTheOutputBack) {
  if (!why_no_other_user().empty()) GTEST_SKIP() << why_no_other_user();
  const Station station;
  const std::string message = export_message(300);
  write_file(station.in("Q9ABC.IN"), message);
  fs::permissions(station.root(), fs::perms::all);
  fs::permissions(station.path("OUT"), fs::perms::all);
  fs::permissions(station.path("IN"), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
  ProcessSpec request = as_other_user(station.request({"Q9ABC.IN", "/k"}));
  request.timeout_seconds = 60;
  const ProcessResult result = run_process(request);
  EXPECT_EQ(result.out, console_head("C:\\IN\\Q9ABC.IN") + export_listing() + kTitle + kReport +
                            "\nC:\\IN\\Q9ABC.IN cannot be removed, left for a later run\n" +
                            kFatal);
  EXPECT_EQ(result.err, "remove: Permission denied\n");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(read_file(station.in("Q9ABC.IN")) == message, true);
  EXPECT_EQ(list_dir(station.out("")), std::vector<std::string>{});
}

// A waiting upload is seen where the output goes, whatever form out_dir
// has: relative ones are entered from the drive their first letter names
// ("eout" is on drive E when E is mounted), as the run enters them. A
// waiting upload keeps its number; an expired one is replaced.
struct OutDirForm {
  const char* out_dir;
  bool drive_e;      // TOVRANK_DRIVE_E mounts root/edrive
  const char* host;  // where the uploads are, under the root
};

const OutDirForm kOutDirForms[] = {
    {"C:\\OUT", false, "OUT"},       {"c:\\out", false, "OUT"},
    {"OUT", false, "OUT"},           {"eout", true, "edrive/eout"},
    {"E:eout", true, "edrive/eout"}, {"E:\\EOUT", true, "edrive/eout"},
    {"eout\\", true, "edrive/eout"},
};

TEST(NoMessageTwice, WaitingUploadIsSeenInOutDirOfEveryForm) {
  for (const OutDirForm& form : kOutDirForms) {
    for (const bool expired : {false, true}) {
      SCOPED_TRACE(std::string(form.out_dir) + (expired ? ", expired" : ", waiting"));
      StationConfig config;
      config.out_dir = form.out_dir;
      config.validity_days = expired ? "0" : "2";
      const Station station(config);
      fs::create_directories(station.path(form.host));
      std::vector<std::pair<std::string, std::string>> env;
      if (form.drive_e) env.emplace_back("TOVRANK_DRIVE_E", station.path("edrive"));
      const std::string out = station.path(form.host) + "/";

      write_file(station.in("A.IN"), export_message(200, 'A'));
      ASSERT_EQ(station.run({"A.IN", "/k"}, env).exit_code, 0);
      ASSERT_TRUE(exists(out + "FF1301T1.OUT"));
      // A reset count: the run starts again at number 1.
      fs::remove(station.path("tovrank.dat"));
      write_file(station.in("B.IN"), export_message(200, 'B'));
      const ProcessResult result = station.run({"B.IN", "/k"}, env);
      EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
      EXPECT_EQ(result.err, "");
      EXPECT_FALSE(exists(station.in("B.IN")));
      if (expired) {
        EXPECT_EQ(read_file(station.path("tovrank.dat")), "13 1 ");
        EXPECT_EQ(list_dir(out), std::vector<std::string>{"FF1301T1.OUT"});
        EXPECT_EQ(destination_of(out + "FF1301T1.OUT"), "B");
      } else {
        EXPECT_EQ(read_file(station.path("tovrank.dat")), "13 2 ");
        EXPECT_EQ(list_dir(out), (std::vector<std::string>{"FF1301T1.OUT", "FF1302T1.OUT"}));
        EXPECT_EQ(destination_of(out + "FF1301T1.OUT"), "A");
        EXPECT_EQ(destination_of(out + "FF1302T1.OUT"), "B");
      }
    }
  }
}

// Every title held and no tovrank.dat yet: the message waits, and the file
// stays missing.
TEST(NoMessageTwice, NoFreeTitleLeavesAMissingSequenceFileMissing) {
  const Station station;
  for (int n = 1; n <= 100; ++n) {
    fs::create_directory(station.out("FF13" + two_digits(n) + "T1.OUT"));
  }
  const std::string message = export_message(200, 7);
  write_file(station.in("Q9ABC.IN"), message);
  const ProcessResult result = station.run({"Q9ABC.IN", "/k"});
  EXPECT_EQ(result.out, console_head("C:\\IN\\Q9ABC.IN") + export_listing(7) +
                            "\nNo free title on UTC day 13, left for a later run\n");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_FALSE(fs::exists(fs::symlink_status(station.path("tovrank.dat"))));
  EXPECT_EQ(read_file(station.in("Q9ABC.IN")), message);
}

// tovrank.dat as a link to someone else's file: never written through, the
// run refused before anything is staged, the message kept.
TEST(NoMessageTwice, SequenceFileThatIsALinkIsRefused) {
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "to nothing" : "to a file");
    const Station station;
    const std::string target = station.path("root-only");
    if (!dangling) write_file(target, "do not touch\n");
    fs::create_symlink(target, station.path("tovrank.dat"));
    const std::string message = export_message(200, 3);
    write_file(station.in("Q9ABC.IN"), message);
    const ProcessResult result = station.run({"Q9ABC.IN", "/k"});
    EXPECT_EQ(result.out, console_head("C:\\IN\\Q9ABC.IN") + export_listing(3) + kFatal);
    EXPECT_EQ(result.err, "tovrank.dat: Is a symbolic link, not followed: remove the link\n");
    EXPECT_EQ(result.exit_code, 1);
    if (dangling) {
      EXPECT_FALSE(exists(target));
    } else {
      EXPECT_EQ(read_file(target), "do not touch\n");
    }
    EXPECT_EQ(read_file(station.in("Q9ABC.IN")), message);
    EXPECT_EQ(list_dir(station.out("")), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tovrank::test
