// The client against the stand-in broadcaster on a fake link: frames pass
// in memory on a virtual clock, lost, repeated, swapped or spoiled on the
// way down as a test asks; the disk is a real temporary directory.
#include "downlink/client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <memory>

#include "platform/posix_platform.h"
#include "support/pacsat_files.h"
#include "support/stand_in_broadcaster.h"
#include "support/temp_dir.h"

namespace tovrank::downlink {
namespace {

using test::AirFrame;

struct Air {
  int lose_every = 0;   // every Nth broadcast frame lost
  bool repeat = false;  // every broadcast frame heard twice
  bool swap = false;    // each pair of broadcast frames heard in reverse order
  int spoil_every = 0;  // every Nth broadcast frame with a byte changed
};

class ClientOnFakeLink : public ::testing::Test {
 protected:
  void SetUp() override {
    base = dir / ("run" + std::to_string(rounds++));
    ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((base + "/down").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((base + "/state").c_str(), 0700), 0);
    ASSERT_EQ(::chdir((base + "/down").c_str()), 0);
    work = os.make_work_dir("tovrank-download");
    ASSERT_NE(work, nullptr);
    open();
  }
  void TearDown() override {
    client.reset();
    station.reset();
    work->remove_all();
    ASSERT_EQ(::chdir("/"), 0);
  }
  void open() {
    client.reset();
    station = std::make_unique<Station>(
        os, base + "/state", base + "/down", work,
        [this](Priority, const std::string& line) { log += line + "\n"; });
    std::string error;
    ASSERT_EQ(station->load(error), 0) << error;
    ClientConfig config;
    config.mycall = "Q9ABC";
    config.satellite = "Q9SAT-12";
    config.broadcast = "Q9SAT-11";
    config.want.calls = {"Q9ABC"};
    client = std::make_unique<Client>(
        config, *station, [this](Priority, const std::string& line) { log += line + "\n"; });
  }
  std::string add(std::uint32_t number, const std::string& destination, std::size_t header,
                  std::size_t body) {
    std::string bytes = test::pacsat_file_with_header(number, header, std::string(body, 'x'));
    // The destination item holds five characters: the title was sized for them.
    bytes.replace(bytes.find("Q9ABC"), 5, destination);
    return sat.add_file(fix_sums(bytes));
  }
  static std::string fix_sums(std::string bytes) {
    HeaderSummary summary;
    read_header(bytes, summary);  // checksum may fail; the length is what counts
    std::size_t at = 2;
    std::size_t sum_at = 0;
    while (at < summary.length) {
      const unsigned id = static_cast<unsigned char>(bytes[at]);
      const std::size_t length = static_cast<unsigned char>(bytes[at + 2]);
      if (id == 0x0A) sum_at = at + 3;
      at += 3 + length;
    }
    bytes.replace(sum_at, 2, test::le(0, 2));
    bytes.replace(sum_at, 2, test::le(test::checksum_of(bytes.substr(0, summary.length)), 2));
    return bytes;
  }
  static UiFrame ui(const AirFrame& frame) {
    return UiFrame{frame.from, frame.to, frame.pid, frame.info};
  }
  // Runs the fake pass: `steps` of a tenth of a second, status once a
  // second, one broadcast frame a step. Stops early when `until` holds.
  void pass(int steps, const Air& air, const std::function<bool()>& until) {
    std::deque<AirFrame> held;
    long number = 0;
    for (int step = 0; step < steps; ++step) {
      now = start + step / 10;
      if (until()) break;
      if (step % 10 == 0) client->heard(ui(sat.status()), now);
      UiFrame request;
      if (client->due(now, request)) {
        requests.push_back(request);
        AirFrame up{request.from, request.to, request.pid, request.info};
        for (const AirFrame& answer : sat.request(up, now)) client->heard(ui(answer), now);
      }
      std::optional<AirFrame> frame = sat.next(now);
      if (!frame) {
        // Frames come out of order within a burst, not held for ever.
        for (; !held.empty(); held.pop_front()) client->heard(ui(held.front()), now);
        continue;
      }
      ++number;
      if (air.lose_every != 0 && number % air.lose_every == 0) continue;
      if (air.spoil_every != 0 && number % air.spoil_every == 0) frame->info[10] ^= 0x04;
      held.push_back(*frame);
      if (air.swap && held.size() < 2) continue;
      while (!held.empty()) {
        const AirFrame down = held.back();
        held.pop_back();
        client->heard(ui(down), now);
        if (air.repeat) client->heard(ui(down), now);
      }
    }
    start = now + 1;
  }
  std::string stored(const std::string& name) { return test::read_file(base + "/down/" + name); }

