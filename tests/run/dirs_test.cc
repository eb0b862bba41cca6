// The directory steps on the in-memory platform: where the run stands
// between entering out_dir and coming back, what it stages, the archiver it
// starts, and what it deletes.
#include "run/dirs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "support/console_texts.h"
#include "support/fake_exit.h"

namespace tovrank {
namespace {

constexpr const char* kMessage = "SP Q9ABC < F6XYZ\r\nHello\r\n/EX\r\n";
using test::kFatal;

// Started in C:\STATION with drives C and D; the message file lies in
// C:\STATION\IN, named relative to the start directory. C:\OUT\IN holds a
// file of the same name, which the steps inside out_dir must not take.
void set_up_station(FakePlatform& os) {
  // Drives count from 1 for A, so 3 is C and 4 is D.
  os.drives = {3, 4};
  os.add_dir("C:\\STATION\\IN");
  os.add_dir("C:\\OUT");
  os.add_dir("D:\\WORK");
  os.add_dir("D:\\OUT");
  os.change_dir("C:\\STATION");
  // Sets the directory that D remembers without selecting D: the run still starts on C.
  os.change_dir("D:\\WORK");
  os.add_file("C:\\STATION\\IN\\Q9ABC.IN", kMessage);
  os.add_file("C:\\OUT\\IN\\Q9ABC.IN", "not the message file");
}

// A run whose input is known but which has not entered out_dir yet. Table tests that need a fresh
// disk for each case build their own platform and take only a copy of state.
class Dirs : public ::testing::Test {
 protected:
  Dirs() {
    set_up_station(os);
    state.title = "FF0203T1.IN";
    state.input_path = "IN\\Q9ABC.IN";
    state.input_file = "C:\\STATION\\IN\\Q9ABC.IN";
  }

  std::string cwd(int drive) {
    std::string dir;
    EXPECT_EQ(os.current_dir(drive, dir), 0);
    return dir;
  }

  // save_output_drive and enter_output_dir as the run calls them.
  void enter(const std::string& out_dir) {
    config.out_dir = out_dir;
    // Has to come first: it upper-cases out_dir and notes the output drive's current directory,
    // which enter_output_dir then changes.
    save_output_drive(os, config, state);
    enter_output_dir(os, config, state);
  }

