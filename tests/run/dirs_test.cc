// The directory steps on the in-memory platform: where the run stands
// between entering out_dir and coming back, what it stages, the archiver it
// starts, and what it deletes.
#include "run/dirs.h"

#include <gtest/gtest.h>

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
  os.drives = {3, 4};
  os.add_dir("C:\\STATION\\IN");
  os.add_dir("C:\\OUT");
  os.add_dir("D:\\WORK");
  os.add_dir("D:\\OUT");
  os.change_dir("C:\\STATION");
  os.change_dir("D:\\WORK");
  os.add_file("C:\\STATION\\IN\\Q9ABC.IN", kMessage);
  os.add_file("C:\\OUT\\IN\\Q9ABC.IN", "not the message file");
}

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
    save_output_drive(os, config, state);
    enter_output_dir(os, config, state);
  }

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
  for (const PlaceCase& c : kPlaces) {
    SCOPED_TRACE(c.out_dir);
    config.out_dir = c.out_dir;

    save_output_drive(os, config, state);
    EXPECT_EQ(config.out_dir, c.upper);
    EXPECT_EQ(state.out_drive, c.out_drive);
    EXPECT_EQ(state.saved_out_cwd, c.saved_out_cwd);

    enter_output_dir(os, config, state);
    EXPECT_EQ(state.staged_path, std::string(c.upper) + "\\FF0203T1.IN");
    EXPECT_EQ(state.start_drive, 3);
    EXPECT_EQ(state.saved_start_cwd, "C:\\STATION");
    EXPECT_EQ(os.current_drive(), c.drive_inside);
    EXPECT_EQ(cwd(c.drive_inside), c.cwd_inside);
    // Relative names now land in out_dir.
    os.add_file("NEW.OUT", "x");
    EXPECT_TRUE(os.has_file(std::string(c.cwd_inside) + "\\NEW.OUT"));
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
  EXPECT_EQ(os.current_drive(), 4);
}

TEST_F(Dirs, StartDirectoryThatCannotBeEnteredAgainEndsTheRun) {
  enter("D:\\OUT");
  state.saved_start_cwd = "C:\\GONE";
  EXPECT_EQ(test::exit_code_of([&] { restore_directories(os, state); }), 1);
  EXPECT_EQ(os.console, std::string("old_dir: No such file or directory\n") + kFatal);
  EXPECT_EQ(os.current_drive(), 3);
}

TEST_F(Dirs, OutputDriveDirectoryThatHasGoneIsPassedOver) {
  enter("D:\\OUT");
  state.saved_out_cwd = "D:\\GONE";
  restore_directories(os, state);
  EXPECT_EQ(os.console, "");
  EXPECT_EQ(os.current_drive(), 3);
  EXPECT_EQ(cwd(3), "C:\\STATION");
}

struct StageCase {
  const char* name;
  std::function<void(FakePlatform&)> setup;
  const char* out;
  const char* err;
  bool staged;  // the staged copy holds the message; else it is not there
};

const StageCase kStageCases[] = {
    {"plain copy", [](FakePlatform&) {}, "", "", true},
    {"older, longer copy of the same name",
     [](FakePlatform& os) { os.add_file("C:\\OUT\\FF0203T1.IN", std::string(5000, 'z')); }, "", "",
     true},
    {"message file gone", [](FakePlatform& os) { os.remove_file("C:\\STATION\\IN\\Q9ABC.IN"); },
     "\nfile IN\\Q9ABC.IN not found !", "", false},
    {"read error", [](FakePlatform& os) { os.fail_read = true; }, "",
     "C:\\OUT\\FF0203T1.IN: Input/output error\n", false},
    {"disk full", [](FakePlatform& os) { os.disk_space = 10; }, "",
     "C:\\OUT\\FF0203T1.IN: No space left on device\n", false},
    {"disk full before the first byte", [](FakePlatform& os) { os.disk_space = 0; }, "",
     "C:\\OUT\\FF0203T1.IN: No space left on device\n", false},
    {"staged copy cannot be created",
     [](FakePlatform& os) { os.fail_open.insert("C:\\OUT\\FF0203T1.IN"); }, "", "", false},
};

