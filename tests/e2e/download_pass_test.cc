// tovrank-download run as a station runs it, against the stand-in
// server's broadcasts through the stand-in TNC.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "e2e/download_station.h"
#include "e2e/upload_station.h"
#include "support/pacsat_files.h"

namespace tovrank::test {
namespace {

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
int count_of(const std::string& out, const std::string& text) {
  int count = 0;
  for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
    ++count;
  return count;
}

// Builds a file whose header length is steered roughly by padding the title: 330 gives 210
// letters, 100 gives one. The body letter follows the number, 1 giving 'b' and 26 giving 'a', so
// mixed-up files would not compare equal.
std::string file_for(std::uint32_t number, const std::string& destination, std::size_t header,
                     std::size_t body) {
  PacsatFile f;
  f.number = number;
  f.destination = destination;
  f.body = std::string(body, static_cast<char>('a' + number % 26));
  f.title = std::string(header > 120 ? header - 120 : 1, 'T');
  return pacsat_file(f);
}

using DownloadPass = DownloadStation;

// Serves two files for this station and one for another, then checks the stored files, the log and
// the frames sent. A second pass over the same directories follows, to show that the state carries
// over.
TEST_F(DownloadPass, StoresWhatIsForUsAndOnlyThat) {
  const std::string first = serve(file_for(1, "Q9ABC", 330, 3000));  // a split header
  serve(file_for(2, "Q1OTH", 100, 500));
  // An SSID on the destination still counts as ours: the program was given plain Q9ABC. The number
  // 0x1A also shows that file names use lower-case hex.
  const std::string third = serve(file_for(0x1A, "Q9ABC-4", 100, 191 * 3));
  const ProcessResult result = run({"--timeout", "60"});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_EQ(down("0001.act"), first);
  EXPECT_EQ(down("001a.act"), third);
  EXPECT_EQ(list_dir(dir / "down"), (std::vector<std::string>{"0001.act", "001a.act"}));
  // One line per event, each stamped from the pinned clock on.
  EXPECT_EQ(count_of(result.out, "\n2027-01-02T12:0") + 1, count_of(result.out, "\n"))
      << result.out;
  EXPECT_EQ(count_of(result.out, " complete: "), 2) << result.out;
  // The other station's file is named in the log once, though it is not stored.
  EXPECT_EQ(count_of(result.out, "0002 from Q0XYZ to Q1OTH"), 1) << result.out;
  EXPECT_EQ(result.err, "");
  // Requests go as raw frames, their NUL bytes and PID whole (direwolf cuts
  // an unproto frame's data at the first NUL and sends it with PID 0xF0).
  int raw = 0;
  for (const SeenFrame& frame : tnc.frames()) {
    // 'M' is the AGW kind for an unproto frame.
    EXPECT_NE(frame.kind, 'M');
    if (frame.kind != 'K') continue;
    ++raw;
    // The checks below reach this far: a port byte at 0, two 7-byte addresses at 1 to 14, the UI
    // control byte 0x03 at 15, the PID at 16 and three bytes of info from 17 make 20.
    ASSERT_GE(frame.data.size(), 20u);
    EXPECT_EQ(frame.data[0], '\0');
    EXPECT_EQ(frame.data[15], '\x03');
    // Plain char may be signed, and 0xBD would then read as -67 and match neither PID.
    const auto pid = static_cast<unsigned char>(frame.data[16]);
    EXPECT_TRUE(pid == 0xBD || pid == 0xBB);
    if (pid == 0xBD) {
      // The length is given because the literal holds a NUL, at which the string would otherwise
      // end.
      EXPECT_EQ(frame.data.substr(17, 3), std::string("\x10\xF4\0", 3));
    }
  }
  // The loop would pass with no frames at all, so the number of raw frames is checked as well.
  EXPECT_GE(raw, 3);

  // The next pass finds nothing new and stores nothing twice.
  const ProcessResult again = run({"--timeout", "60"});
  EXPECT_EQ(again.exit_code, 0) << again.out;
  EXPECT_EQ(count_of(again.out, " complete: "), 0) << again.out;
  EXPECT_EQ(list_dir(dir / "down"), (std::vector<std::string>{"0001.act", "001a.act"}));
}

// The pass leaves one file stored and one known but not wanted; --list and --check then report on
// that state.
TEST_F(DownloadPass, ListsAndChecksWhatItKnows) {
  serve(file_for(1, "Q9ABC", 100, 100));
  serve(file_for(2, "Q1OTH", 100, 100));
  ASSERT_EQ(run({"--timeout", "60"}).exit_code, 0);
  const ProcessResult list = run({"--list"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_NE(list.out.find("0001     Q0XYZ      Q9ABC"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("have*"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("missing "), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("2 files\n"), std::string::npos) << list.out;

  const ProcessResult json = run({"--list", "--json"});
  ASSERT_EQ(json.exit_code, 0);
  const auto parsed = nlohmann::json::parse(json.out);
  ASSERT_EQ(parsed["files"].size(), 2u);
  EXPECT_EQ(parsed["files"][0]["held"], "have");
  EXPECT_EQ(parsed["files"][1]["held"], "missing");
  EXPECT_EQ(parsed["files"][1]["wanted"], false);

  const ProcessResult check = run({"--check", "--json"});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  const auto report = nlohmann::json::parse(check.out);
  EXPECT_EQ(report["known"], 2);
  EXPECT_EQ(report["wanted"], 1);
  EXPECT_EQ(report["stored"], 1);
  // File 0002 is listed as missing, but it is not wanted, so its bytes do not count here.
  EXPECT_EQ(report["missing_bytes"], 0);

  ProcessSpec unreachable =
      request({bin("tovrank-download"), "--mycall", "Q9ABC", "--port", "1", "--download-dir",
               dir / "down", "--state-dir", dir / "state", "--check"});
  const ProcessResult failed = run_process(unreachable);
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_NE(failed.out.find(": FAILED (unreachable: "), std::string::npos) << failed.out;
}

TEST_F(DownloadPass, GivesUpAtTheTimeoutWhenThePbStaysShut) {
  serve(file_for(1, "Q9ABC", 100, 100));
  driver->with([](StandInBroadcast& b) {
    b.shut = true;
    return 0;
  });
  const ProcessResult result = run({"--timeout", "3"});
  EXPECT_EQ(result.exit_code, 1) << result.out;
  // A shut server must not be sent any request, not merely give no answers.
  EXPECT_EQ(driver->with([](StandInBroadcast& b) { return b.requests_seen; }), 0);
  // The message speaks of 0 wanted files although one is on the server: no header of it was heard,
  // so the program cannot know of it.
  EXPECT_NE(result.out.find("directory not complete; 0 wanted files missing"), std::string::npos)
      << result.out;
  EXPECT_FALSE(exists(dir / "down/0001.act"));
}

// A state directory that others may write could take a link where a part
// file goes: nothing is downloaded until it is the user's alone.
TEST_F(DownloadPass, AStateDirectoryOthersMayWriteIsRefused) {
  // With a wanted file on the server, its absence afterwards comes from the refusal and not from
  // an empty directory.
  serve(file_for(1, "Q9ABC", 100, 100));
  ASSERT_EQ(::mkdir((dir / "state").c_str(), 0777), 0);
  // The mode given to mkdir is cut by the umask, 0777 becoming 0755 under 022; chmod sets it in
  // full.
  ASSERT_EQ(::chmod((dir / "state").c_str(), 0777), 0);
  const ProcessResult result = run({"--timeout", "3"});
  EXPECT_EQ(result.exit_code, 1) << result.out;
  EXPECT_NE(result.out.find("be writable by nobody else (it is mode 0777): chmod 700 it"),
            std::string::npos)
      << result.out;
  EXPECT_FALSE(exists(dir / "down/0001.act"));
}

// Nothing is served here. An empty directory looks the same as a link that lets no frames through,
// so the pass must not report success.
TEST_F(DownloadPass, APassThatHeardNoHeaderIsNotComplete) {
  const ProcessResult result = run({"--timeout", "60"});
  EXPECT_EQ(result.exit_code, 1) << result.out;
  EXPECT_NE(result.out.find("no header heard: the directory is empty, or its frames do not come "
                            "through"),
            std::string::npos)
      << result.out;
}

TEST_F(DownloadPass, LogLinesCarryJournalPrioritiesWhenStdoutIsTheJournal) {
  serve(file_for(1, "Q9ABC", 100, 100));
  ProcessSpec command = request(argv({"--timeout", "60"}));
  // systemd sets this variable for services whose output goes to the journal. Here the output is
  // captured by the test, and the variable alone is expected to turn the prefixes on.
  command.env.emplace_back("JOURNAL_STREAM", "8:1234");
  const ProcessResult result = run_process(command);
  ASSERT_EQ(result.exit_code, 0) << result.out;
  // Priority 6 is "informational" in syslog's numbering; the 2 is the first digit of the year
  // 2027.
  EXPECT_EQ(result.out.substr(0, 4), "<6>2");
  // The first line has no line feed before it, hence the + 1: three lines hold two "\n<6>" and
  // three "\n".
  EXPECT_EQ(count_of(result.out, "\n<6>") + 1, count_of(result.out, "\n")) << result.out;
}

// The arguments after the program's name, and the text that must follow "tovrank-download: " on
// stderr.
struct Usage {
  std::vector<std::string> args;
  const char* fault;
};

// Exit code 2 sets a wrong command line apart from a failed pass, which gives 1. No TNC is
// started, as the faults must be found before one is needed.
TEST(DownloadUsage, AFaultyCommandLineIsExitCodeTwo) {
  const Usage cases[] = {
      {{"--mycall", "Q9ABC"}, "--download-dir is required"},
      {{"--mycall", "TOOLONGCALL", "--download-dir", "d"}, "--mycall takes a callsign"},
      {{"--mycall", "Q9ABC", "--download-dir", "d", "--broadcast", "Q9SAT-11"},
       "--satellite is required"},
      {{"--mycall", "Q9ABC", "--download-dir", "d", "--want", "some"}, "--want takes mine or all"},
      {{"--mycall", "Q9ABC", "--download-dir", "d", "--also"}, "--also needs a value"},
      {{"--mycall", "Q9ABC", "--download-dir", "d", "--max-size", "-1"}, "--max-size takes 1 to"},
      {{"--list", "--check"}, "--check and --list together"},
      {{"--frobnicate"}, "unknown option \"--frobnicate\""},
  };
  for (const Usage& c : cases) {
    SCOPED_TRACE(c.fault);
    std::vector<std::string> argv = {bin("tovrank-download")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcessSpec command;
    command.argv = argv;
    command.timeout_seconds = 30;
    const ProcessResult result = run_process(command);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    // A search backwards from position 0 can match nowhere but at the start, so this asks whether
    // the message begins with the text.
    EXPECT_EQ(result.err.rfind("tovrank-download: " + std::string(c.fault), 0), 0u) << result.err;
  }
  ProcessSpec help;
  help.argv = {bin("tovrank-download"), "-h"};
  const ProcessResult shown = run_process(help);
  EXPECT_EQ(shown.exit_code, 0);
  EXPECT_EQ(shown.out.rfind("Usage: tovrank-download --mycall CALL", 0), 0u);
  help.argv = {bin("tovrank-download"), "--version"};
  EXPECT_EQ(run_process(help).out.rfind("tovrank-download ", 0), 0u);
}

// The way up and the way down: files uploaded by one station are
// downloaded by another, byte for byte as the server stored them.
using UploadThenDownload = UploadStation;

TEST_F(UploadThenDownload, ThreeFilesComeDownAsTheServerStoredThem) {
  put("a.out", 100, 1);
  put("b.out", 1500, 2);
  put("c.out", 5000, 3);
  const ProcessResult up = run({"--outbox", "outbox"});
  ASSERT_EQ(up.exit_code, 0) << up.out;
  const std::map<std::uint32_t, std::string> uploaded = stored();
  ASSERT_EQ(uploaded.size(), 3u);

  StandInBroadcast sat;
  std::map<std::uint32_t, std::string> served;
  // add_file() returns the server's own copy, and that is what the download has to match, not the
  // bytes uploaded.
  for (const auto& [number, bytes] : uploaded) served[number] = sat.add_file(bytes);
  // Declared after the broadcaster it drives, so it is destroyed first.
  BroadcastDriver driver(tnc, sat);
  ASSERT_EQ(::mkdir((dir / "down").c_str(), 0700), 0);
  ProcessSpec command = frozen_clock(
      kDownloadClock, "UTC0",
      {bin("tovrank-download"), "--mycall", "Q9ABC", "--satellite", "Q9SAT-12", "--broadcast",
       "Q9SAT-11", "--port", std::to_string(tnc.port()), "--download-dir", dir / "down",
       "--state-dir", dir / "state", "--timeout", "90"});
  for (auto& [name, value] : command.env) {
    // With the "@" the clock starts at the pinned second and runs; a frozen one would never reach
    // the 90 s timeout.
    if (name == "FAKETIME") value = "@" + value;
  }
  command.timeout_seconds = 150;
  const ProcessResult down = run_process(command);
  ASSERT_EQ(down.exit_code, 0) << down.out << down.err;
  for (const auto& [number, bytes] : served) {
    SCOPED_TRACE(number);
    char name[16];
    // The number in lower-case hex, at least four digits: 26 gives "001a.act". Even eight digits
    // need just 13 of the 16 bytes.
    std::snprintf(name, sizeof name, "%04x.act", number);
    EXPECT_EQ(read_file(dir / ("down/" + std::string(name))), bytes);
    // The server's copy differs from the upload only in its upload time
    // and header checksum.
    EXPECT_EQ(bytes.size(), uploaded.at(number).size());
    // The lengths were compared just above, so the same offset marks the last 100 bytes of both
    // copies.
    EXPECT_EQ(bytes.substr(bytes.size() - 100), uploaded.at(number).substr(bytes.size() - 100));
  }
}

}  // namespace
}  // namespace tovrank::test
