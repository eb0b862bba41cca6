// A run as root in directories another local user can write, end to end:
// links planted at the work files' names, a user swapping links in while
// runs go on, a pkzip planted where an empty PATH entry would find it,
// FIFOs and devices where files are read, and a start directory longer than
// the system takes in one path, and the work directory renamed away and
// planted again. Nothing outside the run's own work files
// may be written, no planted program run, no run block.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/station.h"

namespace tovrank::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSecret = "root's own file\n";

// A station whose IN and OUT the other user may write (no sticky bit, so
// the kernel's own guard against links in shared directories stays out of
// the way), and a file of root's that the attacks aim at.
struct SharedStation {
  explicit SharedStation(const StationConfig& config = {}) : station(config) {
    fs::permissions(station.root(), fs::perms::all);
    for (const char* dir : {"IN", "OUT"}) fs::permissions(station.path(dir), fs::perms::all);
    write_file(secret(), kSecret);
    fs::permissions(secret(), fs::perms::owner_read | fs::perms::owner_write);
  }
  std::string secret() const { return station.path("secret"); }

  // A command of the attacker's: as the other user where the tests may
  // switch users, else as the tests' own.
  ProcessResult attacker(const std::string& script) const {
    ProcessSpec request;
    request.argv = {"/bin/sh", "-c", script};
    request.timeout_seconds = 60;
    if (why_no_other_user().empty()) request = as_other_user(request);
    return run_process(request);
  }

  Station station;
};

// Links at the staged and the temporary name in out_dir are neither
// written through nor removed: the run's work files are made elsewhere.
TEST(SharedDir, LinkPlantedAtTheStagedName) {
  const SharedStation shared;
  const Station& station = shared.station;
  const std::string message = export_message(300);
  write_file(station.in("Q9ABC.IN"), message);
  ASSERT_EQ(shared
                .attacker("ln -s " + shared.secret() + " " + station.out("FF1301T1.IN") +
                          " && ln -s " + shared.secret() + " " + station.out("FF1301T1.OUT.tmp"))
                .exit_code,
            0);
  const ProcessResult result = station.run({"Q9ABC.IN", "/k"});
  EXPECT_EQ(result.out,
            console_head("C:\\IN\\Q9ABC.IN") + export_listing() + kTitle + kReport + kRemoved);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read_file(shared.secret()), kSecret);
  EXPECT_EQ(list_dir(station.out("")),
            (std::vector<std::string>{"FF1301T1.IN", "FF1301T1.OUT", "FF1301T1.OUT.tmp"}));
  EXPECT_TRUE(fs::is_symlink(station.out("FF1301T1.IN")));
  EXPECT_EQ(message_in_output(station.out("FF1301T1.OUT"), station.path("body")) == message, true);
}

// Another user swaps links in at the staged and the temporary name, and at
// the output's, as fast as it can while runs go on: no run writes through
// one or puts one in place, and every run that says it is done is.
TEST(SharedDir, LinksSwappedInDuringRunsNeverWin) {
  if (!why_no_other_user().empty()) GTEST_SKIP() << why_no_other_user();
  const SharedStation shared;
  const Station& station = shared.station;
  const std::string out = station.out("");
  const std::string swap = "ln -sfn " + shared.secret() + " ";
  ProcessSpec racer;
  racer.argv = {"/bin/sh", "-c",
                "i=0; while [ $i -lt 4000 ]; do " + swap + out + "FF1301T1.OUT.tmp; " + swap + out +
                    "FF1301T1.IN; " + swap + out + "FF1301T1.ZIP; i=$((i+1)); done"};
  GroupRun race(as_other_user(racer));
  for (int run = 0; run < 20 && !race.ended(); ++run) {
    SCOPED_TRACE(run);
    const std::string message = export_message(run % 2 == 0 ? 1500 : 4000, run);
    write_file(station.in("Q9ABC.IN"), message);
    fs::remove(station.path("tovrank.dat"));  // every run takes FF1301T1
    const ProcessResult result = station.run({"Q9ABC.IN", "/k"});
    EXPECT_EQ(read_file(shared.secret()), kSecret);
    const fs::path output = station.out("FF1301T1.OUT");
    if (result.exit_code == 0) {
      ASSERT_FALSE(fs::is_symlink(output)) << "a planted link was put in place";
      EXPECT_EQ(message_in_output(output, station.path("body")) == message, true);
      EXPECT_FALSE(exists(station.in("Q9ABC.IN")));
    } else {
      EXPECT_EQ(read_file(station.in("Q9ABC.IN")) == message, true) << result.out << result.err;
    }
    fs::remove(output);
  }
  race.kill_and_wait();
  EXPECT_EQ(read_file(shared.secret()), kSecret);
}