TEST_F(Dirs, StageMessage) {
  for (const StageCase& c : kStageCases) {
    SCOPED_TRACE(c.name);
    FakePlatform station;
    set_up_station(station);
    RunState run = state;
    ExportConfig cfg;
    cfg.out_dir = "C:\\OUT";
    save_output_drive(station, cfg, run);
    enter_output_dir(station, cfg, run);
    c.setup(station);

    stage_message(station, run);
    EXPECT_EQ(station.out_text, c.out);
    EXPECT_EQ(station.err_text, c.err);
    EXPECT_EQ(station.has_file("C:\\OUT\\FF0203T1.IN"), c.staged);
    if (c.staged) {
      EXPECT_EQ(station.file("C:\\OUT\\FF0203T1.IN"), kMessage);
    }
    EXPECT_EQ(station.file("C:\\OUT\\IN\\Q9ABC.IN"), "not the message file");
  }
}

TEST_F(Dirs, UncompressedBodyIsTheStagedCopy) {
  enter("C:\\OUT");
  compress_body(os, state);
  EXPECT_EQ(state.body_name, "FF0203T1.IN");
  EXPECT_TRUE(os.started.empty());
  EXPECT_EQ(os.console, "");
}

struct BaseCase {
  const char* title;
  const char* base;
};

const BaseCase kBases[] = {
    {"FF0203T1.IN", "FF0203T1"}, {"ff0203T1.IN", "ff0203T1"}, {"..0203T1.IN", "..0203T1"},
    {"FF0203T1", "FF0203T1"},    {"FF02.03T1.IN", "FF02"},
};

TEST_F(Dirs, CompressBodyStartsPkzipInOutDir) {
  for (const BaseCase& c : kBases) {
    SCOPED_TRACE(c.title);
    os.started.clear();
    os.console.clear();
    state.title = c.title;
    state.compression_type = 2;
    state.staged = true;
    enter("C:\\OUT");
    os.add_file(c.title, kMessage);
    os.file_identity(c.title, state.staged_identity);
    std::string cwd_seen;
    os.program = [&](FakePlatform& p, const std::vector<std::string>& argv) {
      p.current_dir(p.current_drive(), cwd_seen);
      p.add_file(argv[1] + ".ZIP", "PK archive");
      return 0;
    };

    compress_body(os, state);
    const std::string base = c.base;
    EXPECT_EQ(os.console, "\nExecuting shell: pkzip " + base + " " + std::string(c.title) + "\n");
    EXPECT_EQ(os.started, (std::vector<std::vector<std::string>>{{"pkzip", base, c.title}}));
    EXPECT_EQ(cwd_seen, "C:\\OUT");
    EXPECT_EQ(state.body_name, base + ".ZIP");
    EXPECT_EQ(os.file("C:\\OUT\\" + base + ".ZIP"), "PK archive");
    restore_directories(os, state);
  }
}

struct ArchiverCase {
  const char* name;
  int status;
  bool writes;  // leaves an archive behind, whole or not
  bool archive_after;
};

// The archiver reads the staged copy by name; one swapped meanwhile (here
// by the archiver itself) would have put someone else's file in it.
TEST_F(Dirs, ArchiveOfASwappedStagedCopyIsNoBody) {
  state.compression_type = 2;
  state.staged = true;
  enter("C:\\OUT");
  os.add_file("FF0203T1.IN", kMessage);
  os.file_identity("FF0203T1.IN", state.staged_identity);
  os.program = [](FakePlatform& p, const std::vector<std::string>&) {
    p.add_file("FF0203T1.IN", "someone else's file");
    p.add_file("FF0203T1.ZIP", "archive of it");
    return 0;
  };
  compress_body(os, state);
  EXPECT_FALSE(os.has_file("C:\\OUT\\FF0203T1.ZIP"));
}

