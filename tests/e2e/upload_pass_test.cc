// tovrank-upload run as a station runs it, against the stand-in TNC and the
// PACSAT server behind it: files end to end, resumes, every outcome.
#include <fcntl.h>

#include <map>

#include "e2e/upload_station.h"

namespace tovrank::test {
namespace {

using Upload = UploadStation;

// With the default frame size a DATA frame carries 254 file bytes after its two-byte packet
// header, so 1179 bytes go in five frames. Each of them crosses another step of 20%: 254 of 1179
// is 21.5% and is reported as 20%, 1016 is 86% and is reported as 80%.
TEST_F(Upload, OneFileEndToEnd) {
  const std::string file = put("FF1301T1.out", 1000);
  const ProcessResult r = run({"outbox/FF1301T1.out"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string s = kUploadStamp;
  EXPECT_EQ(
      r.out,
      s + "TNC 127.0.0.1:" + std::to_string(tnc.port()) +
          ": AGW version 2005.127, ports: Port1 stand-in TNC\n" + s +
          "connecting to Q9SAT-12 as Q0XYZ\n" + s + "connected to Q9SAT-12 as Q0XYZ\n" + s +
          "FF1301T1.out go: file 769, offset 0 of 1179 bytes\n" + s +
          "FF1301T1.out 20% sent, 254 of 1179 bytes\n" + s +
          "FF1301T1.out 40% sent, 508 of 1179 bytes\n" + s +
          "FF1301T1.out 60% sent, 762 of 1179 bytes\n" + s +
          "FF1301T1.out 80% sent, 1016 of 1179 bytes\n" + s +
          "FF1301T1.out 100% sent, 1179 of 1179 bytes\n" + s +
          "FF1301T1.out acknowledged as file 769 by Q9SAT-12, renamed FF1301T1.19930613.ul\n" + s +
          "disconnected from Q9SAT-12\n");
  EXPECT_EQ(r.err, "");
  // The server stores the file with its number written in and the header
  // checksum made again; pfhinfo passes what it stores.
  const auto files = stored();
  // Fatal, because at() below would throw on a missing number. 0x0301 is the 769 of the messages.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.at(0x0301), with_file_number(file, 0x0301));
  EXPECT_TRUE(faults().empty());
  // Written beside the outbox, not into it, so that the directory check below still sees one file.
  write_file(dir / "stored.out", files.at(0x0301));
  ProcessSpec pfhinfo;
  pfhinfo.argv = {bin("pfhinfo"), dir / "stored.out"};
  EXPECT_EQ(run_process(pfhinfo).exit_code, 0);
  // Falcon's name for an uploaded file; the outbox file was never rewritten.
  EXPECT_EQ(outbox_files(), (std::vector<std::string>{"FF1301T1.19930613.ul"}));
  EXPECT_EQ(read_file(outbox("FF1301T1.19930613.ul")), file);
  // The heading alone: an acknowledged file leaves no entry behind.
  EXPECT_EQ(state(), "tovrank-upload state 2\n");
}

TEST_F(Upload, NoFrameHoldsMoreThanPaclenNorMoreThanOnePacket) {
  put("A.out", 700);
  const ProcessResult r = run({"--paclen", "64", "outbox/A.out"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  int data = 0;
  for (const SeenFrame& frame : tnc.frames()) {
    if (frame.kind != 'D') continue;
    ++data;
    EXPECT_LE(frame.data.size(), 64u);
    EXPECT_EQ(frame.pid, 0xF0);
    // Guards the two index reads that follow; a shorter frame ends the test here.
    ASSERT_GE(frame.data.size(), 2u);
    // The length has 11 bits: the low eight in the first byte, the high three at the top of the
    // second, whose other five bits are shifted out. A length of 300 is 44 in the first byte and 1
    // in the top bits, 44 + 256.
    const std::size_t length = static_cast<unsigned char>(frame.data[0]) |
                               (static_cast<unsigned char>(frame.data[1]) >> 5) << 8;
    // Equality rules out both a packet split over two frames and two packets in one.
    EXPECT_EQ(length + 2, frame.data.size());
  }
  // 700 bytes of body make a file of 879. At 62 bytes a frame, (879 + 61) / 62 rounds up to 15
  // DATA frames, 17 in all.
  EXPECT_EQ(data, 1 + (879 + 61) / 62 + 1);  // UPLOAD_CMD, DATA, DATA_END
  EXPECT_TRUE(faults().empty());
}

TEST_F(Upload, ResumesAfterTheLinkDropsInTheMiddle) {
  const std::string file = put("B.out", 3000);
  // The UPLOAD_CMD (10 bytes) and five DATA frames of 256 bytes pass.
  tnc.drop_after(10 + 5 * 256);
  const ProcessResult first = run({"outbox/B.out"});
  EXPECT_EQ(first.exit_code, 1);
  EXPECT_EQ(lines_with(first.out, "link to Q9SAT-12 lost during B.out at byte"), 1) << first.out;
  EXPECT_EQ(outbox_files(), (std::vector<std::string>{"B.out"}));
  // Only the two ends of the entry are compared. Between them stand values such as the inode
  // number, which differ from one run of the test to the next.
  EXPECT_TRUE(state().starts_with("tovrank-upload state 2\nQ9SAT-12 data 769 3179 0 0 "))
      << state();
  EXPECT_TRUE(state().ends_with(" B.out\n"));

  const ProcessResult second = run({"outbox/B.out"});
  EXPECT_EQ(second.exit_code, 0) << second.out;
  // Five frames of 256 bytes less their two-byte headers, 5 * 254 = 1270: the offset counts file
  // bytes, not bytes on the link.
  EXPECT_EQ(lines_with(second.out, "B.out go: file 769, offset 1270 of 3179 bytes"), 1)
      << second.out;
  tnc.with([](StandInServer& server) {
    // A fatal failure inside the lambda leaves only the lambda. It is enough to protect the index
    // below, but the checks after with() still run.
    ASSERT_EQ(server.upload_cmds.size(), 2u);
    // The second command names the old number, which makes it a continue and not a new upload.
    EXPECT_EQ(server.upload_cmds[1], std::make_pair(std::uint32_t{0x0301}, std::uint32_t{3179}));
  });
  EXPECT_EQ(stored().at(0x0301), with_file_number(file, 0x0301));
  EXPECT_EQ(outbox_files(), (std::vector<std::string>{"B.19930613.ul"}));
}

// One row of the table in EachErrorOutcome. A row fills just one of the two queues, with one
// error, so the run meets it either at the command or at DATA_END.
struct Outcome {
  const char* what;
  std::deque<int> upload_errors;
  std::deque<int> data_end_naks;
  int exit_code;
  std::vector<std::string> files;  // the outbox after the run, besides lock and state
  // Without the stamp and the newline. The test adds both, so a longer message that merely begins
  // with this text does not count.
  const char* line;
};

TEST_F(Upload, EachErrorOutcome) {
  // The same code can end differently by the point where it comes: ER_NO_ROOM at the command also
  // bars the file from later offers, at DATA_END it is just kept. Only the body check takes the
  // file out of the outbox under a new name.
  const Outcome cases[] = {
      // Nothing of the file's own bytes has gone at the command.
      {"bad header at the command", {14}, {}, 1, {"C.out"}, "C.out ER_BAD_HEADER (14), kept"},
      {"ill-formed command (also: the server's uplink closed)",
       {1},
       {},
       1,
       {"C.out"},
       "C.out UL_ERROR_RESP ER_ILL_FORMED_CMD (1), kept: a fault of the link, not of the file"},
      {"no room",
       {13},
       {},
       1,
       {"C.out"},
       "C.out ER_NO_ROOM (13) for 479 bytes, kept: not offered to Q9SAT-12 again until it "
       "changes, or with --resend"},
      {"server file system", {3}, {}, 1, {"C.out"}, "C.out ER_SERVER_FSYS (3), kept"},
      // Our own reader passes what was sent: the bytes were hurt on the way.
      {"header check at the end",
       {},
       {15},
       1,
       {"C.out"},
       "C.out UL_NAK_RESP ER_HEADER_CHECK (15) at DATA_END, kept: a fault of the link, not of "
       "the file"},
      {"body check at the end",
       {},
       {16},
       1,
       {"C.19930613.err"},
       "C.out refused: ER_BODY_CHECK (16) at DATA_END, renamed C.19930613.err"},
      {"no room at the end",
       {},
       {13},
       1,
       {"C.out"},
       "C.out UL_NAK_RESP ER_NO_ROOM (13) at DATA_END, kept"},
  };
  for (const Outcome& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one station. A C.19930613.err left by one row would show up in the next row's
    // list, and a file barred for lack of room must not stay barred.
    for (const std::string& name : outbox_files()) std::remove(outbox(name).c_str());
    std::remove((state_dir() + "/state").c_str());
    put("C.out", 300);
    // Assignment replaces both queues, so an error that an earlier row did not use up cannot reach
    // this one.
    tnc.with([&c](StandInServer& server) {
      server.upload_errors = c.upload_errors;
      server.data_end_naks = c.data_end_naks;
    });
    const ProcessResult r = run({"outbox/C.out"});
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(lines_with(r.out, std::string(kUploadStamp) + c.line + "\n"), 1) << r.out;
    std::vector<std::string> files = outbox_files();
    std::erase_if(files, [](const std::string& name) { return name.starts_with("."); });
    EXPECT_EQ(files, c.files);
    // Nothing under way is left: the next try starts a new upload.
    if (exists(state_dir() + "/state")) {
      // "data" is the word that marks a resumable entry in the state file, as in the resume test.
      // Other entries may remain.
      EXPECT_EQ(state().find(" data "), std::string::npos) << state();
    }
  }
}

TEST_F(Upload, NoRoomTriesTheSmallerFiles) {
  // SMALL.out is the newer of the two, so BIG.out is offered first and its refusal must not end
  // the run. The limit of 1000 lies between their 279 and 4179 bytes.
  const std::string small = put("SMALL.out", 100, 1, 50);
  put("BIG.out", 4000, 2, 100);
  tnc.with([](StandInServer& server) { server.max_file_size = 1000; });
  const ProcessResult r = run({"--outbox", "outbox"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(lines_with(r.out, "BIG.out ER_NO_ROOM (13) for 4179 bytes, kept"), 1) << r.out;
  // The first number goes to the small file: the refused command used none up.
  EXPECT_EQ(stored().at(0x0301), with_file_number(small, 0x0301));
  EXPECT_EQ(outbox_files(), (std::vector<std::string>{"BIG.out", "SMALL.19930613.ul"}));
}

TEST_F(Upload, TwoFilesInOneConnectionOldestFirst) {
  // Written first and first by name too, so that only the modification time can put OLDER.out
  // ahead of it.
  const std::string newer = put("NEWER.out", 500, 1, 10);
  const std::string older = put("OLDER.out", 700, 2, 1000);
  put("IGNORED.OUT", 100, 3);  // only with --any-case
  put("notes.txt", 10, 4);
  const ProcessResult r = run({"--outbox", "outbox"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(lines_with(r.out, "connected to Q9SAT-12"), 1);
  tnc.with([](StandInServer& server) { EXPECT_EQ(server.logins, 1); });
  const auto files = stored();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files.at(0x0301), with_file_number(older, 0x0301));
  EXPECT_EQ(files.at(0x0302), with_file_number(newer, 0x0302));
  EXPECT_EQ(outbox_files(), (std::vector<std::string>{"IGNORED.OUT", "NEWER.19930613.ul",
                                                      "OLDER.19930613.ul", "notes.txt"}));
  // With --any-case, NAME.OUT goes too.
  const ProcessResult any = run({"--outbox", "outbox", "--any-case"});
  EXPECT_EQ(any.exit_code, 0) << any.out;
  // The server keeps the two files of the first run; the third is IGNORED.OUT.
  EXPECT_EQ(stored().size(), 3u);
  EXPECT_TRUE(exists(outbox("IGNORED.19930613.ul")));
}

TEST_F(Upload, AFileThatDoesNotPassIsRenamedErrWithTheReason) {
  std::string bad = upload_file_bytes(body_of(200));
  // Flipping the lowest bit puts the stored checksum off by one and leaves the rest of the file as
  // it was.
  bad[63] ^= 0x01;  // the header checksum's low byte
  write_file(outbox("BAD.out"), bad);
  const ProcessResult r = run({"--outbox", "outbox"});
  // A file refused by the station's own check is not a failed run, unlike one refused by the
  // server.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(lines_with(r.out, "BAD.out not sent: header checksum: "), 1) << r.out;
  EXPECT_EQ(lines_with(r.out, ", renamed BAD.19930613.err\n"), 1);
  EXPECT_EQ(lines_with(r.out, "nothing to send"), 1);
  EXPECT_EQ(read_file(outbox("BAD.19930613.err")), bad);
  // The check comes before any connection: with nothing left to send, the TNC is not even opened.
  EXPECT_EQ(tnc.tcp_clients(), 0);
}

// A continue after a lost UL_ACK_RESP: the server may hold the file.
TEST_F(Upload, MaybeStoredIsKeptAndNotSentAgainBlindly) {
  const std::string file = put("D.out", 400);
  struct stat st {};
  // Must follow put(), which sets the modification time that goes into the identity.
  ASSERT_EQ(::stat(outbox("D.out").c_str(), &st), 0);
  const std::string identity =
      std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
      std::to_string(st.st_size) + " " +
      std::to_string(st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
  // An earlier version's state, in the outbox: taken over.
  write_file(outbox(".tovrank-upload.state"),
             "tovrank-upload state 1\n900 579 579 0 " + identity + " D.out\n");
  // File 900 is there as a finished file with no upload open for it, so a continue for 900 is
  // refused with error 4.
  tnc.with([&file](StandInServer& server) { server.files[900] = with_file_number(file, 900); });
  const ProcessResult r = run({"outbox/D.out"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(
      lines_with(r.out,
                 "D.out ER_NO_SUCH_FILE_NUMBER (4) for file 900: it may be stored "
                 "already (DATA_END was sent, its UL_ACK_RESP lost); kept, not sent again until "
                 "--resend"),
      1)
      << r.out;
  EXPECT_TRUE(exists(outbox("D.out")));
  EXPECT_EQ(state(),
            "tovrank-upload state 2\nQ9SAT-12 unsure 900 579 579 0 0 " + identity + " D.out\n");
  EXPECT_FALSE(exists(outbox(".tovrank-upload.state")));
  // The next run does not send it; --resend sends it as a new file.
  const ProcessResult again = run({"outbox/D.out"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(lines_with(again.out, "D.out held: file 900 of Q9SAT-12 may be stored already"), 1)
      << again.out;
  const ProcessResult resent = run({"--resend", "outbox/D.out"});
  EXPECT_EQ(resent.exit_code, 0) << resent.out;
  EXPECT_EQ(stored().at(0x0301), with_file_number(file, 0x0301));
  // The continue for 900 and the new upload; the held run in between sent no command.
  tnc.with([](StandInServer& server) { EXPECT_EQ(server.upload_cmds.size(), 2u); });
}

TEST_F(Upload, FileCompleteCountsAsUploaded) {
  const std::string file = put("E.out", 400);
  tnc.drop_after(10 + 579 + 2 - 1);  // everything but DATA_END
  EXPECT_EQ(run({"outbox/E.out"}).exit_code, 1);
  // The server got every byte; the stand-in stores it as DATA_END would.
  tnc.with([&file](StandInServer& server) {
    // The open upload is replaced by the finished file, so the next continue meets a file that is
    // already whole.
    server.uploads.clear();
    server.files[0x0301] = with_file_number(file, 0x0301);
    server.complete_on_continue = true;
  });
  const ProcessResult r = run({"outbox/E.out"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(lines_with(r.out, "E.out ER_FILE_COMPLETE (12): the server has file 769 whole"), 1);
  EXPECT_TRUE(exists(outbox("E.19930613.ul")));
}

TEST_F(Upload, BadContinueStartsTheFileAgain) {
  const std::string file = put("F.out", 2000);
  tnc.drop_after(10 + 2 * 256);
  EXPECT_EQ(run({"outbox/F.out"}).exit_code, 1);
  // The continue gives 2179 bytes, which no longer agrees with the server's record, and is
  // refused.
  tnc.with([](StandInServer& server) { server.uploads[0x0301].length = 1; });
  const ProcessResult r = run({"outbox/F.out"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(lines_with(r.out, "F.out ER_BAD_CONTINUE (2) for file 769: starting again"), 1);
  // The new upload gets the next number, within the same run; 0x0301 stays with the abandoned one.
  EXPECT_EQ(stored().at(0x0302), with_file_number(file, 0x0302));
}

}  // namespace
}  // namespace tovrank::test
