/*
 * Runs the title step on the in-memory platform and checks the number it takes from "tovrank.dat",
 * the title built on it and the bytes it leaves in the file. A test sets the UTC day in a
 * RunState, since day and stored count together decide the number, then calls make_title, or
 * next_sequence alone when the title does not matter. Failure tests make the open, lock, write or
 * sync fail and expect the run to end through FakeExit. The order of file calls is seen through a
 * platform that wraps each opened file and logs the calls into one shared list.
 */
#include "run/title.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "support/console_texts.h"
#include "support/fake_exit.h"

namespace tovrank {
namespace {

using test::kFatal;

constexpr const char* kDat = "C:\\tovrank.dat";

struct SequenceCase {
  // An empty string is a different case: the file exists but holds nothing.
  const char* before;  // nullptr: no file
  int utc_day;
  int sequence;
  const char* title;
  // The exact bytes left in the file. The rewrite starts at the front and does not shorten the
  // file, so a longer old text keeps its tail: "7 1 " over "7 100 " leaves "7 1 0 ".
  const char* after;
};

// A stored day equal to utc_day continues the count, and another day starts again at 1. After 100
// the count wraps to 1. Day and count take at least two digits in the title, so day 7 with count 6
// gives "0706" and with count 100 gives "07100". The row "7 1 0 " shows that a tail left by an
// earlier rewrite is not taken as part of the count.
const SequenceCase kSequenceCases[] = {
    {nullptr, 7, 1, "FF0701T1.IN", "7 1 "},
    {"", 9, 1, "FF0901T1.IN", "9 1 "},
    {"7 5 ", 7, 6, "FF0706T1.IN", "7 6 "},
    {"6 5 ", 7, 1, "FF0701T1.IN", "7 1 "},
    {"7 99 ", 7, 100, "FF07100T1.IN", "7 100 "},
    {"7 100 ", 7, 1, "FF0701T1.IN", "7 1 0 "},
    {"7 1 0 ", 7, 2, "FF0702T1.IN", "7 2 0 "},
    {"7 250 ", 7, 1, "FF0701T1.IN", "7 1 0 "},
    {"31 12 ", 1, 1, "FF0101T1.IN", "1 1 2 "},
    {"abc", 7, 1, "FF0701T1.IN", "7 1 "},
    // The day with no count behind it starts the count again.
    {"7 ", 7, 1, "FF0701T1.IN", "7 1 "},
    {"7", 7, 1, "FF0701T1.IN", "7 1 "},
    {"7 x", 7, 1, "FF0701T1.IN", "7 1 "},
    // Counts the program never writes restart the day instead of giving a
    // number outside 1 to 100.
    {"7 -5 ", 7, 1, "FF0701T1.IN", "7 1  "},
    {"7 32767 ", 7, 1, "FF0701T1.IN", "7 1 767 "},
    // Written by an MS-DOS editor.
    {"7 5\r\n", 7, 6, "FF0706T1.IN", "7 6 \n"},
};

TEST(NextSequence, SequenceTable) {
  for (const SequenceCase& c : kSequenceCases) {
    SCOPED_TRACE(std::string("before: ") + (c.before ? c.before : "(missing)") + ", day " +
                 std::to_string(c.utc_day));
    FakePlatform os;
    if (c.before) os.add_file(kDat, c.before);
    ExportConfig config;
    RunState state;
    state.utc_day = c.utc_day;

    make_title(os, config, state);
    EXPECT_EQ(state.sequence, c.sequence);
    EXPECT_EQ(state.title, c.title);
    EXPECT_EQ(os.console, std::string("\nMessage title: ") + c.title);
    EXPECT_EQ(os.file(kDat), c.after);
    // One file in every case: a missing one is created under this name, and no helper file stays
    // behind.
    EXPECT_EQ(os.files(), std::vector<std::string>{kDat});
  }
}

TEST(MakeTitle, PrefixKeepsItsCase) {
  FakePlatform os;
  ExportConfig config;
  config.state_prefix = "ff";
  config.traffic_letter = "B";
  config.satellite_id = "2";
  RunState state;
  state.utc_day = 7;
  make_title(os, config, state);
  EXPECT_EQ(state.title, "ff0701B2.IN");
  EXPECT_EQ(os.out_text, "\nMessage title: ff0701B2.IN");
}

TEST(NextSequence, FindsTheFileWhateverItsCase) {
  FakePlatform os;
  os.add_file("C:\\TOVRANK.DAT", "7 5 ");
  RunState state;
  state.utc_day = 7;
  EXPECT_EQ(next_sequence(os, state), 6);
  // The old spelling is still the only entry, so the rewrite went into the existing file and did
  // not create a second one in lower case.
  EXPECT_EQ(os.files(), std::vector<std::string>{"C:\\TOVRANK.DAT"});
  EXPECT_EQ(os.file("C:\\TOVRANK.DAT"), "7 6 ");
}

// The file is named without a directory, so a caller that changes directory first would count in a
// different file.
TEST(NextSequence, UsesTheCurrentDirectory) {
  FakePlatform os;
  os.add_dir("C:\\GATE");
  ASSERT_EQ(os.change_dir("C:\\GATE"), 0);
  RunState state;
  state.utc_day = 3;
  EXPECT_EQ(next_sequence(os, state), 1);
  EXPECT_EQ(os.files(), std::vector<std::string>{"C:\\GATE\\tovrank.dat"});
}

TEST(NextSequence, FileThatCannotBeOpenedEndsTheRun) {
  FakePlatform os;
  os.add_file(kDat, "7 5 ");
  // The fake matches this path in upper case, although the file was added in lower case.
  os.fail_open.insert("C:\\TOVRANK.DAT");
  ExportConfig config;
  RunState state;
  state.utc_day = 7;
  ASSERT_EQ(test::exit_code_of([&] { make_title(os, config, state); }), 1);
  EXPECT_EQ(os.console, std::string("tovrank.dat: Permission denied\n") + kFatal);
  // Still the initial values: a failed open must not leave a number or title that a later step
  // could use.
  EXPECT_EQ(state.sequence, 0);
  EXPECT_EQ(state.title, "");
  EXPECT_EQ(os.file(kDat), "7 5 ");
}

TEST(NextSequence, FailedRewriteEndsTheRunBeforeTheNumberIsUsed) {
  FakePlatform os;
  os.add_file(kDat, "7 5 ");
  os.disk_space = 0;
  ExportConfig config;
  RunState state;
  state.utc_day = 7;
  EXPECT_EQ(test::exit_code_of([&] { make_title(os, config, state); }), 1);
  // The title stays empty because the number has to be stored before it is used; otherwise the
  // next run could give the same one again.
  EXPECT_EQ(state.title, "");
  EXPECT_EQ(os.console, std::string("tovrank.dat: No space left on device\n") + kFatal);
}

// Records what is done to each file, and can refuse the lock.
class Recording : public FakePlatform {
 public:
  std::vector<std::string> events;
  bool refuse_lock = false;

