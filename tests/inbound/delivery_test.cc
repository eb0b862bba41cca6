// The delivery into the BBS's import file, crashed at every step that
// matters: before and after each record, in the middle of the new file.
// After the next start's recovery and one more delivery, the BBS holds
// every message once and none cut. A crash is an exception thrown out of
// the platform: nothing the delivery would do next is done.
#include "inbound/delivery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/posix_platform.h"
#include "support/temp_dir.h"

namespace tovrank::inbound {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

struct Crash {};

// Throws in the `at`th rename, or in the middle of writing our temporary
// file: half of what it is given is written, then the process "dies".
class CrashingPlatform : public PosixPlatform {
 public:
  int crash_rename = 0;  // 1: the first rename
  bool crash_in_append = false;

  int rename_file(std::string_view from, std::string_view to) override {
    if (++renames_ == crash_rename) throw Crash{};
    return PosixPlatform::rename_file(from, to);
  }

  std::unique_ptr<RawFile> open_raw(std::string_view path, RawMode mode) override {
    std::unique_ptr<RawFile> file = PosixPlatform::open_raw(path, mode);
    if (!crash_in_append || !file || !path.ends_with(kTemporaryName)) return file;
    return std::make_unique<CutFile>(std::move(file));
  }

 private:
  class CutFile : public ForwardingFile {
   public:
    explicit CutFile(std::shared_ptr<RawFile> file) : ForwardingFile(std::move(file)) {}
    std::int64_t write(const void* buffer, std::size_t size) override {
      if (size < 2) return ForwardingFile::write(buffer, size);
      ForwardingFile::write(buffer, size / 2);
      throw Crash{};
    }
  };
  int renames_ = 0;
};

constexpr const char* kOld = "SP Q9ABC < F6XYZ\r\nolder\r\n/EX\r\n";
constexpr const char* kNew = "SB ALL @ WW < F6XYZ\r\nnew one\r\n/EX\r\n";

struct CrashCase {
  const char* name;
  int crash_rename;
  bool crash_in_append;
  // After the crash and the next start: the import file holds the new
  // message already, and our lock is still there (a crash before the
  // first record cannot know it).
  bool imported_by_recovery;
  bool lock_left;
};

class DeliveryCrash : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::string bbs = dir / "bbs";
  std::string state_dir = dir / "state";
  ImportKey key{"Q9SAT-12", 0x1a2, 1800000000, 0x1234};

  void SetUp() override {
    fs::create_directory(bbs);
    write_file(bbs + "/mail.in", kOld);
  }
  ImportTarget target() const { return ImportTarget{bbs, kDefaultImportFile}; }
};

TEST_F(DeliveryCrash, NoMessageTwiceNoneCut) {
  const CrashCase cases[] = {
      // Renames in order: the record begun, the record ready, the import
      // file, the record finished.
      {"before the first record", 1, false, false, true},
      {"after the first record, before the new file", 2, false, false, false},
      {"in the middle of the new file", 0, true, false, false},
      {"after the record ready, before the rename", 3, false, false, false},
      {"after the rename, before the last record", 4, false, true, false},
  };
  for (const CrashCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(state_dir);
    for (const auto& entry : fs::directory_iterator(bbs)) fs::remove(entry.path());
    write_file(bbs + "/mail.in", kOld);
    {
      CrashingPlatform os;
      os.crash_rename = c.crash_rename;
      os.crash_in_append = c.crash_in_append;
      ImportState state(os);
      std::string why;
      ASSERT_EQ(state.open(state_dir, why), 0) << why;
      EXPECT_THROW(deliver(os, state, target(), key, kNew, why), Crash);
    }
    // Whatever the crash left, the BBS reads whole messages only.
    const std::string seen = read_file(bbs + "/mail.in");
    EXPECT_TRUE(seen == kOld || seen == std::string(kOld) + kNew) << seen;

    PosixPlatform os;
    ImportState state(os);
    std::string why;
    ASSERT_EQ(state.open(state_dir, why), 0) << why;
    std::vector<std::string> notes;
    ASSERT_EQ(recover(os, state, target(), notes), 0);
    EXPECT_TRUE(state.pending().empty());
    EXPECT_EQ(state.imported(key), c.imported_by_recovery);
    EXPECT_FALSE(test::exists(bbs + "/" + kTemporaryName));
    EXPECT_EQ(test::exists(bbs + "/mail.lck"), c.lock_left);
    if (c.lock_left) {
      // Ours, but nothing says so: it holds the import back until stale.
      EXPECT_EQ(deliver(os, state, target(), key, kNew, why), Delivered::later);
      fs::last_write_time(bbs + "/mail.lck",
                          fs::file_time_type::clock::now() - std::chrono::hours(2));
    }
    // The next pass imports what is not recorded, once.
    if (!state.imported(key)) {
      EXPECT_EQ(deliver(os, state, target(), key, kNew, why), Delivered::done) << why;
    }
    EXPECT_EQ(read_file(bbs + "/mail.in"), std::string(kOld) + kNew);
    EXPECT_TRUE(state.imported(key));
    EXPECT_FALSE(test::exists(bbs + "/mail.lck"));
    EXPECT_FALSE(test::exists(bbs + "/" + kTemporaryName));
  }
}

