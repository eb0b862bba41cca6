// One pass of tovrank-batch, end to end: the real tovrank (and pkzip) on
// a station's in_dir, the clock frozen, its log compared byte for byte.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "batch/batch_station.h"
#include "e2e/station.h"

namespace tovrank::test {
namespace {

namespace fs = std::filesystem;

// Others may look into the station directory, as on a shared system.
void open_to_others(const Station& station) {
  fs::permissions(station.root(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
}

// This is Unix second 740000000, which is 8564 days and 70400 seconds, or 19:33:20 into the day.
// The space that parts the stamp from the name belongs to it, so an expected line is kStamp plus
// the rest.
const std::string kStamp = "1993-06-13T19:33:20Z ";

// Read from the disk, so the byte count in a log line is held against the real file. fs::file_size
// throws when the file is missing: an absent output ends the test with an exception, not with a
// failed comparison.
std::string size_of(const std::string& path) { return std::to_string(fs::file_size(path)); }

// Written in this order, a second apart, so the pass takes them so.
void write_messages(const Station& station,
                    const std::vector<std::pair<std::string, std::string>>& messages) {
  // The step comes before the use, so the first message gets kClock - 599 and the seventh kClock -
  // 593. The times stay in the past of the frozen clock as long as there are no more than 600
  // messages.
  std::int64_t at = kClock - 600;
  for (const auto& [name, text] : messages) {
    write_file(station.in(name), text);
    // Must follow the write, which sets the time to the real present, years after the frozen
    // clock.
    set_mtime(station.in(name), ++at);
  }
}

// Seven files, one for each way a pass can treat a message, with the expected log in order of file
// time. Only a conversion uses up an output number: BAD.IN and Q9GHI.IN take none, so Q9JKL.IN is
// the third conversion although it is the fifth file.
TEST(BatchPass, AMixOfMessages) {
  const Station station;
  // Kept in a variable to be compared with what comes back out of the output at the end. It is the
  // one message here large enough that its log line says packed and not stored.
  const std::string packed = export_message(5000, 2);
  write_messages(station, {
                              {"Q9ABC.IN", export_message(500, 1)},
                              {"Q9DEF.IN", packed},
                              // Whole to tovrank-batch, not valid to tovrank:
                              // its end mark lacks a newline.
                              {"BAD.IN", "SP A\r\n/EX"},
                              {"Q9GHI.IN", export_message(300, 3)},
                              {"Q9JKL.IN", export_message(400, 4)},
                              {"q9low.in", export_message(600, 5)},
                              {"NOTES.TXT", export_message(100, 6)},
                          });
  write_file(station.in("Q9GHI.LCK"), "");
  // The age of a lock matters: at 60 seconds it still holds the message, while the watch test that
  // sets one back 7200 seconds expects the message to be taken.
  set_mtime(station.in("Q9GHI.LCK"), kClock - 60);  // the BBS is at it
  // The third conversion's output name is taken by a directory: that
  // number is held, and the conversion takes the next.
  fs::create_directory(station.out("FF1303T1.OUT"));

  const ProcessResult result = run_process(batch_request(station, {}, true));

  // Nothing failed: a message not valid or locked is left, not failed.
  EXPECT_EQ(result.exit_code, 0);
  // The directories as host paths, around the message lines.
  EXPECT_EQ(result.err, start_line(station, "one pass") + stop_line("after one pass", 0));
  // The numbers run 01, 02, then 04 and 05, since 03 is held by the directory. NOTES.TXT, the last
  // file written, gets no line at all.
  EXPECT_EQ(result.out,
            kStamp + "Q9ABC.IN converted FF1301T1.OUT " + size_of(station.out("FF1301T1.OUT")) +
                " bytes stored\n" + kStamp + "Q9DEF.IN converted FF1302T1.OUT " +
                size_of(station.out("FF1302T1.OUT")) + " bytes packed\n" + kStamp +
                "BAD.IN not-valid kept\n" + kStamp + "Q9GHI.IN locked Q9GHI.LCK left\n" + kStamp +
                "Q9JKL.IN converted FF1304T1.OUT " + size_of(station.out("FF1304T1.OUT")) +
                " bytes stored\n" + kStamp + "q9low.in converted FF1305T1.OUT " +
                size_of(station.out("FF1305T1.OUT")) + " bytes stored\n");
  // Without --keep a converted message is removed, so only the one not valid and the locked one
  // remain.
  EXPECT_EQ(files_ending_in(station.path("IN"), ".IN"),
            (std::vector<std::string>{"BAD.IN", "Q9GHI.IN"}));
  EXPECT_TRUE(exists(station.in("NOTES.TXT")));
  // The lock is the BBS's, so the pass must not clear it away.
  EXPECT_TRUE(exists(station.in("Q9GHI.LCK")));
  // Five names but four outputs: FF1303T1.OUT is still the directory made above.
  EXPECT_EQ(list_dir(station.path("OUT")),
            (std::vector<std::string>{"FF1301T1.OUT", "FF1302T1.OUT", "FF1303T1.OUT",
                                      "FF1304T1.OUT", "FF1305T1.OUT"}));
  EXPECT_EQ(message_in_output(station.out("FF1302T1.OUT"), station.path("body")), packed);
}

// The same two outcomes as in the mix, converted and not valid, but with --keep. A message that is
// not valid does not change the exit code; a failed conversion does, and gives 1.
TEST(BatchPass, NothingFailedIsExitZeroAndKeepLeavesTheMessages) {
  const Station station;
  write_messages(station, {{"Q9ABC.IN", export_message(500, 1)}, {"BAD.IN", "SP A\r\n/EX"}});
  const ProcessResult result = run_process(batch_request(station, {"--keep"}, true));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, kStamp + std::string("Q9ABC.IN converted FF1301T1.OUT ") +
                            size_of(station.out("FF1301T1.OUT")) + " bytes stored\n" + kStamp +
                            "BAD.IN not-valid kept\n");
  // BAD.IN would stay in any case; Q9ABC.IN is here only because of --keep.
  EXPECT_EQ(files_ending_in(station.path("IN"), ".IN"),
            (std::vector<std::string>{"BAD.IN", "Q9ABC.IN"}));
}

// The tovrank beside tovrank-batch, not one on PATH; the server check's
// warnings on the line, in the words pfhinfo --server gives for the output.
TEST(BatchPass, ProgramsBesideItAndTheServerCheck) {
  StationConfig config;
  config.keywords_line = "BBS MAIL,SATELLITE GATEWAY,FORWARDED TRAFFIC;keywords";
  const Station station(config);
  const TempDir programs;
  for (const char* name : {"tovrank-batch", "tovrank"}) fs::copy_file(bin(name), programs / name);
  const TempDir decoys;
  for (const char* name : {"tovrank", "pfhinfo"}) {
    write_file(decoys / name, "#!/bin/sh\nexit 99\n");
    fs::permissions(decoys / name, fs::perms::owner_all);
  }
  write_messages(station, {{"Q9ABC.IN", export_message(500, 1)}});

  ProcessSpec request =
      batch_request(station, {"--server", "pi_pacsat", "--keep"}, true, programs / "tovrank-batch");
  request.env.emplace_back("PATH", decoys.path() + ":/usr/bin:/bin");
  const ProcessResult result = run_process(request);
  EXPECT_EQ(result.exit_code, 0) << result.err;

  const std::string output = station.out("FF1301T1.OUT");
  ProcessSpec check;
  check = frozen_clock(kClock, kZone, {bin("pfhinfo"), "--server", "pi_pacsat", output});
  const ProcessResult pfhinfo = run_process(check);
  std::string warnings;
  for (std::size_t at = 0; (at = pfhinfo.out.find("warning: ", at)) != std::string::npos;) {
    const std::size_t end = pfhinfo.out.find('\n', at);
    warnings += " " + pfhinfo.out.substr(at, end - at);
    at = end;
  }
  EXPECT_NE(warnings.find("pi_pacsat"), std::string::npos) << pfhinfo.out;
  EXPECT_EQ(result.out, kStamp + std::string("Q9ABC.IN converted FF1301T1.OUT ") + size_of(output) +
                            " bytes stored" + warnings + "\n");
}

// A user who may write in_dir plants a link to a file only root may read;
// a pass run as root leaves it, and never hands it to tovrank.
TEST(BatchPass, ALinkIsLeftNotItsTargetUploaded) {
  const std::string why = why_no_other_user();
  // An empty reason means commands can be run as the other user. GTEST_SKIP returns from the
  // function it stands in, so it has to be in the test body itself and not in a helper.
  if (!why.empty()) GTEST_SKIP() << why;
  const Station station;
  // A valid message on purpose: if the link were followed, the target would convert and show up as
  // a second converted line and a second output.
  write_file(station.path("secret"), export_message(300, 7));
  // The other user cannot read this file but can still link to it, since ln -s does not open its
  // target.
  fs::permissions(station.path("secret"), fs::perms::owner_read | fs::perms::owner_write);
  open_to_others(station);
  // Others need write permission on IN to make the link, and the search permission on the root
  // given above to get that far.
  fs::permissions(station.path("IN"), fs::perms::all);
  ProcessSpec plant;
  plant.argv = {"/bin/ln", "-s", station.path("secret"), station.in("Q9EVE.IN")};
  ASSERT_EQ(run_process(as_other_user(plant)).exit_code, 0);
  write_messages(station, {{"Q9ABC.IN", export_message(500, 1)}});

  const ProcessResult result = run_process(batch_request(station, {}, true));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // The link keeps the time at which it was made, on the real clock, so its place among the lines
  // is not fixed by the test. Lines are counted here instead of comparing the whole log.
  EXPECT_EQ(count_lines(result.out, "1993-06-13T19:33:20Z Q9EVE\\.IN link, kept"), 1) << result.out;
  EXPECT_EQ(count_lines(result.out, ".* converted .*"), 1) << result.out;
  EXPECT_EQ(list_dir(station.path("OUT")), std::vector<std::string>{"FF1301T1.OUT"});
  EXPECT_EQ(message_in_output(station.out("FF1301T1.OUT"), station.path("body")),
            export_message(500, 1));
  // is_symlink looks at the link itself; exists would follow it and answer for the target.
  EXPECT_TRUE(fs::is_symlink(station.in("Q9EVE.IN")));
}

// Names tovrank would take as a path or an option are left, and told;
// bytes that are no text are shown as \xNN in the line of one that is
// taken.
TEST(BatchPass, OnlyPlainNamesAreTaken) {
  const Station station;
  fs::create_directory(station.path("vault"));
  // On the host a backslash is an ordinary character, so the first message below is one file in
  // IN. Read as a DOS path, its name leads to this file instead. The two have different contents.
  write_file(station.path("vault/ledger.IN"), export_message(300, 7));
  // A control byte, a byte that never occurs in UTF-8, then C3 A9, which is a valid two-byte
  // character. The first two must come out as \x01 and \xFF, the pair unchanged.
  const std::string raw = "Q9\x01\xff\xc3\xa9.IN";
  write_messages(station, {{"..\\vault\\ledger.IN", export_message(400, 1)},
                           {"-k.IN", export_message(400, 2)},
                           {raw, export_message(500, 3)}});

  const ProcessResult result = run_process(batch_request(station, {}, true));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // The backslash is itself shown as \x5C, so a \x01 in the log cannot be mistaken for those four
  // characters in a name. The two refused names use up no number, so the third message gets
  // FF1301T1.
  EXPECT_EQ(result.out, kStamp + "..\\x5Cvault\\x5Cledger.IN unusable name, kept\n" + kStamp +
                            "-k.IN unusable name, kept\n" + kStamp +
                            "Q9\\x01\\xFF\xc3\xa9.IN converted FF1301T1.OUT " +
                            size_of(station.out("FF1301T1.OUT")) + " bytes stored\n");
  EXPECT_EQ(list_dir(station.path("OUT")), std::vector<std::string>{"FF1301T1.OUT"});
  EXPECT_EQ(message_in_output(station.out("FF1301T1.OUT"), station.path("body")),
            export_message(500, 3));
  EXPECT_TRUE(exists(station.path("vault/ledger.IN")));
  EXPECT_TRUE(exists(station.in("..\\vault\\ledger.IN")));
}

// Empty, or a header without its end line: left, and told.
TEST(BatchPass, NoWholeMessageYet) {
  const Station station;
  // HALF.IN has no /EX at all. BAD.IN in the other tests ends in /EX without a newline, which is
  // enough for tovrank-batch to hand it on, and so it is logged as not valid instead.
  write_messages(station, {{"EMPTY.IN", ""}, {"HALF.IN", "SP A < B\r\nbody\r\n"}});
  const ProcessResult result = run_process(batch_request(station, {}, true));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            kStamp + "EMPTY.IN no message yet, kept\n" + kStamp + "HALF.IN no message yet, kept\n");
  EXPECT_EQ(list_dir(station.path("OUT")), std::vector<std::string>{});
}

// The lock file is the station's alone: made 0600, and one that another
// user made is refused, its owner named.
TEST(BatchPass, LockFileOfAnotherUserIsRefused) {
  const std::string why = why_no_other_user();
  if (!why.empty()) GTEST_SKIP() << why;
  const Station station;
  write_messages(station, {{"Q9ABC.IN", export_message(500, 1)}});
  // This pass is run to make the lock file, which stays behind when the pass ends. --keep leaves
  // the message for the check at the end.
  ASSERT_EQ(run_process(batch_request(station, {"--keep"}, true)).exit_code, 0);
  struct stat st {};
  ASSERT_EQ(::stat(station.path("tovrank-batch.lock").c_str(), &st), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the mode must be
  // 0600 exactly.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // With the directory open, it is the mode of the file that keeps the other user out, not the way
  // to it.
  open_to_others(station);
  ProcessSpec open_it;
  open_it.argv = {"/usr/bin/flock", "-n", station.path("tovrank-batch.lock"), "true"};
  EXPECT_NE(run_process(as_other_user(open_it)).exit_code, 0);

  fs::remove(station.path("tovrank-batch.lock"));
  // The other user must be able to create a name in the root directory to plant a lock file there.
  fs::permissions(station.root(), fs::perms::all);
  ProcessSpec plant;
  plant.argv = {"/usr/bin/touch", station.path("tovrank-batch.lock")};
  ASSERT_EQ(run_process(as_other_user(plant)).exit_code, 0);
  const passwd* const other = ::getpwuid(kOtherUser);
  // The uid may have no passwd entry, and the message then gives the number. The name is copied
  // because getpwuid returns storage that a later call may overwrite.
  const std::string owner =
      other != nullptr ? std::string(other->pw_name) : "uid " + std::to_string(kOtherUser);
  const ProcessResult result = run_process(batch_request(station, {}, true));
  // A lock file of the wrong owner gives 1 at once; one that is merely held gives 2 after the
  // wait, as in the next test.
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "tovrank-batch: tovrank-batch.lock belongs to user " + owner +
                            ", not to this one: remove it, then start again\n");
  EXPECT_TRUE(exists(station.in("Q9ABC.IN")));
}

// An old lock file that anyone may read, held by another user: waited for
// a minute (on a fast clock), then who holds it is told.
TEST(BatchPass, LockHeldByAnotherUserIsWaitedForThenTold) {
  const std::string why = why_no_other_user();
  if (!why.empty()) GTEST_SKIP() << why;
  const Station station;
  write_messages(station, {{"Q9ABC.IN", export_message(500, 1)}});
  write_file(station.path("tovrank-batch.lock"), "");
  // Mode 0644 lets the other user open the file for reading, which is enough for flock. The file
  // belongs to the user running the test, so it is not refused for its owner.
  fs::permissions(station.path("tovrank-batch.lock"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read);
  open_to_others(station);
  ProcessSpec hold;
  hold.argv = {"/usr/bin/flock", station.path("tovrank-batch.lock"), "/bin/sh", "-c",
               "echo locked; exec sleep 60"};
  Background holder(as_other_user(hold));
  // The word is printed only once flock has the lock. Starting the batch earlier could let it take
  // the lock first.
  ASSERT_TRUE(holder.wait_for_lines("locked")) << holder.err();

  ProcessSpec request = fast_clock(batch_request(station, {}, false));
  // These are real seconds, fewer than the 60 the message reports, so the run must end on the fast
  // clock's minute.
  request.timeout_seconds = 30;
  const ProcessResult result = run_process(request);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.out, "");
  const passwd* const other = ::getpwuid(kOtherUser);
  const std::string user =
      other != nullptr ? std::string(other->pw_name) : "uid " + std::to_string(kOtherUser);
  // The process named is flock itself, which the test started and which stays as the parent of the
  // shell.
  EXPECT_EQ(result.err, "tovrank-batch: tovrank-batch.lock is locked by process " +
                            std::to_string(holder.pid()) + " (flock, user " + user +
                            "), still after 60 seconds\n");
  EXPECT_TRUE(exists(station.in("Q9ABC.IN")));
}

// Run as a user who may not write in out_dir: the line says so, with the
// host path and the user, not tovrank's last console line.
TEST(BatchPass, AFailedRunNamesWhatIsInTheWay) {
  const std::string why = why_no_other_user();
  if (!why.empty()) GTEST_SKIP() << why;
  const Station station;
  write_messages(station, {{"Q9ABC.IN", export_message(500, 1)}});
  fs::permissions(station.root(), fs::perms::all);
  fs::permissions(station.path("IN"), fs::perms::all);
  fs::permissions(station.in("Q9ABC.IN"), fs::perms::all);
  fs::permissions(station.path("OUT"),
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const ProcessResult result = run_process(as_other_user(batch_request(station, {}, true)));
  EXPECT_EQ(result.exit_code, 1) << result.err;
  const passwd* const other = ::getpwuid(kOtherUser);
  const std::string user =
      other != nullptr ? std::string(other->pw_name) : "uid " + std::to_string(kOtherUser);
  EXPECT_EQ(result.out, kStamp +
                            "Q9ABC.IN failed exit 1 kept: FF1301T1 not converted: cannot "
                            "write in out_dir C:\\OUT (" +
                            station.path("OUT") + "): permission denied for user " + user +
                            "; user " + user + " needs write permission in " + station.path("OUT") +
                            " (the service: ReadWritePaths=" + station.path("OUT") +
                            " in its drop-in, and its user in the group that may write there)\n");
  EXPECT_TRUE(exists(station.in("Q9ABC.IN")));
}

// A message that tovrank cannot remove (the service user may not write the
// export directory): the line says the system's reason, the host path and
// the fix; the upload was taken back.
TEST(BatchPass, CannotBeRemovedSaysWhyAndWhatToDo) {
  const std::string why = why_no_other_user();
  if (!why.empty()) GTEST_SKIP() << why;
  const Station station;
  const std::string message = export_message(500, 1);
  write_messages(station, {{"Q9ABC.IN", message}});
  fs::permissions(station.root(), fs::perms::all);
  fs::permissions(station.path("OUT"), fs::perms::all);
  fs::permissions(station.path("IN"), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
  fs::permissions(station.in("Q9ABC.IN"), fs::perms::all);
  const ProcessResult result = run_process(as_other_user(batch_request(station, {}, true)));
  EXPECT_EQ(result.exit_code, 1) << result.err;
  const passwd* const other = ::getpwuid(kOtherUser);
  const std::string user =
      other != nullptr ? std::string(other->pw_name) : "uid " + std::to_string(kOtherUser);
  EXPECT_EQ(result.out, kStamp + "Q9ABC.IN cannot be removed, left: remove: Permission denied (" +
                            station.in("Q9ABC.IN") + "); user " + user +
                            " needs write permission in " + station.path("IN") +
                            " (the service: ReadWritePaths=" + station.path("IN") +
                            " in its drop-in, and its user in the group that may write there)\n");
  EXPECT_EQ(read_file(station.in("Q9ABC.IN")), message);
  EXPECT_EQ(files_ending_in(station.path("OUT"), ".OUT"), std::vector<std::string>{});
}

TEST(BatchPass, MissingDriveVariableIsSaidPlainly) {
  StationConfig config;
  // A drive for which the station has no host directory. The error is the whole of standard error,
  // with no start line before it, so no pass begins.
  config.in_dir = "E:";
  const Station station(config);
  const ProcessResult result = run_process(batch_request(station, {}, true));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "tovrank-batch: in_dir E: is on drive E:, but TOVRANK_DRIVE_E is not set: set it to "
            "the host directory of drive E:\n");
}

TEST(BatchPass, VersionLine) {
  const Station station;
  const ProcessResult result = run_process(batch_request(station, {"--version"}, true));
  EXPECT_EQ(result.exit_code, 0);
  // Compared whole, so this text has to change together with the program's version.
  EXPECT_EQ(result.out, "tovrank-batch 2.26\n");
}

// Standard output is what $JOURNAL_STREAM names: each line carries its
// priority, as the journal reads it.
TEST(BatchPass, PriorityPrefixForTheJournal) {
  const Station station;
  write_messages(station, {{"Q9ABC.IN", export_message(500, 1)}, {"BAD.IN", "SP A\r\n/EX"}});
  ProcessSpec request = batch_request(station, {}, true);
  // The words go in front of the request, so the batch program becomes $0 and its arguments "$@".
  // $$ stays the shell's own pid inside $( ), so /proc/$$/fd/1 is the real standard output and not
  // the pipe of the substitution. stat -L gives its device and inode, and exec keeps the stream
  // the same.
  request.argv.insert(
      request.argv.begin(),
      {"/bin/sh", "-c",
       "export JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/1); exec \"$0\" \"$@\""});
  const ProcessResult result = run_process(request);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // Priorities are syslog levels: 6, information, for a conversion and 4, warning, for a message
  // that is not valid.
  EXPECT_EQ(result.out, "<6>" + kStamp + "Q9ABC.IN converted FF1301T1.OUT " +
                            size_of(station.out("FF1301T1.OUT")) + " bytes stored\n<4>" + kStamp +
                            "BAD.IN not-valid kept\n");
  // Standard error carries the prefix too, although the variable was made from standard output
  // alone.
  EXPECT_EQ(result.err,
            "<6>" + start_line(station, "one pass") + "<6>" + stop_line("after one pass", 0));

  // A $JOURNAL_STREAM that names another stream (standard output goes
  // elsewhere, a terminal or a file): plain lines.
  write_messages(station, {{"Q9DEF.IN", export_message(400, 2)}});
  ProcessSpec other = batch_request(station, {}, true);
  other.env.emplace_back("JOURNAL_STREAM", "8:12345");
  const ProcessResult plain = run_process(other);
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  // The first pass removed Q9ABC.IN but left its output, so this conversion gets 1302. BAD.IN is
  // still there, a second later in time than Q9DEF.IN, and is told again.
  EXPECT_EQ(plain.out, kStamp + "Q9DEF.IN converted FF1302T1.OUT " +
                           size_of(station.out("FF1302T1.OUT")) + " bytes stored\n" + kStamp +
                           "BAD.IN not-valid kept\n");
  EXPECT_EQ(plain.err, start_line(station, "one pass") + stop_line("after one pass", 0));
}

TEST(BatchPass, UsageErrors) {
  const Station station;
  write_messages(station, {{"Q9ABC.IN", export_message(500, 1)}});
  // Only the first list names its type: the element type is deduced from it, and the bare braces
  // after it could not supply one.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--server", "uo22"}, {"Q9ABC.IN"}, {"--interval", "soon"}}) {
    SCOPED_TRACE(args[0]);
    const ProcessResult result = run_process(batch_request(station, args, true));
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("tovrank-batch: ")) << result.err;
  }
  // None of the three runs converted the valid message waiting there: bad arguments are refused
  // before any work.
  EXPECT_EQ(list_dir(station.path("IN")), std::vector<std::string>{"Q9ABC.IN"});
  const ProcessResult help = run_process(batch_request(station, {"--help"}, true));
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: tovrank-batch [--watch]")) << help.out;
}

// A validity of zero days is warned about but not refused: the warning stands between the start
// and stop lines, the message is still converted, and the exit code stays 0.
TEST(BatchPass, WarnsAboutAValidityThatMakesUploadsUseless) {
  StationConfig config;
  config.validity_days = "0";
  const Station station(config);
  write_messages(station, {{"Q9ABC.IN", export_message(500, 1)}});
  const ProcessResult result = run_process(batch_request(station, {}, true));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, start_line(station, "one pass") +
                            "tovrank-batch: warning: validity_days is 0 in tovrank.cfg: every "
                            "upload has expired when it is made\n" +
                            stop_line("after one pass", 0));
  EXPECT_EQ(count_lines(result.out, "1993-06-13T19:33:20Z Q9ABC.IN converted .*"), 1);
}

