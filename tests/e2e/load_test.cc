// A day's worth of conversions under load: 100 runs (all the numbers one UTC
// day has), 8 at a time, from one start directory into one out_dir, with
// "/k". Each message must come out once, whole, under a name of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/station.h"

namespace tovrank::test {
namespace {

constexpr int kRuns = 100;
constexpr int kAtATime = 8;

std::string three_digits(int n) {
  return std::string(n < 10 ? "00" : n < 100 ? "0" : "") + std::to_string(n);
}

// Every fourth message is over the limit, so archivers run side by side too.
std::string message_for(int n) { return export_message(n % 4 == 0 ? 6000 : 1200, n); }

TEST(Load, HundredConversionsEightAtATime) {
  const Station station;
  for (int n = 1; n <= kRuns; ++n) {
    write_file(station.in("L" + three_digits(n) + ".IN"), message_for(n));
  }

  std::vector<ProcessResult> results(kRuns + 1);
  std::atomic<int> next{1};
  std::vector<std::thread> workers;
  for (int i = 0; i < kAtATime; ++i) {
    workers.emplace_back([&] {
      for (int n = next++; n <= kRuns; n = next++) {
        results[n] = station.run({"L" + three_digits(n) + ".IN", "/k"});
      }
    });
  }
  for (std::thread& worker : workers) worker.join();

  for (int n = 1; n <= kRuns; ++n) {
    SCOPED_TRACE("L" + three_digits(n));
    EXPECT_EQ(results[n].exit_code, 0) << results[n].out << results[n].err;
    EXPECT_EQ(results[n].err, "");
    EXPECT_TRUE(results[n].out.ends_with("\nRemoved C:\\IN\\L" + three_digits(n) + ".IN\n"))
        << results[n].out;
  }

  // FF1301T1 ... FF1399T1, FF13100T1: nothing else, no staged copy or archive.
  std::set<std::string> expected;
  for (int n = 1; n <= kRuns; ++n) {
    expected.insert("FF13" + std::string(n < 10 ? "0" : "") + std::to_string(n) + "T1.OUT");
  }
  const std::vector<std::string> names = list_dir(station.out(""));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
  EXPECT_EQ(names.size(), expected.size());
  EXPECT_EQ(list_dir(station.in("")), std::vector<std::string>{});
  EXPECT_EQ(read_file(station.path("tovrank.dat")), "13 100 ");

  std::vector<std::string> outputs;
  for (const std::string& name : names) outputs.push_back(station.out(name));
  const ProcessResult check = pfhinfo(outputs);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

  // Each message once, under its own destination, with its own bytes.
  std::set<std::string> seen;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::vector<HeaderItem> items = read_items(read_file(station.out(name)), nullptr);
    ASSERT_FALSE(items.empty());
    const std::string destination = item_value(items, 0x14);
    const int n = std::stoi(destination.substr(1));
    seen.insert(destination);
    EXPECT_EQ(item_value(items, 0x19), std::string(1, n % 4 == 0 ? '\2' : '\0'))
        << "compression type";
    const std::string message = message_in_output(station.out(name), station.path("body"));
    EXPECT_EQ(message == message_for(n), true) << destination << " holds another message";
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kRuns));
}

}  // namespace
}  // namespace tovrank::test
