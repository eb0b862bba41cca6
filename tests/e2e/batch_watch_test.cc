// tovrank-batch --watch end to end: left running in a station directory
// on the real clock while the test writes, moves and touches files, then
// ended by the test. Every wait has a deadline of many seconds.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch_station.h"
#include "e2e/station.h"

namespace tovrank::test {
namespace {

namespace fs = std::filesystem;

const std::string kStored = R"( converted FF\d{4}T1\.OUT \d+ bytes stored)";
const std::string kPacked = R"( converted FF\d{4}T1\.OUT \d+ bytes packed)";

void make_script(const std::string& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
}

// Written a few seconds ago, `age` seconds apart, so a pass takes them in
// this order.
void write_old(const Station& station, const std::string& name, const std::string& text,
               std::int64_t age) {
  write_file(station.in(name), text);
  set_mtime(station.in(name), seconds_now() - age);
}

TEST(BatchWatch, ConvertsAFileWrittenElsewhereAndMovedIn) {
  const Station station;
  write_file(station.in("Q9ABC.IN"), export_message(500, 1));
  // A pass at the interval would come too late: only the move can start it.
  Background batch(batch_request(station, {"--watch", "--interval", "3600"}, false));
  ASSERT_TRUE(batch.wait_for_lines(stamped("Q9ABC\\.IN" + kStored))) << batch.out() << batch.err();

  ProcessSpec writer;
  writer.argv = {"/bin/sh", "-c", "cat > IN/.Q9DEF.tmp && mv IN/.Q9DEF.tmp IN/Q9DEF.IN"};
  writer.cwd = station.root();
  writer.stdin_data = export_message(700, 2);
  ASSERT_EQ(run_process(writer).exit_code, 0);
  EXPECT_TRUE(batch.wait_for_lines(stamped("Q9DEF\\.IN" + kStored))) << batch.out();

  // A second tovrank-batch in this station directory waits a minute (on a
  // fast clock), then gives up.
  ProcessSpec second_request = fast_clock(batch_request(station, {}, false));
  second_request.timeout_seconds = 30;
  const ProcessResult second = run_process(second_request);
  EXPECT_EQ(second.exit_code, 2);
  EXPECT_EQ(second.out, "");
  const passwd* const me = ::getpwuid(::geteuid());
  EXPECT_EQ(second.err, "tovrank-batch: another tovrank-batch (process " +
                            std::to_string(batch.pid()) + ", user " +
                            (me != nullptr ? std::string(me->pw_name) : "?") +
                            ") is running in this station directory\n");

  EXPECT_EQ(batch.stop(SIGTERM), 0);
  EXPECT_EQ(batch.err(), start_line(station, "watching, a full pass every 3600 s") +
                             stop_line("on signal 15", 0));
  EXPECT_EQ(files_ending_in(station.path("IN"), ".IN"), std::vector<std::string>{});
  EXPECT_EQ(files_ending_in(station.path("OUT"), ".OUT").size(), 2u);
}

// A message that failed is tried again at each interval; one that is not
// valid only once it changes.
TEST(BatchWatch, NotValidWaitsUntilTouchedWhileAFailureIsRetried) {
  const Station station;
  const TempDir tools;
  make_script(tools / "pkzip", "echo 'pkzip: no room' >&2\nexit 1\n");
  write_old(station, "BAD.IN", "SP A\r\n/EX", 20);  // not valid to tovrank
  write_old(station, "BIG.IN", export_message(5000, 2), 10);
  ProcessSpec request = batch_request(station, {"--watch", "--interval", "1"}, false);
  request.env.emplace_back("PATH", tools.path() + ":/usr/bin:/bin");
  Background batch(request);

  const std::string not_valid = stamped(R"(BAD\.IN not-valid kept)");
  // Three tries: two passes at the interval since BAD.IN was found not valid.
  ASSERT_TRUE(batch.wait_for_lines(stamped(R"(BIG\.IN failed exit 1 kept: .+)"), 3))
      << batch.out() << batch.err();
  EXPECT_EQ(count_lines(batch.out(), not_valid), 1) << batch.out();

  EXPECT_FALSE(exists(station.in("BAD.LCK"))) << "tovrank left its lock file";
  set_mtime(station.in("BAD.IN"), seconds_now());
  EXPECT_TRUE(batch.wait_for_lines(not_valid, 2)) << batch.out();
  EXPECT_EQ(batch.stop(SIGINT), 0);
  EXPECT_EQ(files_ending_in(station.path("IN"), ".IN"),
            (std::vector<std::string>{"BAD.IN", "BIG.IN"}));
}

TEST(BatchWatch, LockGoneStaleIsTakenAtTheInterval) {
  const Station station;
  write_old(station, "Q9ABC.IN", export_message(500, 1), 10);
  write_file(station.in("Q9ABC.LCK"), "");
  Background batch(batch_request(station, {"--watch", "--interval", "1"}, false));
  ASSERT_TRUE(batch.wait_for_lines(stamped(R"(Q9ABC\.IN locked Q9ABC\.LCK left)")))
      << batch.out() << batch.err();

  // The BBS died an hour ago; a new time is no finished file, so no event.
  set_mtime(station.in("Q9ABC.LCK"), seconds_now() - 7200);
  EXPECT_TRUE(batch.wait_for_lines(stamped("Q9ABC\\.IN" + kStored))) << batch.out();
  EXPECT_EQ(batch.stop(SIGHUP), 0);
  EXPECT_EQ(count_lines(batch.out(), stamped(".*locked.*")), 1);
  EXPECT_EQ(list_dir(station.path("IN")), std::vector<std::string>{});
}

// The BBS removes its lock file when it has written the message: that is
// the moment to take it, not the next interval.
TEST(BatchWatch, LockRemovedByTheBbsIsTakenAtOnce) {
  const Station station;
  write_old(station, "Q9ABC.IN", export_message(500, 1), 10);
  write_file(station.in("Q9ABC.LCK"), "");
  Background batch(batch_request(station, {"--watch", "--interval", "3600"}, false));
  ASSERT_TRUE(batch.wait_for_lines(stamped(R"(Q9ABC\.IN locked Q9ABC\.LCK left)")))
      << batch.out() << batch.err();
  fs::remove(station.in("Q9ABC.LCK"));
  EXPECT_TRUE(batch.wait_for_lines(stamped("Q9ABC\\.IN" + kStored))) << batch.out();
  EXPECT_EQ(batch.stop(SIGTERM), 0);
  EXPECT_EQ(list_dir(station.path("IN")), std::vector<std::string>{});
}

// SIGTERM reaches the conversion under way: tovrank stops its PKZIP,
// removes its work files and keeps the message; then the batch ends.
TEST(BatchWatch, SigtermReachesTheConversionUnderWay) {
  const Station station;
  const TempDir tools;
  const std::string started = tools / "pkzip-started";
  make_script(tools / "pkzip", "touch '" + started + "'\nexec sleep 60\n");
  write_old(station, "Q9ABC.IN", export_message(5000, 1), 20);
  write_old(station, "Q9DEF.IN", export_message(5000, 2), 10);
  ProcessSpec request = batch_request(station, {"--watch"}, false);
  request.env.emplace_back("PATH", tools.path() + ":/usr/bin:/bin");
  Background batch(request);
  ASSERT_TRUE(batch.wait_until([&] { return exists(started); })) << batch.out() << batch.err();

  EXPECT_EQ(batch.out(), "");
  EXPECT_EQ(batch.stop(SIGTERM, std::chrono::seconds(4)), 0);
  EXPECT_EQ(count_lines(batch.out(), stamped(R"(Q9ABC\.IN stopped exit 143 kept)")), 1)
      << batch.out();
  EXPECT_EQ(count_lines(batch.out(), ".*"), 1) << batch.out();
  EXPECT_EQ(batch.err(),
            start_line(station, "watching, a full pass every 60 s") + stop_line("on signal 15", 0));
  EXPECT_EQ(files_ending_in(station.path("IN"), ".IN"),
            (std::vector<std::string>{"Q9ABC.IN", "Q9DEF.IN"}));
  EXPECT_EQ(list_dir(station.path("OUT")), std::vector<std::string>{});
}

// Another user holds a lock on the station directory, so the tovrank that
// the batch runs waits for it: SIGTERM still ends the batch within
// seconds, through that tovrank.
TEST(BatchWatch, SigtermEndsItWhileTovrankWaitsForALockOfAnotherUser) {
  const std::string why = why_no_other_user();
  if (!why.empty()) GTEST_SKIP() << why;
  const Station station;
  fs::permissions(station.root(),
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  ProcessSpec hold;
  hold.argv = {"/usr/bin/flock", station.root(), "/bin/sh", "-c", "echo locked; exec sleep 60"};
  Background holder(as_other_user(hold));
  ASSERT_TRUE(holder.wait_for_lines("locked")) << holder.err();
  write_old(station, "Q9ABC.IN", export_message(500, 1), 10);
  Background batch(batch_request(station, {"--watch"}, false));
  // The lock is tried every 100 ms for a minute: a tovrank running a
  // second is in that wait.
  ASSERT_TRUE(batch.wait_until([&] { return has_child_named(batch.pid(), "tovrank"); }))
      << batch.out() << batch.err();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(has_child_named(batch.pid(), "tovrank")) << batch.out() << batch.err();

  const auto before = std::chrono::steady_clock::now();
  batch.stop(SIGTERM, std::chrono::seconds(8));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(8));
  EXPECT_EQ(count_lines(batch.out(), stamped(R"(Q9ABC\.IN stopped exit \d+ kept)")), 1)
      << batch.out() << batch.err();
  EXPECT_TRUE(exists(station.in("Q9ABC.IN")));
  EXPECT_EQ(list_dir(station.path("OUT")), std::vector<std::string>{});
}

// A writer that creates the file, closes it, opens it again and writes
// on: the file is taken once, whole, after it has been quiet.
TEST(BatchWatch, AFileIsTakenOnceWholeAfterItIsQuiet) {
  const Station station;
  Background batch(batch_request(station, {"--watch", "--interval", "3600"}, false));
  const std::string first = export_message(400, 1);
  const std::string second = export_message(300, 2);
  write_file(station.path("first"), first);
  write_file(station.path("second"), second);
  ProcessSpec writer;
  writer.argv = {"/bin/sh", "-c",
                 "cat first > IN/Q9ABC.IN && sleep 0.5 && cat second >> IN/Q9ABC.IN"};
  writer.cwd = station.root();
  ASSERT_EQ(run_process(writer).exit_code, 0);
  ASSERT_TRUE(batch.wait_for_lines(stamped("Q9ABC\\.IN" + kStored))) << batch.out() << batch.err();
  EXPECT_EQ(batch.stop(SIGTERM), 0);
  EXPECT_EQ(count_lines(batch.out(), ".*"), 1) << batch.out();
  const std::vector<std::string> outputs = files_ending_in(station.path("OUT"), ".OUT");
  ASSERT_EQ(outputs.size(), 1u) << batch.out();
  EXPECT_EQ(message_in_output(station.out(outputs[0]), station.path("body")), first + second);
}

// Messages dropped in bursts while the BBS is still appending to one under
// its lock file: each is converted once, and the log has one line for each.
TEST(BatchWatch, BurstsAreEachConvertedOnce) {
  const Station station;
  write_file(station.in("SLOW.LCK"), "");
  write_file(station.in("SLOW.IN"), message_header_line(999) + "\r\n");
  Background batch(batch_request(station, {"--watch", "--interval", "3600"}, false));
  constexpr int kBursts = 4;
  constexpr int kPerBurst = 20;
  for (int burst = 0; burst < kBursts; ++burst) {
    ProcessSpec writer;
    std::string script = "cd IN";
    for (int i = 0; i < kPerBurst; ++i) {
      const std::string name = "M" + std::to_string(burst * kPerBurst + i);
      script += " && cat ../body > ." + name + " && mv ." + name + " " + name + ".IN";
    }
    write_file(station.path("body"), export_message(300, static_cast<unsigned>(burst)));
    writer.argv = {"/bin/sh", "-c", script + " && printf 'more\\r\\n' >> SLOW.IN"};
    writer.cwd = station.root();
    ASSERT_EQ(run_process(writer).exit_code, 0);
  }
  const std::string converted = stamped(R"(M\d+\.IN)" + kStored);
  ASSERT_TRUE(batch.wait_for_lines(converted, kBursts * kPerBurst)) << batch.out() << batch.err();
  write_file(station.in("SLOW.IN"), read_file(station.in("SLOW.IN")) + "/EX\r\n");
  fs::remove(station.in("SLOW.LCK"));
  EXPECT_TRUE(batch.wait_for_lines(stamped("SLOW\\.IN" + kStored))) << batch.out();
  EXPECT_EQ(batch.stop(SIGTERM), 0);
  EXPECT_EQ(count_lines(batch.out(), converted), kBursts * kPerBurst) << batch.out();
  for (int n = 0; n < kBursts * kPerBurst; ++n) {
    EXPECT_EQ(count_lines(batch.out(), stamped("M" + std::to_string(n) + R"(\.IN .*)")), 1) << n;
  }
  EXPECT_EQ(count_lines(batch.out(), stamped(R"(SLOW\.IN locked SLOW\.LCK left)")), 1);
  EXPECT_EQ(files_ending_in(station.path("IN"), ".IN"), std::vector<std::string>{});
  EXPECT_EQ(files_ending_in(station.path("OUT"), ".OUT").size(),
            static_cast<std::size_t>(kBursts * kPerBurst + 1));
}

// The watching batch finds in_dir again at each pass, as each run of
// tovrank does: a new MAIL/IN beside mail/IN (an exact match, which
// tovrank takes) and an in_dir edited in tovrank.cfg are followed, and a
// message is never logged "not-valid" for a directory the batch no
// longer looks at.
TEST(BatchWatch, InDirIsFoundAgainAtEachPass) {
  StationConfig config;
  config.in_dir = "C:\\MAIL\\IN";
  const Station station(config);
  fs::create_directories(station.path("mail/IN"));
  write_file(station.path("mail/IN/A.IN"), export_message(300, 1));
  Background batch(batch_request(station, {"--watch", "--interval", "1", "--settle", "0"}, false));
  ASSERT_TRUE(batch.wait_for_lines(stamped("A\\.IN" + kStored))) << batch.out() << batch.err();

  fs::create_directories(station.path("MAIL/IN"));
  write_file(station.path("MAIL/IN/B.IN"), export_message(300, 2));
  EXPECT_TRUE(batch.wait_for_lines(stamped("B\\.IN" + kStored))) << batch.out() << batch.err();
  EXPECT_FALSE(exists(station.path("MAIL/IN/B.IN")));

  fs::create_directories(station.path("OTHER"));
  config.in_dir = "C:\\OTHER";
  station.configure(config);
  write_file(station.path("OTHER/C.IN"), export_message(300, 3));
  EXPECT_TRUE(batch.wait_for_lines(stamped("C\\.IN" + kStored))) << batch.out() << batch.err();
  // A message written after the change is seen at once, by the new watch.
  EXPECT_EQ(batch.stop(SIGTERM), 0);
  EXPECT_EQ(count_lines(batch.out(), ".*not-valid.*"), 0) << batch.out();
  EXPECT_NE(batch.err().find("now watching in_dir C:\\MAIL\\IN (" + station.path("MAIL/IN") + ")"),
            std::string::npos)
      << batch.err();
  EXPECT_EQ(files_ending_in(station.path("OUT"), ".OUT").size(), 3u);
}

}  // namespace
}  // namespace tovrank::test