// The next start may name another import directory: the delivery begun
// before the crash is judged in its own.
TEST_F(DeliveryCrash, RecoveredWhereItWasBegun) {
  {
    CrashingPlatform os;
    os.crash_rename = 3;  // ready, the rename not made
    ImportState state(os);
    std::string why;
    ASSERT_EQ(state.open(state_dir, why), 0) << why;
    EXPECT_THROW(deliver(os, state, target(), key, kNew, why), Crash);
  }
  ASSERT_TRUE(test::exists(bbs + "/" + kTemporaryName));
  const std::string elsewhere = dir / "other";
  fs::create_directory(elsewhere);
  PosixPlatform os;
  ImportState state(os);
  std::string why;
  ASSERT_EQ(state.open(state_dir, why), 0) << why;
  std::vector<std::string> notes;
  ASSERT_EQ(recover(os, state, ImportTarget{elsewhere, kDefaultImportFile}, notes), 0);
  EXPECT_FALSE(state.imported(key));
  EXPECT_EQ(test::list_dir(bbs), std::vector<std::string>{"mail.in"});
  EXPECT_EQ(read_file(bbs + "/mail.in"), kOld);
}

TEST_F(DeliveryCrash, RecordSurvivesTheNextStart) {
  PosixPlatform os;
  std::string why;
  {
    ImportState state(os);
    ASSERT_EQ(state.open(state_dir, why), 0) << why;
    ASSERT_EQ(deliver(os, state, target(), key, kNew, why), Delivered::done) << why;
  }
  ImportState state(os);
  ASSERT_EQ(state.open(state_dir, why), 0) << why;
  EXPECT_TRUE(state.imported(key));
  ImportKey other = key;
  other.body_sum = 0x4321;
  EXPECT_FALSE(state.imported(other));
  EXPECT_EQ(fs::status(state_dir).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(DeliveryCrash, OneImporterPerStateDirectory) {
  PosixPlatform os;
  ImportState first(os);
  ImportState second(os);
  std::string why;
  ASSERT_EQ(first.open(state_dir, why), 0) << why;
  EXPECT_EQ(second.open(state_dir, why), 1);
}

TEST_F(DeliveryCrash, UnreadableStateIsKept) {
  fs::create_directory(state_dir);
  fs::permissions(state_dir, fs::perms::owner_all);
  write_file(state_dir + "/imported", "tovrank-import state 1\nimported Q9SAT 1a2\n");
  PosixPlatform os;
  ImportState state(os);
  std::string why;
  EXPECT_EQ(state.open(state_dir, why), -1);
  EXPECT_NE(why.find("line 2 cannot be read"), std::string::npos) << why;
  EXPECT_EQ(read_file(state_dir + "/imported"), "tovrank-import state 1\nimported Q9SAT 1a2\n");
}

TEST_F(DeliveryCrash, TheBbsLockIsHonoured) {
  PosixPlatform os;
  ImportState state(os);
  std::string why;
  ASSERT_EQ(state.open(state_dir, why), 0) << why;
  // The BBS's own, any case, fresh: nothing is made.
  write_file(bbs + "/MAIL.LCK", "");
  EXPECT_EQ(deliver(os, state, target(), key, kNew, why), Delivered::later);
  EXPECT_EQ(why, "the import file is locked by MAIL.LCK");
  EXPECT_EQ(read_file(bbs + "/mail.in"), kOld);
  EXPECT_FALSE(state.imported(key));
  // An hour old, it is stale: replaced, and ours goes after the import.
  fs::last_write_time(bbs + "/MAIL.LCK", fs::file_time_type::clock::now() - std::chrono::hours(2));
  EXPECT_EQ(deliver(os, state, target(), key, kNew, why), Delivered::done) << why;
  EXPECT_EQ(read_file(bbs + "/mail.in"), std::string(kOld) + kNew);
  EXPECT_EQ(test::list_dir(bbs), std::vector<std::string>{"mail.in"});
}

TEST_F(DeliveryCrash, AnImportFileTheBbsTookIsMadeAgain) {
  fs::remove(bbs + "/mail.in");
  PosixPlatform os;
  ImportState state(os);
  std::string why;
  ASSERT_EQ(state.open(state_dir, why), 0) << why;
  EXPECT_EQ(deliver(os, state, target(), key, kNew, why), Delivered::done) << why;
  EXPECT_EQ(read_file(bbs + "/mail.in"), kNew);
}

}  // namespace
}  // namespace tovrank::inbound
