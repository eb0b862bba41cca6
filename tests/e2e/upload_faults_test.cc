// tovrank-upload when something goes wrong: a TNC that cannot be reached or
// closes, a server that answers nothing or nonsense, an old link the TNC
// still holds; and its command line and log format.
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include "e2e/upload_station.h"

namespace tovrank::test {
namespace {

using UploadFault = UploadStation;

// A loopback port on which nothing listens.
int closed_port() {
  // Port 0 in the zeroed address lets the kernel pick a free port, and getsockname then reads back
  // which one. As listen is never called and the socket is closed before the return, a connect to
  // that port is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // An in-out argument for getsockname: it must hold the buffer's size before the call.
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  // The kernel fills in the port in network byte order, while the tests put it on a command line
  // and in expected text as a plain number.
  return ntohs(address.sin_port);
}

TEST_F(UploadFault, AnUnreachableTncKeepsTheFile) {
  const std::string file = put("A.out", 300);
  // Kept in a variable because the expected log line names the same port.
  const int port = closed_port();
  ProcessSpec command = request({"outbox/A.out"}, port);
  // systemd sets this variable for services whose output goes to the journal. With it set, the log
  // line must open with <3>, the syslog level for an error.
  command.env.emplace_back("JOURNAL_STREAM", "8:12345");
  const ProcessResult r = run_process(command);
  EXPECT_EQ(r.exit_code, 1);
  // For the journal: the priority first.
  EXPECT_EQ(r.out, std::string("<3>") + kUploadStamp + "TNC 127.0.0.1:" + std::to_string(port) +
                       " unreachable: Connection refused\n");
  // put returned the bytes it wrote, so this shows the file unchanged as well as present.
  EXPECT_EQ(read_file(outbox("A.out")), file);
}

TEST_F(UploadFault, ATncThatClosesMidFileKeepsTheFileForTheNextRun) {
  const std::string file = put("B.out", 2000);
  tnc.close_at_frame(4);  // UPLOAD_CMD and two DATA frames pass
  const ProcessResult first = run({"outbox/B.out"});
  EXPECT_EQ(first.exit_code, 1);
  // The close is seen by a send or by a read, whichever comes first.
  EXPECT_EQ(lines_with(first.out, "TNC connection lost: "), 1) << first.out;
  // The byte number is left out of the match; the second run pins the offset instead.
  EXPECT_EQ(lines_with(first.out, "; B.out kept at byte "), 1) << first.out;
  // Read before the second run can change it. 769 is 0x0301, the number the file is stored under,
  // and 2179 is the whole file: the 2000 bytes asked of put plus 179 of header.
  EXPECT_TRUE(state().starts_with("tovrank-upload state 2\nQ9SAT-12 data 769 2179 0 0 "))
      << state();
  const ProcessResult second = run({"outbox/B.out"});
  EXPECT_EQ(second.exit_code, 0) << second.out;
  // The two DATA frames that passed carried 254 bytes of the file each, so the upload resumes at 2
  // * 254 = 508 and not at 0.
  EXPECT_EQ(lines_with(second.out, "B.out go: file 769, offset 508 of 2179 bytes"), 1)
      << second.out;
  // The stored copy carries the number 0x0301 in its header, so the same number is written into
  // the original before the two are compared.
  EXPECT_EQ(stored().at(0x0301), with_file_number(file, 0x0301));
}

TEST_F(UploadFault, AServerThatAnswersNothingOrNonsense) {
  struct Case {
    const char* what;
    bool silent, nonsense;
    const char* line;
  } cases[] = {
      {"nothing", true, false, "no UL_GO_RESP from the server within 1 s; C.out kept"},
      {"nonsense", false, true,
       "the server answered nonsense: packet type 9 with 2 info bytes; C.out kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = put("C.out", 300);
    // Both flags are assigned in each case, so the second one doesn't inherit silent from the
    // first.
    tnc.with([&c](StandInServer& server) {
      server.silent = c.silent;
      server.nonsense = c.nonsense;
    });
    // One second keeps the silent case short and is the "1 s" in its expected line.
    const ProcessResult r = run({"--timeout", "1", "outbox/C.out"});
    EXPECT_EQ(r.exit_code, 1);
    // The "Z " before and the line end after make the match cover the whole message, with no
    // further text on either side.
    EXPECT_EQ(lines_with(r.out, std::string("Z ") + c.line + "\n"), 1) << r.out;
    EXPECT_EQ(read_file(outbox("C.out")), file);
    // It ends the link itself.
    const std::vector<SeenFrame> frames = tnc.frames();
    // Calling back() on an empty vector is undefined, so the test has to stop here if no frame was
    // seen.
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().kind, 'd');
  }
}

TEST_F(UploadFault, AnOldLinkTheTncStillHoldsIsDisconnectedAndMadeAgain) {
  const std::string file = put("D.out", 300);
  tnc.hold_old_link_once();
  const ProcessResult r = run({"--timeout", "1", "outbox/D.out"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(lines_with(r.out,
                       "no LOGIN_RESP within 1 s: the TNC may hold an old link; "
                       "disconnecting and connecting again\n"),
            1);
  EXPECT_EQ(stored().at(0x0301), with_file_number(file, 0x0301));
  // Connects and disconnects in order, with the other frames dropped, so the sequence can be
  // compared as one string.
  std::string kinds;
  for (const SeenFrame& frame : tnc.frames()) {
    if (frame.kind == 'C' || frame.kind == 'd') kinds += frame.kind;
  }
  // The first pair is the link that got no LOGIN_RESP, the second the one that carried the file
  // and was then closed.
  EXPECT_EQ(kinds, "CdCd");
}

TEST_F(UploadFault, LoginWithTheProtocolsFiveBytes) {
  put("E.out", 300);
  tnc.with([](StandInServer& server) { server.login_info_length = 5; });
  EXPECT_EQ(run({"outbox/E.out"}).exit_code, 0);
}

TEST_F(UploadFault, AnotherUploaderInTheDirectory) {
  put("F.out", 300);
  // A lock planted in the outbox is nobody's business now.
  write_file(outbox(".tovrank-upload.lock"), "");
  // Parents come first because mkdir makes one level at a time. Mode 0700 matters: the uploader
  // refuses a state directory that others can write.
  for (const std::string& d : {dir / "state", dir / "state/tovrank-upload", state_dir()})
    ASSERT_EQ(::mkdir(d.c_str(), 0700), 0) << d;
  // O_CLOEXEC keeps this descriptor out of the uploader, which has to meet the lock as a separate
  // process would.
  const int fd = ::open((state_dir() + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // The lock lasts until the descriptor is closed, so that close must come after the run. A failed
  // open is caught here too, since flock on -1 fails.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const ProcessResult r = run({"outbox/F.out"});
  ::close(fd);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(lines_with(r.out, "another tovrank-upload uses "), 1) << r.out;
  // The lock is tested before the TNC is contacted.
  EXPECT_EQ(tnc.tcp_clients(), 0);
}

TEST_F(UploadFault, CommandLine) {
  // Several cases sit just outside a limit: SSID 16 where 15 is the highest, and paclen 9 where 10
  // is the lowest. The first case lacks a file as well as a satellite, so it also fixes which
  // complaint comes first.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* err;
  } cases[] = {
      {{"--mycall", "Q0XYZ"}, 2, "tovrank-upload: --satellite is required\n"},
      {{"--mycall", "Q0XYZ", "--satellite", "Q9SAT"},
       2,
       "tovrank-upload: no FILE and no --outbox\n"},
      {{"--mycall", "TOOLONGCALL", "--satellite", "Q9SAT", "x.out"},
       2,
       "tovrank-upload: --mycall takes a callsign (1 to 6 letters and digits, -SSID 0 to 15), not "
       "\"TOOLONGCALL\"\n"},
      {{"--mycall", "Q0XYZ", "--satellite", "Q9SAT-16", "x.out"},
       2,
       "tovrank-upload: --satellite takes a callsign (1 to 6 letters and digits, -SSID 0 to 15), "
       "not \"Q9SAT-16\"\n"},
      {{"--mycall", "Q0XYZ", "--satellite", "Q9SAT", "--watch", "x.out"},
       2,
       "tovrank-upload: --watch needs --outbox\n"},
      {{"--mycall", "Q0XYZ", "--satellite", "Q9SAT", "--paclen", "2", "x.out"},
       2,
       "tovrank-upload: --paclen takes 10 to 2049 (UPLOAD_CMD, the longest packet that must go "
       "whole in one frame, is 10 bytes), not \"2\"\n"},
      {{"--mycall", "Q0XYZ", "--satellite", "Q9SAT", "--paclen", "9", "x.out"},
       2,
       "tovrank-upload: --paclen takes 10 to 2049 (UPLOAD_CMD, the longest packet that must go "
       "whole in one frame, is 10 bytes), not \"9\"\n"},
      {{"--mycall", "Q0XYZ", "--satellite", "Q9SAT", "--server", "falcon", "x.out"},
       2,
       "tovrank-upload: --server takes one of pi_pacsat, pacsatsw, not \"falcon\"\n"},
      {{"--mycall", "Q0XYZ", "--satellite", "Q9SAT", "--check", "x.out"},
       2,
       "tovrank-upload: --check needs --outbox\n"},
      {{"--bogus"}, 2, "tovrank-upload: unknown option \"--bogus\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    // Built by hand instead of with request(), so the program gets the case's arguments and
    // nothing else.
    ProcessSpec command;
    command.argv = {bin("tovrank-upload")};
    command.argv.insert(command.argv.end(), c.args.begin(), c.args.end());
    command.timeout_seconds = 20;
    const ProcessResult r = run_process(command);
    EXPECT_EQ(r.exit_code, c.exit_code);
    // The message must come first in the error output; the usage text is looked for separately.
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_NE(r.err.find("Usage: tovrank-upload --mycall CALL"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
  ProcessSpec help;
  help.argv = {bin("tovrank-upload"), "-h"};
  const ProcessResult h = run_process(help);
  EXPECT_EQ(h.exit_code, 0);
  EXPECT_TRUE(h.out.starts_with("Usage: tovrank-upload")) << h.out;
  EXPECT_NE(h.out.find("Exit codes:"), std::string::npos);
  // The text after the name is left open, so a new version number doesn't break the test.
  ProcessSpec version;
  version.argv = {bin("tovrank-upload"), "--version"};
  const ProcessResult v = run_process(version);
  EXPECT_EQ(v.exit_code, 0);
  EXPECT_TRUE(v.out.starts_with("tovrank-upload ")) << v.out;
}

TEST_F(UploadFault, ThePlaceholderCallsignIsRefusedAtTheStart) {
  put("N.out", 300);
  const ProcessResult r = run({"--mycall", "N0CALL", "outbox/N.out"});
  EXPECT_EQ(r.exit_code, 2);
  // Compared whole, so no usage text may follow here, unlike the errors in CommandLine.
  EXPECT_EQ(r.err,
            "tovrank-upload: --mycall N0CALL is the package's placeholder: put the station's own "
            "callsign in TOVRANK_UPLOAD_OPTIONS (systemctl edit tovrank-upload, the line "
            "Environment=\"TOVRANK_UPLOAD_OPTIONS=--mycall ...\")\n");
  EXPECT_EQ(tnc.tcp_clients(), 0);
}

// --check: the TNC, the state directory, and what each waiting file would
// meet, without sending anything or changing the outbox.
TEST_F(UploadFault, CheckSaysWhatAPassWouldMeet) {
  put("OK.out", 300, 1, 1000);
  // Too large for the server named below, so one check lists both a file that would go and one
  // that would not.
  put("BIG.out", 160000, 2, 500);
  const ProcessResult r = run({"--server", "pi_pacsat", "--outbox", "outbox", "--check"});
  // One file in error is enough to make the whole check exit with 2, though the TNC, callsign and
  // state lines are all ok.
  EXPECT_EQ(r.exit_code, 2) << r.out;
  const std::string tnc_line = "ok tnc: TNC 127.0.0.1:" + std::to_string(tnc.port()) +
                               ": AGW version 2005.127, ports: Port1 stand-in TNC\n";
  EXPECT_EQ(lines_with(r.out, tnc_line), 1) << r.out;
  EXPECT_EQ(lines_with(r.out, "ok callsign: the TNC registered Q0XYZ\n"), 1) << r.out;
  EXPECT_EQ(
      lines_with(r.out, "ok state: state directory " + state_dir() + " (from $XDG_STATE_HOME)"), 1)
      << r.out;
  EXPECT_EQ(lines_with(r.out, "ok file: OK.out: sent when Q9SAT-12 is heard\n"), 1) << r.out;
  EXPECT_EQ(lines_with(r.out, "error file: BIG.out: not sent: "), 1) << r.out;
  // A real pass sets a refused file aside under a name ending in .err; the check must leave both
  // names as they were.
  EXPECT_EQ(outbox_files(), (std::vector<std::string>{"BIG.out", "OK.out"}));
  EXPECT_TRUE(stored().empty());
  // The check does talk to the TNC, as the version line shows, but must not log in to the
  // satellite.
  tnc.with([](StandInServer& server) { EXPECT_EQ(server.logins, 0); });
  // The same as one JSON object.
  const ProcessResult j = run({"--server", "pi_pacsat", "--outbox", "outbox", "--check", "--json"});
  EXPECT_EQ(j.exit_code, 2);
  EXPECT_TRUE(j.out.starts_with("{\"outbox\":")) << j.out;
  EXPECT_NE(j.out.find("\"result\":\"error\",\"exit_code\":2}"), std::string::npos) << j.out;
  // No TNC: an error of its own.
  std::remove(outbox("BIG.out").c_str());
  // With BIG.out gone, the exit code 2 can't come from that file and has to come from the TNC.
  const ProcessResult none = run({"--outbox", "outbox", "--check"}, closed_port());
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_EQ(lines_with(none.out, "error tnc: TNC 127.0.0.1:"), 1) << none.out;
}

}  // namespace
}  // namespace tovrank::test