const ArchiverCase kArchivers[] = {
    {"succeeds", 0, true, true},
    {"succeeds but makes nothing", 0, false, false},
    {"fails after writing part of it", 2, true, false},
    {"fails", 2, false, false},
    {"not found", 127, false, false},
    {"killed by a signal", 128 + 9, true, false},
};

TEST_F(Dirs, OnlyAnArchiveMadeByASuccessfulStartIsLeft) {
  state.compression_type = 2;
  state.staged = true;
  enter("C:\\OUT");
  os.add_file("FF0203T1.IN", kMessage);
  os.file_identity("FF0203T1.IN", state.staged_identity);
  for (const ArchiverCase& c : kArchivers) {
    SCOPED_TRACE(c.name);
    os.console.clear();
    os.add_file("C:\\OUT\\FF0203T1.ZIP", "stale archive of an earlier run");
    bool stale_seen = true;
    os.program = [&](FakePlatform& p, const std::vector<std::string>&) {
      stale_seen = p.has_file("FF0203T1.ZIP");
      if (c.writes) p.add_file("FF0203T1.ZIP", "new");
      return c.status;
    };

    compress_body(os, state);
    EXPECT_FALSE(stale_seen);
    EXPECT_EQ(os.console, "\nExecuting shell: pkzip FF0203T1 FF0203T1.IN\n");
    EXPECT_EQ(state.body_name, "FF0203T1.ZIP");
    EXPECT_EQ(os.has_file("C:\\OUT\\FF0203T1.ZIP"), c.archive_after);
    if (c.archive_after) {
      EXPECT_EQ(os.file("C:\\OUT\\FF0203T1.ZIP"), "new");
    }
  }
}

// Without a whole staged copy whatever lies at its name (another user's
// file, a stale copy) must not be packed.
TEST_F(Dirs, NothingIsPackedWithoutAStagedCopy) {
  state.compression_type = 2;
  enter("C:\\OUT");
  os.add_file("C:\\OUT\\FF0203T1.IN", "someone else's file");
  compress_body(os, state);
  EXPECT_EQ(os.console, "\nExecuting shell: pkzip FF0203T1 FF0203T1.IN\n");
  EXPECT_TRUE(os.started.empty());
  EXPECT_EQ(state.body_name, "FF0203T1.ZIP");
}

TEST_F(Dirs, ArchiverIsFoundBeforeOutDirIsEntered) {
  state.compression_type = 2;
  os.program_dir = "/usr/libexec/tovrank";
  enter("C:\\OUT");
  EXPECT_EQ(state.archiver, "/usr/libexec/tovrank/pkzip");
  state.staged = true;
  compress_body(os, state);
  EXPECT_EQ(os.started_paths, std::vector<std::string>{"/usr/libexec/tovrank/pkzip"});
}

TEST_F(Dirs, ArchiverThatCannotBeStartedEndsTheRun) {
  state.compression_type = 2;
  state.staged = true;
  enter("D:\\OUT");
  os.add_file("FF0203T1.IN", kMessage);
  os.program_result = -1;
  EXPECT_EQ(test::exit_code_of([&] { compress_body(os, state); }), 1);
  EXPECT_EQ(os.out_text, std::string("\nExecuting shell: pkzip FF0203T1 FF0203T1.IN\n") + kFatal);
  EXPECT_EQ(os.err_text.rfind("exec error: ", 0), 0u) << os.err_text;
  EXPECT_EQ(os.err_text.back(), '\n');
  // Nothing restored, nothing deleted.
  EXPECT_EQ(os.current_drive(), 4);
  EXPECT_TRUE(os.has_file("D:\\OUT\\FF0203T1.IN"));
}

struct RemoveCase {
  const char* name;
  std::int16_t compression_type;
  const char* option;
  bool output_complete;
  std::function<void(FakePlatform&)> setup;
  const char* out;
  const char* err;
  bool message_left;
};

