/*
 * Runs check_station against an in-memory station and compares the named lines it reports, their
 * levels and the exit code drawn from them. A fixture builds the station: a config file, an in and
 * an out directory, and a fixed clock, so that upload ages come out to the second. Tests then
 * switch on a failure or add uploads before calling the check, and look its lines up by name. The
 * last test needs no station: it feeds hand-made lines to the exit code, text and JSON functions.
 */
#include "tovrank-batch/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pfh/pfh.h"
#include "pfhinfo/upload_files.h"
#include "platform/fake_platform.h"

namespace tovrank::batch {
namespace {

// This is 1993-06-13T19:33:20Z; the date expected in wait_over below is worked out from it, so the
// two must change together.
constexpr std::int64_t kClock = 740000000;

class CheckStation : public testing::Test {
 protected:
  CheckStation() {
    os.clock = kClock;
    // The sixth line is validity_days, here 2, and the last two are in_dir and out_dir. The expiry
    // and wait cases below depend on that 2.
    os.add_file("C:\\tovrank.cfg",
                "Q0XYZ\r\nFF\r\n2000\r\nT\r\n1\r\n2\r\n0\r\nBBS MAIL\r\nC:\\IN\r\nC:\\OUT\r\n");
    os.add_dir("C:\\IN");
    os.add_dir("C:\\OUT");
  }

  // The line of check `name`; empty when there is none.
  std::string line_of(const std::vector<CheckLine>& lines, const std::string& name) {
    // The first match wins, so a second line of the same name would go unnoticed. A found line
    // always has its level in front, so an empty result can only mean that no line has the name.
    for (const CheckLine& line : lines) {
      if (line.name == name) return level_name(line.level) + " " + line.text;
    }
    return {};
  }

