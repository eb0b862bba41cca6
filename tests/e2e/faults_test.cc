// Runs that cannot write their output, end to end: the name taken, the
// archiver failing, the disk full, the run killed. None may leave a ".OUT"
// file that is not complete, lose the message file (even with "/k"), or end
// with exit code 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/station.h"

namespace tovrank::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOld = "OLD MESSAGE";
constexpr const char* kCannotWrite = "\nImpossible to write FF1301T1.OUT !\n";
constexpr const char* kCannotCreate = "\nImpossible to create FF1301T1.OUT !\n";
constexpr const char* kNoArchive = "\nfile FF1301T1.ZIP not found !";

// A complete FF1301T1.OUT from an earlier run, which the failing run must
// leave as it is; the day's count starts again so that run takes its name.
// Valid for 0 days, it has expired and is the upload to be replaced.
std::string convert_old_message(const Station& station) {
  StationConfig expired = with_limit("2000");
  expired.validity_days = "0";
  station.configure(expired);
  write_file(station.in("Q9ABC.IN"), kOld);
  const ProcessResult result = station.run({"Q9ABC.IN"});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  fs::remove(station.path("tovrank.dat"));
  return read_file(station.out("FF1301T1.OUT"));
}

// What every failed run must leave: the message, the old output (when
// there was one) alone in OUT, no temporary, and the failure told before
// the report and the end.
void expect_failed_run(const Station& station, const ProcessResult& result,
                       const std::string& message, const std::string& old_output,
                       const std::string& console) {
  EXPECT_EQ(result.out, console);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(read_file(station.in("Q9ABC.IN")) == message, true) << "message file changed";
  EXPECT_EQ(read_file(station.path("tovrank.dat")), "13 1 ");
  if (old_output.empty()) return;
  EXPECT_EQ(list_dir(station.out("")), std::vector<std::string>{"FF1301T1.OUT"});
  EXPECT_EQ(read_file(station.out("FF1301T1.OUT")) == old_output, true) << "older output changed";
}

// A message file that deflate can hardly shrink, valid all the same: no
// line feed, and no "S" or "/" that a 79-character piece could begin a
// mark with.
std::string incompressible_message(std::size_t size, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) {
    const char c = static_cast<char>(random() & 0xFF);
    if (c != '\n' && c != '\r' && c != '\x1a' && c != 'S' && c != 's' && c != '/') text += c;
  }
  return text;
}

// The output's name is taken by a directory: that number is held, and the
// run takes the next; the directory stays as it was.
TEST(Faults, OutputNameTakenByADirectoryIsPassedOver) {
  const Station station;
  fs::create_directory(station.out("FF1301T1.OUT"));
  write_file(station.in("Q9ABC.IN"), "TEST");
  const ProcessResult result = station.run({"Q9ABC.IN", "/k"});

  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_EQ(read_file(station.path("tovrank.dat")), "13 2 ");
  EXPECT_EQ(list_dir(station.out("")), (std::vector<std::string>{"FF1301T1.OUT", "FF1302T1.OUT"}));
  EXPECT_TRUE(fs::is_directory(station.out("FF1301T1.OUT")));
  EXPECT_EQ(list_dir(station.out("FF1301T1.OUT")), std::vector<std::string>{});
}

struct ArchiverCase {
  const char* name;
  // The script put first on PATH as "pkzip"; empty: no pkzip anywhere.
  std::string script;
  // An archive of the same name left in OUT by an earlier run.
  bool stale_archive = false;
};

