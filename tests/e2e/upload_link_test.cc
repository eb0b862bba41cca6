// tovrank-upload on a link that misbehaves as real ones do: a TNC that
// goes on counting a lost link's frames, names SSID 0 without "-0",
// trickles its bytes or says nothing, a far end that confirms a disconnect
// late; and the files an outbox may hold while they are still written.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "batch/batch_station.h"
#include "e2e/upload_station.h"

namespace tovrank::test {
namespace {

using UploadLink = UploadStation;

ProcessSpec live(const UploadStation& station, const std::vector<std::string>& argv,
                 const std::string& cwd) {
  ProcessSpec command;
  command.argv = argv;
  command.cwd = cwd;
  command.unset_env.push_back("STATE_DIRECTORY");
  command.env.emplace_back("XDG_STATE_HOME", cwd + "/state");
  command.timeout_seconds = 120;
  (void)station;
  return command;
}

int data_frames_after_connect(const StandInTnc& tnc, int connect) {
  int seen = 0;
  int frames = 0;
  for (const SeenFrame& frame : tnc.frames()) {
    if (frame.kind == 'C') ++seen;
    if (seen == connect && frame.kind == 'D' && frame.data.size() > 1 &&
        (static_cast<unsigned char>(frame.data[1]) & 0x1F) == 0)
      ++frames;
  }
  return frames;
}

// direwolf 1.6 counts the lost link's frames on that AGW connection for
// good: only a fresh connection lets the next link fill its window.
TEST_F(UploadLink, ALostLinkIsFollowedByAFreshTncConnection) {
  const std::string file = put_live("A.out", 10000);
  tnc.keep_counting_lost_frames(4);
  tnc.drop_after(3000);
  Background watch(live(*this,
                        argv({"--outbox", "outbox", "--watch", "--interval", "1", "--window", "4"}),
                        dir.path()));
  ASSERT_TRUE(tnc.wait_monitoring()) << watch.out();
  bool stored = false;
  for (int i = 0; i < 100 && !stored; ++i) {
    tnc.monitor("Q9SAT-12", "QST", "beacon");
    stored = tnc.wait_until([](const StandInServer& s) { return !s.files.empty(); }, 300);
  }
  ASSERT_TRUE(stored) << watch.out();
  EXPECT_EQ(watch.stop(SIGTERM), 0);
  EXPECT_EQ(this->stored().at(0x0301), with_file_number(file, 0x0301));
  EXPECT_GE(tnc.tcp_clients(), 2) << watch.out();
  EXPECT_GT(data_frames_after_connect(tnc, 2), 4) << watch.out();
  EXPECT_EQ(count_lines(watch.out(), stamped("a fresh TNC connection for the next link")), 1)
      << watch.out();
}

TEST_F(UploadLink, SsidZeroIsTheCallsignAlone) {
  const std::string file = put("B.out", 500);
  const ProcessResult r = run({"--mycall", "Q0XYZ-0", "outbox/B.out"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(stored().at(0x0301), with_file_number(file, 0x0301));
  for (const SeenFrame& frame : tnc.frames()) {
    if (frame.kind == 'C') {
      EXPECT_EQ(frame.call_from, "Q0XYZ");
    }
  }
}

// A byte a second moves no deadline: each wait ends when its state's time
// is up, however the bytes trickle in.
TEST_F(UploadLink, TrickledBytesDoNotStretchAWait) {
  struct Case {
    const char* what;
    void (StandInTnc::*mode)();
    const char* line;
  } cases[] = {
      {"the TNC's own answers", &StandInTnc::trickle, "gave no version within 3 s"},
      {"the server's packets", &StandInTnc::trickle_packets,
       "no UL_GO_RESP from the server within 3 s; C.out kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandInTnc slow;
    (slow.*c.mode)();
    put("C.out", 300);
    ProcessSpec command = request({"--timeout", "3", "outbox/C.out"}, slow.port());
    command.timeout_seconds = 40;
    const ProcessResult r = run_process(command);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(lines_with(r.out, c.line), 1) << r.out;
    EXPECT_TRUE(exists(outbox("C.out")));
  }
}

// A TCP port that takes the connection and never answers.
TEST_F(UploadLink, ASilentTncIsNotReportedAsAnswering) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  const int port = ntohs(address.sin_port);
  put("D.out", 300);
  const ProcessResult r = run({"--timeout", "1", "outbox/D.out"}, port);
  ::close(fd);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, std::string(kUploadStamp) + "TNC at 127.0.0.1:" + std::to_string(port) +
                       " gave no version within 1 s\n");
}

// The far end's answer to our disconnect is waited for, so the next run's
// link never takes it for its own.
TEST_F(UploadLink, ASignalDisconnectsAndWaitsForTheConfirmation) {
  put_live("E.out", 20000);
  tnc.set_delay(std::chrono::milliseconds(20));
  tnc.confirm_disconnect_after(std::chrono::milliseconds(1500));
  Background run(live(*this, argv({"outbox/E.out"}), dir.path()));
  ASSERT_TRUE(tnc.wait_until([](const StandInServer& server) {
    const auto upload = server.uploads.find(0x0301);
    return upload != server.uploads.end() && upload->second.bytes.size() >= 1000;
  }));
  EXPECT_EQ(run.stop(SIGTERM), 128 + SIGTERM);
  EXPECT_TRUE(tnc.confirmation_reached()) << run.out();
  EXPECT_TRUE(exists(outbox("E.out")));
}

// A file copied in slowly is left until it has settled, never set aside
// half-written; whole, it goes.
TEST_F(UploadLink, AFileStillBeingCopiedInIsLeftForALaterPass) {
  const std::string whole = with_expire_time(upload_file_bytes(body_of(3000)),
                                             static_cast<std::uint32_t>(::time(nullptr) + 86400));
  std::atomic<bool> done{false};
  std::thread writer([this, &whole, &done] {
    FILE* out = std::fopen(outbox("F.out").c_str(), "wb");
    for (std::size_t at = 0; at < whole.size(); at += 300) {
      std::fwrite(whole.data() + at, 1, std::min<std::size_t>(300, whole.size() - at), out);
      std::fflush(out);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    std::fclose(out);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ProcessSpec first = live(*this, argv({"--settle", "1", "--outbox", "outbox"}), dir.path());
  const ProcessResult r = run_process(first);
  writer.join();
  EXPECT_EQ(lines_with(r.out, "F.out is still being written, left for a later pass"), 1) << r.out;
  EXPECT_TRUE(exists(outbox("F.out")));
  EXPECT_TRUE(files_ending_in(dir / "outbox", ".err").empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const ProcessResult again =
      run_process(live(*this, argv({"--settle", "1", "--outbox", "outbox"}), dir.path()));
  EXPECT_EQ(again.exit_code, 0) << again.out;
  EXPECT_EQ(stored().at(0x0301), with_file_number(whole, 0x0301));
}

// What no server stores, or the named one refuses, never goes on the air.
TEST_F(UploadLink, FilesThatWouldBeLostAreNotSent) {
  put("G.out", 160000);
  const ProcessResult big = run({"--server", "pi_pacsat", "outbox/G.out"});
  EXPECT_EQ(big.exit_code, 1);
  EXPECT_EQ(lines_with(big.out, "G.out not sent: "), 1) << big.out;
  EXPECT_EQ(files_ending_in(dir / "outbox", ".err").size(), 1u);
  EXPECT_EQ(tnc.tcp_clients(), 0);
  // Expired while it waited: the worked example's expire time has passed.
  put("H.out", 300);
  ProcessSpec late = frozen_clock(kUploadClock + 3 * 86400, "UTC0", argv({"outbox/H.out"}));
  late.cwd = dir.path();
  late.unset_env.push_back("STATE_DIRECTORY");
  late.env.emplace_back("XDG_STATE_HOME", dir / "state");
  const ProcessResult expired = run_process(late);
  EXPECT_EQ(expired.exit_code, 1);
  EXPECT_EQ(lines_with(expired.out, "H.out not sent: expired at 1993-06-15 19:33:20 UTC"), 1)
      << expired.out;
  EXPECT_EQ(tnc.tcp_clients(), 0);
}

// ER_NO_ROOM is remembered: the next run does not connect for that file.
TEST_F(UploadLink, ARefusalForRoomIsNotAskedAgain) {
  put("I.out", 4000);
  tnc.with([](StandInServer& server) { server.max_file_size = 1000; });
  EXPECT_EQ(run({"outbox/I.out"}).exit_code, 1);
  EXPECT_EQ(tnc.tcp_clients(), 1);
  const ProcessResult again = run({"outbox/I.out"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(lines_with(again.out, "I.out held: Q9SAT-12 refused its 4179 bytes for want of room"),
            1)
      << again.out;
  EXPECT_EQ(tnc.tcp_clients(), 1);
  tnc.with([](StandInServer& server) { server.max_file_size = 153600; });
  EXPECT_EQ(run({"--resend", "outbox/I.out"}).exit_code, 0);
}

// Another user who may create and rename names in a shared outbox (1777)
// plants the old control names, and links where work files went: the
// uploader, run by root, follows none of them and is stopped by none.
TEST_F(UploadLink, NamesPlantedInASharedOutboxAreNobodysBusiness) {
  if (const std::string why = why_no_other_user(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(::chmod(outbox("").c_str(), 01777), 0);
  const std::string secret = dir / "secret";
  ASSERT_EQ(::mkdir(secret.c_str(), 0700), 0);
  write_file(secret + "/tovrank.dat", "2 1 ");
  write_file(secret + "/key", "private");
  const std::string file = put("P.out", 600);
  // As the other user: a held lock, a work directory that is a link to the
  // secret one, a state file of an earlier version that is a link.
  const auto plant = [this](const std::vector<std::string>& argv) {
    ProcessSpec command;
    command.argv = argv;
    command.cwd = outbox("");
    return run_process(as_other_user(command)).exit_code;
  };
  ASSERT_EQ(plant({"/bin/ln", "-s", secret, ".tovrank-upload.work"}), 0);
  ASSERT_EQ(plant({"/bin/ln", "-s", secret + "/key", ".tovrank-upload.state"}), 0);
  ASSERT_EQ(plant({"/bin/ln", "-s", secret + "/key", "LINK.out"}), 0);
  ASSERT_EQ(plant({"/usr/bin/touch", ".tovrank-upload.lock"}), 0);
  const ProcessResult r = run({"--outbox", "outbox"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored().at(0x0301), with_file_number(file, 0x0301));
  // The secret directory is as it was; nothing of it went up.
  EXPECT_EQ(list_dir(secret), (std::vector<std::string>{"key", "tovrank.dat"}));
  EXPECT_EQ(read_file(secret + "/key"), "private");
  EXPECT_EQ(read_file(secret + "/tovrank.dat"), "2 1 ");
  EXPECT_EQ(lines_with(r.out, "LINK.out is a symbolic link, not sent, kept"), 1) << r.out;
  EXPECT_EQ(lines_with(r.out, ".tovrank-upload.state (an earlier version's state) not taken over"),
            1)
      << r.out;
  struct stat st {};
  ASSERT_EQ(::stat(state_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A state directory others could write is refused, with what to do.
TEST_F(UploadLink, AStateDirectoryOthersCanWriteIsRefused) {
  put("Q.out", 300);
  const std::string root = dir / "open";
  ASSERT_EQ(::mkdir(root.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(root.c_str(), 0777), 0);
  const ProcessResult r = run({"--state-dir", root, "outbox/Q.out"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(lines_with(r.out, "state directory " + root + " (--state-dir) must belong to user"), 1)
      << r.out;
  EXPECT_EQ(lines_with(r.out, "mode 0777): chmod 700 it"), 1) << r.out;
  EXPECT_EQ(tnc.tcp_clients(), 0);
}

// The TNC still holds the old link and no LOGIN_RESP comes: given up after
// 10 s whatever --timeout says, well before the server's own idle timer
// would end the link, and the second connect goes through.
TEST_F(UploadLink, AMissingLoginIsGivenUpInTenSeconds) {
  const std::string file = put("R.out", 300);
  tnc.hold_old_link_once();
  ProcessSpec command = request({"--timeout", "60", "outbox/R.out"});
  command.timeout_seconds = 25;
  const ProcessResult r = run_process(command);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(lines_with(r.out, "no LOGIN_RESP within 10 s: the TNC may hold an old link"), 1)
      << r.out;
  EXPECT_EQ(stored().at(0x0301), with_file_number(file, 0x0301));
}

}  // namespace
}  // namespace tovrank::test