const RemoveCase kRemoveCases[] = {
    {"stored, no option", 0, "", true, nullptr, "", "", true},
    {"compressed, no option", 2, "", true, nullptr, "", "", true},
    {"/k", 0, "/k", true, nullptr, "\nRemoved IN\\Q9ABC.IN\n", "", false},
    {"/K, compressed", 2, "/K", true, nullptr, "\nRemoved IN\\Q9ABC.IN\n", "", false},
    {"/k without a complete output", 0, "/k", false, nullptr, "", "", true},
    {"other option", 0, "/x", true, nullptr, "", "", true},
    {"/k longer", 0, "/kk", true, nullptr, "", "", true},
    {"/k, message file already gone", 0, "/k", true,
     [](FakePlatform& os) { os.remove_file("C:\\STATION\\IN\\Q9ABC.IN"); }, "",
     "remove: No such file or directory\n", false},
    {"/k, nothing can be deleted", 2, "/k", true, [](FakePlatform& os) { os.fail_remove = true; },
     "", "remove: Permission denied\nremove: Permission denied\n", true},
    {"staged copy already gone", 0, "", true,
     [](FakePlatform& os) { os.remove_file("C:\\OUT\\FF0203T1.IN"); }, "",
     "remove: No such file or directory\n", true},
    {"archive already gone", 2, "", true,
     [](FakePlatform& os) { os.remove_file("C:\\OUT\\FF0203T1.ZIP"); }, "", "", true},
    {"/k, the BBS appended to the message", 0, "/k", true,
     [](FakePlatform& os) {
       const auto file = os.open_raw("C:\\STATION\\IN\\Q9ABC.IN", RawMode::Update);
       file->seek(0, Whence::End);
       file->write("SP MORE\r\n", 9);
     },
     "\nIN\\Q9ABC.IN changed during the run, kept\n", "", true},
    {"/k, another file put in its place", 0, "/k", true,
     [](FakePlatform& os) { os.add_file("C:\\STATION\\IN\\Q9ABC.IN", kMessage); },
     "\nIN\\Q9ABC.IN changed during the run, kept\n", "", true},
};

TEST_F(Dirs, RemoveWorkFiles) {
  for (const RemoveCase& c : kRemoveCases) {
    SCOPED_TRACE(c.name);
    FakePlatform station;
    set_up_station(station);
    station.add_file("C:\\OUT\\FF0203T1.IN", kMessage);
    station.add_file("C:\\OUT\\FF0203T1.OUT", "output");
    if (c.compression_type == 2) station.add_file("C:\\OUT\\FF0203T1.ZIP", "archive");
    RunState run = state;
    run.compression_type = c.compression_type;
    run.option = c.option;
    run.output_complete = c.output_complete;
    run.body_name = c.compression_type == 2 ? "FF0203T1.ZIP" : "FF0203T1.IN";
    ExportConfig cfg;
    cfg.out_dir = "C:\\OUT";
    save_output_drive(station, cfg, run);
    enter_output_dir(station, cfg, run);
    station.file_identity(run.input_file, run.message_identity);
    if (c.setup) c.setup(station);

    remove_work_files(station, run);
    EXPECT_EQ(station.out_text, c.out);
    EXPECT_EQ(station.err_text, c.err);
    EXPECT_EQ(station.has_file("C:\\STATION\\IN\\Q9ABC.IN"), c.message_left);
    EXPECT_TRUE(station.has_file("C:\\OUT\\IN\\Q9ABC.IN"));
    EXPECT_TRUE(station.has_file("C:\\OUT\\FF0203T1.OUT"));
    if (!station.fail_remove) {
      EXPECT_FALSE(station.has_file("C:\\OUT\\FF0203T1.IN"));
      EXPECT_FALSE(station.has_file("C:\\OUT\\FF0203T1.ZIP"));
    }
  }
}

TEST_F(Dirs, OptionIsUpperCasedInPlace) {
  enter("C:\\OUT");
  state.option = "/k";
  remove_work_files(os, state);
  EXPECT_EQ(state.option, "/K");
}

}  // namespace
}  // namespace tovrank
