// pfhmake_main on the in-memory platform: the worked example byte for byte,
// option sets read back through the pfhinfo reader, every refusal, the
// faults of writing, packing through pkzip, and signals.
#include "pfhmake/pfhmake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pfh/pfh_reader.h"
#include "platform/fake_platform.h"
#include "support/bytes.h"
#include "support/fake_exit.h"
#include "support/worked_example.h"

namespace tovrank::pfhmake {
namespace {

using Args = std::vector<std::string>;
using test::le;

constexpr std::int64_t kClock = 740000000;  // 1993-06-13 19:33:20 UTC
// Products with kDay are formed in 32 bits and widened only when added to kClock. The largest used
// here, 41145 days, is 3554928000 and still fits below 2^32; 49711 days or more would wrap.
constexpr std::uint32_t kDay = 86400;
// The text is 28 bytes long, far below the default limit of 2000, so it is stored unless a test
// asks for packing. The limits, archive sizes and disk space in the tests below are chosen around
// that length.
const std::string kNotes = "Notes of the net, 13 June.\r\n";

// Runs the program as main would, FakeExit (a signal) giving the code too.
int run(FakePlatform& os, const Args& args) {
  int code = -1;
  // The helper gives -1 when the program came back in the ordinary way, and the code stored by the
  // lambda then counts. Otherwise the fake exit cut pfhmake_main short, and its code is the
  // answer.
  const int exited = test::exit_code_of([&] { code = pfhmake_main(os, args); });
  return exited == -1 ? code : exited;
}

using Names = std::set<std::string>;

// A set makes comparisons independent of the order in which the platform lists its files.
// Directories do not appear in it, so a test that cares about one asks has_dir.
Names names(const FakePlatform& os) {
  const std::vector<std::string> files = os.files();
  return Names(files.begin(), files.end());
}

// Reads an upload back through the pfhinfo reader and fails the test if that finds fault with it.
// The report is returned in each case, so a caller that goes on to index the items needs a valid
// file first.
pfhinfo::FileReport inspect(FakePlatform& os, const std::string& name) {
  pfhinfo::FileReport report;
  std::unique_ptr<RawFile> file = os.open_raw(name, RawMode::Read);
  if (!file) {
    // ADD_FAILURE is used because a fatal assertion cannot stand in a function that returns a
    // value; the caller gets an empty report.
    ADD_FAILURE() << "no " << name;
    return report;
  }
  std::string error;
  EXPECT_EQ(pfhinfo::inspect_file(*file, report, error), 0) << error;
  EXPECT_TRUE(report.passed()) << pfhinfo::format_report(name, report);
  return report;
}

// The tests that run a table of cases build a platform of their own for each row instead of using
// this one, so that files, console text and trace do not carry over from row to row.
class Pfhmake : public ::testing::Test {
 protected:
  Pfhmake() {
    os.clock = kClock;
    os.add_file("notes.txt", kNotes);
    os.add_file("in/notes.txt", kNotes);
    // The directory serves both as a place for an output named with -o and as a FILE that must be
    // refused.
    os.add_dir("outbox");
  }

