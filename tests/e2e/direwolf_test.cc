// tovrank-upload on the air: the built program through a real direwolf,
// a 1200 bit/s AFSK channel to a second real direwolf, and the stand-in
// PACSAT server as that one's AGW client (tests/support/direwolf_pair.h
// says how the two are joined and what frames need to decode). Skipped
// where direwolf is not installed or cannot start. The real clock: every
// wait is on the air.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch_station.h"
#include "e2e/upload_station.h"
#include "support/direwolf_pair.h"
#include "support/server_station.h"

namespace tovrank::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr std::uint32_t kFirstNumber = 0x0301;

std::string describe(const std::vector<ServerStation::Connection>& connections,
                     Clock::time_point since) {
  std::string text;
  for (const ServerStation::Connection& c : connections) {
    text += "connection at " +
            std::to_string(std::chrono::duration_cast<seconds>(c.start - since).count()) +
            " s: " + std::to_string(c.data_packets) + " DATA packets, " +
            std::to_string(c.data_bytes) + " bytes, ended: " + (c.end.empty() ? "up" : c.end) +
            "\n";
  }
  return text;
}

// The last `count` lines of `text`.
std::string last_lines(const std::string& text, int count) {
  std::size_t from = text.size();
  while (from > 0 && count >= 0) {
    --from;
    if (text[from] == '\n') --count;
  }
  return count < 0 ? text.substr(from + 1) : text;
}