// The work directory's name in out_dir is the other user's to rename away
// and plant again, with links at every work file's name inside: the run
// reaches its own directory through its handle, so it neither reads
// through what was planted nor puts it in an upload.
TEST(SharedDir, WorkDirectorySwappedDuringRunsNeverWins) {
  if (!why_no_other_user().empty()) GTEST_SKIP() << why_no_other_user();
  const SharedStation shared;
  const Station& station = shared.station;
  const std::string out = station.out("");
  std::string plant;
  for (const char* work : {".FF1301T1.work", ".FF1301T1.1.work"}) {
    const std::string dir = out + work;
    plant += "mv -T " + dir + " " + out + "taken$i 2>/dev/null; mkdir " + dir + " 2>/dev/null; ";
    for (const char* name : {"FF1301T1.IN", "FF1301T1.ZIP", "FF1301T1.OUT.tmp"}) {
      plant += "ln -sfn " + shared.secret() + " " + dir + "/" + name + " 2>/dev/null; ";
    }
  }
  ProcessSpec racer;
  racer.argv = {"/bin/sh", "-c", "i=0; while [ $i -lt 3000 ]; do " + plant + "i=$((i+1)); done"};
  GroupRun race(as_other_user(racer));
  int converted = 0;
  for (int run = 0; run < 20 && !race.ended(); ++run) {
    SCOPED_TRACE(run);
    const std::string message = export_message(run % 2 == 0 ? 1500 : 4000, run);
    write_file(station.in("Q9ABC.IN"), message);
    fs::remove(station.path("tovrank.dat"));
    const ProcessResult result = station.run({"Q9ABC.IN", "/k"});
    const fs::path output = station.out("FF1301T1.OUT");
    if (result.exit_code == 0) {
      ++converted;
      ASSERT_FALSE(fs::is_symlink(output));
      EXPECT_EQ(message_in_output(output, station.path("body")) == message, true);
    } else {
      EXPECT_EQ(read_file(station.in("Q9ABC.IN")) == message, true) << result.out << result.err;
    }
    if (exists(output)) {
      EXPECT_EQ(read_file(output).find(kSecret), std::string::npos);
    }
    fs::remove(output);
  }
  race.kill_and_wait();
  EXPECT_EQ(read_file(shared.secret()), kSecret);
  EXPECT_GT(converted, 0);
}

// pkzip is looked for in absolute PATH entries only, before the run enters
// out_dir: an empty or "." entry never finds one planted there.
TEST(SharedDir, PkzipPlantedInOutDirNeverRuns) {
  StationConfig config;
  config.size_limit = "2000";
  const SharedStation shared(config);
  const Station& station = shared.station;
  const std::string marker = station.path("planted-ran");
  ASSERT_EQ(shared
                .attacker("printf '#!/bin/sh\\n: > " + marker + "\\nexit 0\\n' > " +
                          station.out("pkzip") + " && chmod 755 " + station.out("pkzip"))
                .exit_code,
            0);
  for (const char* path : {"/usr/bin:/bin:", "::", ".:/usr/bin:/bin", "OUT:/bin"}) {
    SCOPED_TRACE(path);
    const std::string message = export_message(5000);
    write_file(station.in("Q9ABC.IN"), message);
    fs::remove(station.path("tovrank.dat"));
    const ProcessResult result = station.run({"Q9ABC.IN", "/k"}, {{"PATH", path}});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_FALSE(exists(marker)) << "the planted pkzip ran";
    EXPECT_EQ(message_in_output(station.out("FF1301T1.OUT"), station.path("body")) == message,
              true);
  }
}

struct FifoCase {
  const char* name;
  const char* fifo;            // relative to the station's root; empty: none
  const char* link_to_device;  // the message a link to this
  int exit_code;
  std::string out_after_input;
  const char* err;
};

// Files the run reads must be regular: a FIFO or a device takes the step's
// own "cannot be opened" path at once. One at a work file's name is
// replaced like any other file there.
TEST(SharedDir, FifosAndDevicesNeverBlock) {
  const std::string listing = export_listing();
  const FifoCase cases[] = {
      {"message a FIFO", "IN/Q9ABC.IN", nullptr, 255, "\nC:\\IN\\Q9ABC.IN file not found !", ""},
      {"message a link to /dev/zero", nullptr, "/dev/zero", 255,
       "\nC:\\IN\\Q9ABC.IN file not found !", ""},
      {"tovrank.dat a FIFO", "tovrank.dat", nullptr, 1, listing + kFatal,
       "tovrank.dat: Not a regular file\n"},
      {"FIFO at the staged name", "OUT/FF1301T1.IN", nullptr, 0,
       listing + kTitle + kReport + kRemoved, ""},
      {"FIFO at the temporary name", "OUT/FF1301T1.OUT.tmp", nullptr, 0,
       listing + kTitle + kReport + kRemoved, ""},
  };
  for (const FifoCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Station station;
    if (c.link_to_device != nullptr) {
      fs::create_symlink(c.link_to_device, station.in("Q9ABC.IN"));
    } else {
      write_file(station.in("Q9ABC.IN"), export_message(300));
    }
    if (c.fifo != nullptr) {
      fs::remove(station.path(c.fifo));
      ASSERT_EQ(::mkfifo(station.path(c.fifo).c_str(), 0666), 0);
    }
    ProcessSpec request = station.request({"Q9ABC.IN", "/k"});
    request.timeout_seconds = 20;
    const ProcessResult result = run_process(request);
    EXPECT_FALSE(result.timed_out) << "the run blocked";
    EXPECT_EQ(result.out, console_head("C:\\IN\\Q9ABC.IN") + c.out_after_input);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exit_code, c.exit_code);
  }

  // pfhinfo the same: a FIFO is a file it cannot read.
  const TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "X.OUT").c_str(), 0666), 0);
  ProcessSpec request;
  request.argv = {bin("pfhinfo"), dir / "X.OUT"};
  request.timeout_seconds = 20;
  const ProcessResult result = run_process(request);
  EXPECT_FALSE(result.timed_out) << "pfhinfo blocked";
  EXPECT_EQ(result.exit_code, 2);
}

