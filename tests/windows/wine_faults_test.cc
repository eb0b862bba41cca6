// tovrank.exe under Wine where the Windows build once parted from the
// Linux one: a link planted at a name the run removes, a start directory
// or tovrank.dat held by another program, a "/k" that cannot remove the
// message, and directories deeper than Windows' 260 characters. Each runs
// beside the Linux build where the Linux build can meet it too.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/station.h"
#include "support/console_texts.h"
#include "windows/wine.h"

namespace tovrank::test {
namespace {

namespace fs = std::filesystem;

using WineFaults = WineSuite<>;

constexpr const char* kSecret = "someone else's file\n";

// A station of its own at `root`, with a file outside IN and OUT that
// links planted in it point to.
void lay_out(const std::string& root, const std::string& message) {
  fs::create_directories(root + "/IN");
  fs::create_directories(root + "/OUT");
  fs::create_directories(root + "/elsewhere");
  write_file(root + "/tovrank.cfg", padded_config().text());
  write_file(root + "/IN/Q9ABC.IN", message);
  write_file(root + "/elsewhere/secret", kSecret);
}

void set_mtime(const std::string& path, std::int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct LinkCase {
  const char* name;  // where the link stands, below the station's root
  bool packed;
};

// Wine follows a Unix link whatever it is asked, and deleting one deletes
// the file it points to: a link at any name the run makes or removes, the
// staged copy's, the archive's, the temporary output's or a stale BBS lock
// file's, must leave that file whole, and the run must end as the Linux
// build's ends.
TEST_F(WineFaults, LinkPlantedAtANameTheRunUsesNeverTakesItsTarget) {
  const LinkCase cases[] = {
      {"OUT/FF1301T1.IN", false},      {"OUT/FF1301T1.IN", true},  {"OUT/FF1301T1.ZIP", true},
      {"OUT/FF1301T1.OUT.tmp", false}, {"OUT/FF1301T1.TMP", true}, {"OUT/FF1301T1.OUT.TMP", true},
      {"IN/Q9ABC.LCK", false},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.packed ? ", packed" : ", stored"));
    const std::string message = export_message(c.packed ? 6000 : 600);
    ProcessResult runs[2];
    for (const bool windows : {false, true}) {
      const TempDir station;
      lay_out(station.path(), message);
      fs::create_symlink(station / "elsewhere/secret", station / c.name);
      // An hour and more old, by the file's own time: a stale lock file.
      set_mtime(station / "elsewhere/secret", kClock - 7200);
      ProcessSpec request = windows
                                ? windows_run(station.path(), station.path(), {"Q9ABC.IN", "/k"})
                                : linux_run(station.path(), station.path(), {"Q9ABC.IN", "/k"});
      request.env.emplace_back("NO_FAKE_STAT", "1");
      runs[windows] = run_process(request);
      EXPECT_EQ(read_file(station / "elsewhere/secret"), kSecret)
          << (windows ? "Windows" : "Linux");
      EXPECT_FALSE(exists(station / "IN/Q9ABC.IN"));
      EXPECT_EQ(message_in_output(station / "OUT/FF1301T1.OUT", station / "body") == message, true);
    }
    EXPECT_EQ(runs[1].exit_code, runs[0].exit_code) << runs[1].err;
    EXPECT_EQ(runs[1].out, crlf(runs[0].out));
    EXPECT_EQ(runs[1].err, crlf(runs[0].err));
  }
}

// Another program holds the start directory open for reading with read
// sharing only (a file manager, a backup), or holds tovrank.dat's lock:
// the run waits at most 60 s (the clock runs 60 times faster here), then
// leaves the message for a later run with the Linux build's text, no
// number used.
TEST_F(WineFaults, HeldStartDirectoryOrSequenceFileIsWaitedForAtMostAMinute) {
  for (const bool directory : {true, false}) {
    SCOPED_TRACE(directory ? "the start directory" : "tovrank.dat");
    const TempDir station;
    lay_out(station.path(), export_message(300));
    write_file(station / "tovrank.dat", "13 4 ");
    WindowsHolder held(directory ? "--hold-read" : "--hold-lock",
                       z_drive(directory ? station.path() : station / "tovrank.dat"));
    ASSERT_TRUE(held.holding());
    ProcessSpec request =
        windows_run(station.path(), station.path(), {"Q9ABC.IN", "/k"}, "@740000000 x60");
    request.timeout_seconds = 40;
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult result = run_process(request);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
    const std::string name = directory ? z_drive(station.path()) : "tovrank.dat";
    const std::string text =
        crlf("\n" + name + " is locked by another process, left for a later run\n");
    ASSERT_GE(result.out.size(), text.size()) << result.out;
    EXPECT_EQ(result.out.substr(result.out.size() - text.size()), text);
    held.release();
    EXPECT_EQ(read_file(station / "tovrank.dat"), "13 4 ");
    EXPECT_EQ(list_dir(station / "IN"), std::vector<std::string>{"Q9ABC.IN"});
    EXPECT_EQ(list_dir(station / "OUT"), std::vector<std::string>{});
  }
}

// "/k" that cannot remove the message (read-only, or held open by the BBS
// without delete sharing) takes the output back and says so, as the Linux
// build does for a message it cannot remove: a later run would upload the
// message a second time.
TEST_F(WineFaults, MessageThatCannotBeRemovedTakesTheOutputBack) {
  for (const bool read_only : {true, false}) {
    SCOPED_TRACE(read_only ? "read-only" : "held open without delete sharing");
    const TempDir station;
    const std::string message = export_message(300);
    lay_out(station.path(), message);
    std::unique_ptr<WindowsHolder> held;
    if (read_only) {
      fs::permissions(station / "IN/Q9ABC.IN",
                      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    } else {
      held = std::make_unique<WindowsHolder>("--hold-read", z_drive(station / "IN/Q9ABC.IN"));
      ASSERT_TRUE(held->holding());
    }
    const ProcessResult result =
        run_process(windows_run(station.path(), station.path(), {"Q9ABC.IN", "/k"}));
    held.reset();
    EXPECT_EQ(result.out,
              crlf(console_head("C:\\IN\\Q9ABC.IN") + export_listing() + kTitle + kReport +
                   "\nC:\\IN\\Q9ABC.IN cannot be removed, left for a later run\n" + kFatal));
    EXPECT_EQ(result.err, crlf("remove: Permission denied\n"));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(read_file(station / "IN/Q9ABC.IN") == message, true);
    EXPECT_EQ(list_dir(station / "OUT"), std::vector<std::string>{});
  }
}

// An expired upload at the output name that an uploader holds open without
// delete sharing cannot be replaced now: the next number is taken, as for
// a waiting upload, instead of a run that fails at the end.
TEST_F(WineFaults, ExpiredUploadHeldOpenByAnUploaderIsPassedOver) {
  const TempDir station;
  const std::string message = export_message(600);
  lay_out(station.path(), message);
  const std::string expired = linux_upload(31 * 86400);
  write_file(station / "OUT/FF1301T1.OUT", expired);
  WindowsHolder held("--hold-read", z_drive(station / "OUT/FF1301T1.OUT"));
  ASSERT_TRUE(held.holding());
  const ProcessResult result =
      run_process(windows_run(station.path(), station.path(), {"Q9ABC.IN", "/k"}));
  held.release();
  EXPECT_EQ(result.out,
            crlf(console_head("C:\\IN\\Q9ABC.IN") + export_listing() +
                 "\nMessage title: FF1302T1.IN\nOutput file: C:\\OUT\\FF1302T1.OUT" + kRemoved));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read_file(station / "OUT/FF1301T1.OUT") == expired, true);
  EXPECT_EQ(message_in_output(station / "OUT/FF1302T1.OUT", station / "body") == message, true);
  EXPECT_EQ(read_file(station / "tovrank.dat"), "13 2 ");
}

// A name of `length` characters.
std::string deep_name(char c, std::size_t length) { return std::string(length, c); }

// Drive C on a directory so deep that out_dir, the work directory and the
// message are all past 260 characters: stored and packed runs convert as
// the Linux build's do, pkzip.exe started in the work directory by its
// short names (Wine copies a longer current directory past its buffer).
TEST_F(WineFaults, DeepOutDirConvertsStoredAndPackedMessages) {
  for (const bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed" : "stored");
    const std::string message = export_message(packed ? 6000 : 600);
    ProcessResult runs[2];
    std::string outputs[2];
    for (const bool windows : {false, true}) {
      const TempDir station;
      const std::string drive_c = station / (deep_name('d', 90) + "/" + deep_name('e', 90) + "/" +
                                             deep_name('f', 90) + "/" + deep_name('g', 20));
      ASSERT_GT(z_drive(drive_c + "/OUT").size(), 300u);
      lay_out(drive_c, message);
      // The start directory: short, with tovrank.cfg.
      write_file(station / "tovrank.cfg", padded_config().text());
      ProcessSpec request = windows ? windows_run(station.path(), drive_c, {"Q9ABC.IN", "/k"})
                                    : linux_run(station.path(), drive_c, {"Q9ABC.IN", "/k"});
      runs[windows] = run_process(request);
      EXPECT_FALSE(exists(drive_c + "/IN/Q9ABC.IN"));
      EXPECT_EQ(list_dir(drive_c + "/OUT"), std::vector<std::string>{"FF1301T1.OUT"});
      EXPECT_EQ(message_in_output(drive_c + "/OUT/FF1301T1.OUT", station / "body") == message,
                true);
      const ProcessResult shown = pfhinfo({drive_c + "/OUT/FF1301T1.OUT"});
      EXPECT_EQ(shown.exit_code, 0) << shown.out;
    }
    EXPECT_EQ(runs[1].exit_code, runs[0].exit_code) << runs[1].out << runs[1].err;
    EXPECT_EQ(runs[1].out, crlf(runs[0].out));
    EXPECT_EQ(runs[1].err, crlf(runs[0].err));
  }
}

}  // namespace
}  // namespace tovrank::test