class OnTheAir : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = DirewolfPair::why_unavailable();
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string why = pair.start();
    if (!why.empty()) GTEST_SKIP() << "the two direwolf instances did not start: " << why;
    const std::string server_why = server.start(pair.agw_port(DirewolfPair::kFar));
    ASSERT_EQ(server_why, "");
    ASSERT_EQ(::mkdir((dir / "outbox").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "home").c_str(), 0700), 0);
  }

  // The end of each instance's output (the whole is kept with the failed
  // test's files).
  void TearDown() override {
    if (!HasFailure()) return;
    for (const auto side : {DirewolfPair::kNear, DirewolfPair::kFar}) {
      std::cerr << (side == DirewolfPair::kNear ? "near" : "far") << " direwolf, "
                << pair.transmissions(side) << " transmissions, its last lines:\n"
                << last_lines(pair.log(side), 40) << "\n";
    }
  }

  // The uploader on the near direwolf's AGW port, its state kept in the
  // test's own directory.
  ProcessSpec uploader(std::vector<std::string> more) const {
    ProcessSpec command;
    command.argv = {bin("tovrank-upload"),
                    "--mycall",
                    "Q0XYZ",
                    "--satellite",
                    server.bbs_call(),
                    "--port",
                    std::to_string(pair.agw_port(DirewolfPair::kNear))};
    command.argv.insert(command.argv.end(), more.begin(), more.end());
    command.cwd = dir.path();
    command.env = {{"HOME", dir / "home"}, {"XDG_STATE_HOME", dir / "home/state"}, {"TZ", "UTC0"}};
    command.unset_env = {"STATE_DIRECTORY"};
    return command;
  }

  // An upload file in the outbox that expires a month from now, written
  // long enough ago to be judged whole.
  std::string put(const std::string& name, std::size_t body) const {
    const std::string bytes = with_expire_time(
        upload_file_bytes(body_of(body)), static_cast<std::uint32_t>(::time(nullptr) + 2592000));
    const std::string path = dir / ("outbox/" + name);
    write_file(path, bytes);
    const timespec times[2] = {{::time(nullptr) - 100, 0}, {::time(nullptr) - 100, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    return bytes;
  }

  TempDir dir;
  DirewolfPair pair{"Q0XYZ", "Q9SAT-12"};
  ServerStation server{"Q9SAT-12"};
};

TEST_F(OnTheAir, ASmallFileIsStoredWholeWithTheServersNumber) {
  const std::string file = put("SMALL.out", 300);
  ProcessSpec command = uploader({"--timeout", "30", "outbox/SMALL.out"});
  command.timeout_seconds = 90;
  const ProcessResult r = run_process(command);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  server.with([&file](StandInServer& s) {
    ASSERT_EQ(s.files.size(), 1u);
    EXPECT_EQ(s.files.at(kFirstNumber), with_file_number(file, kFirstNumber));
    EXPECT_EQ(s.faults, std::vector<std::string>{});
  });
  const std::vector<std::string> sent = files_ending_in(dir / "outbox", ".ul");
  ASSERT_EQ(sent.size(), 1u) << r.out;
  EXPECT_EQ(read_file(dir / ("outbox/" + sent[0])), file);
  EXPECT_EQ(server.connections().size(), 1u);
}

// A fade of 40 s in the middle of a 10 KB file: the link is lost, the
// satellite is heard again, and the next connection carries the file on,
// not a token few frames per connection.
TEST_F(OnTheAir, AfterALostLinkTheNextConnectionMovesTheFileOn) {
  const std::string file = put("FADE.out", 10000);
  server.beacon_every(seconds(4));
  const auto begin = Clock::now();
  Background watch(
      uploader({"--outbox", "outbox", "--watch", "--interval", "5", "--timeout", "30"}));
  // The middle of the file. The uploader's output is read while waiting.
  const auto holds = [this](const std::function<bool(const StandInServer&)>& done) {
    return [this, done] { return server.with([&done](StandInServer& s) { return done(s); }); };
  };
  ASSERT_TRUE(watch.wait_until(holds([](const StandInServer& s) {
                                 const auto upload = s.uploads.find(kFirstNumber);
                                 return upload != s.uploads.end() &&
                                        upload->second.bytes.size() >= 4000;
                               }),
                               seconds(90)))
      << describe(server.connections(), begin) << watch.out();
  pair.fade(seconds(40));
  const auto fade_end = Clock::now() + seconds(40);
  // The file goes on once the air is back: 6 KB need about a minute on air.
  const bool stored =
      watch.wait_until(holds([](const StandInServer& s) { return s.files.contains(kFirstNumber); }),
                       seconds(40 + 120));
  // And the uploader has its acknowledgement: the file is marked sent.
  const bool marked =
      stored && watch.wait_until([this] { return !files_ending_in(dir / "outbox", ".ul").empty(); },
                                 seconds(30));
  EXPECT_EQ(watch.stop(SIGTERM), 0);
  const std::vector<ServerStation::Connection> connections = server.connections();
  const std::string story =
      "fade from " +
      std::to_string(std::chrono::duration_cast<seconds>(fade_end - begin).count() - 40) +
      " s to " + std::to_string(std::chrono::duration_cast<seconds>(fade_end - begin).count()) +
      " s; connections refused while a link was up: " + std::to_string(server.refused()) + "\n" +
      describe(connections, begin) + watch.out();
  EXPECT_TRUE(stored) << story;
  if (stored) {
    EXPECT_TRUE(marked) << story;
  }
  if (marked) {
    const std::vector<std::string> sent = files_ending_in(dir / "outbox", ".ul");
    EXPECT_EQ(read_file(dir / ("outbox/" + sent.at(0))), file);
  }
  server.with([&file](StandInServer& s) {
    if (s.files.contains(kFirstNumber)) {
      EXPECT_EQ(s.files.at(kFirstNumber), with_file_number(file, kFirstNumber));
    }
    EXPECT_EQ(s.faults, std::vector<std::string>{});
  });
  // The first connection after the fade.
  const ServerStation::Connection* after = nullptr;
  for (const ServerStation::Connection& c : connections) {
    if (c.start >= fade_end) {
      after = &c;
      break;
    }
  }
  ASSERT_NE(after, nullptr) << describe(connections, begin);
  EXPECT_GT(after->data_packets, 4) << describe(connections, begin);
}

}  // namespace
}  // namespace tovrank::test
