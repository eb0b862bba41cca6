// tovrank-import end to end: export files through tovrank into upload
// files, as a server stores them, then into the BBS's import file, byte for
// byte; files composed with pfhmake wrapped field by field; the files that
// are skipped or refused; no file twice; the BBS's lock; the watch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/station.h"
#include "support/bytes.h"

namespace tovrank::test {
namespace {

namespace fs = std::filesystem;

// Every run of the importer here has its clock stopped at this second, so kStamp is the same time
// spelled out and the two must change together. A file served with kNow - 60 carries 1799999940,
// which the importer prints as 07:59:00.
constexpr std::int64_t kNow = 1800000000;  // 2027-01-15 08:00:00 UTC

// The file as a server holds it after the upload: its number and upload
// time set, the header checksum made again.
std::string served(std::string file, std::uint32_t number, std::uint32_t upload_time) {
  // read_items also gives the length of the whole header, which bounds the bytes that the header
  // checksum covers.
  std::size_t header_length = 0;
  const std::vector<HeaderItem> items = read_items(file, &header_length);
  EXPECT_FALSE(items.empty());
  std::size_t checksum_at = 0;
  for (const HeaderItem& item : items) {
    // A PACSAT header item is a two-byte id, a one-byte length and then the data, so the value
    // starts three bytes in.
    const std::size_t value = item.offset + 3;
    // Each replacement is as long as what it replaces. That keeps the offsets in items and
    // header_length true for the later edits.
    if (item.id == 0x01) file.replace(value, 4, le(number, 4));
    if (item.id == 0x12) file.replace(value, 4, le(upload_time, 4));
    // Just the place is kept here, since the sum can be made only when the number and the time are
    // both in.
    if (item.id == 0x0A) checksum_at = value;
  }
  // The checksum is summed with its own two bytes as zero. Left in place, the old value would be
  // counted into the new one. The body and its checksum item are not touched, so damage done to
  // the body after this call still shows.
  file.replace(checksum_at, 2, std::string(2, '\0'));
  file.replace(checksum_at, 2, le(checksum_of(file.substr(0, header_length)), 2));
  return file;
}

// The body checksum item as the state file writes it.
std::string format_sum(const std::string& file) {
  // Four hex digits, zero-padded, and the NUL fit with room to spare: a sum of 0x2f becomes 002f.
  char text[8];
  std::snprintf(text, sizeof text, "%04x",
                static_cast<unsigned>(little_endian(item_value(read_items(file, nullptr), 0x09))));
  return text;
}

// The modification time of `path`, in seconds since 1970 (faketime's clock
// is not the file system's).
void set_mtime(const std::string& path, std::int64_t seconds) {
  // Sets the access time along with the modification time. The ASSERT leaves just this helper, so
  // a caller goes on after a failure here.
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A gateway: a download directory, the BBS's import directory and the
// importer's state directory.
class Gateway {
 public:
  // The state directory is not made here: the importer has to cope with a first run that finds
  // none. The test of its permissions makes one itself.
  Gateway() {
    fs::create_directory(download());
    fs::create_directory(bbs());
  }
  std::string download() const { return dir_ / "download"; }
  std::string bbs() const { return dir_ / "bbs"; }
  std::string state() const { return dir_ / "state"; }
  std::string mail_in() const { return bbs() + "/mail.in"; }
  // A missing import file and an empty one both read as "". A test that must tell them apart looks
  // at exists(mail_in()) or lists the directory as well.
  std::string imported() const { return exists(mail_in()) ? read_file(mail_in()) : ""; }
  std::string path(const std::string& name) const { return dir_ / name; }
  const std::string& root() const { return dir_.path(); }

  // Builds the command without running it, so that a test can wrap its argv in a shell, add to its
  // environment or keep it running. The paths common to all runs come first and the test's own
  // arguments after them.
  ProcessSpec request(std::vector<std::string> args) const {
    std::vector<std::string> argv = {bin("tovrank-import"), "--import-dir", bbs(), "--state-dir",
                                     state()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessSpec command = frozen_clock(kNow, "UTC0", argv);
    // systemd sets both for a service. Should the tests run inside one, its values would otherwise
    // reach the importer.
    command.unset_env = {"JOURNAL_STREAM", "STATE_DIRECTORY"};
    // Bounds a run that hangs, say on opening a FIFO. The tests that plant one then check
    // timed_out.
    command.timeout_seconds = 60;
    return command;
  }
  ProcessResult run(std::vector<std::string> args) const { return run_process(request(args)); }
  // The usual pass: mail to Q9ABC from the download directory.
  ProcessResult pass(std::vector<std::string> more = {}) const {
    // The call given to --mycall decides what counts as our own upload. Files that should be
    // imported therefore have to come from a station with another call, as converted() makes them.
    std::vector<std::string> args = {"--bbs", "Q9ABC",          "--mycall",
                                     "Q0XYZ", "--download-dir", download()};
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
  }

 private:
  TempDir dir_;
};

// Ends in a space, ready for the text of a log line. It is a plain pointer, so an expression that
// starts with it and a literal needs std::string(kStamp) first: two pointers do not add.
const char* const kStamp = "2027-01-15T08:00:00Z ";

// Another gateway's station, Q7GWY.
StationConfig gateway_config(const std::string& size_limit = "2000") {
  // The default of 2000 is above the size of the short messages in these tests, so they are stored
  // as they are. A case that wants packing passes a limit below its text's size.
  StationConfig config = with_limit(size_limit);
  config.callsign = "Q7GWY";
  return config;
}

// Another gateway's upload file of export text `text`, named Q9ABC.IN.
std::string converted(const std::string& text, const std::string& size_limit) {
  // A new station for each call, so the output has the same first name every time. Its directory
  // goes with it on return, which is why the bytes are handed back and not a path.
  const Station station(gateway_config(size_limit));
  write_file(station.in("Q9ABC.IN"), text);
  const ProcessResult result = station.run({"Q9ABC.IN"});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  return read_file(station.out("FF1301T1.OUT"));
}

// One export text taken through tovrank and back. The messages differ from the text just where
// something stands outside a message, and logged has one entry for each message imported.
struct RoundTrip {
  const char* name;
  std::string text;                 // the export file
  std::string messages;             // what the BBS gets
  std::string limit;                // tovrank's size_limit: below the size packs
  std::vector<std::string> logged;  // after the stamp
};

TEST(ImportRoundTrip, ExportFilesComeBackByteForByte) {
  const std::string sp = "SP Q9ABC < F6XYZ $BID1\r\nHello\r\ntext\r\n/EX\r\n";
  // A hex escape takes in every hex digit that follows it. Here t, a space and v come next, so
  // each escape ends where it should; a letter from a to f in that place would need the literal
  // split.
  const std::string sb = "SB ALL @ WW < F6XYZ $BUL2\r\nNews\r\n\xE9t\xE9 na\xEFve\r\n/EX\r\n";
  const std::string sa = "SA Q9ABC < F6XYZ\r\nack\r\n/EX\r\n";
  // Bare LF line ends, to show that the importer passes on the line ends it gets and does not turn
  // them into CR LF.
  const std::string lf = "SP N0USR @ Q9ABC < F6XYZ\nLF only\none\ntwo\n/EX\n";
  const std::string big = export_message(5000, 3);
  const std::string file = "0001.act: imported to ";
  // The log adds "(message n of m)" when a file holds more than one message. Text between messages
  // is not counted: three messages with a stray line after the first are still 1 to 3 of 3.
  const RoundTrip cases[] = {
      {"SP, stored", sp, sp, "2000", {file + "Q9ABC"}},
      {"SB with 8-bit text", sb, sb, "2000", {file + "ALL @ WW"}},
      {"SA", sa, sa, "2000", {file + "Q9ABC"}},
      {"LF lines", lf, lf, "2000", {file + "N0USR @ Q9ABC"}},
      {"several messages, text between them dropped",
       sp + "between\r\n" + sb + sa,
       sp + sb + sa,
       "2000",
       {file + "Q9ABC (message 1 of 3)", file + "ALL @ WW (message 2 of 3)",
        file + "Q9ABC (message 3 of 3)"}},
      {"packed", big, big, "1000", {file + "Q9ABC"}},
      {"several, packed",
       sp + sb + lf + sa,
       sp + sb + lf + sa,
       "50",
       {file + "Q9ABC (message 1 of 4)", file + "ALL @ WW (message 2 of 4)",
        file + "N0USR @ Q9ABC (message 3 of 4)", file + "Q9ABC (message 4 of 4)"}},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    // A new gateway for each case. With a shared one, the import file would pile up the messages
    // of earlier cases and the record would carry over.
    const Gateway gateway;
    write_file(gateway.download() + "/0001.act", served(converted(c.text, c.limit), 1, kNow - 60));
    const ProcessResult result = gateway.pass();
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    std::string log;
    for (const std::string& line : c.logged) log += kStamp + line + "\n";
    EXPECT_EQ(result.out, log);
    // Compared as bytes, so a changed line end or a recoded 8-bit letter fails here.
    EXPECT_EQ(gateway.imported(), c.messages);
    // The download stays as it came.
    EXPECT_EQ(list_dir(gateway.download()), std::vector<std::string>{"0001.act"});
    // Just the import file is left: the importer's temporary file and its lock are both gone when
    // it ends.
    EXPECT_EQ(list_dir(gateway.bbs()), std::vector<std::string>{"mail.in"});
  }
}

// A text composed with pfhmake has no BBS header line of its own. The importer builds the message
// around it from the fields of the PACSAT header, and message is the exact result.
struct ComposedCase {
  const char* name;
  std::vector<std::string> pfhmake;  // options
  std::string text;
  std::vector<std::string> importer;  // more options
  std::string message;
};

TEST(ImportComposed, WrappedFieldByField) {
  // The header line comes from the destination, the source and the BID, the title is the second
  // line, and /EX closes the message. Line ends are made uniform and a missing last one is added:
  // "a\r\nb" with --eol lf gives "a\nb\n". The letter after S is P for a personal address, B for
  // ALL, or what --bbs-type says.
  const ComposedCase cases[] = {
      {"personal, title, CR LF",
       {"--dest", "Q9ABC", "--title", "Greetings"},
       "one\r\ntwo\r\n",
       {},
       "SP Q9ABC < F6XYZ\r\nGreetings\r\none\r\ntwo\r\n/EX\r\n"},
      {"a user at the BBS, LF text",
       {"--dest", "N0USR@Q9ABC", "--title", "Hi"},
       "one\ntwo\n",
       {},
       "SP N0USR @ Q9ABC < F6XYZ\r\nHi\r\none\r\ntwo\r\n/EX\r\n"},
      {"BID and the message type",
       {"--dest", "Q9ABC", "--title", "Bul", "--bid", "77_F6XYZ", "--bbs-type", "B"},
       "x\r\n",
       {},
       "SB Q9ABC < F6XYZ $77_F6XYZ\r\nBul\r\nx\r\n/EX\r\n"},
      {"LF line ends",
       {"--dest", "Q9ABC", "--title", "T"},
       "a\r\nb",
       {"--eol", "lf"},
       "SP Q9ABC < F6XYZ\nT\na\nb\n/EX\n"},
      {"a bulletin by its form, with --all",
       {"--dest", "ALL", "--title", "T"},
       "x\n",
       {"--all"},
       "SB ALL < F6XYZ\r\nT\r\nx\r\n/EX\r\n"},
      {"packed",
       {"--dest", "Q9ABC", "--title", "T", "--compress", "always"},
       "x\n",
       {},
       "SP Q9ABC < F6XYZ\r\nT\r\nx\r\n/EX\r\n"},
  };
  for (const ComposedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Gateway gateway;
    write_file(gateway.path("note.txt"), c.text);
    // The source has an SSID, -2, which the expected header lines do not: they say F6XYZ.
    std::vector<std::string> argv = {bin("pfhmake"), "--source", "F6XYZ-2", "-o",
                                     gateway.path("note.out")};
    argv.insert(argv.end(), c.pfhmake.begin(), c.pfhmake.end());
    argv.push_back(gateway.path("note.txt"));
    ProcessSpec make = frozen_clock(kNow - 600, "UTC0", argv);
    const ProcessResult made = run_process(make);
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    // The name is the file number in hex, 002a for 0x2a, as a download directory would hold it.
    write_file(gateway.download() + "/002a.act",
               served(read_file(gateway.path("note.out")), 0x2a, kNow - 60));
    const ProcessResult result = gateway.pass(c.importer);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(gateway.imported(), c.message);
    // The log line of a composed file ends in ", wrapped". That tells it from a file whose BBS
    // text went in as it was, where the line ends at the address.
    EXPECT_NE(result.out.find(", wrapped\n"), std::string::npos) << result.out;
  }
}

TEST(ImportChoice, SkippedAndRefusedFiles) {
  const Gateway gateway;
  const std::string sp = "SP Q9ABC < F6XYZ\r\nHello\r\ntext\r\n/EX\r\n";
  // Addressed elsewhere: a forwarding file for another BBS.
  Station other(gateway_config());
  // The message text is still for Q9ABC. The file is for Q8DEF by the name of its input, and it is
  // this address on the file that the importer goes by when it skips it.
  write_file(other.in("Q8DEF.IN"), sp);
  ASSERT_EQ(other.run({"Q8DEF.IN"}).exit_code, 0);
  write_file(gateway.download() + "/0002.act",
             served(read_file(other.out("FF1301T1.OUT")), 2, kNow - 50));
  // A body byte changed in the air: the body checksum fails.
  std::string damaged = served(converted(sp, "2000"), 3, kNow - 40);
  // The message ends in "text\r\n/EX\r\n", so the eighth byte from the end is the last t of
  // "text", and flipping 0x20 makes it T. This is done after served(), so the header checksum
  // still holds and the body's is the one that fails.
  damaged[damaged.size() - 8] ^= 0x20;
  write_file(gateway.download() + "/0003.act", damaged);
  // A composed file that is no text.
  write_file(gateway.path("bin.dat"), std::string("MZ\0\0\x90", 5));
  ProcessSpec make =
      frozen_clock(kNow - 600, "UTC0",
                   {bin("pfhmake"), "--source", "F6XYZ", "--dest", "Q9ABC", "--compress", "never",
                    "-o", gateway.path("bin.out"), gateway.path("bin.dat")});
  ASSERT_EQ(run_process(make).exit_code, 0);
  write_file(gateway.download() + "/0004.act", served(read_file(gateway.path("bin.out")), 4, kNow));
  // Our own upload, as it comes down again.
  Station own;
  // A station with the default call, unlike the ones from gateway_config(): its upload counts as
  // ours under --mycall.
  write_file(own.in("Q9ABC.IN"), sp);
  ASSERT_EQ(own.run({"Q9ABC.IN"}).exit_code, 0);
  write_file(gateway.download() + "/0005.act", served(read_file(own.out("FF1301T1.OUT")), 5, kNow));
  // Oldest first.
  for (int n = 2; n <= 5; ++n) {
    // File 2 is put 98 seconds back and file 5 only 95, so they are taken in the order of their
    // numbers. The real clock serves here since just the order counts.
    fs::last_write_time(gateway.download() + "/000" + std::to_string(n) + ".act",
                        fs::file_time_type::clock::now() - std::chrono::seconds(100 - n));
  }
  const ProcessResult result = gateway.pass();
  // The two refused files make the exit code 1. A skipped file alone does not, as the test of
  // files imported twice shows.
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  EXPECT_EQ(result.out, std::string(kStamp) + "0002.act: skipped, addressed to Q8DEF\n" + kStamp +
                            "0003.act: refused: not a sound PACSAT file (body checksum), left\n" +
                            kStamp + "0004.act: refused: not text: NUL byte at offset 2, left\n" +
                            kStamp + "0005.act: skipped, our own upload\n");
  EXPECT_EQ(gateway.imported(), "");
  EXPECT_EQ(list_dir(gateway.download()),
            (std::vector<std::string>{"0002.act", "0003.act", "0004.act", "0005.act"}));
  // With --own, our upload comes in; the rest are said again, once a run.
  const ProcessResult again = gateway.pass({"--own"});
  // Still 1, although a file was imported: the two refused files are tried and refused again, so a
  // refusal is not carried over from one run to the next.
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.out.find("0005.act: imported to Q9ABC\n"), std::string::npos) << again.out;
  EXPECT_EQ(gateway.imported(), sp);
}

TEST(ImportNoTwice, RecordedByServerNumberTimeAndSum) {
  const Gateway gateway;
  const std::string sp = "SP Q9ABC < F6XYZ\r\nHello\r\ntext\r\n/EX\r\n";
  // The number, the upload time and the body checksum set here, with the satellite's name from the
  // command line, make up the record that a second copy is matched against.
  const std::string file = served(converted(sp, "2000"), 0x1a2, kNow - 60);
  write_file(gateway.download() + "/01a2.act", file);
  ASSERT_EQ(gateway.pass({"--satellite", "Q9SAT-12"}).exit_code, 0);
  // The BBS took its import file; the same file comes down again, under
  // another name.
  fs::remove(gateway.mail_in());
  // With the import file gone, a second import would have to create it anew, so its absence at the
  // end proves that nothing was written.
  write_file(gateway.download() + "/01a2-2.act", file);
  // Set after both files are written, since writing would renew the time. The older one is looked
  // at first, which fixes the order of the two log lines.
  set_mtime(gateway.download() + "/01a2.act", kNow - 100);
  set_mtime(gateway.download() + "/01a2-2.act", kNow - 50);
  const ProcessResult again = gateway.pass({"--satellite", "Q9SAT-12"});
  EXPECT_EQ(again.exit_code, 0) << again.out;
  EXPECT_EQ(again.out, std::string(kStamp) +
                           "01a2.act: skipped, imported already (Q9SAT-12 file 1a2 uploaded "
                           "2027-01-15 07:59:00 UTC)\n" +
                           kStamp +
                           "01a2-2.act: skipped, imported already (Q9SAT-12 file 1a2 uploaded "
                           "2027-01-15 07:59:00 UTC)\n");
  EXPECT_FALSE(exists(gateway.mail_in()));
  // There is one record although the file was seen three times under two names. The number is in
  // hex, 1a2, and the time is kNow - 60 in seconds.
  EXPECT_EQ(read_file(gateway.state() + "/imported"),
            "tovrank-import state 1\nimported Q9SAT-12 1a2 1799999940 " + format_sum(file) + "\n");
}

TEST(ImportLock, TheBbsLockLeavesTheFileForLater) {
  const Gateway gateway;
  const std::string sp = "SP Q9ABC < F6XYZ\r\nHello\r\ntext\r\n/EX\r\n";
  write_file(gateway.download() + "/0001.act", served(converted(sp, "2000"), 1, kNow - 60));
  write_file(gateway.bbs() + "/MAIL.LCK", "");
  // Ten minutes old by the importer's clock.
  set_mtime(gateway.bbs() + "/MAIL.LCK", kNow - 600);
  const ProcessResult locked = gateway.pass();
  EXPECT_EQ(locked.exit_code, 1) << locked.out << locked.err;
  EXPECT_EQ(locked.out, std::string(kStamp) +
                            "0001.act: left for a later pass: the import file is locked by "
                            "MAIL.LCK\n");
  EXPECT_EQ(gateway.imported(), "");
  // An hour old, it is stale: replaced, and ours goes after the import.
  set_mtime(gateway.bbs() + "/MAIL.LCK", kNow - 3600);
  const ProcessResult free = gateway.pass();
  EXPECT_EQ(free.exit_code, 0) << free.out;
  EXPECT_EQ(gateway.imported(), sp);
  EXPECT_EQ(list_dir(gateway.bbs()), std::vector<std::string>{"mail.in"});
}

// A state directory that others may write could have its record swapped:
// nothing is imported until it is the user's alone.
TEST(ImportLock, AStateDirectoryOthersMayWriteIsRefused) {
  const Gateway gateway;
  fs::create_directory(gateway.state());
  // Set in a step of its own because the mode of a newly made directory is cut by the umask, and
  // the message looked for below names 0777 exactly.
  fs::permissions(gateway.state(), fs::perms::all);
  const std::string sp = "SP Q9ABC < F6XYZ\r\nHello\r\ntext\r\n/EX\r\n";
  write_file(gateway.download() + "/0001.act", served(converted(sp, "2000"), 1, kNow - 60));
  const ProcessResult r = gateway.pass();
  EXPECT_NE(r.exit_code, 0);
  // Both streams are searched, so the test does not depend on which of them the refusal goes to.
  EXPECT_NE((r.out + r.err).find("must belong to user"), std::string::npos) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("mode 0777): chmod 700 it"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(gateway.imported(), "");
}

TEST(ImportCli, UsageVersionHelpAndJournal) {
  const Gateway gateway;
  const ProcessResult usage = gateway.run({"--download-dir", gateway.download()});
  EXPECT_EQ(usage.exit_code, 2);
  // Just the first line is compared, which leaves room for more usage text after it.
  EXPECT_EQ(usage.err.substr(0, usage.err.find('\n')),
            "tovrank-import: no mail chosen: give --bbs CALL, --users FILE or --all");
  // --all does choose mail, so the error of the run above cannot be the cause: the exit code 2
  // comes from the callsign.
  const ProcessResult bad_call = gateway.run({"--bbs", "NOT A CALL", "--all"});
  EXPECT_EQ(bad_call.exit_code, 2);
  const ProcessResult version = gateway.run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  // rfind with position 0 can match at the very start and nowhere else, so this is a test for a
  // prefix.
  EXPECT_EQ(version.out.rfind("tovrank-import ", 0), 0u);
  const ProcessResult help = gateway.run({"-h"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("Usage: tovrank-import", 0), 0u);

  write_file(gateway.download() + "/0001.act",
             served(converted("SP Q9ABC < F6XYZ\r\nx\r\ny\r\n/EX\r\n", "2000"), 1, kNow));
  // Standard output is the stream $JOURNAL_STREAM names: priorities.
  ProcessSpec journal = gateway.request({"--bbs", "Q9ABC", "--download-dir", gateway.download()});
  // The device and inode of the output are known once the process has started, so a shell looks
  // them up. $$ stays the outer shell's process inside $( ), so its fd 1 is the real output and
  // not the substitution's pipe. The old argv arrives as $0 and $@, and exec keeps the same fd 1.
  journal.argv.insert(
      journal.argv.begin(),
      {"/bin/sh", "-c",
       "export JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/1); exec \"$0\" \"$@\""});
  const ProcessResult logged = run_process(journal);
  EXPECT_EQ(logged.exit_code, 0);
  // <6> is the journal's prefix for an informational message. It comes before the time stamp.
  EXPECT_EQ(logged.out, std::string("<6>") + kStamp + "0001.act: imported to Q9ABC\n");
  // Another stream's: plain lines.
  ProcessSpec other = gateway.request({"--bbs", "Q9ABC", "--download-dir", gateway.download()});
  // A service's child may inherit the variable while its own output goes elsewhere. The numbers
  // then do not match, and the prefix would be mere clutter.
  other.env.emplace_back("JOURNAL_STREAM", "8:12345");
  const ProcessResult plain = run_process(other);
  EXPECT_EQ(plain.exit_code, 0);
  // The file was imported by the run before, so this line tells of something else. What counts is
  // that it starts with the stamp and not with a priority.
  EXPECT_EQ(plain.out.rfind(kStamp, 0), 0u) << plain.out;
}

TEST(ImportCheck, TextAndJson) {
  const Gateway gateway;
  write_file(gateway.download() + "/0001.act",
             served(converted("SP Q9ABC < F6XYZ\r\nx\r\ny\r\n/EX\r\n", "2000"), 1, kNow));
  // Gives the check something to warn of: of the two files held, one is to import and one is not
  // sound, hence the exit code 1.
  write_file(gateway.download() + "/0002.act", "not a PACSAT file");
  const ProcessResult check =
      gateway.run({"--check", "--bbs", "Q9ABC", "--download-dir", gateway.download()});
  EXPECT_EQ(check.exit_code, 1) << check.out << check.err;
  EXPECT_EQ(check.out,
            "ok state_dir: " + gateway.state() + ": 0 files imported\n" + "ok import_dir: " +
                gateway.bbs() + " is writable; mail.in is not there (the BBS took what it held)\n" +
                "ok import_lock: the import file is not locked\n" +
                "ok download_dir: " + gateway.download() + " holds 2 files\n" +
                "warning mail: 1 to import, 0 imported already, 0 not for this BBS, 1 not sound\n");
  const ProcessResult json =
      gateway.run({"--check", "--json", "--bbs", "Q9ABC", "--download-dir", gateway.download()});
  EXPECT_EQ(json.exit_code, 1);
  EXPECT_EQ(json.out.rfind("{\"import_dir\":", 0), 0u) << json.out;
  EXPECT_NE(json.out.find("\"result\":\"warning\",\"exit_code\":1}"), std::string::npos);
  // The check made nothing.
  EXPECT_EQ(list_dir(gateway.bbs()), std::vector<std::string>{});
}

TEST(ImportWatch, FilesMovedInAreImportedARefusalSaidOnce) {
  const Gateway gateway;
  const std::string sp = "SP Q9ABC < F6XYZ\r\nHello\r\ntext\r\n/EX\r\n";
  const std::string sb = "SB ALL @ WW < F6XYZ\r\nNews\r\ntext\r\n/EX\r\n";
  write_file(gateway.download() + "/0001.act", "not a PACSAT file");
  write_file(gateway.path("0007.act"), served(converted(sp, "2000"), 7, kNow));
  write_file(gateway.path("0008.act"), served(converted(sb, "2000"), 8, kNow));
  // With an hour between passes, a file imported within the ten seconds of wait_for must have been
  // noticed as it arrived.
  ProcessSpec command = gateway.request(
      {"--bbs", "Q9ABC", "--download-dir", gateway.download(), "--watch", "--interval", "3600"});
  const std::string log = gateway.path("log");
  // The log goes to a file that can be read after the run. exec replaces the shell, so no extra
  // process stands between the test and the command.
  command.argv.insert(command.argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" >" + log});
  GroupRun run(command);
  const auto wait_for = [&](const std::string& want) {
    // Up to 200 waits of 50 ms, ten seconds in all. The check after the loop fails with the
    // contents as they then are.
    for (int i = 0; i < 200 && gateway.imported() != want; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(gateway.imported(), want);
  };
  // Moved in complete, one after the other, as a downloader stores them.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Both paths are in one temporary directory, so the rename puts the whole file there in one step
  // and a half-written one cannot be seen.
  fs::rename(gateway.path("0007.act"), gateway.download() + "/0007.act");
  // Waiting for this import before the next move fixes the order of the messages and of the log
  // lines.
  wait_for(sp);
  fs::rename(gateway.path("0008.act"), gateway.download() + "/0008.act");
  wait_for(sp + sb);
  run.signal(SIGTERM);
  // A watch ended by SIGTERM exits with 0, even though it refused a file on the way.
  EXPECT_EQ(run.wait(), 0);
  EXPECT_EQ(read_file(log), std::string(kStamp) + "watching " + gateway.download() + "\n" + kStamp +
                                "0001.act: refused: not a sound PACSAT file (magic), left\n" +
                                kStamp + "0007.act: imported to Q9ABC\n" + kStamp +
                                "0008.act: imported to ALL @ WW\n");
}

}  // namespace
}  // namespace tovrank::test

namespace tovrank::test {
namespace {

// Names that someone else may have planted: a link at our temporary name,
// a link in place of the import file, a link and a FIFO among the
// downloads. Nothing is written through a link; nothing blocks.
TEST(ImportHostileNames, NoWriteThroughALinkNoWait) {
  const std::string sp = "SP Q9ABC < F6XYZ\r\nHello\r\ntext\r\n/EX\r\n";
  {
    SCOPED_TRACE("a link at the temporary name");
    const Gateway gateway;
    write_file(gateway.path("victim"), "keep");
    // Opening this name for writing in the plain way would follow the link and overwrite the
    // victim. The import has to succeed all the same, so a leftover at that name is no reason to
    // stop.
    fs::create_symlink(gateway.path("victim"), gateway.bbs() + "/.tovrank-import.tmp");
    write_file(gateway.download() + "/0001.act", served(converted(sp, "2000"), 1, kNow));
    const ProcessResult result = gateway.pass();
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_EQ(gateway.imported(), sp);
    EXPECT_EQ(read_file(gateway.path("victim")), "keep");
  }
  {
    SCOPED_TRACE("a link in place of the import file");
    const Gateway gateway;
    write_file(gateway.path("victim"), "keep");
    fs::create_symlink(gateway.path("victim"), gateway.mail_in());
    write_file(gateway.download() + "/0001.act", served(converted(sp, "2000"), 1, kNow));
    const ProcessResult result = gateway.pass();
    // Unlike the temporary name, the import file belongs to the BBS, so a link there is not
    // cleared away: the import fails and the link stays.
    EXPECT_EQ(result.exit_code, 1) << result.out;
    EXPECT_NE(result.out.find("0001.act: not imported: import file "), std::string::npos)
        << result.out;
    EXPECT_EQ(read_file(gateway.path("victim")), "keep");
    EXPECT_TRUE(fs::is_symlink(gateway.mail_in()));
    EXPECT_EQ(list_dir(gateway.bbs()), std::vector<std::string>{"mail.in"});
  }
  {
    SCOPED_TRACE("a link and a FIFO among the downloads");
    const Gateway gateway;
    const std::string file = served(converted(sp, "2000"), 1, kNow);
    // The target is a sound file addressed to this BBS, so it would be imported if the link were
    // followed.
    write_file(gateway.path("0001.act"), file);
    fs::create_symlink(gateway.path("0001.act"), gateway.download() + "/0001.act");
    // Opening a FIFO to read waits until someone opens it to write, and nobody does here.
    ASSERT_EQ(mkfifo((gateway.download() + "/0002.act").c_str(), 0600), 0);
    const ProcessResult listed = gateway.pass();
    EXPECT_EQ(listed.exit_code, 0) << listed.out;
    // The FIFO gets no line of its own when the directory is gone through, and neither name makes
    // the pass fail.
    EXPECT_EQ(listed.out, std::string(kStamp) + "0001.act: a link, left\n");
    EXPECT_EQ(gateway.imported(), "");
    // Named, the FIFO is refused at once.
    const ProcessResult named = gateway.run({"--bbs", "Q9ABC", gateway.download() + "/0002.act"});
    EXPECT_EQ(named.exit_code, 1) << named.out;
    EXPECT_FALSE(named.timed_out);
    EXPECT_NE(named.out.find("0002.act: cannot be read: "), std::string::npos) << named.out;
  }
}

}  // namespace
}  // namespace tovrank::test

namespace tovrank::test {
namespace {

// An export file made by hand (pfhmake --type 2): its whole messages go
// in, one cut before /EX does not; one without any whole message is
// refused.
TEST(ImportExportFile, WholeMessagesOnly) {
  struct Case {
    const char* name;
    std::string text;
    int exit_code;
    std::string imported;
    std::string log;
  };
  const std::string sp = "SP Q9ABC < F6XYZ\r\nHello\r\ntext\r\n/EX\r\n";
  // One whole message is enough for exit code 0, and the cut one is then just logged. With none,
  // the file counts as refused and the exit code is 1.
  const Case cases[] = {
      {"a message cut at the end", sp + "SB ALL < F6XYZ\r\nNo end\r\n", 0, sp,
       "0003.act: imported to Q9ABC\n" + std::string(kStamp) +
           "0003.act: skipped the message at its end, cut before /EX\n"},
      {"no whole message", "SB ALL < F6XYZ\r\nNo end\r\n", 1, "",
       "0003.act: refused: no whole message (header line SP, SB or SA to /EX) in the BBS "
       "text, left\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Gateway gateway;
    write_file(gateway.path("export.txt"), c.text);
    // With type 2 the text is taken as BBS messages and not wrapped, unlike the files in
    // ImportComposed. The source differs from --mycall, so the file is not skipped as our own.
    ProcessSpec make = frozen_clock(
        kNow - 600, "UTC0",
        {bin("pfhmake"), "--source", "Q7GWY", "--dest", "Q9ABC", "--type", "2", "--compress",
         "never", "-o", gateway.path("export.out"), gateway.path("export.txt")});
    ASSERT_EQ(run_process(make).exit_code, 0);
    write_file(gateway.download() + "/0003.act",
               served(read_file(gateway.path("export.out")), 3, kNow));
    const ProcessResult result = gateway.pass();
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out;
    // The stamp added here is for the first line. A second line in log brings its own.
    EXPECT_EQ(result.out, kStamp + c.log);
    EXPECT_EQ(gateway.imported(), c.imported);
  }
}

}  // namespace
}  // namespace tovrank::test

namespace tovrank::test {
namespace {

// The BBS's import directory is shared with another local user, who plants
// a link at the importer's temporary name and a FIFO in place of the
// import file. The importer, as root, writes through neither, never
// blocks, and imports once the import file is a file again.
TEST(ImportSharedBbsDir, AnotherUsersPlantsAreNotFollowed) {
  // An empty reason means that a process can be run as another user; otherwise the test is skipped
  // and says why.
  const std::string why = why_no_other_user();
  if (!why.empty()) GTEST_SKIP() << why;
  const Gateway gateway;
  // The other user may pass through the root to the BBS's directory but cannot list it.
  fs::permissions(gateway.root(), fs::perms::owner_all | fs::perms::others_exec);
  // Mode 0777 has no sticky bit. Linux's own guard against following other users' links applies in
  // sticky directories, so what is tested here is the importer's own care.
  fs::permissions(gateway.bbs(), fs::perms::all);
  write_file(gateway.path("secret"), "root's own");
  // The other user cannot open this file. Just a write by the importer, through the planted link,
  // could change it.
  fs::permissions(gateway.path("secret"), fs::perms::owner_read | fs::perms::owner_write);
  for (const std::vector<std::string>& plant :
       {std::vector<std::string>{"/bin/ln", "-s", gateway.path("secret"),
                                 gateway.bbs() + "/.tovrank-import.tmp"},
        std::vector<std::string>{"/usr/bin/mkfifo", gateway.mail_in()}}) {
    // The plants are made by the other user's own processes, so they also belong to that user,
    // which a link made by the test itself would not.
    ProcessSpec command;
    command.argv = plant;
    ASSERT_EQ(run_process(as_other_user(command)).exit_code, 0) << plant[0];
  }
  const std::string sp = "SP Q9ABC < F6XYZ\r\nHello\r\ntext\r\n/EX\r\n";
  write_file(gateway.download() + "/0001.act", served(converted(sp, "2000"), 1, kNow));

  // Both plants are in place for this pass. The FIFO stops the import, and opening it must not
  // wait for a reader, hence the check of timed_out.
  const ProcessResult blocked = gateway.pass();
  EXPECT_EQ(blocked.exit_code, 1) << blocked.out;
  EXPECT_FALSE(blocked.timed_out);
  EXPECT_NE(blocked.out.find("0001.act: not imported: import file "), std::string::npos)
      << blocked.out;
  EXPECT_EQ(read_file(gateway.path("secret")), "root's own");
  // Nothing of ours is left in the BBS's directory.
  EXPECT_EQ(list_dir(gateway.bbs()), std::vector<std::string>{"mail.in"});

  // The failed pass recorded nothing as imported, so with the FIFO out of the way the same
  // download goes in.
  fs::remove(gateway.mail_in());
  const ProcessResult result = gateway.pass();
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_EQ(gateway.imported(), sp);
  EXPECT_EQ(read_file(gateway.path("secret")), "root's own");
}

}  // namespace
}  // namespace tovrank::test
