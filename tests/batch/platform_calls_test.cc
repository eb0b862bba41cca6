// The platform calls tovrank-batch stands on: directory listings, programs
// whose output is kept, lock files taken without waiting, directory
// watches, and the running program's directory; the real ones in a temp
// directory, and the fake's where tests rely on it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// A link is listed as a link, with its own identity: never followed, so a
// link to a file that only root may read is no file of the directory.
TEST(ListDir, RegularFilesAndLinksNoneFollowed) {
  const TempDir dir;
  write_file(dir / "Q9ABC.IN", "message");
  write_file(dir / "q9def.in", "");
  fs::create_directory(dir / "SUB.IN");
  write_file(dir / "SUB.IN/INNER.IN", "");
  ASSERT_EQ(::mkfifo((dir / "FIFO.IN").c_str(), 0600), 0);
  fs::create_symlink(dir / "Q9ABC.IN", dir / "LINK.IN");
  fs::create_symlink(dir / "nothing", dir / "DANGLING.IN");
  fs::create_directory_symlink(dir / "SUB.IN", dir / "DIRLINK.IN");
  PosixPlatform os;

  std::vector<DirFile> files;
  ASSERT_EQ(os.list_dir(dir.path(), files), 0);
  EXPECT_EQ(names_of(files), (std::vector<std::string>{"DANGLING.IN", "DIRLINK.IN", "LINK.IN",
                                                       "Q9ABC.IN", "q9def.in"}));
  FileIdentity message;
  ASSERT_EQ(os.file_identity(dir / "Q9ABC.IN", message), 0);
  for (const DirFile& file : files) {
    SCOPED_TRACE(file.name);
    const bool link = file.name.find("LINK") != std::string::npos || file.name == "DANGLING.IN";
    EXPECT_EQ(file.link, link);
    struct stat st {};
    ASSERT_EQ(::lstat((dir / file.name).c_str(), &st), 0);
    EXPECT_EQ(file.identity.inode, st.st_ino);
    EXPECT_EQ(file.identity.size, st.st_size);
    if (file.name == "Q9ABC.IN") {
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
  os.add_file("C:\\IN\\LINK.IN", "");
  os.links.insert(os.key("C:\\IN\\LINK.IN"));
  std::vector<DirFile> files;
  ASSERT_EQ(os.list_dir("c:\\in", files), 0);
  EXPECT_EQ(names_of(files), (std::vector<std::string>{"LINK.IN", "Q9ABC.IN", "q9def.in"}));
  for (const DirFile& file : files) EXPECT_EQ(file.link, file.name == "LINK.IN") << file.name;
  std::erase_if(files, [](const DirFile& file) { return file.link; });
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

// A signal for us reaches the program, which ends its run as it will; the
// signal stays pending for the caller. In a child process: the signal
// stays caught there.
TEST(RunProgramOutput, SignalCaughtMeanwhileIsPassedOn) {
  const TempDir dir;
  make_script(dir / "polite",
              "sleep 20 & pid=$!\ntrap 'kill $pid; echo stopping; exit 7' TERM\nkill -TERM $PPID\n"
              "wait");
  EXPECT_EXIT(
      {
        PosixPlatform os;
        os.catch_signals();
        std::string output;
        const int result = os.run_program_output(dir / "polite", {"polite"}, output);
        std::_Exit(result == 7 && output == "stopping\n" && os.pending_signal() == SIGTERM ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// One that does not end after the grace is killed: the caller is never
// held by it.
TEST(RunProgramOutput, ProgramThatIgnoresTheSignalIsKilledAfterTheGrace) {
  const TempDir dir;
  make_script(dir / "deaf", "trap '' TERM HUP INT; echo deaf; kill -HUP $PPID; exec sleep 20");
  EXPECT_EXIT(
      {
        PosixPlatform os;
        os.forwarded_signal_grace_ms = 300;
        os.catch_signals();
        std::string output;
        const int result = os.run_program_output(dir / "deaf", {"deaf"}, output);
        std::_Exit(
            result == 128 + SIGKILL && output == "deaf\n" && os.pending_signal() == SIGHUP ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Without a signal, what the program started and left running keeps its
// output open: read to the end, as before.
TEST(RunProgramOutput, OutputOfWhatItStartedIsReadToTheEnd) {
  const TempDir dir;
  make_script(dir / "parent", "(sleep 0.2; echo late) & echo early");
  PosixPlatform os;
  std::string output;
  EXPECT_EQ(os.run_program_output(dir / "parent", {"parent"}, output), 0);
  EXPECT_EQ(output, "early\nlate\n");
}

TEST(SleepMs, SleepsOrEndsForASignal) {
  PosixPlatform os;
  os.sleep_ms(1);
  EXPECT_EQ(os.pending_signal(), 0);
  // A sleep that a signal did not end would hold the child for two minutes.
  EXPECT_EXIT(
      {
        PosixPlatform child;
        child.catch_signals();
        const pid_t parent = ::getpid();
        if (::fork() == 0) {
          ::usleep(100000);
          ::kill(parent, SIGTERM);
          std::_Exit(0);
        }
        child.sleep_ms(60000);
        child.sleep_ms(60000);
        std::_Exit(child.pending_signal() == SIGTERM ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(SleepMs, FakeMovesItsClockOn) {
  FakePlatform os;
  os.clock = 100;
  os.sleep_moves_clock = true;
  os.sleep_ms(600);
  EXPECT_EQ(os.clock, 100);
  os.sleep_ms(600);
  EXPECT_EQ(os.clock, 101);
  EXPECT_EQ(os.sleeps, (std::vector<int>{600, 600}));
  EXPECT_EQ(os.slept_ms, 1200);
}

TEST(TryLockFile, SecondHolderIsRefusedUntilTheFirstCloses) {
  const TempDir dir;
  PosixPlatform os;
  std::unique_ptr<RawFile> first;
  std::unique_ptr<RawFile> second;
  LockOwner owner;
  ASSERT_EQ(os.try_lock_file(dir / "x.lock", first, owner), 0);
  EXPECT_TRUE(fs::is_regular_file(dir / "x.lock"));
  // flock locks belong to the open file: a second open is another holder.
  EXPECT_EQ(os.try_lock_file(dir / "x.lock", second, owner), 1);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(owner.holder_pid, ::getpid());
  first->close();
  EXPECT_EQ(os.try_lock_file(dir / "x.lock", second, owner), 0);

  fs::create_directory(dir / "dir.lock");
  EXPECT_EQ(os.try_lock_file(dir / "dir.lock", first, owner), -1);
  EXPECT_EQ(os.try_lock_file(dir / "missing/x.lock", first, owner), -1);
  fs::create_symlink(dir / "x.lock", dir / "link.lock");
  EXPECT_EQ(os.try_lock_file(dir / "link.lock", first, owner), -1);
  EXPECT_EQ(first, nullptr);
}

// Only its own user may open the lock file, so no one else can hold it; a
// file that was there keeps its mode.
TEST(TryLockFile, CreatedForItsOwnerAloneAndAnOldOneKeepsItsMode) {
  const TempDir dir;
  PosixPlatform os;
  const mode_t old_mask = ::umask(0);
  std::unique_ptr<RawFile> lock;
  LockOwner owner;
  ASSERT_EQ(os.try_lock_file(dir / "new.lock", lock, owner), 0);
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "new.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  write_file(dir / "old.lock", "");
  ASSERT_EQ(::chmod((dir / "old.lock").c_str(), 0644), 0);
  ASSERT_EQ(os.try_lock_file(dir / "old.lock", lock, owner), 0);
  ASSERT_EQ(::stat((dir / "old.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Who holds it: the process, its program and its user.
TEST(TryLockFile, TellsWhoHoldsIt) {
  const TempDir dir;
  write_file(dir / "x.lock", "");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open((dir / "x.lock").c_str(), O_RDONLY);
    ::flock(fd, LOCK_EX);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    std::_Exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  PosixPlatform os;
  std::unique_ptr<RawFile> lock;
  LockOwner owner;
  EXPECT_EQ(os.try_lock_file(dir / "x.lock", lock, owner), 1);
  EXPECT_EQ(owner.holder_pid, holder);
  std::string program = fs::read_symlink("/proc/self/exe").filename();
  EXPECT_EQ(owner.holder_program, program.substr(0, 15));
  const passwd* const me = ::getpwuid(::geteuid());
  EXPECT_EQ(owner.holder_user,
            me != nullptr ? std::string(me->pw_name) : "uid " + std::to_string(::geteuid()));
  EXPECT_EQ(owner.file_owner, "");
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

// A lock file that someone else made is not used, whether we may open it
// or not; the text names its owner.
TEST(TryLockFile, AFileOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  const TempDir dir;
  PosixPlatform os;
  for (const mode_t mode : {0644, 0600}) {
    SCOPED_TRACE(mode);
    write_file(dir / "x.lock", "");
    ASSERT_EQ(::chown((dir / "x.lock").c_str(), test::kOtherUser, test::kOtherUser), 0);
    ASSERT_EQ(::chmod((dir / "x.lock").c_str(), mode), 0);
    std::unique_ptr<RawFile> lock;
    LockOwner owner;
    EXPECT_EQ(os.try_lock_file(dir / "x.lock", lock, owner), 2);
    EXPECT_EQ(lock, nullptr);
    const passwd* const other = ::getpwuid(test::kOtherUser);
    EXPECT_EQ(owner.file_owner, other != nullptr ? std::string(other->pw_name)
                                                 : "uid " + std::to_string(test::kOtherUser));
  }
}

TEST(TryLockFile, FakeHeldLocksAndFailedOpens) {
  FakePlatform os;
  std::unique_ptr<RawFile> lock;
  LockOwner owner;
  os.held_locks.insert(os.key("C:\\HELD.LOCK"));
  os.lock_holder.holder_pid = 42;
  os.fail_open.insert(os.key("C:\\NOPE.LOCK"));
  os.lock_file_owners[os.key("C:\\THEIRS.LOCK")] = "mallory";
  EXPECT_EQ(os.try_lock_file("held.lock", lock, owner), 1);
  EXPECT_EQ(owner.holder_pid, 42);
  EXPECT_EQ(os.try_lock_file("theirs.lock", lock, owner), 2);
  EXPECT_EQ(owner.file_owner, "mallory");
  EXPECT_EQ(owner.holder_pid, 0);
  EXPECT_EQ(os.try_lock_file("nope.lock", lock, owner), -1);
  EXPECT_EQ(os.try_lock_file("free.lock", lock, owner), 0);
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