  FakePlatform os;
};

TEST_F(Pfhmake, WorkedExampleByteForByte) {
  os.add_file("FF1301T1.IN", test::kWorkedExampleBody);
  const int code = run(os, {"--source", "Q0XYZ", "--dest", "Q9ABC", "--title", "FF1301T1.IN",
                            "--keywords", "BBS MAIL", "--user-name", "FF1301T1.IN", "--type", "2",
                            "--expire", "2", "FF1301T1.IN"});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(os.err_text, "");
  EXPECT_EQ(os.out_text, "FF1301T1.IN.out: 183 bytes written (body stored)\n");
  EXPECT_EQ(os.file("FF1301T1.IN.out"), test::worked_example_file());
  // The clock once, the output renamed into place and then its directory synced.
  EXPECT_EQ(std::count(os.trace.begin(), os.trace.end(), "now"), 1);
  // The trace spells names in upper case, whatever case the file was created with. The search for
  // sync_dir below starts at this step, so a directory sync that came before the rename would not
  // count.
  const auto rename = std::find(os.trace.begin(), os.trace.end(),
                                "rename C:\\FF1301T1.IN.OUT.TMP C:\\FF1301T1.IN.OUT");
  ASSERT_NE(rename, os.trace.end());
  EXPECT_NE(std::find(rename, os.trace.end(), "sync_dir C:"), os.trace.end());
  // The full set of names shows that the temporary file is gone and that the other files were left
  // alone.
  EXPECT_EQ(names(os), (Names{"C:\\FF1301T1.IN", "C:\\FF1301T1.IN.out", "C:\\in\\notes.txt",
                              "C:\\notes.txt"}));
}

// Describes one command line by the items in which its header departs from the defaults; an id in
// the map that the defaults lack is an additional item.
struct FieldCase {
  const char* name;
  Args args;
  std::string output;
  std::map<unsigned, std::string> changed;  // items that differ from the defaults'
};

// What --source Q0XYZ-1 notes.txt writes, but for the items that follow
// from the body (file size, body checksum, header checksum, body offset).
std::map<unsigned, std::string> default_items() {
  // The numbers are little-endian at the width given to le. Item 0x11 is the callsign without its
  // SSID, padded to six characters, so "Q0XYZ-1" becomes "Q0XYZ ". Item 0x17 is the create time
  // plus 30 days: 740000000 + 2592000 = 742592000.
  return {
      {0x01, le(0, 4)},
      {0x02, std::string(8, ' ')},
      {0x03, std::string(3, ' ')},
      {0x05, le(kClock, 4)},
      {0x06, le(kClock, 4)},
      {0x07, le(0, 1)},
      {0x08, le(0, 1)},
      {0x10, "Q0XYZ-1"},
      {0x11, "Q0XYZ "},
      {0x12, le(0, 4)},
      {0x13, le(0, 1)},
      {0x14, "ALL"},
      {0x15, std::string(6, ' ')},
      {0x16, le(0, 4)},
      {0x17, le(kClock + 30 * kDay, 4)},
      {0x18, le(0, 1)},
      {0x19, le(0, 1)},
      {0x22, "notes.txt"},
      {0x23, ""},
      {0x26, "notes.txt"},
  };
}

Args with_source(Args args) {
  // The source goes in front, so that FILE and any value at the end of the list keep their places.
  args.insert(args.begin(), {"--source", "Q0XYZ-1"});
  return args;
}

TEST_F(Pfhmake, OptionSetsReadBackItemByItemInAscendingIdOrder) {
  // The 1024-byte row is the longest header accepted without --force: 139 bytes of fixed parts, 7
  // for the source, three texts of 255 and a user name of 113. The row with four long texts
  // exceeds that, which is why it is forced. On the last day the expire time is 740000000 +
  // 3554928000 = 4294928000, and one more day would pass 4294967295.
  const FieldCase cases[] = {
      {"defaults", with_source({"notes.txt"}), "notes.txt.out", {}},
      {"every text and number given",
       with_source({"--dest", "Q9ABC", "--title", "Weekly bulletin", "--keywords", "AMSAT NEWS",
                    "--user-name", "NOTES.TXT", "--type", "1", "--priority", "7", "--expire", "2",
                    "notes.txt"}),
       "notes.txt.out",
       {{0x14, "Q9ABC"},
        {0x22, "Weekly bulletin"},
        {0x23, "AMSAT NEWS"},
        {0x26, "NOTES.TXT"},
        {0x08, le(1, 1)},
        {0x18, le(7, 1)},
        {0x17, le(kClock + 2 * kDay, 4)}}},
      {"optional items",
       with_source(
           {"--description", "weather", "--bid", "WX_0613", "--bbs-type", "B", "notes.txt"}),
       "notes.txt.out",
       {{0x20, "B"}, {0x21, "WX_0613"}, {0x24, "weather"}}},
      {"escape type and its description",
       with_source({"--type", "255", "--description", "raw frames", "notes.txt"}),
       "notes.txt.out",
       {{0x08, le(255, 1)}, {0x24, "raw frames"}}},
      {"highest type and priority",
       with_source({"--type", "10", "--priority", "255", "notes.txt"}),
       "notes.txt.out",
       {{0x08, le(10, 1)}, {0x18, le(255, 1)}}},
      {"expire at a date",
       with_source({"--expire-at", "2027-01-31", "notes.txt"}),
       "notes.txt.out",
       {{0x17, le(1801353600, 4)}}},
      {"expire at a time",
       with_source({"--expire-at", "2027-01-31T12:00:00Z", "notes.txt"}),
       "notes.txt.out",
       {{0x17, le(1801396800, 4)}}},
      {"expire at the create time",
       with_source({"--expire-at", "1993-06-13T19:33:20Z", "notes.txt"}),
       "notes.txt.out",
       {{0x17, le(kClock, 4)}}},
      {"expire after no days",
       with_source({"--expire", "0", "notes.txt"}),
       "notes.txt.out",
       {{0x17, le(kClock, 4)}}},
      // 2^31 s and five days: the most PacSatSW's 32-bit age takes.
      {"expire at PacSatSW's 32-bit age",
       with_source({"--expire-at", "2061-07-06T22:47:28Z", "notes.txt"}),
       "notes.txt.out",
       {{0x17, le(kClock + 2147915648u, 4)}}},
      {"header of 1024 bytes",
       with_source({"--title", std::string(255, 'T'), "--keywords", std::string(255, 'K'), "--dest",
                    std::string(255, 'D'), "--user-name", std::string(113, 'U'), "notes.txt"}),
       "notes.txt.out",
       {{0x22, std::string(255, 'T')},
        {0x23, std::string(255, 'K')},
        {0x14, std::string(255, 'D')},
        {0x26, std::string(113, 'U')}}},
      {"last day the header holds, forced",
       with_source({"--expire", "41145", "--force", "notes.txt"}),
       "notes.txt.out",
       {{0x17, le(kClock + 41145u * kDay, 4)}}},
      {"texts of 255 characters, forced",
       with_source({"--title", std::string(255, 'T'), "--keywords", std::string(255, 'K'), "--dest",
                    std::string(255, 'D'), "--bid", std::string(255, 'B'), "--force", "notes.txt"}),
       "notes.txt.out",
       {{0x22, std::string(255, 'T')},
        {0x23, std::string(255, 'K')},
        {0x14, std::string(255, 'D')},
        {0x21, std::string(255, 'B')}}},
      {"empty texts",
       with_source({"--title=", "--dest=", "notes.txt"}),
       "notes.txt.out",
       {{0x22, ""}, {0x14, ""}}},
      {"output named", with_source({"-o", "outbox/up.OUT", "notes.txt"}), "outbox/up.OUT", {}},
      {"output named, long form",
       with_source({"--output=outbox/up.out", "notes.txt"}),
       "outbox/up.out",
       {}},
      {"FILE in another directory", with_source({"in/notes.txt"}), "notes.txt.out", {}},
      {"callsign without SSID",
       {"--source", "Q0XYZ", "notes.txt"},
       "notes.txt.out",
       {{0x10, "Q0XYZ"}, {0x11, "Q0XYZ "}}},
      {"auto stores a FILE at its limit",
       with_source({"--limit", std::to_string(kNotes.size()), "notes.txt"}),
       "notes.txt.out",
       {}},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fresh;
    fresh.clock = kClock;
    fresh.add_file("notes.txt", kNotes);
    fresh.add_file("in/notes.txt", kNotes);
    fresh.add_dir("outbox");
    ASSERT_EQ(run(fresh, c.args), 0) << fresh.err_text;
    const pfhinfo::FileReport report = inspect(fresh, c.output);
    ASSERT_TRUE(report.passed());
    std::map<unsigned, std::string> expected = default_items();
    // A changed item replaces the default of the same id, and an optional one is added to the map.
    for (const auto& [id, value] : c.changed) expected[id] = value;
    std::vector<unsigned> ids;
    for (const pfhinfo::FileItem& item : report.items) {
      ids.push_back(item.id);
      // These ids depend on the body or on the header as a whole, and 0 ends the list. Three of
      // them are compared further down with values computed there.
      if (item.id == 0x04 || item.id == 0x09 || item.id == 0x0A || item.id == 0x0B || item.id == 0)
        continue;
      EXPECT_EQ(item.value, expected[item.id]) << "item " << item.id;
      // Matched items are struck off, so what is left in the map after the loop are the items the
      // header lacks.
      expected.erase(item.id);
    }
    // The text after the check is evaluated just when the check fails, so begin() is not
    // dereferenced on an empty map.
    EXPECT_TRUE(expected.empty()) << expected.size() << " items missing, first "
                                  << expected.begin()->first;
    // The closing 0 is the smallest id and stands last, so it is left out of the order check. The
    // second half rules out an id that appears twice in a row, which sorting alone would let pass.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end() - 1) &&
                std::adjacent_find(ids.begin(), ids.end()) == ids.end());
    EXPECT_EQ(ids.back(), 0u);
    // The items that follow from the body, computed apart from the writer.
    const std::string file = fresh.file(c.output);
    // The fixed positions work because ids 1 to 0x0B are present in each header here, which puts
    // id n at index n - 1; the optional items have higher ids and come later.
    EXPECT_EQ(report.items[10].value, le(report.header_length, 2));  // body offset
    EXPECT_EQ(report.items[3].value, le(file.size(), 4));            // file size
    EXPECT_EQ(report.items[8].value, le(test::checksum_of(kNotes), 2));
    EXPECT_EQ(file.substr(report.header_length), kNotes);
  }
}

// Holds one refused command line. The test adds the program name and the newline around err, so
// that each row holds just the reason.
struct RefusalCase {
  Args args;
  std::string err;  // after "pfhmake: "
  std::function<void(FakePlatform&)> setup = nullptr;
};

Args source_and(Args args) {
  // This source has no SSID and is two characters shorter than the one in with_source, which
  // matters for the rows that count header bytes.
  args.insert(args.begin(), {"--source", "Q0XYZ"});
  return args;
}

std::vector<RefusalCase> refusal_cases() {
  // One character more than a text item may hold.
  const std::string long_text(256, 'x');
  // The rows sit right at the limits. The header of 1025 bytes is 139 + 5 + 3 * 255 + 116. The
  // expire time 2887915649 is one second past the longest age, and it is refused although the
  // other server is named, so that rule does not depend on --server. For 41146 days the sum is
  // 4295014400, past 4294967295.
  std::vector<RefusalCase> cases = {
      {{}, "no FILE given"},
      {{"notes.txt"}, "--source CALL is required"},
      {source_and({"--frobnicate", "notes.txt"}), "unknown option --frobnicate"},
      {source_and({"notes.txt", "--title"}), "--title needs a value TEXT"},
      {source_and({"notes.txt", "--compress=never=1"}),
       "--compress: \"never=1\" is not never, always or auto"},
      {source_and({"notes.txt", "other.txt"}), "one FILE only: notes.txt and other.txt"},
      {source_and({""}), "FILE is an empty name"},
      {{"--source", "", "notes.txt"}, "--source: no callsign given"},
      {{"--source", "-1", "notes.txt"}, "--source: no callsign given"},
      {{"--source", "Q0XYZAB-1", "notes.txt"},
       "--source: callsign longer than 6 characters before its SSID"},
      {{"--source", "Q0XYZ-" + std::string(250, '1'), "notes.txt"},
       "--source: longer than 255 characters"},
      {source_and({"--type", "11", "notes.txt"}),
       "--type: \"11\" is not a file type (0 to 10, or 255)"},
      {source_and({"--type", "254", "notes.txt"}),
       "--type: \"254\" is not a file type (0 to 10, or 255)"},
      {source_and({"--type", "256", "notes.txt"}),
       "--type: \"256\" is not a file type (0 to 10, or 255)"},
      {source_and({"--type", "-1", "notes.txt"}),
       "--type: \"-1\" is not a file type (0 to 10, or 255)"},
      {source_and({"--type", "255", "notes.txt"}), "--type 255 needs a --description of the file"},
      {source_and({"--priority", "256", "notes.txt"}),
       "--priority: \"256\" is not a number from 0 to 255"},
      {source_and({"--priority", "-1", "notes.txt"}),
       "--priority: \"-1\" is not a number from 0 to 255"},
      {source_and({"--expire", "4294967296", "notes.txt"}),
       "--expire: \"4294967296\" is not a number from 0 to 4294967295"},
      {source_and({"--expire", "2d", "notes.txt"}),
       "--expire: \"2d\" is not a number from 0 to 4294967295"},
      {source_and({"--limit", "4294967296", "notes.txt"}),
       "--limit: \"4294967296\" is not a number from 0 to 4294967295"},
      {source_and({"--limit", "", "notes.txt"}),
       "--limit: \"\" is not a number from 0 to 4294967295"},
      {source_and({"--server", "pacsat", "notes.txt"}),
       "--server: \"pacsat\" is not pi_pacsat or pacsatsw"},
      {source_and({"--title", std::string(255, 'T'), "--keywords", std::string(255, 'K'), "--dest",
                   std::string(255, 'D'), "--user-name", std::string(116, 'U'), "--server",
                   "pacsatsw", "notes.txt"}),
       "not writing notes.txt.out: PacSatSW's buffers hold 1024 header bytes, Falcon cannot read "
       "a header over 1025: this header has 1025 (--force writes it anyway)"},
      {source_and({"--expire-at", "2061-07-06T22:47:29Z", "--server", "pi_pacsat", "notes.txt"}),
       "not writing notes.txt.out: pacsatsw deletes the file at once: its expire time 2887915649 "
       "is 2147915649 seconds after its create time 740000000, more than the 2147915648 its "
       "32-bit age arithmetic holds (--force writes it anyway)"},
      {source_and({"--expire", "25000", "notes.txt"}),
       "not writing notes.txt.out: pacsatsw deletes the file at once: its expire time 2900000000 "
       "is 2160000000 seconds after its create time 740000000, more than the 2147915648 its "
       "32-bit age arithmetic holds (--force writes it anyway)"},
      {source_and({"--compress", "sometimes", "notes.txt"}),
       "--compress: \"sometimes\" is not never, always or auto"},
      {source_and({"--bbs-type", "", "notes.txt"}), "--bbs-type: one character expected"},
      {source_and({"--bbs-type", "PB", "notes.txt"}), "--bbs-type: one character expected"},
      {source_and({"--expire-at", "2027-02-30", "notes.txt"}),
       "--expire-at: \"2027-02-30\" is not a date YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ"},
      {source_and({"--expire-at", "1993-06-13T19:33:19Z", "notes.txt"}),
       "--expire-at: the date is before the create time 1993-06-13 19:33:20 UTC"},
      {source_and({"--expire-at", "2106-02-07T06:28:16Z", "notes.txt"}),
       "--expire-at: the date is past 2106-02-07 06:28:15 UTC, the last time the header holds"},
      {source_and({"--expire", "41146", "notes.txt"}),
       "--expire: 41146 days after 1993-06-13 19:33:20 UTC is past 2106-02-07 06:28:15 UTC, the "
       "last time the header holds"},
      {source_and({"--expire", "2", "--expire-at", "2027-01-31", "notes.txt"}),
       "--expire and --expire-at: give one of them"},
      {source_and({"missing.txt"}), "missing.txt: No such file or directory"},
      {source_and({"outbox"}), "outbox: Is a directory"},
      {source_and({"fifo"}), "fifo: Not a regular file",
       [](FakePlatform& os) { os.not_regular.insert(os.key("fifo")); }},
      {source_and({"-o", "notes.txt", "notes.txt"}), "notes.txt, the output, is FILE itself"},
      {source_and({"-o", "NOTES.TXT", "notes.txt"}), "NOTES.TXT, the output, is FILE itself"},
      {source_and({"-o", "x.out", "x.out.tmp"}), "x.out.tmp, the temporary name, is FILE itself",
       [](FakePlatform& os) { os.add_file("x.out.tmp", "mine"); }},
      {source_and({"in/a:b"}), "user file name \"a:b\" is not a plain file name (--user-name)",
       [](FakePlatform& os) { os.add_file("in/a:b", "mine"); }},
  };
  // The six free texts share one length limit, and the message has to name the option that broke
  // it.
  for (const char* text_option :
       {"--title", "--keywords", "--dest", "--user-name", "--bid", "--description"}) {
    cases.push_back({source_and({text_option, long_text, "notes.txt"}),
                     std::string(text_option) + ": longer than 255 characters"});
  }
  // The user name also names the copy in the work directory, so separators, a drive colon, a
  // trailing dot and an empty name are refused. The "in/a:b" row above shows that a name derived
  // from FILE is held to the same rule.
  for (const char* name : {"a/b", "a\\b", "c:x", "x.", "..", ""}) {
    cases.push_back(
        {source_and({"--user-name", name, "notes.txt"}),
         "user file name \"" + std::string(name) + "\" is not a plain file name (--user-name)"});
  }
  return cases;
}

TEST_F(Pfhmake, EveryRefusalIsOneLineExitCode2AndNothingWritten) {
  for (const RefusalCase& c : refusal_cases()) {
    SCOPED_TRACE(c.err);
    FakePlatform fresh;
    fresh.clock = kClock;
    fresh.add_file("notes.txt", kNotes);
    fresh.add_dir("outbox");
    if (c.setup) c.setup(fresh);
    // Taken after the setup, so that a file added for the case does not look like something the
    // program wrote.
    const Names before = names(fresh);
    // Exit code 2 stands for a refusal with nothing written; a failure while writing gives 1
    // instead.
    EXPECT_EQ(run(fresh, c.args), 2);
    EXPECT_EQ(fresh.err_text, "pfhmake: " + c.err + "\n");
    EXPECT_EQ(fresh.out_text, "");
    EXPECT_EQ(names(fresh), before);
    EXPECT_EQ(fresh.file("notes.txt"), kNotes);
    // A refusal has to come before pkzip is started, and the check below demands the same for
    // locking a directory. Searching with rfind from position 0 tests for a prefix.
    EXPECT_TRUE(fresh.started.empty());
    EXPECT_EQ(std::count_if(fresh.trace.begin(), fresh.trace.end(),
                            [](const std::string& step) { return step.rfind("lock_dir", 0) == 0; }),
              0);
  }
}

TEST_F(Pfhmake, HelpIsTheUsageTextOnStandardOutput) {
  // The command line is complete and would otherwise write an upload, so the last check shows that
  // -h keeps it from doing so.
  EXPECT_EQ(run(os, {"--source", "Q0XYZ", "notes.txt", "-h"}), 0);
  EXPECT_EQ(os.out_text.rfind("usage: pfhmake [options] FILE\n", 0), 0u);
  EXPECT_NE(os.out_text.find("  -h, --help              show this text and exit\n"),
            std::string::npos);
  EXPECT_EQ(os.err_text, "");
  EXPECT_FALSE(os.has_file("notes.txt.out"));
}

// Pairs a fault of the fake platform with the single line it must produce.
struct FaultCase {
  const char* name;
  std::function<void(FakePlatform&)> fault;
  std::string err;
  bool in_place;  // the rename was done: the whole file stands, not synced
};

TEST_F(Pfhmake, WriteFaultsGiveExitCode1AndKeepTheOlderOutput) {
  // The message tells which side failed: a fault on FILE names FILE, a fault on the output names
  // the output. The last row differs in kind, since the new file already stands under its final
  // name when the directory sync fails.
  const FaultCase cases[] = {
      {"disk full", [](FakePlatform& os) { os.disk_space = 100; },
       "cannot write notes.txt.out: No space left on device", false},
      {"sync fails", [](FakePlatform& os) { os.fail_sync = true; },
       "cannot write notes.txt.out: Input/output error", false},
      {"rename fails", [](FakePlatform& os) { os.fail_rename = true; },
       "cannot write notes.txt.out: Input/output error", false},
      {"read fails", [](FakePlatform& os) { os.fail_read = true; }, "notes.txt: Input/output error",
       false},
      {"temporary name cannot be created",
       [](FakePlatform& os) { os.fail_open.insert(os.key("notes.txt.out.tmp")); },
       "notes.txt.out.tmp: Permission denied", false},
      {"directory sync fails", [](FakePlatform& os) { os.fail_sync_dir = true; },
       "notes.txt.out written, but its directory not synced: Input/output error", true},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fresh;
    fresh.clock = kClock;
    fresh.add_file("notes.txt", kNotes);
    fresh.add_file("notes.txt.out", "OLDER");
    // The fault is switched on after both files were added, so that preparing the case does not
    // run into it.
    c.fault(fresh);
    EXPECT_EQ(run(fresh, {"--source", "Q0XYZ", "notes.txt"}), 1);
    EXPECT_EQ(fresh.err_text, "pfhmake: " + c.err + "\n");
    EXPECT_EQ(fresh.out_text, "");
    // The names are the same whether or not the rename took place, which proves that the temporary
    // file is gone in both kinds of failure. Just the contents, checked next, tell the two apart.
    EXPECT_EQ(names(fresh), (Names{"C:\\notes.txt", "C:\\notes.txt.out"}));
    if (c.in_place) {
      fresh.fail_read = false;
      EXPECT_TRUE(inspect(fresh, "notes.txt.out").passed());
    } else {
      EXPECT_EQ(fresh.file("notes.txt.out"), "OLDER");
    }
  }
}

TEST_F(Pfhmake, ClockOutsideThe32BitTimeWritesNothing) {
  // These are the nearest values outside the range on either side: one below 0, and 2^32, one
  // above 4294967295.
  for (const std::int64_t clock : {std::int64_t{-1}, std::int64_t{4294967296}}) {
    SCOPED_TRACE(clock);
    FakePlatform fresh;
    fresh.clock = clock;
    fresh.add_file("notes.txt", kNotes);
    // The exit code is 1 and not 2, because the command line is in order and it is the clock that
    // prevents writing.
    EXPECT_EQ(run(fresh, source_and({"notes.txt"})), 1);
    EXPECT_EQ(fresh.err_text, "pfhmake: the clock, " + std::to_string(clock) +
                                  ", is outside the header's 32-bit time\n");
    EXPECT_EQ(names(fresh), Names{"C:\\notes.txt"});
  }
}

// FILE handed out through a file that another program changes once it was
// read to its size at the open: it grows by a byte, or loses its last one.
// Every byte read from it is counted.
class ChangingPlatform : public FakePlatform {
 public:
  // With none the wrapper leaves the data alone and serves as a byte counter.
  enum class Change { none, grows, shrinks };
  explicit ChangingPlatform(Change change) : change_(change) {}