  bool traced(const std::string& step) const {
    // Matches a whole trace entry, case included: the step looked for below has its path in upper
    // case although the directory is checked in lower case.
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
  // The trace shows that the work directory was there to be removed; has_dir alone would also pass
  // if it had never been made.
  EXPECT_TRUE(traced("remove_all C:\\OUT\\.TOVRANK-CHECK.WORK"));
  EXPECT_FALSE(os.has_dir("C:\\OUT\\.tovrank-check.work"));
  EXPECT_FALSE(os.has_file("C:\\OUT\\.tovrank-check.probe"));
  std::string dir;
  // Drive 3 is C:, counted from A: as 1.
  os.current_dir(3, dir);
  EXPECT_EQ(dir, "C:\\");
  EXPECT_EQ(check_exit_code(lines), 2);
}

TEST_F(CheckStation, WithKeepInDirIsOnlyListed) {
  os.fail_work_dir = true;
  options.keep = true;
  const std::vector<CheckLine> lines = check_station(os, options);
  EXPECT_EQ(line_of(lines, "in_dir"), "ok in_dir C:\\IN (C:\\IN) can be listed");
  EXPECT_EQ(line_of(lines, "out_dir"),
            "error cannot create names in out_dir C:\\OUT (C:\\OUT): permission denied for user "
            "tovrank: no message can be converted; user tovrank needs write permission in it");
  // fail_work_dir is still set, so the same failure now reaches in_dir: without keep, converted
  // messages have to be removed from it.
  options.keep = false;
  EXPECT_EQ(line_of(check_station(os, options), "in_dir"),
            "error cannot create names in in_dir C:\\IN (C:\\IN): permission denied for user "
            "tovrank: converted messages could not be removed; user tovrank needs write "
            "permission in it (or run with --keep)");
}

// An upload made `age` seconds before the check, valid for `valid` seconds.
std::string upload_made(std::int64_t age, std::int64_t valid) {
  // What is left of the upload's life at kClock is valid - age: upload_made(kDay, kDay + 1) has
  // one second to go, upload_made(kDay, kDay) expires at that very second.
  return test::upload_file([&](PfhHeader& h) {
    h.set_number(pfh_id::create_time, static_cast<std::uint32_t>(kClock - age));
    h.set_number(pfh_id::expire_time, static_cast<std::uint32_t>(kClock - age + valid));
  });
}

// The servers measure expire times from their clock: uploads that expired
// in out_dir, and a validity shorter than the uploads wait, are warned of,
// just under, at and over each limit (validity_days is 2 in tovrank.cfg).
TEST_F(CheckStation, OutboxUploadsThatExpiredOrWaitLongerThanTheyLive) {
  constexpr std::int64_t kDay = 86400;
  // Made 2 * 86400 + 1 seconds before kClock, hence 19:33:19, one second earlier in the day than
  // the clock; 172801 / 86400 is shown as 2.0 days.
  const std::string wait_over =
      "warning the oldest upload in out_dir, FF1101T1.OUT, was made at 1993-06-11T19:33:19Z, 2.0 "
      "days ago, but validity_days is 2 in tovrank.cfg: uploads wait longer than they live; "
      "raise validity_days or have the uploader send more often";
  const std::string expired_one =
      "warning out_dir: 1 upload(s) expired while they waited (FF1101T1.OUT): the servers "
      "delete an expired file when it arrives; remove them (a run also reuses their titles)";
  // The two limits differ at equality: an upload counts as expired at its expire time, but as
  // waiting too long only once its age exceeds the validity. Cases for one limit keep clear of the
  // other: a life of 10 days keeps the wait cases from expiring, and an age of about one day keeps
  // the expiry cases under the 2 days.
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // in C:\OUT
    std::string expired;                                     // its line; empty for none
    std::string wait;
  } cases[] = {
      {"an empty outbox", {}, "", ""},
      {"a second before it expires", {{"FF1101T1.OUT", upload_made(kDay, kDay + 1)}}, "", ""},
      {"when it expires", {{"FF1101T1.OUT", upload_made(kDay, kDay)}}, expired_one, ""},
      {"a second after",
       {{"FF1101T1.OUT", upload_made(kDay + 1, kDay)}},
       expired_one,
       ""},
      {"waited the validity less a second",
       {{"FF1101T1.OUT", upload_made(2 * kDay - 1, 10 * kDay)}},
       "",
       ""},
      {"waited the validity", {{"FF1101T1.OUT", upload_made(2 * kDay, 10 * kDay)}}, "", ""},
      {"waited a second longer",
       {{"FF1101T1.OUT", upload_made(2 * kDay + 1, 10 * kDay)}},
       "",
       wait_over},
      {"the oldest of several, expired too",
       {{"FF1301T1.OUT", upload_made(0, 2 * kDay)},
        {"FF1101T1.OUT", upload_made(2 * kDay + 1, 2 * kDay)},
        {"FF1201T1.OUT", upload_made(kDay, 2 * kDay)}},
       expired_one,
       wait_over},
      {"six expired, five named",
       {{"A.OUT", upload_made(kDay, 1)},
        {"B.OUT", upload_made(kDay, 1)},
        {"C.OUT", upload_made(kDay, 1)},
        {"D.OUT", upload_made(kDay, 1)},
        {"E.OUT", upload_made(kDay, 1)},
        {"F.OUT", upload_made(kDay, 1)}},
       "warning out_dir: 6 upload(s) expired while they waited (A.OUT, B.OUT, C.OUT, D.OUT, E.OUT, "
       "...): the servers delete an expired file when it arrives; remove them (a run also reuses "
       "their titles)",
       ""},
      // Only what an uploader takes: no other extension, no work file, no
      // file that is no upload.
      {"other names",
       {{"FF1101T1.ZIP", upload_made(3 * kDay, 1)},
        {".FF1101T1.OUT", upload_made(3 * kDay, 1)},
        {"FF1201T1.OUT", "not an upload"}},
       "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new platform for each case, so that uploads of one case don't count in the next; only the
    // config text is taken from the fixture.
    FakePlatform fresh;
    fresh.clock = kClock;
    fresh.add_file("C:\\tovrank.cfg", os.file("C:\\tovrank.cfg"));
    fresh.add_dir("C:\\IN");
    fresh.add_dir("C:\\OUT");
    for (const auto& [name, bytes] : c.files) fresh.add_file("C:\\OUT\\" + name, bytes);
    const std::vector<CheckLine> lines = check_station(fresh, options);
    // An empty expectation demands that the line be absent, not just that its text be empty.
    EXPECT_EQ(line_of(lines, "expired"), c.expired);
    EXPECT_EQ(line_of(lines, "wait"), c.wait);
    // The two are warnings, whatever else the station's check says.
    for (const CheckLine& line : lines) {
      if (line.name == "expired" || line.name == "wait") {
        EXPECT_EQ(line.level, Level::warning) << line.text;
      }
    }
  }
}

// A validity of no days has its own line, not also the wait's.
TEST_F(CheckStation, NoValidityIsNotAlsoAWait) {
  // Takes the place of the fixture's config, with validity_days, the sixth line, now 0.
  os.add_file("C:\\tovrank.cfg",
              "Q0XYZ\r\nFF\r\n2000\r\nT\r\n1\r\n0\r\n0\r\nBBS MAIL\r\nC:\\IN\r\nC:\\OUT\r\n");
  // Ten seconds old is already longer than a validity of 0 days, so the wait warning would be due
  // if it were not held back; the 10 days of life keep the upload from expiring.
  os.add_file("C:\\OUT\\FF1101T1.OUT", upload_made(10, 10 * 86400));
  const std::vector<CheckLine> lines = check_station(os, options);
  EXPECT_EQ(line_of(lines, "wait"), "");
  // rfind from position 0 can match only at the start, so this compares the beginning and leaves
  // the rest of the text open.
  EXPECT_EQ(line_of(lines, "validity").rfind("warning validity_days is 0", 0), 0u);
}

TEST(CheckLines, ExitCodeIsTheWorstAndTextIsOneLineEach) {
  std::vector<CheckLine> lines = {{"a", Level::ok, "fine"}};
  EXPECT_EQ(check_exit_code(lines), 0);
  lines.push_back({"b", Level::warning, "odd\x1b[2J"});
  EXPECT_EQ(check_exit_code(lines), 1);
  lines.push_back({"c", Level::error, "bad"});
  // An ok line after the error shows that the worst level decides the exit code, not the last one.
  lines.push_back({"d", Level::ok, "fine"});
  EXPECT_EQ(check_exit_code(lines), 2);
  EXPECT_EQ(check_text(lines), "ok a: fine\nwarning b: odd\\x1B[2J\nerror c: bad\nok d: fine\n");
  // The byte 0xFF is never valid in UTF-8, so the JSON carries U+FFFD, the bytes EF BF BD, in its
  // place.
  EXPECT_EQ(check_json("/srv/st\xff", lines),
            "{\"station\":\"/srv/st\xef\xbf\xbd\",\"checks\":[{\"name\":\"a\",\"result\":\"ok\","
            "\"detail\":\"fine\"},{\"name\":\"b\",\"result\":\"warning\",\"detail\":"
            "\"odd\\u001b[2J\"},{\"name\":\"c\",\"result\":\"error\",\"detail\":\"bad\"},"
            "{\"name\":\"d\",\"result\":\"ok\",\"detail\":\"fine\"}],\"result\":\"error\","
            "\"exit_code\":2}");
}

}  // namespace
}  // namespace tovrank::batch
