// The platform calls tovrank-batch stands on: directory listings, programs
// whose output is kept, lock files taken without waiting, directory
// watches, and the running program's directory; the real ones in a temp
// directory, and the fake's where tests rely on it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "platform/posix_platform.h"
#include "support/process.h"

namespace tovrank {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

std::vector<std::string> names_of(const std::vector<DirFile>& files) {
  std::vector<std::string> names;
  for (const DirFile& file : files) names.push_back(file.name);
  std::sort(names.begin(), names.end());
  return names;
}

void make_script(const std::string& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
}

TEST(ListDir, RegularFilesOnlyLinksFollowed) {
  const TempDir dir;
  write_file(dir / "Q9ABC.IN", "message");
  write_file(dir / "q9def.in", "");
  fs::create_directory(dir / "SUB.IN");
  write_file(dir / "SUB.IN/INNER.IN", "");
  ASSERT_EQ(::mkfifo((dir / "FIFO.IN").c_str(), 0600), 0);
  fs::create_symlink(dir / "Q9ABC.IN", dir / "LINK.IN");
  fs::create_symlink(dir / "nothing", dir / "DANGLING.IN");
  PosixPlatform os;

  std::vector<DirFile> files;
  ASSERT_EQ(os.list_dir(dir.path(), files), 0);
  EXPECT_EQ(names_of(files), (std::vector<std::string>{"LINK.IN", "Q9ABC.IN", "q9def.in"}));
  FileIdentity message;
  ASSERT_EQ(os.file_identity(dir / "Q9ABC.IN", message), 0);
  for (const DirFile& file : files) {
    SCOPED_TRACE(file.name);
    if (file.name != "q9def.in") {
      EXPECT_EQ(file.identity, message);
    }
  }

  EXPECT_EQ(os.list_dir(dir / "missing", files), -1);
  EXPECT_EQ(os.last_error(), std::strerror(ENOENT));
  EXPECT_TRUE(files.empty());
}

TEST(ListDir, FakeListsOneDirectoryAsCreated) {
  FakePlatform os;
  os.add_file("C:\\IN\\Q9ABC.IN", "abc");
  os.add_file("C:\\IN\\q9def.in", "");
  os.add_file("C:\\IN\\SUB\\INNER.IN", "");
  os.add_file("C:\\OTHER.IN", "");
  std::vector<DirFile> files;
  ASSERT_EQ(os.list_dir("c:\\in", files), 0);
  EXPECT_EQ(names_of(files), (std::vector<std::string>{"Q9ABC.IN", "q9def.in"}));
  FileIdentity id;
  ASSERT_EQ(os.file_identity("C:\\IN\\Q9ABC.IN", id), 0);
  EXPECT_EQ(files[0].name == "Q9ABC.IN" ? files[0].identity : files[1].identity, id);
  EXPECT_EQ(os.list_dir("C:\\NONE", files), -1);
}

TEST(RunProgramOutput, KeepsBothOutputsInOrderAndTheEnd) {
  const TempDir dir;
  make_script(dir / "talk", "echo one; echo two >&2; printf three");
  make_script(dir / "fail", "echo why >&2; exit 3");
  make_script(dir / "killed", "echo going; kill -TERM $$");
  write_file(dir / "badformat", "not a program");
  fs::permissions(dir / "badformat", fs::perms::owner_all);
  PosixPlatform os;

  const struct {
    std::string program;
    int result;
    const char* output;
  } cases[] = {
      {dir / "talk", 0, "one\ntwo\nthree"},
      {dir / "fail", 3, "why\n"},
      {dir / "killed", 128 + SIGTERM, "going\n"},
      {dir / "nosuch", 127, ""},
      {"", 127, ""},
      {dir / "badformat", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    std::string output = "left over";
    EXPECT_EQ(os.run_program_output(c.program, {"name"}, output), c.result);
    EXPECT_EQ(output, c.output);
  }
}

// A signal for us lets the program finish, and stays pending for the
// caller. In a child process: the signal stays caught there.
TEST(RunProgramOutput, SignalCaughtMeanwhileDoesNotStopTheProgram) {
  const TempDir dir;
  make_script(dir / "slow", "kill -TERM $PPID; sleep 0.2; echo finished");
  EXPECT_EXIT(
      {
        PosixPlatform os;
        os.catch_signals();
        std::string output;
        const int result = os.run_program_output(dir / "slow", {"slow"}, output);
        std::_Exit(result == 0 && output == "finished\n" && os.pending_signal() == SIGTERM ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(TryLockFile, SecondHolderIsRefusedUntilTheFirstCloses) {
  const TempDir dir;
  PosixPlatform os;
  std::unique_ptr<RawFile> first;
  std::unique_ptr<RawFile> second;
  ASSERT_EQ(os.try_lock_file(dir / "x.lock", first), 0);
  EXPECT_TRUE(fs::is_regular_file(dir / "x.lock"));
  // flock locks belong to the open file: a second open is another holder.
  EXPECT_EQ(os.try_lock_file(dir / "x.lock", second), 1);
  EXPECT_EQ(second, nullptr);
  first->close();
  EXPECT_EQ(os.try_lock_file(dir / "x.lock", second), 0);

  fs::create_directory(dir / "dir.lock");
  EXPECT_EQ(os.try_lock_file(dir / "dir.lock", first), -1);
  EXPECT_EQ(os.try_lock_file(dir / "missing/x.lock", first), -1);
  EXPECT_EQ(first, nullptr);
}

TEST(TryLockFile, FakeHeldLocksAndFailedOpens) {
  FakePlatform os;
  std::unique_ptr<RawFile> lock;
  os.held_locks.insert(os.key("C:\\HELD.LOCK"));
  os.fail_open.insert(os.key("C:\\NOPE.LOCK"));
  EXPECT_EQ(os.try_lock_file("held.lock", lock), 1);
  EXPECT_EQ(os.try_lock_file("nope.lock", lock), -1);
  EXPECT_EQ(os.try_lock_file("free.lock", lock), 0);
  EXPECT_NE(lock, nullptr);
  EXPECT_TRUE(os.has_file("C:\\FREE.LOCK"));
}

TEST(WatchDir, WakesForFilesClosedOrMovedInAndTimesOut) {
  const TempDir dir;
  fs::create_directory(dir / "in");
  PosixPlatform os;
  const std::unique_ptr<DirWatch> watch = os.watch_dir(dir / "in");
  ASSERT_NE(watch, nullptr);

  EXPECT_EQ(watch->wait(0), 0);
  write_file(dir / "in/Q9ABC.IN", "written");
  EXPECT_EQ(watch->wait(5000), 1);
  EXPECT_EQ(watch->wait(0), 0);  // everything seen was taken
  write_file(dir / "elsewhere", "moved");
  fs::rename(dir / "elsewhere", dir / "in/Q9DEF.IN");
  EXPECT_EQ(watch->wait(5000), 1);
  // Opened without writing, or changed in its times only: nothing finished.
  ::close(::open((dir / "in/Q9ABC.IN").c_str(), O_RDONLY));
  fs::last_write_time(dir / "in/Q9ABC.IN", fs::file_time_type::clock::now());
  EXPECT_EQ(watch->wait(50), 0);

  EXPECT_EQ(os.watch_dir(dir / "missing"), nullptr);
  EXPECT_EQ(os.watch_dir(dir / "in/Q9ABC.IN"), nullptr);
}

// A signal ends a wait, whether it came before the wait or during it.
TEST(WatchDir, SignalEndsTheWait) {
  const TempDir dir;
  EXPECT_EXIT(
      {
        PosixPlatform os;
        os.catch_signals();
        const std::unique_ptr<DirWatch> watch = os.watch_dir(dir.path());
        const pid_t parent = ::getpid();
        if (::fork() == 0) {
          ::usleep(200000);
          ::kill(parent, SIGHUP);
          std::_Exit(0);
        }
        const int during = watch->wait(60000);
        const int after = watch->wait(60000);
        std::_Exit(during == -1 && after == -1 && os.pending_signal() == SIGHUP ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(WatchDir, FakeWaitsAsScripted) {
  FakePlatform os;
  os.add_dir("C:\\IN");
  std::vector<int> timeouts;
  os.watch = [&timeouts](FakePlatform&, int timeout_ms) {
    timeouts.push_back(timeout_ms);
    return timeouts.size() == 1 ? 1 : 0;
  };
  const std::unique_ptr<DirWatch> watch = os.watch_dir("c:\\in");
  ASSERT_NE(watch, nullptr);
  EXPECT_EQ(os.watched, std::vector<std::string>{"C:\\IN"});
  EXPECT_EQ(watch->wait(1000), 1);
  EXPECT_EQ(watch->wait(2000), 0);
  EXPECT_EQ(timeouts, (std::vector<int>{1000, 2000}));
  os.catch_signals();
  os.signal = SIGTERM;
  EXPECT_EQ(watch->wait(1000), -1);
  EXPECT_EQ(timeouts.size(), 2u);
  EXPECT_EQ(os.watch_dir("C:\\NONE"), nullptr);
}

TEST(RunningProgramDir, IsTheExecutablesDirectory) {
  PosixPlatform os;
  EXPECT_EQ(fs::canonical(os.running_program_dir()), fs::canonical(TOVRANK_BIN_DIR));
}

}  // namespace
}  // namespace tovrank