  std::unique_ptr<RawFile> open_raw(std::string_view path, RawMode mode) override {
    std::unique_ptr<RawFile> file = FakePlatform::open_raw(path, mode);
    // Comparing keys instead of raw strings catches notes.txt however the program spells it. Other
    // files, the output among them, are handed out unwrapped, and so is a failed open.
    if (!file || key(path) != key("notes.txt")) return file;
    // The wrapper owns the real file but merely refers to the platform, so the platform has to
    // outlive the files it hands out.
    return std::make_unique<Changing>(std::move(file), *this);
  }

  // The count is kept in the platform and not in the file, so it adds up over repeated opens of
  // FILE.
  std::int64_t bytes_read = 0;

 private:
  class Changing : public ForwardingFile {
   public:
    Changing(std::unique_ptr<RawFile> file, ChangingPlatform& os)
        : ForwardingFile(std::move(file)), os_(os) {}
    std::int64_t read(void* buffer, std::size_t size) override {
      const bool shrinks = os_.change_ == Change::shrinks;
      // The shrunken file ends one byte early: with 28 bytes of text, a read at position 27
      // reports the end.
      if (shrinks && at_ + 1 >= static_cast<std::int64_t>(kNotes.size())) return 0;
      // A read is cut off before the missing byte: at position 0 at most 27 bytes are left. The
      // line above has already returned for positions from 27 on, so the subtraction cannot go
      // below 1.
      if (shrinks) size = std::min(size, kNotes.size() - 1 - static_cast<std::size_t>(at_));
      std::int64_t got = ForwardingFile::read(buffer, size);
      // The additional byte is given out once, at the point where the real file ends. Without the
      // flag the file would have no end and a reader that copies until 0 would not stop.
      if (got == 0 && os_.change_ == Change::grows && !grown_) {
        grown_ = true;
        static_cast<char*>(buffer)[0] = '+';
        got = 1;
      }
      // Ends and errors are passed through uncounted, so the position and the total move just by
      // bytes that were delivered.
      if (got > 0) {
        at_ += got;
        os_.bytes_read += got;
      }
      return got;
    }
    std::int64_t seek(std::int64_t offset, Whence whence) override {
      const std::int64_t to = ForwardingFile::seek(offset, whence);
      // A failed seek leaves the file where it was, so the tracked position must stay as well.
      if (to >= 0) at_ = to;
      return to;
    }
    int identity(FileIdentity& id) override {
      const int got = ForwardingFile::identity(id);
      // The size changes only once something has been read. An identity taken right after the open
      // thus gives 28, and one taken after reading gives 29 or 27, which is how the change can be
      // noticed.
      if (at_ > 0 && os_.change_ == Change::grows) id.size += 1;
      if (at_ > 0 && os_.change_ == Change::shrinks) id.size -= 1;
      return got;
    }