TEST(Faults, ArchiverFails) {
  const ArchiverCase cases[] = {
      {"exits 1 and makes nothing", "#!/bin/sh\necho 'pkzip: no luck' >&2\nexit 1\n"},
      {"exits 1, an older archive of that name in OUT", "#!/bin/sh\nexit 1\n", true},
      {"leaves a broken archive and exits 1",
       "#!/bin/sh\nprintf 'PK\\003\\004broken' > \"$1.ZIP\"\nexit 1\n"},
      {"cannot be found", ""},
  };
  const std::string message = export_message(5000);
  for (const ArchiverCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Station station;
    const std::string old_output = convert_old_message(station);
    station.configure(with_limit("2000"));
    write_file(station.in("Q9ABC.IN"), message);
    if (c.stale_archive) {
      // A sound archive, so only the failed start can tell it apart.
      write_file(station.out("OLDER.IN"), "an older message");
      ProcessSpec zip;
      zip.argv = {bin("pkzip"), "FF1301T1", "OLDER.IN"};
      zip.cwd = station.out("");
      ASSERT_EQ(run_process(zip).exit_code, 0);
      fs::remove(station.out("OLDER.IN"));
    }

    const TempDir tools;
    ProcessSpec command = station.request({"Q9ABC.IN", "/k"});
    if (!c.script.empty()) {
      write_file(tools / "pkzip", c.script);
      fs::permissions(tools / "pkzip", fs::perms::owner_all);
    } else {
      // A tovrank with no pkzip beside it and none on PATH.
      fs::copy_file(bin("tovrank"), tools / "tovrank");
      std::replace(command.argv.begin(), command.argv.end(), bin("tovrank"), tools / "tovrank");
    }
    command.env.emplace_back("PATH", tools.path() + ":/usr/bin:/bin");
    const ProcessResult result = run_process(command);

    const std::string head = console_head("C:\\IN\\Q9ABC.IN") + export_listing() + kTitle + kShell;
    // The earlier run's archive in OUT is not this run's to touch.
    if (c.stale_archive) {
      EXPECT_TRUE(fs::exists(station.out("FF1301T1.ZIP")));
      fs::remove(station.out("FF1301T1.ZIP"));
    }
    // A failed archiver's archive is never the body: the body is missing.
    expect_failed_run(station, result, message, old_output, head + kNoArchive + kReport + kFatal);
  }
}

