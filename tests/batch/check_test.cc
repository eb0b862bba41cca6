/*
 * Runs check_station on a fake platform and looks up the resulting lines by name, then feeds
 * hand-made lines to the functions that turn them into an exit code, text and JSON. The fixture
 * sets up a station whose two directories exist; a test then sets a failure flag or an option
 * before it calls check_station. The fake keeps its state between calls, so one test can check the
 * same station twice.
 */
#include "tovrank-batch/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fake_platform.h"

namespace tovrank::batch {
namespace {

constexpr std::int64_t kClock = 740000000;

class CheckStation : public testing::Test {
 protected:
  CheckStation() {
    os.clock = kClock;
    os.add_file("C:\\tovrank.cfg",
                "Q0XYZ\r\nFF\r\n2000\r\nT\r\n1\r\n2\r\n0\r\nBBS MAIL\r\nC:\\IN\r\nC:\\OUT\r\n");
    os.add_dir("C:\\IN");
    os.add_dir("C:\\OUT");
  }

  // The line of check `name`; empty when there is none.
  std::string line_of(const std::vector<CheckLine>& lines, const std::string& name) {
    // The first line of that name wins, and its level goes in front: "error cannot rename ...".
    // The empty result makes a missing line fail the comparison.
    for (const CheckLine& line : lines) {
      if (line.name == name) return level_name(line.level) + " " + line.text;
    }
    return {};
  }

  bool traced(const std::string& step) const {
    return std::find(os.trace.begin(), os.trace.end(), step) != os.trace.end();
  }

  FakePlatform os;
  BatchOptions options;
};

// A rename that fails still takes its work directory away, and the check
// ends where it started.
TEST_F(CheckStation, AFailedRenameLeavesNoProbe) {
  os.fail_rename = true;
  const std::vector<CheckLine> lines = check_station(os, options);
  EXPECT_EQ(line_of(lines, "out_dir"),
            "error cannot rename files into out_dir C:\\OUT (C:\\OUT): input/output error: no "
            "message can be converted; user tovrank needs write permission in it");
  // The trace has the path in upper case and is compared exactly. Without this step, the two
  // absence checks below would also pass if no work directory had ever been made.
  EXPECT_TRUE(traced("remove_all C:\\OUT\\.TOVRANK-CHECK.WORK"));
  EXPECT_FALSE(os.has_dir("C:\\OUT\\.tovrank-check.work"));
  EXPECT_FALSE(os.has_file("C:\\OUT\\.tovrank-check.probe"));
  // Drive 3 is C:, counting from A: as 1.
  std::string dir;
  os.current_dir(3, dir);
  EXPECT_EQ(dir, "C:\\");
  EXPECT_EQ(check_exit_code(lines), 2);
}

TEST_F(CheckStation, WithKeepInDirIsOnlyListed) {
  // With keep, messages stay in in_dir, so listing it is enough; out_dir must still take new names
  // and fails.
  os.fail_work_dir = true;
  options.keep = true;
  const std::vector<CheckLine> lines = check_station(os, options);
  EXPECT_EQ(line_of(lines, "in_dir"), "ok in_dir C:\\IN (C:\\IN) can be listed");
  EXPECT_EQ(line_of(lines, "out_dir"),
            "error cannot create names in out_dir C:\\OUT (C:\\OUT): permission denied for user "
            "tovrank: no message can be converted; user tovrank needs write permission in it");
  options.keep = false;
  EXPECT_EQ(line_of(check_station(os, options), "in_dir"),
            "error cannot create names in in_dir C:\\IN (C:\\IN): permission denied for user "
            "tovrank: converted messages could not be removed; user tovrank needs write "
            "permission in it (or run with --keep)");
}

TEST(CheckLines, ExitCodeIsTheWorstAndTextIsOneLineEach) {
  std::vector<CheckLine> lines = {{"a", Level::ok, "fine"}};
  EXPECT_EQ(check_exit_code(lines), 0);
  lines.push_back({"b", Level::warning, "odd\x1b[2J"});
  EXPECT_EQ(check_exit_code(lines), 1);
  lines.push_back({"c", Level::error, "bad"});
  // An ok line after the error must not lower the exit code: the worst level counts, not the last.
  lines.push_back({"d", Level::ok, "fine"});
  EXPECT_EQ(check_exit_code(lines), 2);
  EXPECT_EQ(check_text(lines), "ok a: fine\nwarning b: odd\\x1B[2J\nerror c: bad\nok d: fine\n");
  EXPECT_EQ(check_json("/srv/st\xff", lines),
            "{\"station\":\"/srv/st\xef\xbf\xbd\",\"checks\":[{\"name\":\"a\",\"result\":\"ok\","
            "\"detail\":\"fine\"},{\"name\":\"b\",\"result\":\"warning\",\"detail\":"
            "\"odd\\u001b[2J\"},{\"name\":\"c\",\"result\":\"error\",\"detail\":\"bad\"},"
            "{\"name\":\"d\",\"result\":\"ok\",\"detail\":\"fine\"}],\"result\":\"error\","
            "\"exit_code\":2}");
}

}  // namespace
}  // namespace tovrank::batch
