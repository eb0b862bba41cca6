// Runs beside a live BBS, end to end: runs on either side of midnight, a
// message the BBS appends to meanwhile, BBS lock files, a staged name that
// cannot be written, a message that is one of the run's own work files, a
// message past 4 GiB, signals, and a relative out_dir. No message may be
// lost, no output replaced by another message's, no work file left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/held_lock.h"
#include "e2e/station.h"

namespace tovrank::test {
namespace {

namespace fs = std::filesystem;

void set_mtime(const std::string& path, std::int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::string destination_of(const std::string& output) {
  return item_value(read_items(read_file(output), nullptr), 0x14);
}

// 1993-06-13 23:59:59 UTC and the seconds after it, on the 14th.
constexpr std::int64_t kLastSecondOf13th = 740015999;

// A run that has read 23:59:59 takes its number after a run of 00:00:00
// has begun: the later run must wait for it, so that neither can take a
// title of the other day that an earlier output already has.
TEST(LiveStation, RunsOnEitherSideOfMidnightNeverReplaceAnOutput) {
  const Station station;
  write_file(station.in("M0.IN"), export_message(300, 0));
  ASSERT_EQ(station.run({"M0.IN", "/k"}).exit_code, 0);  // the 13th's FF1301T1.OUT
  const std::string morning = read_file(station.out("FF1301T1.OUT"));
  for (const char* name : {"LATE.IN", "EARLY.IN", "NEXT.IN"}) {
    write_file(station.in(name), export_message(300, name[0]));
  }

  // The test holds tovrank.dat, so the 23:59:59 run stops at its number.
  HeldLock sequence(station.path("tovrank.dat"), O_RDWR);
  ProcessSpec late = station.request({"LATE.IN", "/k"});
  late.env.emplace_back("FAKETIME", std::to_string(kLastSecondOf13th));
  GroupRun late_run(late);
  ASSERT_TRUE(eventually([&] { return exists(station.in("LATE.LCK")); }))
      << "the 23:59:59 run never got to its message";

  ProcessSpec early = station.request({"EARLY.IN", "/k"});
  early.env.emplace_back("FAKETIME", std::to_string(kLastSecondOf13th + 1));
  GroupRun early_run(early);
  // It must not get as far as its clock while the other run holds the
  // directory: its own lock file would show it.
  EXPECT_FALSE(eventually([&] { return exists(station.in("EARLY.LCK")); }, 1));
  sequence.release();
  EXPECT_EQ(late_run.wait(), 0);
  EXPECT_EQ(early_run.wait(), 0);
  ProcessSpec next = station.request({"NEXT.IN", "/k"});
  next.env.emplace_back("FAKETIME", std::to_string(kLastSecondOf13th + 2));
  EXPECT_EQ(run_process(next).exit_code, 0);

  EXPECT_EQ(list_dir(station.out("")), (std::vector<std::string>{"FF1301T1.OUT", "FF1302T1.OUT",
                                                                 "FF1401T1.OUT", "FF1402T1.OUT"}));
  EXPECT_EQ(read_file(station.out("FF1301T1.OUT")) == morning, true) << "morning output replaced";
  EXPECT_EQ(destination_of(station.out("FF1302T1.OUT")), "LATE");
  EXPECT_EQ(destination_of(station.out("FF1401T1.OUT")), "EARLY");
  EXPECT_EQ(destination_of(station.out("FF1402T1.OUT")), "NEXT");
  EXPECT_EQ(list_dir(station.in("")), std::vector<std::string>{});
}

// The BBS appends to the message while the archiver packs it. With "/k"
// the output must not go up beside the one a later run makes of the whole
// file: it is withdrawn, the message kept, exit 1. Without "/k" the output
// holds the checked bytes and the run succeeds.
TEST(LiveStation, MessageChangedDuringTheRun) {
  for (const bool kill : {true, false}) {
    SCOPED_TRACE(kill ? "/k" : "no option");
    const Station station(with_limit("2000"));
    const std::string message = export_message(5000);
    write_file(station.in("Q9ABC.IN"), message);
    const TempDir tools;
    write_file(tools / "pkzip",
               "#!/bin/sh\n"
               "[ -e \"$STATION/IN/Q9ABC.LCK\" ] && : > \"$STATION/lock-held\"\n"
               "printf 'SB F6XYZ < Q0XYZ\\r\\nmore\\r\\n/EX\\r\\n' >> \"$STATION/IN/Q9ABC.IN\"\n"
               "exec " +
                   bin("pkzip") + " \"$@\"\n");
    fs::permissions(tools / "pkzip", fs::perms::owner_all);
    std::vector<std::string> args{"Q9ABC.IN"};
    if (kill) args.push_back("/k");
    const ProcessResult result =
        station.run(args, {{"PATH", tools.path() + ":/usr/bin:/bin"}, {"STATION", station.root()}});

    EXPECT_TRUE(exists(station.path("lock-held"))) << "no lock file while the archiver ran";
    EXPECT_EQ(list_dir(station.in("")), std::vector<std::string>{"Q9ABC.IN"});
    EXPECT_EQ(read_file(station.in("Q9ABC.IN")).substr(0, message.size()) == message, true);
    EXPECT_EQ(read_file(station.path("tovrank.dat")), "13 1 ");
    if (kill) {
      EXPECT_EQ(result.out,
                console_head("C:\\IN\\Q9ABC.IN") + export_listing() + kTitle + kShell +
                    "\nC:\\IN\\Q9ABC.IN changed during the run, left for a later run\n" + kReport +
                    kFatal);
      EXPECT_EQ(result.exit_code, 1) << result.err;
      EXPECT_EQ(list_dir(station.out("")), std::vector<std::string>{});
    } else {
      EXPECT_EQ(result.out,
                console_head("C:\\IN\\Q9ABC.IN") + export_listing() + kTitle + kShell + kReport);
      EXPECT_EQ(result.exit_code, 0) << result.err;
      EXPECT_EQ(message_in_output(station.out("FF1301T1.OUT"), station.path("body")) == message,
                true);
    }
  }
}

// A run that ends early, whatever the reason, leaves no lock file of its
// own: else the message would stay locked for an hour.
TEST(LiveStation, NoLockFileLeftOnAnyWayOut) {
  const struct {
    const char* name;
    std::string message;
    int exit_code;
  } cases[] = {{"not valid", "SP Q9ABC < F6XYZ\r\nno end mark\r\n", 255},
               {"valid", export_message(300), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Station station;
    write_file(station.in("Q9ABC.IN"), c.message);
    EXPECT_EQ(station.run({"Q9ABC.IN"}).exit_code, c.exit_code);
    EXPECT_EQ(list_dir(station.in("")), std::vector<std::string>{"Q9ABC.IN"});
  }
}

// The in_dir of a station as a read-only file system (root: a read-only
// bind mount; others: no write permission), gone with the test.
class ReadOnlyDir {
 public:
  explicit ReadOnlyDir(const std::string& dir) : dir_(dir) {
    if (::geteuid() == 0) {
      mounted_ =
          ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
          ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
      EXPECT_TRUE(mounted_) << std::strerror(errno);
    } else {
      fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    }
  }
  ~ReadOnlyDir() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    fs::permissions(dir_, fs::perms::owner_all);
  }
  ReadOnlyDir(const ReadOnlyDir&) = delete;
  ReadOnlyDir& operator=(const ReadOnlyDir&) = delete;

 private:
  std::string dir_;
  bool mounted_ = false;
};

struct LockCase {
  const char* name;
  const char* lock;  // the BBS's lock file in IN; empty: none
  std::int64_t age;  // seconds before the run's clock
  bool read_only;    // IN on a read-only file system
  bool left;         // the run leaves the message for later
};

// A fresh lock file leaves the message for a later run before any number
// is taken; a stale one is replaced; a read-only in_dir takes none.
TEST(LiveStation, BbsLockFiles) {
  const LockCase cases[] = {
      {"fresh", "Q9ABC.LCK", 60, false, true},
      {"fresh, lower case", "q9abc.lck", 0, false, true},
      {"just under an hour", "Q9ABC.LCK", 3599, false, true},
      {"stale", "Q9ABC.LCK", 7200, false, false},
      {"read-only, none", "", 0, true, false},
      {"read-only, stale", "q9abc.lck", 7200, true, false},
      {"read-only, fresh", "Q9ABC.LCK", 10, true, true},
  };
  const std::string message = export_message(300);
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Station station;
    write_file(station.in("Q9ABC.IN"), message);
    const std::string lock = c.lock;
    if (!lock.empty()) {
      write_file(station.in(lock), "");
      set_mtime(station.in(lock), kClock - c.age);
    }
    std::vector<std::string> in_before = list_dir(station.in(""));
    auto read_only_in = c.read_only ? std::make_unique<ReadOnlyDir>(station.in("")) : nullptr;
    // The lock file's age as it is on disk: libfaketime would shift it.
    const ProcessResult result = station.run({"Q9ABC.IN"}, {{"NO_FAKE_STAT", "1"}});
    read_only_in.reset();
    const std::string head = console_head("C:\\IN\\Q9ABC.IN");
    if (c.left) {
      EXPECT_EQ(result.out,
                head + "\nC:\\IN\\Q9ABC.IN is locked by " + lock + ", left for a later run\n");
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_FALSE(exists(station.path("tovrank.dat")));
      EXPECT_EQ(list_dir(station.out("")), std::vector<std::string>{});
    } else {
      EXPECT_EQ(result.out, head + export_listing() + kTitle + kReport);
      EXPECT_EQ(result.exit_code, 0) << result.err;
      EXPECT_EQ(list_dir(station.out("")), std::vector<std::string>{"FF1301T1.OUT"});
      // Ours is gone; a stale one goes where it can.
      if (!c.read_only) in_before = {"Q9ABC.IN"};
    }
    EXPECT_EQ(list_dir(station.in("")), in_before);
  }
}

// Whatever lies in out_dir at the staged copy's name (a directory, or
// another user's file in a sticky out_dir) is neither used nor touched:
// the run's work files are made in its own work directory.
TEST(LiveStation, StagedNameInOutDirIsLeftAlone) {
  const std::string message = export_message(3000);
  for (const bool packed : {false, true}) {
    for (const bool other_user : {false, true}) {
      SCOPED_TRACE(std::string(packed ? "packed" : "stored") +
                   (other_user ? ", another user's file" : ", a directory"));
      if (other_user && !why_no_other_user().empty()) {
        std::cout << "skipped: " << why_no_other_user() << "\n";
        continue;
      }
      const Station station(with_limit(packed ? "2000" : "32767"));
      write_file(station.in("Q9ABC.IN"), message);
      if (other_user) {
        // The run is the unprivileged user's; the name holds root's file
        // in a directory where only a file's owner may remove it.
        write_file(station.out("FF1301T1.IN"), "root's own file");
        fs::permissions(station.root(), fs::perms::all);
        for (const char* dir : {"IN", "OUT"}) {
          fs::permissions(station.path(dir), fs::perms::all | fs::perms::sticky_bit);
        }
        ASSERT_EQ(::chown(station.in("Q9ABC.IN").c_str(), kOtherUser, kOtherUser), 0);
      } else {
        fs::create_directory(station.out("FF1301T1.IN"));
      }
      ProcessSpec request = station.request({"Q9ABC.IN", "/k"});
      if (other_user) request = as_other_user(request);
      request.timeout_seconds = 60;
      const ProcessResult result = run_process(request);

      EXPECT_EQ(result.out, console_head("C:\\IN\\Q9ABC.IN") + export_listing() + kTitle +
                                (packed ? kShell : "") + kReport + "\nRemoved C:\\IN\\Q9ABC.IN\n");
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_EQ(list_dir(station.out("")),
                (std::vector<std::string>{"FF1301T1.IN", "FF1301T1.OUT"}));
      if (other_user) {
        EXPECT_EQ(read_file(station.out("FF1301T1.IN")), "root's own file");
      } else {
        EXPECT_TRUE(fs::is_directory(station.out("FF1301T1.IN")));
      }
    }
  }
}

// With in_dir and out_dir the same, a message named like a work file is
// converted as any other: the work files are made elsewhere, and a message
// at the output's name holds that number (it is no upload file).
TEST(LiveStation, MessageNamedLikeAWorkFileIsConverted) {
  const struct {
    const char* argument;
    const char* on_disk;
    const char* output;
  } cases[] = {{"FF1301T1.IN", "FF1301T1.IN", "FF1301T1.OUT"},
               {"FF1301T1.OUT", "Ff1301t1.Out", "FF1302T1.OUT"}};
  const std::string message = export_message(300);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    StationConfig config;
    config.in_dir = "C:\\OUT";
    const Station station(config);
    write_file(station.out(c.on_disk), message);
    const ProcessResult result = station.run({c.argument, "/k"});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(list_dir(station.out("")), std::vector<std::string>{c.output});
    EXPECT_EQ(message_in_output(station.out(c.output), station.path("body")) == message, true);
  }
}

// A message of 4 GiB + 7 bytes: its size seen as a signed 32-bit number is
// 7, so it is stored, and no 32-bit file size item can describe it.
TEST(LiveStation, MessagePastFourGibIsNotWritten) {
  const Station station;
  const std::string path = station.in("Q9ABC.IN");
  const std::string head = message_header_line(1) + "\r\n";
  const std::string tail = "\r\n/EX\r\n";
  const std::uint64_t size = (std::uint64_t{1} << 32) + 7;
  write_file(path, head);
  fs::resize_file(path, size - tail.size());
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  if (st.st_blocks * 512 > 1 << 20) GTEST_SKIP() << "the file system has no sparse files";
  if (std::getenv("ASAN_OPTIONS") != nullptr) {
    GTEST_SKIP() << "4 GiB through a sanitizer build takes too long; the normal build runs it";
  }
  if (fs::space(station.root()).available < size + (1u << 30)) {
    GTEST_SKIP() << "no room for a staged copy of 4 GiB";
  }

  ProcessSpec request = station.request({"Q9ABC.IN", "/k"});
  request.timeout_seconds = 600;
  const ProcessResult result = run_process(request);
  EXPECT_EQ(result.out, console_head("C:\\IN\\Q9ABC.IN") + export_listing() + kTitle +
                            "\nImpossible to write FF1301T1.OUT !\n" + kReport + kFatal);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(fs::file_size(path), size);
  EXPECT_EQ(list_dir(station.out("")), std::vector<std::string>{});
}

struct SignalCase {
  const char* name;
  int signal;
  // Before the signal is sent: what the test waits for, from the station.
  std::function<bool(const Station&)> reached;
  bool hold_start_dir = false;     // the test holds the start directory's lock
  bool stand_in_archiver = false;  // a pkzip that writes part of an archive and waits
  bool hold_sequence = false;      // the test holds tovrank.dat's lock
  std::size_t message_size = 8'000'000;
};

// SIGTERM, SIGINT or SIGHUP at several points of a packed run: the run ends
// with 128 + the signal, its work files and lock file removed, the message
// kept; an archiver it waited for is stopped too.
TEST(LiveStation, SignalsEndTheRunAndLeaveNothingBehind) {
  const auto lock_taken = [](const Station& s) { return exists(s.in("Q9ABC.LCK")); };
  const SignalCase cases[] = {
      {"waiting for the start directory", SIGTERM, [](const Station&) { return false; }, true},
      {"reading the message", SIGINT, lock_taken},
      // A small message: the run is at tovrank.dat soon after its lock file.
      {"waiting for tovrank.dat", SIGTERM,
       [](const Station& s) {
         if (!exists(s.in("Q9ABC.LCK"))) return false;
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
         return true;
       },
       false, false, true, 300},
      {"waiting for the archiver", SIGTERM,
       [](const Station& s) { return exists(s.path("archiver-started")); }, false, true},
      {"writing the output", SIGHUP,
       [](const Station& s) { return exists(s.out("FF1301T1.OUT.tmp")); }},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = export_message(c.message_size);
    const Station station(with_limit("2000"));
    write_file(station.in("Q9ABC.IN"), message);
    const TempDir tools;
    write_file(tools / "pkzip",
               "#!/bin/sh\nprintf 'PK\\003\\004part' > \"$1.ZIP\"\n"
               "echo $$ > \"$STATION/archiver-started\"\nexec sleep 60\n");
    fs::permissions(tools / "pkzip", fs::perms::owner_all);
    ProcessSpec request = station.request({"Q9ABC.IN", "/k"}, {{"STATION", station.root()}});
    if (c.stand_in_archiver) request.env.emplace_back("PATH", tools.path() + ":/usr/bin:/bin");
    std::unique_ptr<HeldLock> start_dir;
    if (c.hold_start_dir) start_dir = std::make_unique<HeldLock>(station.root());
    std::unique_ptr<HeldLock> sequence;
    if (c.hold_sequence) {
      write_file(station.path("tovrank.dat"), "12 5 ");
      sequence = std::make_unique<HeldLock>(station.path("tovrank.dat"), O_RDWR);
    }

    GroupRun run(request);
    eventually([&] { return c.reached(station) || run.ended(); }, c.hold_start_dir ? 1 : 20);
    run.signal(c.signal);
    const int code = run.wait();

    if (code == 0) {
      // The run was done before the signal could end it: a whole output.
      EXPECT_FALSE(exists(station.in("Q9ABC.IN")));
      EXPECT_EQ(list_dir(station.out("")), std::vector<std::string>{"FF1301T1.OUT"});
    } else {
      EXPECT_EQ(code, 128 + c.signal);
      EXPECT_EQ(list_dir(station.in("")), std::vector<std::string>{"Q9ABC.IN"});
      EXPECT_EQ(read_file(station.in("Q9ABC.IN")) == message, true);
      EXPECT_EQ(list_dir(station.out("")), std::vector<std::string>{});
    }
    if (c.stand_in_archiver) {
      // Stopped and waited for, not left to finish its archive.
      const pid_t archiver = std::stoi(read_file(station.path("archiver-started")));
      EXPECT_NE(::kill(archiver, 0), 0);
    }
  }
}

// A relative out_dir names the directory the run enters, for every work
// file: staged copy, archive and output.
TEST(LiveStation, RelativeOutDir) {
  for (const char* limit : {"32767", "2000"}) {
    SCOPED_TRACE(limit);
    StationConfig config = with_limit(limit);
    config.out_dir = "outrel";
    const Station station(config);
    fs::create_directory(station.path("outrel"));
    const std::string message = export_message(5000);
    write_file(station.in("Q9ABC.IN"), message);
    const ProcessResult result = station.run({"Q9ABC.IN", "/k"});
    const std::string shell = std::string(limit) == "2000" ? kShell : "";
    EXPECT_EQ(result.out, console_head("C:\\IN\\Q9ABC.IN") + export_listing() + kTitle + shell +
                              "\nOutput file: OUTREL\\FF1301T1.OUT" + kRemoved);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(list_dir(station.path("outrel")), std::vector<std::string>{"FF1301T1.OUT"});
    EXPECT_EQ(
        message_in_output(station.path("outrel/FF1301T1.OUT"), station.path("body")) == message,
        true);
  }
}

}  // namespace
}  // namespace tovrank::test