// A tmpfs mounted over a station's OUT for one test, gone with it.
class SmallDisk {
 public:
  SmallDisk(const std::string& dir, const std::string& options) : dir_(dir) {
    if (geteuid() != 0) {
      why_not_ = "needs root to mount a small file system";
    } else if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_not_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
  }
  ~SmallDisk() {
    if (why_not_.empty()) umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::string& why_not() const { return why_not_; }

 private:
  std::string dir_;
  std::string why_not_;
};

struct DiskCase {
  const char* name;
  const char* mount_options;
  std::string size_limit;
  std::string message;
  std::string console_after_title;
};

// An out_dir on a small file system that fills up during the run.
TEST(Faults, DiskFull) {
  const std::string head = console_head("C:\\IN\\Q9ABC.IN");
  const DiskCase cases[] = {
      {"stored body, no room for the output", "size=32k", "32767", export_message(30000),
       export_listing() + kTitle + kCannotWrite},
      {"packed body, no room for the output", "size=256k", "2000", incompressible_message(120000),
       std::string(kTitle) + kShell + kCannotWrite},
      {"no inode left for the output", "size=1m,nr_inodes=3", "2000", "TEST",
       std::string(kTitle) + kCannotCreate},
      // The staged copy fills the disk and is cut short; the archiver then
      // has no room, so the cut copy never becomes a body.
      {"staged copy cut short", "size=256k", "2000", export_message(400000),
       export_listing() + kTitle + kShell + kNoArchive},
  };
  for (const DiskCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Station station;
    const SmallDisk disk(station.out(""), c.mount_options);
    if (!disk.why_not().empty()) GTEST_SKIP() << disk.why_not();
    const std::string old_output = convert_old_message(station);
    station.configure(with_limit(c.size_limit));
    write_file(station.in("Q9ABC.IN"), c.message);
    const ProcessResult result = station.run({"Q9ABC.IN", "/k"});

    expect_failed_run(station, result, c.message, old_output,
                      head + c.console_after_title + kReport + kFatal);
  }
}

std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Waits until `dir` holds a file ending in `suffix` that is not among
// `before`, or the run has ended.
void wait_for_new_file(const std::string& dir, std::string_view suffix,
                       const std::vector<std::string>& before, const GroupRun& run) {
  while (!run.ended()) {
    for (const std::string& name : files_ending_in(dir, suffix)) {
      if (std::find(before.begin(), before.end(), name) == before.end()) return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// Runs killed with SIGKILL at random moments, stored and packed, all with
// "/k" in one station. After each kill every ".OUT" file is complete; at
// the end each message is either still there or whole in an output.
TEST(Faults, KilledRunsLeaveNoIncompleteOutputAndLoseNoMessage) {
  constexpr int kKills = 30;
  const Station station(with_limit("32767"));
  auto message_for = [](int run) {
    return run % 2 == 0 ? export_message(32000, run) : incompressible_message(1000000, run);
  };

  // How long a whole run takes here, so the kills fall across all of it.
  std::chrono::microseconds span[2];
  for (int kind = 0; kind < 2; ++kind) {
    write_file(station.in("C" + std::to_string(kind) + ".IN"), message_for(kind));
    const auto start = std::chrono::steady_clock::now();
    GroupRun run(station.request({"C" + std::to_string(kind) + ".IN", "/k"}));
    ASSERT_EQ(run.wait(), 0);
    span[kind] = std::chrono::duration_cast<std::chrono::microseconds>(
        (std::chrono::steady_clock::now() - start) * 6 / 5);
  }

  const unsigned seed = std::random_device()();
  SCOPED_TRACE("random seed " + std::to_string(seed));
  std::mt19937 random(seed);
  auto up_to = [&random](std::chrono::microseconds longest) {
    return std::chrono::microseconds(
        std::uniform_int_distribution<std::int64_t>(0, longest.count())(random));
  };
  std::map<std::string, std::string> messages;  // destination -> bytes
  for (int run = 0; run < kKills; ++run) {
    const std::string destination = "K" + two_digits(run);
    const bool packed = run % 2 == 1;
    // Every other kill of each kind waits for the body to appear first, so
    // that many fall while the output itself is being written.
    const bool after_body = run % 4 >= 2;
    messages[destination] = message_for(run);
    write_file(station.in(destination + ".IN"), messages[destination]);
    const std::vector<std::string> before = list_dir(station.out(""));

    GroupRun victim(station.request({destination + ".IN", "/k"}));
    std::chrono::microseconds delay = up_to(span[packed]);
    if (after_body) {
      wait_for_new_file(station.out(""), packed ? ".ZIP" : ".IN", before, victim);
      delay = up_to(span[packed] / 8);
    }
    std::this_thread::sleep_for(delay);
    victim.kill_and_wait();

    std::vector<std::string> outputs;
    for (const std::string& name : files_ending_in(station.out(""), ".OUT")) {
      outputs.push_back(station.out(name));
    }
    if (outputs.empty()) continue;
    const ProcessResult check = pfhinfo(outputs);
    ASSERT_EQ(check.exit_code, 0) << destination << " killed " << delay.count() << " us after "
                                  << (after_body ? "its body appeared" : "its start") << ":\n"
                                  << check.out << check.err;
  }

  std::map<std::string, std::string> delivered;  // destination -> message in its output
  for (const std::string& name : files_ending_in(station.out(""), ".OUT")) {
    const std::vector<HeaderItem> items = read_items(read_file(station.out(name)), nullptr);
    ASSERT_FALSE(items.empty()) << name;
    delivered[item_value(items, 0x14)] = message_in_output(station.out(name), station.path("body"));
  }
  for (const auto& [destination, bytes] : messages) {
    SCOPED_TRACE(destination);
    if (exists(station.in(destination + ".IN"))) {
      EXPECT_EQ(read_file(station.in(destination + ".IN")) == bytes, true) << "message changed";
    } else {
      ASSERT_EQ(delivered.count(destination), 1u) << "message deleted without an output";
      EXPECT_EQ(delivered[destination] == bytes, true) << "output holds another message";
    }
  }
}

}  // namespace
}  // namespace tovrank::test