  std::unique_ptr<RawFile> open_raw(std::string_view path, RawMode mode) override {
    std::unique_ptr<RawFile> file = FakePlatform::open_raw(path, mode);
    // A failed open is passed on as null and leaves no event, so "open" in the list means that a
    // file was really opened.
    if (!file) return file;
    events.push_back("open");
    return std::make_unique<File>(*this, std::move(file));
  }

 private:
  class File : public ForwardingFile {
   public:
    File(Recording& os, std::unique_ptr<RawFile> file) : ForwardingFile(std::move(file)), os_(os) {}
    std::int64_t read(void* buffer, std::size_t size) override {
      os_.events.push_back("read");
      return ForwardingFile::read(buffer, size);
    }
    std::int64_t write(const void* buffer, std::size_t size) override {
      os_.events.push_back("write");
      return ForwardingFile::write(buffer, size);
    }
    // Both ways of locking log the same word, so the tests hold whichever one the code calls. A
    // refusal returns -1 without reaching the wrapped file.
    int lock_exclusive() override {
      os_.events.push_back("lock");
      return os_.refuse_lock ? -1 : ForwardingFile::lock_exclusive();
    }
    int try_lock_exclusive() override {
      os_.events.push_back("lock");
      return os_.refuse_lock ? -1 : ForwardingFile::try_lock_exclusive();
    }
    int sync() override {
      os_.events.push_back("sync");
      return ForwardingFile::sync();
    }
    int close() override {
      os_.events.push_back("close");
      return ForwardingFile::close();
    }

   private:
    // A reference to the platform that opened the file, which must therefore outlive it.
    Recording& os_;
  };
};

TEST(NextSequence, ReadsAndRewritesUnderTheLock) {
  Recording os;
  os.add_file(kDat, "7 5 ");
  RunState state;
  state.utc_day = 7;
  EXPECT_EQ(next_sequence(os, state), 6);
  // Stops the test here if the list is too short, before it is indexed below.
  ASSERT_GE(os.events.size(), 4u);
  EXPECT_EQ(os.events[0], "open");
  EXPECT_EQ(os.events[1], "lock");
  // On stable storage before it is closed and its lock goes: after a power
  // cut the next run must not take the same number.
  const auto write = std::find(os.events.begin(), os.events.end(), "write");
  // The search starts at the first write, so a sync made before it would not count.
  const auto sync = std::find(write, os.events.end(), "sync");
  EXPECT_NE(write, os.events.end());
  EXPECT_NE(sync, os.events.end());
  EXPECT_EQ(os.events.back(), "close");
}

TEST(NextSequence, RewriteThatCannotBeSyncedEndsTheRun) {
  FakePlatform os;
  os.add_file(kDat, "7 5 ");
  os.fail_sync = true;
  RunState state;
  state.utc_day = 7;
  EXPECT_THROW(next_sequence(os, state), FakeExit);
  // Only the system error line is in err_text; the console text in the tests above also includes
  // the fatal line.
  EXPECT_EQ(os.err_text, "tovrank.dat: Input/output error\n");
}

TEST(NextSequence, LockThatCannotBeTakenEndsTheRun) {
  Recording os;
  os.add_file(kDat, "7 5 ");
  os.refuse_lock = true;
  RunState state;
  state.utc_day = 7;
  EXPECT_THROW(next_sequence(os, state), FakeExit);
  EXPECT_EQ(os.file(kDat), "7 5 ");
  // Reading before the lock is held could pick up a count that another run is about to change, so
  // a refused lock must come before any read or write.
  EXPECT_EQ(std::count(os.events.begin(), os.events.end(), "read"), 0);
  EXPECT_EQ(std::count(os.events.begin(), os.events.end(), "write"), 0);
}

}  // namespace
}  // namespace tovrank