   private:
    ChangingPlatform& os_;
    std::int64_t at_ = 0;
    bool grown_ = false;
  };

  Change change_;
};

TEST_F(Pfhmake, FileThatChangesWhileReadIsNoBody) {
  for (const auto change : {ChangingPlatform::Change::grows, ChangingPlatform::Change::shrinks}) {
    SCOPED_TRACE(change == ChangingPlatform::Change::grows ? "grows" : "shrinks");
    ChangingPlatform changing(change);
    changing.clock = kClock;
    changing.add_file("notes.txt", kNotes);
    // Storing is asked for explicitly, so that the change is met while FILE itself is being copied
    // into the output, not while a copy for pkzip is made.
    EXPECT_EQ(run(changing, {"--source", "Q0XYZ", "--compress", "never", "notes.txt"}), 1);
    EXPECT_EQ(changing.err_text,
              "pfhmake: cannot write notes.txt.out: notes.txt changed while it was read\n");
    EXPECT_EQ(names(changing), Names{"C:\\notes.txt"});
  }
}

// A stored body is read once: summed as it is copied, the header written
// after it. The file is the same as the worked example's way gives.
TEST_F(Pfhmake, StoredBodyIsReadOnce) {
  // Both settings store this text, the second because its 28 bytes are below the default limit.
  for (const char* compress : {"never", "auto"}) {
    SCOPED_TRACE(compress);
    ChangingPlatform counted(ChangingPlatform::Change::none);
    counted.clock = kClock;
    counted.add_file("notes.txt", kNotes);
    ASSERT_EQ(run(counted, {"--source", "Q0XYZ", "--compress", compress, "notes.txt"}), 0)
        << counted.err_text;
    // A separate pass for the checksum would bring the count to twice the size, 56 bytes. The
    // check comes before the upload is inspected, though reading the output would not be counted
    // anyway.
    EXPECT_EQ(counted.bytes_read, static_cast<std::int64_t>(kNotes.size()));
    const pfhinfo::FileReport report = inspect(counted, "notes.txt.out");
    EXPECT_EQ(counted.file("notes.txt.out").substr(report.header_length), kNotes);
  }
}

// pkzip as the fake runs it: it writes the bytes of the copy it is given,
// behind "PK", to the archive it is given, and notes the directory it ran
// in and the copy it found there.
struct Programs {
  // The value is handed back as the result of the run; a test sets -1 for a program that cannot be
  // started.
  int pkzip_status = 0;
  int signal_in_pkzip = 0;
  std::string pkzip_dir;
  std::string copy;
  std::string archive;  // what pkzip writes; empty: "PK" and the copy