// A start directory (and drive C) of about 4,085 characters: every path the
// run forms is longer than the system takes in one call.
TEST(SharedDir, StartDirectoryLongerThanAPath) {
  const Station station;
  std::string long_dir;
  std::vector<std::string> names;
  while (station.root().size() + long_dir.size() < 4085) {
    const std::size_t left = 4085 - station.root().size() - long_dir.size() - 1;
    names.push_back(
        std::string(std::min<std::size_t>(200, left), static_cast<char>('a' + names.size())));
    long_dir += "/" + names.back();
  }
  // Made a name at a time, as no single path reaches there.
  int dir = ::open(station.root().c_str(), O_PATH | O_DIRECTORY);
  for (const std::string& name : names) {
    ASSERT_EQ(::mkdirat(dir, name.c_str(), 0755), 0);
    const int next = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY);
    ::close(dir);
    dir = next;
  }
  const std::string message = export_message(5000);
  const auto put = [dir](const char* name, const std::string& bytes) {
    const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  };
  ASSERT_EQ(::mkdirat(dir, "IN", 0755), 0);
  ASSERT_EQ(::mkdirat(dir, "OUT", 0755), 0);
  put("tovrank.cfg", read_file(station.path("tovrank.cfg")));
  put("IN/Q9ABC.IN", message);
  ::close(dir);

  ProcessSpec request = station.request({"Q9ABC.IN", "/k"});
  request.cwd = station.root() + long_dir;
  request.env.emplace_back("TOVRANK_DRIVE_C", station.root() + long_dir);
  request.timeout_seconds = 60;
  const ProcessResult result = run_process(request);
  EXPECT_EQ(result.out, console_head("C:\\IN\\Q9ABC.IN") + export_listing() + kTitle +
                            "\nExecuting shell: pkzip FF1301T1 FF1301T1.IN\n" + kReport + kRemoved);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  // The files themselves, through a short name for the same directory.
  fs::create_directory_symlink(station.root() + long_dir, station.path("short"));
  EXPECT_EQ(list_dir(station.path("short/OUT")), std::vector<std::string>{"FF1301T1.OUT"});
  EXPECT_EQ(
      message_in_output(station.path("short/OUT/FF1301T1.OUT"), station.path("body")) == message,
      true);
  EXPECT_EQ(read_file(station.path("short/tovrank.dat")), "13 1 ");
}

}  // namespace
}  // namespace tovrank::test

namespace tovrank::test {
namespace {

// pfhinfo --body never writes the file it reads, whatever link leads there.
TEST(SharedDir, PfhinfoBodyNeverReplacesItsInput) {
  const Station station;
  write_file(station.in("Q9ABC.IN"), export_message(300));
  ASSERT_EQ(station.run({"Q9ABC.IN"}).exit_code, 0);
  const std::string dir = station.out("");
  const std::string file = read_file(dir + "FF1301T1.OUT");
  fs::create_symlink(dir + "FF1301T1.OUT", dir + "b.tmp");
  fs::create_directory_symlink(".", dir + "d");
  const struct {
    const char* out;
    int exit_code;
  } cases[] = {{"b", 0}, {"../OUT/FF1301T1.OUT", 2}, {"d/FF1301T1.OUT", 2}, {"FF1301T1.OUT", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    ProcessSpec request;
    request.argv = {bin("pfhinfo"), "--body", c.out, "FF1301T1.OUT"};
    request.cwd = dir;
    const ProcessResult result = run_process(request);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_EQ(read_file(dir + "FF1301T1.OUT") == file, true) << "the input was changed";
  }
  EXPECT_EQ(read_file(dir + "b") == export_message(300), true);
  EXPECT_FALSE(fs::is_symlink(dir + "b.tmp"));
}

}  // namespace
}  // namespace tovrank::test
