// tovrank-upload --watch waiting for the satellite, and SIGTERM in the
// middle of a file: the real clock, the program beside the test.
#include <signal.h>

#include "batch/batch_station.h"
#include "e2e/upload_station.h"

namespace tovrank::test {
namespace {

using UploadWatch = UploadStation;

// The program itself, not under faketime, so that the signal reaches it.
ProcessSpec direct(std::vector<std::string> argv, const std::string& cwd) {
  ProcessSpec command;
  command.argv = std::move(argv);
  command.cwd = cwd;
  command.unset_env.push_back("STATE_DIRECTORY");
  command.env.emplace_back("XDG_STATE_HOME", cwd + "/state");
  return command;
}

bool last_frame_becomes(const StandInTnc& tnc, char kind) {
  for (int i = 0; i < 200; ++i) {
    const std::vector<SeenFrame> frames = tnc.frames();
    if (!frames.empty() && frames.back().kind == kind) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

int connects(const StandInTnc& tnc) {
  int count = 0;
  for (const SeenFrame& frame : tnc.frames()) count += frame.kind == 'C';
  return count;
}

TEST_F(UploadWatch, AMonitoredFrameFromTheSatelliteStartsTheUpload) {
  const std::string file = put_live("W.out", 600);
  Background watch(
      direct(argv({"--outbox", "outbox", "--watch", "--broadcast", "Q9SAT-11", "--interval", "1"}),
             dir.path()));
  ASSERT_TRUE(tnc.wait_monitoring()) << watch.out();
  ASSERT_TRUE(watch.wait_for_lines(stamped("waiting for Q9SAT-12 or Q9SAT-11")));
  // Another station heard: nothing happens.
  EXPECT_TRUE(tnc.monitor("Q1OTHER", "QST", "hello"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(connects(tnc), 0);
  // The satellite's broadcast callsign: it connects to the BBS callsign.
  EXPECT_TRUE(tnc.monitor("Q9SAT-11", "QST", "PB: Empty."));
  ASSERT_TRUE(tnc.wait_until([](const StandInServer& server) { return !server.files.empty(); }))
      << watch.out();
  ASSERT_TRUE(watch.wait_for_lines(stamped("disconnected from Q9SAT-12")));
  EXPECT_EQ(watch.stop(SIGTERM), 0);
  EXPECT_EQ(count_lines(watch.out(), stamped("heard Q9SAT-11")), 1) << watch.out();
  EXPECT_EQ(stored().at(0x0301), with_file_number(file, 0x0301));
  EXPECT_EQ(files_ending_in(dir / "outbox", ".ul").size(), 1u);
  EXPECT_EQ(connects(tnc), 1);
}

TEST_F(UploadWatch, SigtermMidFileDisconnectsKeepsTheStateAndTheNextRunResumes) {
  const std::string file = put_live("T.out", 20000);
  tnc.set_delay(std::chrono::milliseconds(20));
  Background run(direct(argv({"outbox/T.out"}), dir.path()));
  ASSERT_TRUE(tnc.wait_until([](const StandInServer& server) {
    const auto upload = server.uploads.find(0x0301);
    return upload != server.uploads.end() && upload->second.bytes.size() >= 2000;
  }));
  EXPECT_EQ(run.stop(SIGTERM), 128 + SIGTERM);
  EXPECT_EQ(
      count_lines(run.out(), stamped("stopping on signal 15; T.out kept at byte \\d+ of 20179")), 1)
      << run.out();
  // Its last frame ends the link (the stand-in may still be reading it).
  EXPECT_TRUE(last_frame_becomes(tnc, 'd'));
  EXPECT_TRUE(state().starts_with("tovrank-upload state 2\nQ9SAT-12 data 769 20179 0 0 "))
      << state();
  EXPECT_EQ(read_file(outbox("T.out")), file);
  // No work file is left.
  EXPECT_EQ(list_dir(dir / "outbox"), (std::vector<std::string>{"T.out"}));

  tnc.set_delay(std::chrono::milliseconds(0));
  const ProcessResult again = run_process(request({"outbox/T.out"}));
  EXPECT_EQ(again.exit_code, 0) << again.out;
  tnc.with([](StandInServer& server) {
    ASSERT_EQ(server.upload_cmds.size(), 2u);
    EXPECT_EQ(server.upload_cmds[1], std::make_pair(std::uint32_t{0x0301}, std::uint32_t{20179}));
  });
  EXPECT_EQ(stored().at(0x0301), with_file_number(file, 0x0301));
}

TEST_F(UploadWatch, AFileThatChangesWhileItIsSentIsKept) {
  const std::string file = put_live("V.out", 8000);
  tnc.set_delay(std::chrono::milliseconds(10));
  Background run(direct(argv({"outbox/V.out"}), dir.path()));
  // Changed once its bytes are on the way, not before they were read.
  ASSERT_TRUE(tnc.wait_until([](const StandInServer& server) {
    return !server.uploads.empty() && !server.uploads.begin()->second.bytes.empty();
  }));
  const std::string newer = upload_file_bytes(body_of(500, 9));
  write_file(outbox("V.out"), newer);
  ASSERT_TRUE(run.wait_until([&run] { return run.ended(); }, std::chrono::seconds(30)));
  EXPECT_EQ(run.stop(SIGTERM), 1);
  EXPECT_EQ(
      count_lines(run.out(),
                  stamped("V.out changed while it was sent: file 769 by Q9SAT-12 holds the bytes "
                          "sent; kept, to be sent again as a new file")),
      1)
      << run.out();
  // The server has what was sent; the newer bytes wait for the next run.
  EXPECT_EQ(stored().at(0x0301), with_file_number(file, 0x0301));
  EXPECT_EQ(read_file(outbox("V.out")), newer);
}

}  // namespace
}  // namespace tovrank::test