  int operator()(FakePlatform& os, const Args& argv) {
    // The platform calls this for whatever program is started; for anything but pkzip it succeeds
    // and does nothing.
    if (argv[0] != "pkzip") return 0;
    // The directory is noted while the program "runs", the one moment at which pfhmake is inside
    // its work directory.
    os.current_dir(os.current_drive(), pkzip_dir);
    // The arguments are bare names, archive first and copy second, and the platform resolves them
    // against the current directory. The call therefore finds the copy just when pfhmake has
    // changed into the right place.
    copy = os.file(argv[2]);
    os.add_file(argv[1], archive.empty() ? "PK" + copy : archive);
    if (signal_in_pkzip == 0) return pkzip_status;
    // The archive has been written by now, so a run that is interrupted here has both work files
    // to clear away.
    os.signal = signal_in_pkzip;
    return -1;  // stopped, as the platform stops it
  }
};

// The name is built from the output, "notes.txt.out", with a dot in front and ".work" behind.
const std::string kWork = "C:\\.notes.txt.out.work";

TEST_F(Pfhmake, PacksACopyUnderTheUserNameInsideItsOwnDirectory) {
  Programs programs;
  // Passing a reference makes the platform call this very object, so that the directory and the
  // copy it notes can be read here after the run.
  os.program = std::ref(programs);
  ASSERT_EQ(run(os, {"--source", "Q0XYZ", "--compress", "always", "--user-name", "NOTES.TXT",
                     "notes.txt"}),
            0)
      << os.err_text;
  EXPECT_EQ(os.started, (std::vector<Args>{{"pkzip", "pack.zip", "NOTES.TXT"}}));
  EXPECT_EQ(os.started_paths, Args{"/usr/lib/tovrank/pkzip"});
  EXPECT_EQ(programs.pkzip_dir, kWork);
  EXPECT_EQ(programs.copy, kNotes);
  std::string back;
  // Drives count from 1 for A:, so 3 is C:. The root is where the run began, which shows that
  // pfhmake left the work directory again.
  os.current_dir(3, back);
  EXPECT_EQ(back, "C:\\");

  const pfhinfo::FileReport report = inspect(os, "notes.txt.out");
  EXPECT_EQ(os.file("notes.txt.out").substr(report.header_length), "PK" + kNotes);
  // Index 20 is item 0x19, as eleven items with ids 1 to 0x0B and nine with ids 0x10 to 0x18
  // precede it. The user name is last but one, just before the closing item.
  EXPECT_EQ(report.items[20].id, 0x19);
  EXPECT_EQ(report.items[20].value, le(2, 1));
  EXPECT_EQ(report.items.end()[-2].value, "NOTES.TXT");
  EXPECT_EQ(os.out_text, "notes.txt.out: " + std::to_string(report.file_size) +
                             " bytes written (body packed by pkzip)\n");
  // The copy and the archive went with the directory.
  EXPECT_EQ(names(os), (Names{"C:\\in\\notes.txt", "C:\\notes.txt", "C:\\notes.txt.out"}));
}

// auto packs a FILE larger than the limit, and stores it all the same
// when the archive would not be smaller; always packs whatever it gives.
TEST_F(Pfhmake, AutoPacksAFileLargerThanTheLimitOnlyWhenTheArchiveIsSmaller) {
  // With 28 bytes of text the limit is 27, the smallest distance at which auto still packs.
  const std::string over_limit = std::to_string(kNotes.size() - 1);
  // The archives are made to size: 2 + 25 = 27 bytes is one less than FILE, and the next, 2 + 26 =
  // 28, is equal to it. Equality counts as "not smaller".
  const std::string smaller = "PK" + std::string(kNotes.size() - 3, 'z');
  const std::string same_size = "PK" + std::string(kNotes.size() - 2, 'z');
  const char* const not_smaller = "stored: its archive would not be smaller";
  const struct {
    Args args;
    std::string archive;  // empty: "PK" and the copy, two bytes larger
    std::size_t started;
    const char* body;  // as the success line says
  } cases[] = {
      {{"--limit", over_limit}, smaller, 1, "packed by pkzip"},
      {{"--limit", over_limit}, same_size, 1, not_smaller},
      {{"--limit", over_limit}, "", 1, not_smaller},
      {{"--limit", std::to_string(kNotes.size())}, "", 0, "stored"},
      {{"--limit=0", "--compress", "never"}, "", 0, "stored"},
      {{"--compress", "always"}, "", 1, "packed by pkzip"},
      {{"--compress", "always"}, same_size, 1, "packed by pkzip"},
      {{}, "", 0, "stored"},  // 2000 by default
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + " archive of " +
                 std::to_string(c.archive.empty() ? kNotes.size() + 2 : c.archive.size()));
    FakePlatform fresh;
    fresh.add_file("notes.txt", kNotes);
    Programs programs;
    programs.archive = c.archive;
    fresh.program = std::ref(programs);
    Args args = source_and(c.args);
    args.push_back("notes.txt");
    ASSERT_EQ(run(fresh, args), 0) << fresh.err_text;
    // The number of programs run separates the two ways to a stored body: 1 where pkzip was tried
    // and its archive dropped, 0 where the size or the setting ruled packing out beforehand.
    EXPECT_EQ(fresh.started.size(), c.started);
    const pfhinfo::FileReport report = inspect(fresh, "notes.txt.out");
    const bool packed = std::string(c.body) == "packed by pkzip";
    EXPECT_EQ(report.items[20].value, le(packed ? 2 : 0, 1));
    EXPECT_EQ(fresh.file("notes.txt.out").substr(report.header_length),
              packed ? (c.archive.empty() ? "PK" + kNotes : c.archive) : kNotes);
    EXPECT_EQ(fresh.out_text, "notes.txt.out: " + std::to_string(report.file_size) +
                                  " bytes written (body " + c.body + ")\n");
    // The work directory went, packed or not.
    EXPECT_EQ(names(fresh), (Names{"C:\\notes.txt", "C:\\notes.txt.out"}));
  }
}