  test::TempDir dir;
  std::string base;
  int rounds = 0;
  PosixPlatform os;
  std::shared_ptr<WorkDir> work;
  std::unique_ptr<Station> station;
  std::unique_ptr<Client> client;
  test::StandInBroadcast sat;
  std::string log;
  std::vector<UiFrame> requests;
  std::int64_t start = 1000;
  std::int64_t now = 0;
};

TEST_F(ClientOnFakeLink, StoresEveryWantedFileByteForByteWhateverTheAirDoes) {
  const Air airs[] = {{},
                      {3, false, false, 0},
                      {0, true, false, 0},
                      {0, false, true, 0},
                      {4, true, true, 0},
                      {0, false, false, 5}};
  int round = 0;
  for (const Air& air : airs) {
    SCOPED_TRACE(round++);
    TearDown();
    SetUp();
    sat = test::StandInBroadcast();
    // The first file has a split header: t_old 0 on a header of two frames.
    const std::string first = add(1, "Q9ABC", 300, 700);
    const std::string other = add(2, "Q1OTH", 120, 50);
    const std::string second = add(3, "q9abc", 182, 2000);
    requests.clear();
    log.clear();
    pass(20000, air, [this] { return client->finished(); });
    ASSERT_TRUE(client->finished()) << log;
    EXPECT_TRUE(client->complete());
    EXPECT_EQ(stored("0001.act"), first);
    EXPECT_EQ(stored("0003.act"), second);
    EXPECT_FALSE(test::exists(base + "/down/0002.act"));
    EXPECT_EQ(station->directory().entries().size(), 3u) << log;
    if (air.spoil_every != 0) {
      EXPECT_GT(client->counters().bad_frames, 0);
    }
    // One request at a time: never two without an answer or a PB status
    // between them is what the stand-in would refuse with NO -1.
    EXPECT_EQ(sat.requests_seen, static_cast<int>(requests.size()));
  }
}

TEST_F(ClientOnFakeLink, NothingIsAskedWhileThePbIsShutOrFull) {
  add(1, "Q9ABC", 120, 10);
  sat.shut = true;
  pass(300, {}, [] { return false; });
  EXPECT_TRUE(requests.empty());
  sat.shut = false;
  for (int i = 0; i < 10; ++i) {
    AirFrame other{"Q1AA-" + std::to_string(i), "Q9SAT-11", kPidDirectory,
                   encode_dir_request({{0, kEndOfTime}})};
    sat.request(other, now);
  }
  EXPECT_EQ(sat.status().to, "PBFULL");
  client->heard(ui(sat.status()), now);
  UiFrame request;
  EXPECT_FALSE(client->due(now, request));
}

TEST_F(ClientOnFakeLink, AFileTheServerNoLongerHasIsGivenUp) {
  add(1, "Q9ABC", 120, 10);
  pass(2000, {}, [this] { return !station->directory().entries().empty(); });
  sat.remove_file(1);
  pass(3000, {}, [this] { return client->finished(); });
  EXPECT_TRUE(client->finished());
  EXPECT_FALSE(client->complete());
  EXPECT_NE(log.find("NO -2 (file not available): given up"), std::string::npos) << log;
}

TEST_F(ClientOnFakeLink, APassCutShortResumesWhereItStood) {
  const std::string file = add(1, "Q9ABC", 120, 20000);
  pass(20000, {}, [this] {
    const PartialFile* part = station->partial(1);
    return part != nullptr && part->have.count_in(0, part->size - 1) > 5000;
  });
  ASSERT_EQ(station->save(), 0);
  open();  // a new run, the state read back, after the server has dropped our PB entry
  start += 700;
  requests.clear();
  pass(40000, {}, [this] { return client->finished(); });
  ASSERT_TRUE(client->complete()) << log;
  EXPECT_EQ(stored("0001.act"), file);
  // The new run asked for the rest, not for the whole file again.
  bool asked_rest = false;
  for (const UiFrame& request : requests) {
    Request decoded;
    if (request.pid == kPidFile && decode_file_request(request.info, decoded))
      asked_rest = asked_rest || (!decoded.file_holes.empty() && decoded.file_holes[0].offset > 0);
  }
  EXPECT_TRUE(asked_rest);
}

TEST_F(ClientOnFakeLink, AnotherFileOfTheSameNumberIsKeptBeside) {
  test::write_file(base + "/down/0001.act", "another file of number 1");
  const std::string file = add(1, "Q9ABC", 120, 100);
  pass(5000, {}, [this] { return client->finished(); });
  ASSERT_TRUE(client->complete()) << log;
  EXPECT_EQ(stored("0001.act"), "another file of number 1");
  EXPECT_EQ(stored("0001-2.act"), file);
}

TEST_F(ClientOnFakeLink, TheSameFileStoredBeforeIsNotStoredTwice) {
  const std::string file = add(1, "Q9ABC", 120, 100);
  test::write_file(base + "/down/0001.act", file);
  pass(5000, {}, [this] { return client->finished(); });
  ASSERT_TRUE(client->complete()) << log;
  EXPECT_FALSE(test::exists(base + "/down/0001-2.act"));
}

TEST_F(ClientOnFakeLink, FramesAnotherStationAskedForFillOurFile) {
  const std::string file = add(1, "Q9ABC", 120, 3000);
  const auto others = [this](std::uint8_t pid, const std::string& info) {
    sat.request(AirFrame{"Q1OTH", "Q9SAT-11", pid, info}, now);
    for (int i = 0; i < 1000; ++i) {
      std::optional<AirFrame> frame = sat.next(now);
      if (frame) client->heard(ui(*frame), now);
    }
  };
  // No PB status is heard, so the client itself asks for nothing.
  others(kPidDirectory, encode_dir_request({{0, kEndOfTime}}));
  ASSERT_NE(station->directory().find(1), nullptr);
  others(kPidFile, encode_file_request(1, {}));
  EXPECT_EQ(stored("0001.act"), file) << log;
  EXPECT_EQ(client->counters().requests, 0);
}

TEST_F(ClientOnFakeLink, ARestartedServersFileOfAnOldNumberIsStoredBeside) {
  const std::string before = add(1, "Q9ABC", 120, 100);
  pass(5000, {}, [this] { return client->finished(); });
  ASSERT_EQ(stored("0001.act"), before);
  // The server starts again from file 1, later, with another file.
  sat = test::StandInBroadcast();
  sat.first_upload_time = 1800000000;
  const std::string after = add(1, "Q9ABC", 150, 300);
  ASSERT_EQ(station->save(), 0);
  open();
  start += 700;
  pass(5000, {}, [this] { return client->finished(); });
  ASSERT_TRUE(client->complete()) << log;
  EXPECT_EQ(stored("0001.act"), before);
  EXPECT_EQ(stored("0001-2.act"), after);
  EXPECT_NE(log.find("(replaces a file of that number)"), std::string::npos) << log;
}

TEST_F(ClientOnFakeLink, NoMinusOneWaitsAMinuteBeforeAskingAgain) {
  add(1, "Q9ABC", 120, 100);
  now = 5000;
  client->heard(ui(sat.status()), now);
  UiFrame request;
  ASSERT_TRUE(client->due(now, request));
  EXPECT_FALSE(client->due(now + 1, request));  // one request outstanding
  client->heard(UiFrame{"Q9SAT-11", "Q9ABC", kPidFile, "NO -1 Q9ABC\r"}, now + 1);
  client->heard(ui(sat.status()), now + 50);
  EXPECT_FALSE(client->due(now + 50, request));
  EXPECT_TRUE(client->due(now + 61, request));
  // An answer for another station is not ours, nor a frame gone bad.
  client->heard(UiFrame{"Q9SAT-11", "Q9ABC", kPidFile, "OK Q1OTH\r"}, now + 62);
  client->heard(UiFrame{"Q9SAT-11", "Q1OTH", kPidFile, "OK Q1OTH\r"}, now + 62);
  EXPECT_EQ(client->counters().bad_frames, 0);
  EXPECT_FALSE(client->due(now + 70, request));
  // Nothing came for 30 s: the request counts as lost and goes again.
  client->heard(ui(sat.status()), now + 92);
  EXPECT_TRUE(client->due(now + 92, request));
}

TEST_F(ClientOnFakeLink, AFileWhoseChecksFailIsNeverStoredAndGivenUpAtLast) {
  std::string bytes = test::pacsat_file_with_header(1, 120, std::string(500, 'q'));
  bytes[300] = 'Q';  // the body no longer matches its checksum
  sat.add_file(bytes);
  pass(20000, {}, [this] { return client->finished(); });
  EXPECT_TRUE(client->finished()) << log;
  EXPECT_FALSE(client->complete());
  EXPECT_FALSE(test::exists(base + "/down/0001.act"));
  EXPECT_EQ(test::list_dir(base + "/down"), std::vector<std::string>{".tovrank-download.work"});
  EXPECT_NE(log.find("0001 complete but its body checksum failed 3 times: given up"),
            std::string::npos)
      << log;
}

struct WantCase {
  const char* name;
  Want want;
  const char* destination;
  const char* keywords;
  std::uint32_t size;
  bool wanted;
};

TEST(Want, ChoosesFilesAsAStationExpects) {
  const Want mine{false, {"Q9ABC"}, {}, 153600};
  const Want club{false, {"Q9ABC", "Q9CLB"}, {}, 153600};
  const Want words{false, {"Q9ABC"}, {"bulletin", "AMSAT"}, 153600};
  const Want all{true, {}, {}, 1000};
  const WantCase cases[] = {
      {"ours", mine, "Q9ABC", "", 100, true},
      {"ours, another SSID and case", mine, "q9abc-7", "", 100, true},
      {"another station", mine, "Q9ABD", "", 100, false},
      {"a longer call", mine, "Q9ABCD", "", 100, false},
      {"the club's", club, "Q9CLB-1", "", 100, true},
      {"over the size", mine, "Q9ABC", "", 153601, false},
      {"at the size", mine, "Q9ABC", "", 153600, true},
      {"a keyword", words, "ALL", "NEWS, AMSAT", 100, true},
      {"no keyword", words, "ALL", "NEWS", 100, false},
      {"a keyword in part", words, "ALL", "BULLETINS", 100, false},
      {"all", all, "ANYONE", "", 1000, true},
      {"all, but over the size", all, "ANYONE", "", 1001, false},
      {"no longer than its header", all, "ANYONE", "", 0, false},
  };
  for (const WantCase& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderSummary header;
    header.destination = c.destination;
    header.keywords = c.keywords;
    header.file_size = c.size;
    EXPECT_EQ(wanted(c.want, header), c.wanted);
  }
}

}  // namespace
}  // namespace tovrank::downlink