TEST(BatchPass, RefusedConfigurationAsTovrankRefusesIt) {
  const Station station(Station::Empty{});
  const ProcessResult result = run_process(batch_request(station, {}, true));
  EXPECT_EQ(result.exit_code, 1);
  // This refusal comes on standard output, unlike the batch's own errors above.
  EXPECT_EQ(result.out, kNoConfig);
  // A lock file outlives an ordinary pass, so its absence shows that the configuration is checked
  // before the lock is made.
  EXPECT_FALSE(exists(station.path("tovrank-batch.lock")));
}

// A message whose packed text is still over pi_pacsat's 153,600 bytes
// (and under PacSatSW's 524,288): lines of letters no archive shrinks much.
std::string big_message(unsigned seed) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text = message_header_line(seed) + "\r\n";
  std::uint32_t state = seed * 2654435761u + 7;
  for (int line = 0; line < 3000; ++line) {
    for (int i = 0; i < 76; ++i) {
      state = state * 1103515245u + 12345u;
      text += kLetters[(state >> 16) % 64];
    }
    text += "\r\n";
  }
  return text + "/EX\r\n";
}

std::vector<std::string> uploads_in(const Station& station) {
  return files_ending_in(station.path("OUT"), ".OUT");
}

// An upload the servers' rules refuse never costs the BBS its message: it
// is taken back, the message stays whole, and it is not converted again
// until it changes. Which server: --server, else TOVRANK_SERVER, else
// every known one.
TEST(BatchPass, UploadTheServerRefusesKeepsItsMessage) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* server_variable;
    const char* refused_by;  // nullptr: converted
  } cases[] = {
      {"every server", {}, nullptr, "pi_pacsat"},
      {"--server pi_pacsat", {"--server", "pi_pacsat"}, nullptr, "pi_pacsat"},
      {"TOVRANK_SERVER=pi_pacsat", {}, "pi_pacsat", "pi_pacsat"},
      {"TOVRANK_SERVER=pacsatsw", {}, "pacsatsw", nullptr},
      {"--server over TOVRANK_SERVER", {"--server", "pacsatsw"}, "pi_pacsat", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Station station;
    const std::string big = big_message(1);
    write_messages(station, {{"Q9BIG.IN", big}, {"Q9ABC.IN", export_message(500, 2)}});
    ProcessSpec request = batch_request(station, c.args, true);
    if (c.server_variable != nullptr) request.env.emplace_back("TOVRANK_SERVER", c.server_variable);
    const ProcessResult first = run_process(request);
    EXPECT_EQ(first.exit_code, 0) << first.err;
    const std::string small_line = "Q9ABC.IN converted FF1302T1.OUT " +
                                   size_of(station.out("FF1302T1.OUT")) + " bytes stored\n";
    if (c.refused_by == nullptr) {
      EXPECT_EQ(first.out, kStamp + "Q9BIG.IN converted FF1301T1.OUT " +
                               size_of(station.out("FF1301T1.OUT")) + " bytes packed\n" + kStamp +
                               small_line);
      EXPECT_EQ(files_ending_in(station.path("IN"), ".IN"), std::vector<std::string>{});
      EXPECT_EQ(message_in_output(station.out("FF1301T1.OUT"), station.path("body")), big);
      continue;
    }
    const std::regex refused(kStamp +
                             "Q9BIG\\.IN too large for pi_pacsat \\((\\d+) bytes, limit 153600\\), "
                             "kept\n");
    std::smatch found;
    const std::string first_line = first.out.substr(0, first.out.find('\n') + 1);
    ASSERT_TRUE(std::regex_match(first_line, found, refused)) << first.out;
    EXPECT_GT(std::stoll(found[1]), 153600);
    EXPECT_LT(std::stoll(found[1]), 524288);
    EXPECT_EQ(first.out.substr(first_line.size()), kStamp + small_line);
    // The message whole in the export folder, no upload of it anywhere.
    EXPECT_EQ(read_file(station.in("Q9BIG.IN")), big);
    EXPECT_EQ(uploads_in(station), std::vector<std::string>{"FF1302T1.OUT"});

    // Remembered across starts: not converted again, until it changes.
    const ProcessResult again = run_process(request);
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(read_file(station.path("tovrank.dat")), "13 2 ");
    write_file(station.in("Q9BIG.IN"), big_message(2));
    const ProcessResult changed = run_process(request);
    EXPECT_TRUE(std::regex_match(changed.out, refused)) << changed.out;
    EXPECT_EQ(read_file(station.in("Q9BIG.IN")), big_message(2));
    EXPECT_EQ(uploads_in(station), std::vector<std::string>{"FF1302T1.OUT"});
  }
}