TEST_F(Pfhmake, ArchiveIsNamedApartFromTheCopy) {
  Programs programs;
  os.program = std::ref(programs);
  ASSERT_EQ(run(os, source_and({"--compress", "always", "--user-name", "PACK.ZIP", "notes.txt"})),
            0);
  // Names are compared without regard to case, so "PACK.ZIP" would collide with the usual
  // "pack.zip" and pkzip would write its archive over the copy it is to pack. The archive
  // therefore moves to another name.
  EXPECT_EQ(os.started[0], (Args{"pkzip", "pack2.zip", "PACK.ZIP"}));
  EXPECT_EQ(programs.copy, kNotes);
}

// Here err is just the beginning of the message, since some of them go on with details that the
// test leaves open.
struct PackFaultCase {
  const char* name;
  std::function<void(FakePlatform&, Programs&)> fault;
  std::string err;
  std::size_t started;  // programs run
};

TEST_F(Pfhmake, PackingFaultsGiveExitCode1AndLeaveNoWorkFile) {
  // The count is 1 as soon as a start was attempted, even a failed one, and 0 where the trouble
  // came earlier. In the last row the disk has room for 10 bytes, too few for the 28 of the copy.
  const PackFaultCase cases[] = {
      {"pkzip fails", [](FakePlatform&, Programs& p) { p.pkzip_status = 2; },
       "pkzip failed with exit status 2", 1},
      {"pkzip cannot be started", [](FakePlatform&, Programs& p) { p.pkzip_status = -1; },
       "pkzip cannot be started: ", 1},
      {"work directory cannot be made",
       [](FakePlatform& os, Programs&) { os.fail_work_dir = true; },
       "cannot make the work directory .notes.txt.out.work: Permission denied", 0},
      {"no programs found", [](FakePlatform& os, Programs&) { os.program_dir.clear(); },
       "pkzip: found neither on PATH nor beside pfhmake", 0},
      {"copy cannot be written", [](FakePlatform& os, Programs&) { os.disk_space = 10; },
       "cannot copy notes.txt to .notes.txt.out.work/notes.txt: No space left on device", 0},
  };
  for (const PackFaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fresh;
    fresh.add_file("notes.txt", kNotes);
    fresh.add_file("notes.txt.out", "OLDER");
    Programs programs;
    c.fault(fresh, programs);
    fresh.program = std::ref(programs);
    EXPECT_EQ(run(fresh, source_and({"--compress", "always", "notes.txt"})), 1);
    EXPECT_EQ(fresh.err_text.rfind("pfhmake: " + c.err, 0), 0u) << fresh.err_text;
    // Since the text is matched by its beginning alone, the newlines are counted to make sure that
    // no second message follows.
    EXPECT_EQ(std::count(fresh.err_text.begin(), fresh.err_text.end(), '\n'), 1);
    EXPECT_EQ(fresh.started.size(), c.started);
    // An empty directory would not show up among the names below, so it is asked for separately.
    EXPECT_FALSE(fresh.has_dir(kWork));
    EXPECT_EQ(names(fresh), (Names{"C:\\notes.txt", "C:\\notes.txt.out"}));
    EXPECT_EQ(fresh.file("notes.txt.out"), "OLDER");
  }
}

