// An uploading station for the end-to-end tests of tovrank-upload: a
// temporary directory with an outbox, the stand-in TNC and server on a
// loopback port, and runs of the built program against them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/stand_in_tnc.h"

namespace tovrank::test {

constexpr std::int64_t kUploadClock = 740000000;  // 1993-06-13 19:33:20 UTC
constexpr const char* kUploadStamp = "1993-06-13T19:33:20Z ";

inline std::string body_of(std::size_t size, unsigned seed = 1) {
  std::string body;
  for (std::size_t i = 0; i < size; ++i)
    body.push_back(static_cast<char>('A' + (i * 7 + seed) % 26));
  return body;
}

// The lines of `out` that contain `text`.
inline int lines_with(const std::string& out, const std::string& text) {
  int count = 0;
  for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
    ++count;
  return count;
}

class UploadStation : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::mkdir((dir / "outbox").c_str(), 0755), 0); }

  std::vector<std::string> argv(const std::vector<std::string>& more, int port = -1) const {
    std::vector<std::string> args = {bin("tovrank-upload"),
                                     "--mycall",
                                     "Q0XYZ",
                                     "--satellite",
                                     "Q9SAT-12",
                                     "--port",
                                     std::to_string(port < 0 ? tnc.port() : port),
                                     "--timeout",
                                     "2"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // Under the frozen clock, in the station directory; bounded in time.
  ProcessSpec request(const std::vector<std::string>& more, int port = -1) const {
    ProcessSpec command = frozen_clock(kUploadClock, "UTC0", argv(more, port));
    command.cwd = dir.path();
    command.unset_env.push_back("STATE_DIRECTORY");
    command.env.emplace_back("XDG_STATE_HOME", dir / "state");
    command.timeout_seconds = 60;
    return command;
  }
  ProcessResult run(const std::vector<std::string>& more, int port = -1) const {
    return run_process(request(more, port));
  }
  std::string outbox(const std::string& name) const { return dir / ("outbox/" + name); }
  // An upload file in the outbox, its modification time `age` seconds
  // before the run's clock.
  std::string put(const std::string& name, std::size_t body, unsigned seed = 1,
                  int age = 100) const {
    const std::string bytes = upload_file_bytes(body_of(body, seed));
    write_file(outbox(name), bytes);
    const timespec times[2] = {{kUploadClock - age, 0}, {kUploadClock - age, 0}};
    ::utimensat(AT_FDCWD, outbox(name).c_str(), times, 0);
    return bytes;
  }
  // The same for a run on the real clock: expiring a month from now.
  std::string put_live(const std::string& name, std::size_t body, unsigned seed = 1) const {
    const std::string bytes =
        with_expire_time(upload_file_bytes(body_of(body, seed)),
                         static_cast<std::uint32_t>(::time(nullptr) + 2592000));
    write_file(outbox(name), bytes);
    const timespec times[2] = {{::time(nullptr) - 100, 0}, {::time(nullptr) - 100, 0}};
    ::utimensat(AT_FDCWD, outbox(name).c_str(), times, 0);
    return bytes;
  }
  std::vector<std::string> outbox_files() const { return list_dir(dir / "outbox"); }
  // The outbox's private state directory.
  std::string state_dir() const {
    struct stat st {};
    ::stat(outbox("").c_str(), &st);
    return dir / ("state/tovrank-upload/outbox-" + std::to_string(st.st_dev) + "-" +
                  std::to_string(st.st_ino));
  }
  std::string state() const { return read_file(state_dir() + "/state"); }
  std::map<std::uint32_t, std::string> stored() {
    return tnc.with([](StandInServer& server) { return server.files; });
  }
  std::vector<std::string> faults() {
    return tnc.with([](StandInServer& server) { return server.faults; });
  }

  TempDir dir;
  StandInTnc tnc;
};

}  // namespace tovrank::test