  // Declared before state and so destroyed after it: the open message file and the work directory
  // that a RunState may hold are released while their platform still exists.
  FakePlatform os;
  ExportConfig config;
  RunState state;
};

struct PlaceCase {
  const char* out_dir;
  const char* upper;  // out_dir as the run holds it
  int out_drive;
  const char* saved_out_cwd;
  int drive_inside;
  const char* cwd_inside;  // of drive_inside
};

// The drive is the first character, upper-cased, minus 64: 'D' is 68 - 64 = 4, where 'd' would
// give 36. Each drive remembers its own directory, so a run that goes to D has two to put back.
// For a path without a drive letter the saved output directory stays empty and only the start
// drive is involved.
const PlaceCase kPlaces[] = {
    {"C:\\OUT", "C:\\OUT", 3, "C:\\STATION", 3, "C:\\OUT"},
    {"D:\\OUT", "D:\\OUT", 4, "D:\\WORK", 4, "D:\\OUT"},
    {"c:\\out", "C:\\OUT", 3, "C:\\STATION", 3, "C:\\OUT"},
    {"d:\\Out", "D:\\OUT", 4, "D:\\WORK", 4, "D:\\OUT"},
    // '\' - 64 names no drive: entered on the current drive.
    {"\\OUT", "\\OUT", '\\' - 64, "", 3, "C:\\OUT"},
    {"/out", "/OUT", '/' - 64, "", 3, "C:\\OUT"},
};

TEST_F(Dirs, EntersOutDirAndComesBackToEveryDirectory) {
  // The rows share one platform and one state, so each also relies on the row before it having
  // restored both drives.
  for (const PlaceCase& c : kPlaces) {
    SCOPED_TRACE(c.out_dir);
    config.out_dir = c.out_dir;

    save_output_drive(os, config, state);
    EXPECT_EQ(config.out_dir, c.upper);
    EXPECT_EQ(state.out_drive, c.out_drive);
    EXPECT_EQ(state.saved_out_cwd, c.saved_out_cwd);

    enter_output_dir(os, config, state);
    // The path is out_dir, a backslash and the title. A forward slash in out_dir is kept as it is.
    EXPECT_EQ(state.staged_path, std::string(c.upper) + "\\FF0203T1.IN");
    EXPECT_EQ(state.start_drive, 3);
    EXPECT_EQ(state.saved_start_cwd, "C:\\STATION");
    EXPECT_EQ(os.current_drive(), c.drive_inside);
    EXPECT_EQ(cwd(c.drive_inside), c.cwd_inside);
    // Relative names now land in out_dir.
    os.add_file("NEW.OUT", "x");
    EXPECT_TRUE(os.has_file(std::string(c.cwd_inside) + "\\NEW.OUT"));
    // Removed so that the next row has to create the file itself.
    os.remove_file("NEW.OUT");

    restore_directories(os, state);
    EXPECT_EQ(os.current_drive(), 3);
    EXPECT_EQ(cwd(3), "C:\\STATION");
    EXPECT_EQ(cwd(4), "D:\\WORK");
    EXPECT_EQ(os.console, "");
  }
}

TEST_F(Dirs, OutputDriveThatDoesNotExistEndsTheRun) {
  config.out_dir = "Q:\\OUT";
  save_output_drive(os, config, state);
  // 'Q' is 81 - 64 = 17, which is not among the drives. Saving accepts that and leaves the
  // directory empty; only entering ends the run.
  EXPECT_EQ(state.out_drive, 17);
  EXPECT_EQ(state.saved_out_cwd, "");
  EXPECT_EQ(test::exit_code_of([&] { enter_output_dir(os, config, state); }), 1);
  EXPECT_EQ(os.err_text, "chdir(): No such file or directory\n");
  EXPECT_EQ(os.out_text, kFatal);
  EXPECT_EQ(os.current_drive(), 3);
  EXPECT_EQ(cwd(3), "C:\\STATION");
}

TEST_F(Dirs, MissingOutDirEndsTheRunOnTheDriveSelected) {
  config.out_dir = "D:\\NONE";
  save_output_drive(os, config, state);
  EXPECT_THROW(enter_output_dir(os, config, state), FakeExit);
  EXPECT_EQ(os.console, std::string("chdir(): No such file or directory\n") + kFatal);
  // D was selected before its directory turned out to be missing, and the fatal exit does not
  // switch back.
  EXPECT_EQ(os.current_drive(), 4);
}

TEST_F(Dirs, StartDirectoryThatCannotBeEnteredAgainEndsTheRun) {
  enter("D:\\OUT");
  state.saved_start_cwd = "C:\\GONE";
  EXPECT_EQ(test::exit_code_of([&] { restore_directories(os, state); }), 1);
  EXPECT_EQ(os.console, std::string("old_dir: No such file or directory\n") + kFatal);
  // The start drive is selected again before its directory is entered, so it is current even
  // though the second step failed.
  EXPECT_EQ(os.current_drive(), 3);
}

TEST_F(Dirs, OutputDriveDirectoryThatHasGoneIsPassedOver) {
  enter("D:\\OUT");
  state.saved_out_cwd = "D:\\GONE";
  // Losing the output drive's old directory is not fatal, unlike losing the start directory, and
  // the way back to the start must still be completed without a message.
  restore_directories(os, state);
  EXPECT_EQ(os.console, "");
  EXPECT_EQ(os.current_drive(), 3);
  EXPECT_EQ(cwd(3), "C:\\STATION");
}

// The message file as the check leaves it: open, its checked size and
// identity taken.
void check(FakePlatform& os, RunState& run) {
  // The handle stays open in the run, so later steps can read the message even when its name has
  // gone or leads to another file.
  run.message_file = os.open_raw(run.input_file, RawMode::ReadNoLink);
  ASSERT_NE(run.message_file, nullptr);
  run.message_file->identity(run.message_identity);
  // Fixes how many bytes belong to this run; whatever is appended later lies beyond it.
  run.message_size = run.message_identity.size;
}

// A packed run, checked and inside C:\OUT, as the steps after the check
// find it.
void enter_packed_run(FakePlatform& os, RunState& run) {
  // With type 2 compress_body starts pkzip; a state left at its default type is stored unpacked.
  run.compression_type = 2;
  ExportConfig cfg;
  cfg.out_dir = "C:\\OUT";
  save_output_drive(os, cfg, run);
  check(os, run);
  enter_output_dir(os, cfg, run);
}

constexpr const char* kWork = "C:\\OUT\\.FF0203T1.work";

struct StageCase {
  const char* name;
  std::function<void(FakePlatform&)> setup;
  // Names the staged path in out_dir, although the copy itself lies in the work directory.
  const char* err;
  bool staged;  // the staged copy in the work directory holds the message
};

// The message is 30 bytes, so 10 bytes of disk space make the copy fail part-way and 0 at its
// first byte. The fail_open name is in upper case although the directory ends in ".work", since
// the fake platform matches it that way. That last case prints nothing: staged alone tells of the
// failure.
const StageCase kStageCases[] = {
    {"plain copy", [](FakePlatform&) {}, "", true},
    {"a file of the title's name in out_dir is left as it is",
     [](FakePlatform& os) { os.add_file("C:\\OUT\\FF0203T1.IN", std::string(5000, 'z')); }, "",
     true},
    {"the message file removed since the check: its open file is read",
     [](FakePlatform& os) { os.remove_file("C:\\STATION\\IN\\Q9ABC.IN"); }, "", true},
    {"the BBS added to it since the check: only the checked bytes",
     [](FakePlatform& os) {
       // Appends 9 bytes through a second handle while the run keeps its own open. The copy must
       // still equal the 30 bytes that were checked.
       const auto file = os.open_raw("C:\\STATION\\IN\\Q9ABC.IN", RawMode::Update);
       file->seek(0, Whence::End);
       file->write("SP MORE\r\n", 9);
     },
     "", true},
    {"read error", [](FakePlatform& os) { os.fail_read = true; },
     "C:\\OUT\\FF0203T1.IN: Input/output error\n", false},
    {"disk full", [](FakePlatform& os) { os.disk_space = 10; },
     "C:\\OUT\\FF0203T1.IN: No space left on device\n", false},
    {"disk full before the first byte", [](FakePlatform& os) { os.disk_space = 0; },
     "C:\\OUT\\FF0203T1.IN: No space left on device\n", false},
    {"staged copy cannot be created",
     [](FakePlatform& os) { os.fail_open.insert("C:\\OUT\\.FF0203T1.WORK\\FF0203T1.IN"); }, "",
     false},
};

TEST_F(Dirs, StageMessageCopiesTheCheckedBytesIntoTheWorkDirectory) {
  for (const StageCase& c : kStageCases) {
    SCOPED_TRACE(c.name);
    FakePlatform station;
    set_up_station(station);
    RunState run = state;
    enter_packed_run(station, run);
    // Taken after entering out_dir and before the setup, so it lists what was there before
    // staging.
    const std::vector<std::string> before = station.files();
    // Runs between the check and the staging, the moment at which these cases let the disk change.
    c.setup(station);

    stage_message(station, run);
    EXPECT_EQ(station.out_text, "");
    EXPECT_EQ(station.err_text, c.err);
    EXPECT_EQ(run.staged, c.staged);
    ASSERT_NE(run.work_dir, nullptr);
    EXPECT_EQ(run.work_dir->name(), ".FF0203T1.work");
    const std::string copy = std::string(kWork) + "\\FF0203T1.IN";
    // A copy that failed half-way must be gone, not left short.
    EXPECT_EQ(station.has_file(copy), c.staged);
    if (c.staged) {
      EXPECT_EQ(station.file(copy), kMessage);
    }
    EXPECT_EQ(station.file("C:\\OUT\\IN\\Q9ABC.IN"), "not the message file");
    // Nothing else in out_dir is created, removed or changed.
    for (const std::string& name : station.files()) {
      // The work directory and the station's own files are exempt, as is the file of the title's
      // name, which one case adds itself.
      if (name.starts_with(kWork) || name.starts_with("C:\\STATION") ||
          name == "C:\\OUT\\FF0203T1.IN") {
        continue;
      }
      EXPECT_NE(std::find(before.begin(), before.end(), name), before.end()) << name;
    }
  }
}

TEST_F(Dirs, StoredRunMakesNoStagedCopy) {
  check(os, state);
  enter("C:\\OUT");
  stage_message(os, state);
  // True although no copy exists: a stored run needs none. The work directory is made all the same
  // and stays empty.
  EXPECT_TRUE(state.staged);
  EXPECT_TRUE(os.has_dir(kWork));
  for (const std::string& name : os.files()) EXPECT_FALSE(name.starts_with(kWork)) << name;
  compress_body(os, state);
  // Without packing the body keeps the title as its name, and no program is started.
  EXPECT_EQ(state.body_name, "FF0203T1.IN");
  EXPECT_TRUE(os.started.empty());
  EXPECT_EQ(os.console, "");
}

TEST_F(Dirs, NoWorkDirectoryMeansNoBody) {
  check(os, state);
  enter("C:\\OUT");
  os.fail_work_dir = true;
  stage_message(os, state);
  // The failure is silent, so this flag is the only sign of it.
  EXPECT_FALSE(state.staged);
  EXPECT_EQ(os.console, "");
}

struct BaseCase {
  const char* title;
  const char* base;
};

// The base ends at the first dot that is not at the very front: "FF02.03T1.IN" gives "FF02", while
// "..0203T1.IN" keeps its two leading dots. A title without an extension is its own base.
const BaseCase kBases[] = {
    {"FF0203T1.IN", "FF0203T1"}, {"ff0203T1.IN", "ff0203T1"}, {"..0203T1.IN", "..0203T1"},
    {"FF0203T1", "FF0203T1"},    {"FF02.03T1.IN", "FF02"},
};

TEST_F(Dirs, CompressBodyStartsPkzipInTheWorkDirectory) {
  for (const BaseCase& c : kBases) {
    SCOPED_TRACE(c.title);
    FakePlatform station;
    set_up_station(station);
    RunState run = state;
    run.title = c.title;
    enter_packed_run(station, run);
    stage_message(station, run);
    ASSERT_TRUE(run.staged);
    std::string cwd_seen;
    // Plays the archiver. It writes under a relative name, as argv[1] has no directory, so the
    // archive lands wherever the run stands when it starts the program.
    station.program = [&](FakePlatform& p, const std::vector<std::string>& argv) {
      p.current_dir(p.current_drive(), cwd_seen);
      p.add_file(argv[1] + ".ZIP", "PK archive");
      return 0;
    };

    compress_body(station, run);
    const std::string base = c.base;
    EXPECT_EQ(station.console,
              "\nExecuting shell: pkzip " + base + " " + std::string(c.title) + "\n");
    EXPECT_EQ(station.started, (std::vector<std::vector<std::string>>{{"pkzip", base, c.title}}));
    // The directory is named after the title, so it is asked of the run here instead of using
    // kWork.
    const std::string work = "C:\\OUT\\" + run.work_dir->name();
    EXPECT_EQ(cwd_seen, work);
    EXPECT_EQ(run.body_name, base + ".ZIP");
    EXPECT_EQ(station.file(work + "\\" + base + ".ZIP"), "PK archive");
    // The archive stays in the work directory; out_dir must not receive one.
    EXPECT_FALSE(station.has_file("C:\\OUT\\" + base + ".ZIP"));
    restore_directories(station, run);
    EXPECT_EQ(cwd(3), "C:\\STATION");
  }
}

struct ArchiverCase {
  const char* name;
  int status;
  bool writes;  // leaves an archive behind, whole or not
  bool archive_after;
};

// An archive counts only with status 0. One that a failing program left behind is removed, since
// it may be incomplete. 127 and 128 + 9 = 137 are the shell's codes for a command not found and
// for death by signal 9.
const ArchiverCase kArchivers[] = {
    {"succeeds", 0, true, true},
    {"succeeds but makes nothing", 0, false, false},
    {"fails after writing part of it", 2, true, false},
    {"fails", 2, false, false},
    {"not found", 127, false, false},
    {"killed by a signal", 128 + 9, true, false},
};

TEST_F(Dirs, OnlyAnArchiveMadeByASuccessfulStartIsLeft) {
  for (const ArchiverCase& c : kArchivers) {
    SCOPED_TRACE(c.name);
    FakePlatform station;
    set_up_station(station);
    // Lies in out_dir under the name that this run's archive will have in the work directory.
    station.add_file("C:\\OUT\\FF0203T1.ZIP", "stale archive of an earlier run");
    RunState run = state;
    enter_packed_run(station, run);
    stage_message(station, run);
    // Starts as true, so the check below also fails if the program is never called.
    bool stale_seen = true;
    station.program = [&](FakePlatform& p, const std::vector<std::string>&) {
      stale_seen = p.has_file("FF0203T1.ZIP");
      if (c.writes) p.add_file("FF0203T1.ZIP", "new");
      return c.status;
    };

    compress_body(station, run);
    EXPECT_FALSE(stale_seen);
    EXPECT_EQ(station.console, "\nExecuting shell: pkzip FF0203T1 FF0203T1.IN\n");
    // Set whatever the outcome: whether there is a body shows only in the file itself.
    EXPECT_EQ(run.body_name, "FF0203T1.ZIP");
    const std::string archive = std::string(kWork) + "\\FF0203T1.ZIP";
    EXPECT_EQ(station.has_file(archive), c.archive_after);
    if (c.archive_after) {
      EXPECT_EQ(station.file(archive), "new");
    }
    // The earlier run's archive in out_dir is not this run's to touch.
    EXPECT_EQ(station.file("C:\\OUT\\FF0203T1.ZIP"), "stale archive of an earlier run");
  }
}

// Without a whole staged copy nothing is packed.
TEST_F(Dirs, NothingIsPackedWithoutAStagedCopy) {
  state.compression_type = 2;
  enter("C:\\OUT");
  os.add_file("C:\\OUT\\FF0203T1.IN", "someone else's file");
  // stage_message has not run, so there is no staged copy. The file of the same name in out_dir
  // must not be taken for one.
  compress_body(os, state);
  // The command is announced before the missing copy stops it, so this line alone does not prove a
  // start.
  EXPECT_EQ(os.console, "\nExecuting shell: pkzip FF0203T1 FF0203T1.IN\n");
  EXPECT_TRUE(os.started.empty());
  EXPECT_EQ(state.body_name, "FF0203T1.ZIP");
}

TEST_F(Dirs, ArchiverIsFoundBeforeOutDirIsEntered) {
  state.compression_type = 2;
  // Set before enter(), which stores the archiver's full path in the state. With an absolute path,
  // the later changes of directory cannot alter which program is started.
  os.program_dir = "/usr/libexec/tovrank";
  check(os, state);
  enter("C:\\OUT");
  EXPECT_EQ(state.archiver, "/usr/libexec/tovrank/pkzip");
  stage_message(os, state);
  compress_body(os, state);
  EXPECT_EQ(os.started_paths, std::vector<std::string>{"/usr/libexec/tovrank/pkzip"});
}

TEST_F(Dirs, ArchiverThatCannotBeStartedEndsTheRun) {
  state.compression_type = 2;
  check(os, state);
  enter("D:\\OUT");
  stage_message(os, state);
  // -1 means that the program could not be started at all, which is fatal. A program that starts
  // and returns a failing status only loses its archive.
  os.program_result = -1;
  EXPECT_EQ(test::exit_code_of([&] { compress_body(os, state); }), 1);
  EXPECT_EQ(os.out_text, std::string("\nExecuting shell: pkzip FF0203T1 FF0203T1.IN\n") + kFatal);
  // Only the prefix and the final newline are fixed; the reason between them is left open.
  EXPECT_EQ(os.err_text.rfind("exec error: ", 0), 0u) << os.err_text;
  EXPECT_EQ(os.err_text.back(), '\n');
  // Nothing restored; the work directory goes on every way out.
  EXPECT_EQ(os.current_drive(), 4);
  EXPECT_FALSE(os.has_dir("D:\\OUT\\.FF0203T1.work"));
  // The message survives, so a later run can take it up again.
  EXPECT_TRUE(os.has_file("C:\\STATION\\IN\\Q9ABC.IN"));
}

struct RemoveCase {
  const char* name;
  const char* option;
  bool output_complete;
  std::function<void(FakePlatform&)> setup;
  const char* out;
  const char* err;
  bool message_left;
  bool output_left;
};

// Removal needs exactly /K, in either case, and a complete output. If the message then cannot be
// removed, this run's output is deleted instead, because a later run will make it again from the
// same message.
const RemoveCase kRemoveCases[] = {
    {"no option", "", true, nullptr, "", "", true, true},
    {"/k", "/k", true, nullptr, "\nRemoved IN\\Q9ABC.IN\n", "", false, true},
    {"/K", "/K", true, nullptr, "\nRemoved IN\\Q9ABC.IN\n", "", false, true},
    {"/k without a complete output", "/k", false, nullptr, "", "", true, true},
    {"other option", "/x", true, nullptr, "", "", true, true},
    {"/k longer", "/kk", true, nullptr, "", "", true, true},
    // Gone already: nothing is left to go up twice, so the output stays.
    {"/k, message file already gone", "/k", true,
     [](FakePlatform& os) { os.remove_file("C:\\STATION\\IN\\Q9ABC.IN"); }, "",
     "remove: No such file or directory\n", false, true},
    {"/k, the message cannot be removed", "/k", true,
     [](FakePlatform& os) { os.undeletable.insert("C:\\STATION\\IN\\Q9ABC.IN"); },
     "\nIN\\Q9ABC.IN cannot be removed, left for a later run\n", "remove: Permission denied\n",
     true, false},
    {"/k, the BBS appended to the message", "/k", true,
     [](FakePlatform& os) {
       // The file is still the one that was checked, but 9 bytes longer. Deleting it would lose
       // text that this run never read.
       const auto file = os.open_raw("C:\\STATION\\IN\\Q9ABC.IN", RawMode::Update);
       file->seek(0, Whence::End);
       file->write("SP MORE\r\n", 9);
     },
     "\nIN\\Q9ABC.IN changed during the run, left for a later run\n", "", true, false},
    {"/k, another file put in its place", "/k", true,
     [](FakePlatform& os) { os.add_file("C:\\STATION\\IN\\Q9ABC.IN", kMessage); },
     "\nIN\\Q9ABC.IN changed during the run, left for a later run\n", "", true, false},
    {"/k, the BBS appended and the output was replaced by someone else", "/k", true,
     [](FakePlatform& os) {
       // The contents equal the checked message, so only the identity shows that this is another
       // file. The output was replaced too, and a file that is not this run's must not be deleted.
       os.add_file("C:\\STATION\\IN\\Q9ABC.IN", kMessage);
       os.add_file("C:\\OUT\\FF0203T1.OUT", "theirs");
     },
     "\nIN\\Q9ABC.IN changed during the run, left for a later run\n", "", true, true},
};

TEST_F(Dirs, RemoveWorkFiles) {
  for (const RemoveCase& c : kRemoveCases) {
    SCOPED_TRACE(c.name);
    FakePlatform station;
    set_up_station(station);
    RunState run = state;
    run.option = c.option;
    enter_packed_run(station, run);
    stage_message(station, run);
    station.add_file("C:\\OUT\\FF0203T1.OUT", "output");
    // Recorded before the setup runs, so an output replaced there no longer matches it.
    station.file_identity("C:\\OUT\\FF0203T1.OUT", run.output_identity);
    run.output_target = "FF0203T1.OUT";
    run.output_complete = c.output_complete;
    // Null in the rows where nothing changes between staging and removal.
    if (c.setup) c.setup(station);

    remove_work_files(station, run);
    EXPECT_EQ(station.out_text, c.out);
    EXPECT_EQ(station.err_text, c.err);
    EXPECT_EQ(station.has_file("C:\\STATION\\IN\\Q9ABC.IN"), c.message_left);
    // The run stands in C:\OUT here, so deleting by the relative input_path would hit this file
    // instead of the message.
    EXPECT_TRUE(station.has_file("C:\\OUT\\IN\\Q9ABC.IN"));
    EXPECT_EQ(station.has_file("C:\\OUT\\FF0203T1.OUT"), c.output_left);
    // A message left for a later run has no output of this run.
    EXPECT_EQ(run.output_complete,
              c.output_complete && std::string(c.out).find("later run") == std::string::npos);
    // The work directory goes in every row, with or without the option and whatever became of the
    // message.
    EXPECT_FALSE(station.has_dir(kWork));
  }
}

TEST_F(Dirs, OptionIsUpperCasedInPlace) {
  enter("C:\\OUT");
  state.option = "/k";
  // No message was checked and no output made, yet the option is still converted, in the state
  // itself and not in a copy.
  remove_work_files(os, state);
  EXPECT_EQ(state.option, "/K");
}

}  // namespace
}  // namespace tovrank