// Whatever stands at the work directory's name (someone else's directory
// with a link in it, a leftover) is never entered nor removed: the run
// takes a directory of its own under the next name.
TEST_F(Pfhmake, NameOfTheWorkDirectoryTakenIsPassedOver) {
  Programs programs;
  os.program = std::ref(programs);
  os.add_file("C:\\.notes.txt.out.work\\notes.txt", "someone else's file");
  ASSERT_EQ(run(os, source_and({"--compress", "always", "notes.txt"})), 0) << os.err_text;
  // The next name has a number before ".work". The checks after this one show that the foreign
  // file was left in place and that pfhmake's own directory was removed.
  EXPECT_EQ(programs.pkzip_dir, "C:\\.notes.txt.out.1.work");
  EXPECT_EQ(programs.copy, kNotes);
  EXPECT_EQ(os.file("C:\\.notes.txt.out.work\\notes.txt"), "someone else's file");
  EXPECT_FALSE(os.has_dir("C:\\.notes.txt.out.1.work"));
}

TEST_F(Pfhmake, SignalWhilePkzipRunsRemovesTheWorkFiles) {
  Programs programs;
  programs.signal_in_pkzip = 15;
  os.program = std::ref(programs);
  os.add_file("notes.txt.out", "OLDER");
  // The exit code is 128 plus the signal number, 143 here, and the signal is not reported as a
  // failure of pkzip.
  EXPECT_EQ(run(os, source_and({"--compress", "always", "notes.txt"})), 128 + 15);
  EXPECT_EQ(names(os), (Names{"C:\\in\\notes.txt", "C:\\notes.txt", "C:\\notes.txt.out"}));
  EXPECT_EQ(os.file("notes.txt.out"), "OLDER");
  EXPECT_EQ(os.err_text, "");
}

// A signal that comes once FILE has been summed, while the output is
// being written.
class SignalledPlatform : public FakePlatform {
 public:
  std::unique_ptr<RawFile> open_raw(std::string_view path, RawMode mode) override {
    std::unique_ptr<RawFile> file = FakePlatform::open_raw(path, mode);
    // Just FILE is wrapped, so reading it to its end is what triggers the signal, wherever in the
    // run that happens.
    if (!file || key(path) != key("notes.txt")) return file;
    return std::make_unique<Signalling>(std::move(file), *this);
  }

 private:
  class Signalling : public ForwardingFile {
   public:
    Signalling(std::unique_ptr<RawFile> file, FakePlatform& os)
        : ForwardingFile(std::move(file)), os_(os) {}
    long read(void* buffer, std::size_t size) override {
      const long got = ForwardingFile::read(buffer, size);
      // The end of FILE is the trigger. For a stored body that is reached while the bytes are
      // copied, when the temporary output already exists and has to be removed.
      if (got == 0) os_.signal = 1;
      return got;
    }

   private:
    FakePlatform& os_;
  };
};

TEST_F(Pfhmake, SignalWhileTheOutputIsWrittenRemovesTheTemporaryFile) {
  SignalledPlatform signalled;
  signalled.add_file("notes.txt", kNotes);
  EXPECT_EQ(run(signalled, source_and({"notes.txt"})), 128 + 1);
  // Once a leftover's name cleared before the file was made, once the file.
  EXPECT_EQ(
      std::count(signalled.trace.begin(), signalled.trace.end(), "remove C:\\NOTES.TXT.OUT.TMP"),
      2);
  EXPECT_EQ(names(signalled), Names{"C:\\notes.txt"});
}

