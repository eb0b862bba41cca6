// A downloading station for the end-to-end tests of tovrank-download: a
// temporary directory, the stand-in TNC with the stand-in server's
// broadcast side driven on it, and runs of the built program. The clock
// starts at a pinned second and runs on (the protocol's timers need it).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/stand_in_broadcaster.h"
#include "support/stand_in_tnc.h"

namespace tovrank::test {

constexpr std::int64_t kDownloadClock = 1798891200;  // 2027-01-02 12:00:00 UTC

class DownloadStation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir((dir / "down").c_str(), 0700), 0);
    driver = std::make_unique<BroadcastDriver>(tnc, broadcast);
  }
  void TearDown() override { driver.reset(); }

  std::vector<std::string> argv(const std::vector<std::string>& more) const {
    std::vector<std::string> args = {bin("tovrank-download"),
                                     "--mycall",
                                     "Q9ABC",
                                     "--satellite",
                                     "Q9SAT-12",
                                     "--broadcast",
                                     "Q9SAT-11",
                                     "--port",
                                     std::to_string(tnc.port()),
                                     "--download-dir",
                                     dir / "down",
                                     "--state-dir",
                                     dir / "state"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  ProcessSpec request(const std::vector<std::string>& args) const {
    ProcessSpec command = frozen_clock(kDownloadClock, "UTC0", args);
    for (auto& [name, value] : command.env) {
      if (name == "FAKETIME") value = "@" + value;  // from that second on, running
    }
    command.cwd = dir.path();
    command.timeout_seconds = 120;
    return command;
  }
  ProcessResult run(const std::vector<std::string>& more) const {
    return run_process(request(argv(more)));
  }
  // A file put on the server as an upload would: the server's copy.
  std::string serve(const std::string& bytes) {
    return driver->with([&bytes](StandInBroadcast& b) { return b.add_file(bytes); });
  }
  std::string down(const std::string& name) const { return read_file(dir / ("down/" + name)); }

  TempDir dir;
  StandInTnc tnc;
  StandInBroadcast broadcast;
  std::unique_ptr<BroadcastDriver> driver;
};

}  // namespace tovrank::test