TEST(BatchPass, AServerThatIsNotKnownIsRefused) {
  const Station station;
  ProcessSpec request = batch_request(station, {}, true);
  request.env.emplace_back("TOVRANK_SERVER", "falcon");
  const ProcessResult result = run_process(request);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err,
            "tovrank-batch: TOVRANK_SERVER takes pi_pacsat or pacsatsw, not \"falcon\"\n");
}

// --keep: a message stays in in_dir and goes up once, over any number of
// one-pass runs and starts; once it changes it goes up again, once.
TEST(BatchPass, KeepRemembersAcrossStarts) {
  const Station station;
  write_messages(station, {{"Q9ABC.IN", export_message(500, 1)}});
  const ProcessSpec request = batch_request(station, {"--keep"}, true);
  const ProcessResult first = run_process(request);
  EXPECT_EQ(first.out, kStamp + "Q9ABC.IN converted FF1301T1.OUT " +
                           size_of(station.out("FF1301T1.OUT")) + " bytes stored\n");
  for (int start = 0; start < 3; ++start) {
    const ProcessResult again = run_process(request);
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, "");
  }
  EXPECT_EQ(uploads_in(station), std::vector<std::string>{"FF1301T1.OUT"});
  // The memory is the station's own file, written whole.
  EXPECT_FALSE(exists(station.path("tovrank-batch.state.new")));
  EXPECT_NE(read_file(station.path("tovrank-batch.state")).find(" FF1301T1.OUT Q9ABC.IN\n"),
            std::string::npos);

  write_file(station.in("Q9ABC.IN"), export_message(600, 2));
  set_mtime(station.in("Q9ABC.IN"), kClock - 60);
  const ProcessResult changed = run_process(request);
  EXPECT_EQ(changed.out, kStamp + "Q9ABC.IN converted FF1302T1.OUT " +
                             size_of(station.out("FF1302T1.OUT")) + " bytes stored\n");
  EXPECT_EQ(run_process(request).out, "");
  EXPECT_EQ(uploads_in(station), (std::vector<std::string>{"FF1301T1.OUT", "FF1302T1.OUT"}));

  // Without --keep what --keep kept is converted, and leaves in_dir.
  const ProcessResult moved = run_process(batch_request(station, {}, true));
  EXPECT_EQ(moved.out, kStamp + "Q9ABC.IN converted FF1303T1.OUT " +
                           size_of(station.out("FF1303T1.OUT")) + " bytes stored\n");
  EXPECT_EQ(files_ending_in(station.path("IN"), ".IN"), std::vector<std::string>{});
}

}  // namespace
}  // namespace tovrank::test