// The readers' warnings and notes on standard error: every reader's
// always, the server's with --server; --strict then writes nothing after a
// warning, and --force writes what would otherwise be refused.
TEST_F(Pfhmake, WarningsNotesStrictAndForce) {
  // One character more than the 64 that the rule looks at, so the warning appears by the narrowest
  // margin.
  const std::string title(65, 'T');
  const std::string title_cut =
      "pfhmake: warning: pi_pacsat's own listing and selection see the first 64 characters of "
      "the title: it has 65 (the stored file and its directory frames keep them all)\n";
  const std::string number_note =
      "pfhmake: note: pi_pacsat aborts (a double free) on a file uploaded with file number 0 "
      "unless the uploader first writes the server's number into the header, as Falcon does\n";
  const std::string sw_number_note =
      "pfhmake: note: pacsatsw lists a file uploaded with file number 0 under the next free "
      "number after the one its UL_GO_RESP gave (its file on disk keeps the one given) unless "
      "the uploader first writes the server's number into the header, as Falcon does\n";
  // The 221 bytes are 139 for the fixed parts, 5 for the source, 65 for the title, 3 for "ALL" and
  // 9 for the user name; with a title of 64 the same sum gives 220.
  const std::string split_note =
      "pfhmake: note: pi_pacsat sends a header over 182 bytes in several directory frames (this "
      "one has 221); Falcon puts them together again\n";
  const Args big = {"--title", std::string(255, 'T'), "--keywords",  std::string(255, 'K'),
                    "--dest",  std::string(255, 'D'), "--user-name", std::string(189, 'U')};
  // 139 bytes and the texts: 5, 255 three times, 189.
  const std::string big_header =
      "pfhmake: warning: PacSatSW's buffers hold 1024 header bytes, Falcon cannot read a header "
      "over 1025: this header has 1098\n";
  // The expected text is the whole of standard error, so the rows fix the order as well: warnings,
  // then notes, then the line that says nothing was written. Strict reacts to warnings and lets
  // notes pass. The time limits are tried on both sides: 4320000 seconds against 4320001 for the
  // 50 days, 3600 against 3601 for the hour.
  const struct {
    const char* what;
    Args options;
    int exit_code;
    std::string err;  // what precedes the last line when nothing is written
  } cases[] = {
      {"no server: no title rule", {"--title", title}, 0, ""},
      {"pi_pacsat",
       {"--title", title, "--server", "pi_pacsat"},
       0,
       title_cut + split_note + number_note},
      {"pi_pacsat, strict",
       {"--title", title, "--server", "pi_pacsat", "--strict"},
       2,
       title_cut + split_note + number_note +
           "pfhmake: not writing notes.txt.out: a reader would refuse, lose or cut it "
           "(--strict)\n"},
      {"notes alone pass strict",
       {"--title", std::string(64, 'T'), "--server", "pi_pacsat", "--strict"},
       0,
       "pfhmake: note: pi_pacsat sends a header over 182 bytes in several directory frames (this "
       "one has 220); Falcon puts them together again\n" +
           number_note},
      {"pacsatsw, strict, expire at create",
       {"--expire", "0", "--server", "pacsatsw", "--strict"},
       2,
       "pfhmake: warning: pacsatsw deletes the file at once: its expire time 740000000 is at or "
       "before its create time 740000000\n" +
           sw_number_note +
           "pfhmake: not writing notes.txt.out: a reader would refuse, lose or cut it "
           "(--strict)\n"},
      {"a header over 1024, forced",
       [&] {
         // A lambda called on the spot extends the shared list, which the initializer of a table
         // row could not do by itself. The next row does the same and shows that --strict still
         // applies when --force is given.
         Args args = big;
         args.push_back("--force");
         return args;
       }(),
       0, big_header},
      {"a header over 1024, forced but strict",
       [&] {
         Args args = big;
         args.insert(args.end(), {"--force", "--strict"});
         return args;
       }(),
       2,
       big_header + "pfhmake: not writing notes.txt.out: a reader would refuse, lose or cut it "
                    "(--strict)\n"},
      {"25000 days, forced", {"--expire", "25000", "--force"}, 0, ""},
      // Measured from now, the create time, as a server that took it at once.
      {"50 days", {"--expire", "50", "--server", "pi_pacsat"}, 0, number_note},
      {"50 days and a second",
       {"--expire-at", "1993-08-02T19:33:21Z", "--server", "pi_pacsat"},
       0,
       "pfhmake: note: pi_pacsat deletes an upload about 4320000 seconds (50 days, settable from "
       "the ground) after it arrives, whatever its expire time, unless it restarts first: this "
       "file expires 4320001 seconds after 1993-06-13 19:33:20 UTC\n" +
           number_note},
      {"within the hour",
       {"--expire-at", "1993-06-13T20:33:20Z", "--server", "pacsatsw", "--strict"},
       0,
       "pfhmake: note: pacsatsw deletes the file at its first directory maintenance after "
       "1993-06-13 20:33:20 UTC: it expires within the hour, 3600 s after 1993-06-13 19:33:20 "
       "UTC\n" +
           sw_number_note},
      {"an hour and a second",
       {"--expire-at", "1993-06-13T20:33:21Z", "--server", "pacsatsw"},
       0,
       sw_number_note},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform fresh;
    fresh.clock = kClock;
    fresh.add_file("notes.txt", kNotes);
    Args args = source_and(c.options);
    // FILE comes after the options of the row, which may hold anything but must not leave an
    // option waiting for its value.
    args.push_back("notes.txt");
    EXPECT_EQ(run(fresh, args), c.exit_code) << fresh.err_text;
    EXPECT_EQ(fresh.err_text, c.err);
    if (c.exit_code == 0) {
      EXPECT_TRUE(fresh.has_file("notes.txt.out"));
    } else {
      // On a strict refusal neither the output nor a temporary or work file may exist.
      EXPECT_EQ(names(fresh), Names{"C:\\notes.txt"});
    }
  }
}

TEST_F(Pfhmake, VersionIsOneLine) {
  // As with help, the version is answered although the rest of the line would be a valid job, and
  // no upload is written.
  EXPECT_EQ(run(os, {"--source", "Q0XYZ", "--version", "notes.txt"}), 0);
  // The version joins the text as a neighbouring literal, so the macro has to expand to a quoted
  // string; a bare number would not compile.
  EXPECT_EQ(os.out_text, "pfhmake " TOVRANK_VERSION "\n");
  EXPECT_EQ(os.err_text, "");
  EXPECT_FALSE(os.has_file("notes.txt.out"));
}

}  // namespace
}  // namespace tovrank::pfhmake
