// tovrank-download as a service runs it (--watch), stopped by signals,
// beside a second downloader, and among names planted in its directories.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "e2e/download_station.h"
#include "support/pacsat_files.h"

namespace tovrank::test {
namespace {

// The destination stays at PacsatFile's default, which these tests rely on being one that the
// station Q9ABC wants.
std::string file_for(std::uint32_t number, std::size_t body) {
  PacsatFile f;
  f.number = number;
  f.body = std::string(body, 'b');
  return pacsat_file(f);
}

// Waits, at most 30 s, until `done` holds.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 3000; ++i) {
    // Asked before the first sleep, so a condition that already holds costs no wait.
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

using DownloadWatch = DownloadStation;

TEST_F(DownloadWatch, StoresFilesAsTheyComeAndStopsCleanlyOnSigterm) {
  const std::string first = serve(file_for(1, 500));
  GroupRun run(request(argv({"--watch"})));
  ASSERT_TRUE(eventually([this] { return exists(dir / "down/0001.act"); }));
  // Read as soon as the name appears, which works because a file must not show under its final
  // name before it is whole.
  EXPECT_EQ(down("0001.act"), first);
  // A file uploaded later comes at the next directory request.
  const std::string second = serve(file_for(2, 300));
  // All that was on offer at first has been stored, yet a watching downloader must go on running.
  ASSERT_FALSE(run.ended());
  run.signal(SIGTERM);
  // For a watch SIGTERM is the normal way to stop, so the code is 0, unlike that of a pass cut
  // short.
  EXPECT_EQ(run.wait(), 0);
  EXPECT_TRUE(exists(dir / "state/state"));
  EXPECT_FALSE(exists(dir / "down/.tovrank-download.work"));
  // The next start knows the first file and fetches only the second.
  const ProcessResult again = run_process(request(argv({"--timeout", "60"})));
  EXPECT_EQ(again.exit_code, 0) << again.out;
  EXPECT_EQ(down("0002.act"), second);
  EXPECT_EQ(again.out.find("0001 complete"), std::string::npos) << again.out;
}

TEST_F(DownloadWatch, ASignalEndsAPassWithItsCodeAndKeepsTheState) {
  serve(file_for(1, 500));
  // Keeps the pass waiting, so that it cannot finish before the signal comes.
  driver->with([](StandInBroadcast& b) {
    b.shut = true;
    return 0;
  });
  GroupRun run(request(argv({"--timeout", "60"})));
  ASSERT_TRUE(eventually([this] { return exists(dir / "state/lock"); }));
  // The lock file shows that the program has started; the extra 300 ms let it get on into its
  // wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  run.signal(SIGINT);
  // The shell's convention for an end by signal: 128 + 2 = 130 for SIGINT.
  EXPECT_EQ(run.wait(), 128 + SIGINT);
  EXPECT_FALSE(exists(dir / "down/.tovrank-download.work"));
}

TEST_F(DownloadWatch, ASecondDownloaderOnTheSameStateIsTurnedAway) {
  // With the server shut, the first downloader stays busy and holds the state while the second
  // tries.
  driver->with([](StandInBroadcast& b) {
    b.shut = true;
    return 0;
  });
  GroupRun first(request(argv({"--timeout", "60"})));
  ASSERT_TRUE(eventually([this] { return exists(dir / "state/lock"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const ProcessResult second = run_process(request(argv({"--timeout", "5"})));
  EXPECT_EQ(second.exit_code, 2);
  EXPECT_NE(second.out.find("another tovrank-download uses " + dir / "state"), std::string::npos)
      << second.out;
  // --list reads beside it.
  EXPECT_EQ(run_process(request(argv({"--list"}))).exit_code, 0);
  // It would otherwise run on until its 60 s timeout.
  first.kill_and_wait();
}

TEST_F(DownloadWatch, ALinkPlantedAtTheFilesNameIsNeitherFollowedNorReplaced) {
  const std::string outside = dir / "outside";
  write_file(outside, "not to be touched");
  ASSERT_EQ(::symlink(outside.c_str(), (dir / "down/0001.act").c_str()), 0);
  const std::string file = serve(file_for(1, 400));
  const ProcessResult result = run_process(request(argv({"--timeout", "60"})));
  ASSERT_EQ(result.exit_code, 0) << result.out;
  EXPECT_EQ(read_file(outside), "not to be touched");
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and report on the outside file.
  ASSERT_EQ(::lstat((dir / "down/0001.act").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // The name 0001.act is taken by the link, so the file goes under the next name with a number
  // added.
  EXPECT_EQ(down("0001-2.act"), file);
}

TEST_F(DownloadWatch, AStateThatIsNotOursIsSetAsideNotTrusted) {
  // Private to the user, so that the directory itself is accepted and the content of the state
  // file is what gets refused.
  ASSERT_EQ(::mkdir((dir / "state").c_str(), 0700), 0);
  write_file(dir / "state/state", "garbage\n");
  const std::string file = serve(file_for(1, 100));
  const ProcessResult result = run_process(request(argv({"--timeout", "60"})));
  ASSERT_EQ(result.exit_code, 0) << result.out;
  EXPECT_NE(result.out.find("is not a state file of tovrank-download: set aside as "),
            std::string::npos)
      << result.out;
  EXPECT_EQ(down("0001.act"), file);
  int aside = 0;
  // Counts the names that begin with "state.bad-"; the comparison adds 1 or 0.
  for (const std::string& name : list_dir(dir / "state")) aside += name.rfind("state.bad-", 0) == 0;
  EXPECT_EQ(aside, 1);
}

}  // namespace
}  // namespace tovrank::test
