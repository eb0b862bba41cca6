// pfhinfo with and without --server and --strict on files just under, at
// and just over each limit of the readers: the plain report with the
// warning and then the note lines added under the checks, and the exit code the
// file then gives. Every line stands for something a peer does to such a
// file; where it does nothing, no line.
#include "pfh/server_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pfh/pfh_reader.h"
#include "platform/fake_platform.h"
#include "upload_files.h"

namespace tovrank::pfhinfo {
namespace {

using test::upload_file;
using test::upload_file_of_size;

constexpr std::uint32_t kCreate = 740000000;
// The largest age that draws no warning, 2147915648 seconds. It is 64 bits wide because it does
// not fit a signed 32-bit number; added to kCreate it gives 2887915648, which still fits the
// unsigned expire time.
constexpr std::int64_t kAgeLimit = 2147483648 + 432000;

using Change = std::function<void(PfhHeader&)>;

std::string text_of(std::size_t length) { return std::string(length, 'T'); }

// Gives the item a text of exactly `length` characters. Whether it is set or added is decided from
// the id alone, not from what the header holds. The lambda copies id and length because it runs
// after this function has returned.
Change set_text(std::uint16_t id, std::size_t length) {
  return [id, length](PfhHeader& h) {
    if (find_pfh_item(id)) {
      h.set_text(id, text_of(length));
    } else {
      h.add_text(id, text_of(length));
    }
  };
}

Change set_expire(std::uint32_t expire) {
  return [expire](PfhHeader& h) { h.set_number(pfh_id::expire_time, expire); };
}

// The worked example's header is 179 bytes; long texts bring it to `length`
// (at least 920).
Change header_of(std::uint32_t length) {
  // Three texts at 255, the most a one-byte length allows, add 244, 247 and 250 bytes to 179 and
  // make 920, with the user file name still at its 11 characters. That name takes up the rest:
  // 1025 needs 11 + 105 = 116. Its own limit of 255 sets the ceiling at 1164.
  return [length](PfhHeader& h) {
    h.set_text(pfh_id::title, text_of(255));
    h.set_text(pfh_id::keywords, text_of(255));
    h.set_text(pfh_id::destination, text_of(255));
    h.set_text(pfh_id::user_file_name, text_of(11 + length - 920));
  };
}

// The user file name's length sets the header's, from 168 bytes up.
Change short_header_of(std::uint32_t length) {
  // 168 is the example's 179 bytes less the 11 of this name. For 182 the name gets 14 characters.
  // Up to 200 it stays within the 32 characters the servers read, so no cut warning joins in;
  // below 168 the unsigned subtraction would wrap.
  return set_text(pfh_id::user_file_name, length - 168);
}

// Names no server, because this warning appears without --server as well.
std::string big_header(std::int64_t length) {
  return "warning: no known ground station or server reads a header over 1024 bytes: this header "
         "has " +
         std::to_string(length);
}

// Meant for 182 bytes exactly: 181 gives no line, and 183 gives the split note instead.
std::string frame_warning(const char* server) {
  return std::string("warning: ") + server +
         " sends a header of exactly 182 bytes in one directory frame without its end flag: "
         "ground stations never see it complete";
}

std::string split_note(const char* server, std::int64_t length) {
  return std::string("note: ") + server +
         " sends a header over 182 bytes in several directory frames (this one has " +
         std::to_string(length) + "); Falcon puts them together again";
}

// Takes the item's name as the report words it, then how many characters the server reads and how
// many there are.
std::string cut_warning(const char* server, const char* item, int keeps, int has) {
  return std::string("warning: ") + server + "'s own listing and selection see the first " +
         std::to_string(keeps) + " characters of the " + item + ": it has " + std::to_string(has) +
         " (the stored file and its directory frames keep them all)";
}

// The servers differ in when they delete the file, so the middle of the sentence depends on the
// name. It is compared as a std::string because comparing two char pointers would compare
// addresses.
std::string expire_warning(const char* server, std::uint32_t expire) {
  return std::string("warning: ") + server +
         (std::string(server) == "pi_pacsat" ? " deletes the file when it restarts"
                                             : " deletes the file at once") +
         ": its expire time " + std::to_string(expire) + " is at or before its create time " +
         std::to_string(kCreate);
}

// `after` counts seconds from the create time. The sum is done in 64 bits, so the expected text
// cannot wrap. The 2147915648 in the text is kAgeLimit.
std::string age_warning(std::int64_t after) {
  return "warning: pacsatsw deletes the file at once: its expire time " +
         std::to_string(kCreate + after) + " is " + std::to_string(after) +
         " seconds after its create time 740000000, more than the 2147915648 its 32-bit age "
         "arithmetic holds";
}

// The worked example has file number 0, so this note is expected in each pi_pacsat case except the
// one that sets the number to 1.
const std::string number_note =
    "note: pi_pacsat aborts (a double free) on a file uploaded with file number 0 unless the "
    "uploader first writes the server's number into the header, as Falcon does";

// One file, the server it is checked for and the exact lines that must be added. An empty `lines`
// states that the report stays as it is.
struct Case {
  std::string what;
  std::string server;  // empty: no --server
  std::string file;
  std::vector<std::string> lines;  // warnings and notes, in order
};

// The header length of an upload_file with its 4-byte body.
std::int64_t header_length_of(const std::string& file) {
  return static_cast<std::int64_t>(file.size()) - 4;
}

// Tries each text at its limit and one character past it. The limit itself must draw no cut
// warning.
void add_text_cases(std::vector<Case>& cases, const char* server) {
  const struct {
    std::uint16_t id;
    const char* name;
    int limit;
  } items[] = {
      {pfh_id::source, "source", 32},
      {pfh_id::destination, "destination", 32},
      {pfh_id::bid, "BID", 32},
      {pfh_id::title, "title", 64},
      {pfh_id::keywords, "keywords", 32},
      {pfh_id::file_description, "file description", 32},
      {pfh_id::user_file_name, "user file name", 32},
  };
  const bool pi = std::string(server) == "pi_pacsat";
  for (const auto& item : items) {
    for (const int length : {item.limit, item.limit + 1}) {
      const std::string file = upload_file(set_text(item.id, length));
      std::vector<std::string> lines;
      if (length > item.limit) lines.push_back(cut_warning(server, item.name, item.limit, length));
      // Pushed without a test of the length: at these sizes each header is over 182 bytes. The
      // shortest comes from a user file name of 32, with 168 + 32 = 200. Notes follow the warning,
      // as in the report.
      lines.push_back(split_note(server, header_length_of(file)));
      if (pi) lines.push_back(number_note);
      cases.push_back(
          {std::string(item.name) + " of " + std::to_string(length), server, file, lines});
      // Without a server, no reader cuts them.
      cases.push_back({std::string(item.name) + " of " + std::to_string(length), "", file, {}});
    }
  }
}

// The limits are tried from both sides where they matter, so a comparison that is off by one shows
// up. The expected lines come in report order: header over 1024, upload size, cut texts, expire
// time, then the notes. For the wrapped expire time, 740000000 + 3888000000 = 4628000000, less
// 4294967296, leaves 333032704, which lies before the create time and so draws the warning for
// that and not the one for age.
std::vector<Case> cases() {
  const std::string example = test::worked_example_file();
  std::vector<Case> list = {
      {"the worked example", "", example, {}},
      {"header of 1024", "", upload_file(header_of(1024)), {}},
      {"header of 1025", "", upload_file(header_of(1025)), {big_header(1025)}},
      {"header of 1100", "", upload_file(header_of(1100)), {big_header(1100)}},
      {"header of 182", "", upload_file(short_header_of(182)), {}},
      {"expire at create", "", upload_file(set_expire(kCreate)), {}},
      {"expire past the 32-bit age", "", upload_file(set_expire(kCreate + kAgeLimit + 1)), {}},

      {"the worked example", "pi_pacsat", example, {number_note}},
      {"file number 1",
       "pi_pacsat",
       upload_file([](PfhHeader& h) { h.set_number(pfh_id::file_number, 1); }),
       {}},
      {"153600 bytes", "pi_pacsat", upload_file_of_size(153600), {number_note}},
      {"153601 bytes",
       "pi_pacsat",
       upload_file_of_size(153601),
       {"warning: pi_pacsat refuses uploads over 153600 bytes: this file has 153601", number_note}},
      {"header of 181", "pi_pacsat", upload_file(short_header_of(181)), {number_note}},
      {"header of 182",
       "pi_pacsat",
       upload_file(short_header_of(182)),
       {frame_warning("pi_pacsat"), number_note}},
      {"header of 183",
       "pi_pacsat",
       upload_file(short_header_of(183)),
       {split_note("pi_pacsat", 183), number_note}},
      {"header of 1025",
       "pi_pacsat",
       upload_file(header_of(1025)),
       {big_header(1025), cut_warning("pi_pacsat", "destination", 32, 255),
        cut_warning("pi_pacsat", "title", 64, 255), cut_warning("pi_pacsat", "keywords", 32, 255),
        cut_warning("pi_pacsat", "user file name", 32, 116), split_note("pi_pacsat", 1025),
        number_note}},
      {"expire a second after create",
       "pi_pacsat",
       upload_file(set_expire(kCreate + 1)),
       {number_note}},
      {"expire at create",
       "pi_pacsat",
       upload_file(set_expire(kCreate)),
       {expire_warning("pi_pacsat", kCreate), number_note}},
      {"expire past the 32-bit age: no rule of pi_pacsat",
       "pi_pacsat",
       upload_file(set_expire(kCreate + kAgeLimit + 1)),
       {number_note}},

      {"the worked example: file number 0 is no fault", "pacsatsw", example, {}},
      {"524288 bytes", "pacsatsw", upload_file_of_size(524288), {}},
      {"524289 bytes",
       "pacsatsw",
       upload_file_of_size(524289),
       {"warning: pacsatsw refuses uploads over 524288 bytes: this file has 524289"}},
      {"header of 181", "pacsatsw", upload_file(short_header_of(181)), {}},
      {"header of 182", "pacsatsw", upload_file(short_header_of(182)), {frame_warning("pacsatsw")}},
      {"header of 183",
       "pacsatsw",
       upload_file(short_header_of(183)),
       {split_note("pacsatsw", 183)}},
      {"expire a second after create", "pacsatsw", upload_file(set_expire(kCreate + 1)), {}},
      {"expire at create",
       "pacsatsw",
       upload_file(set_expire(kCreate)),
       {expire_warning("pacsatsw", kCreate)}},
      {"expire a second before create",
       "pacsatsw",
       upload_file(set_expire(kCreate - 1)),
       {expire_warning("pacsatsw", kCreate - 1)}},
      // 45000 days' validity: the sum passes 2^32 and wraps to 1980.
      {"expire wrapped",
       "pacsatsw",
       upload_file(set_expire(kCreate + 45000u * 86400u)),
       {expire_warning("pacsatsw", 333032704)}},
      {"expire not set", "pacsatsw", upload_file(set_expire(0)), {expire_warning("pacsatsw", 0)}},
      {"expire at the 32-bit age", "pacsatsw", upload_file(set_expire(kCreate + kAgeLimit)), {}},
      {"expire a second past the 32-bit age",
       "pacsatsw",
       upload_file(set_expire(kCreate + kAgeLimit + 1)),
       {age_warning(kAgeLimit + 1)}},
      {"25000 days' validity",
       "pacsatsw",
       upload_file(set_expire(kCreate + 25000u * 86400u)),
       {age_warning(std::int64_t{25000} * 86400)}},
      {"every rule at once",
       "pacsatsw",
       upload_file(
           [](PfhHeader& h) {
             // 89 more characters in the title and 35 more in the source bring the header to 179 +
             // 124 = 303 bytes; with a body of 600000 the file has 600303.
             h.set_text(pfh_id::title, text_of(100));
             h.set_text(pfh_id::source, text_of(40));
             h.set_number(pfh_id::expire_time, 1);
           },
           600000),
       {"warning: pacsatsw refuses uploads over 524288 bytes: this file has 600303",
        cut_warning("pacsatsw", "source", 32, 40), cut_warning("pacsatsw", "title", 64, 100),
        expire_warning("pacsatsw", 1), split_note("pacsatsw", 303)}},
  };
  // Each call also adds the same files without a server, where the texts draw no line however long
  // they are.
  add_text_cases(list, "pi_pacsat");
  add_text_cases(list, "pacsatsw");
  return list;
}

struct Shown {
  int code;
  std::string out;
  std::string err;
};

// Starts from a new platform each time, so no output of an earlier run is left in the texts. The
// file is known as F.OUT, the name the arguments must use.
Shown run(const std::string& file, const std::vector<std::string>& args) {
  FakePlatform os;
  os.add_file("F.OUT", file);
  const int code = pfhinfo_main(os, args);
  return {code, os.out_text, os.err_text};
}

// `plain` with `lines` added before its last line, and that line replaced
// by `verdict` when one is given.
std::string with_lines(const std::string& plain, const std::vector<std::string>& lines,
                       const std::string& verdict = "") {
  // The search starts before the closing newline and so finds the one that ends the line above the
  // verdict; one past it is where the verdict starts. For "a\nF.OUT: PASS\n" that is index 2.
  // `plain` must end in a newline.
  const std::size_t last = plain.rfind('\n', plain.size() - 2) + 1;
  std::string text = plain.substr(0, last);
  for (const std::string& line : lines) text += line + "\n";
  // An empty `verdict` keeps the last line as it was. A given one must bring its own newline.
  return text + (verdict.empty() ? plain.substr(last) : verdict);
}

bool any_warning(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    // Relies on the helpers above starting their text with "warning: " or "note: ".
    if (line.starts_with("warning: ")) return true;
  }
  return false;
}

std::vector<std::string> server_args(const Case& c) {
  return c.server.empty() ? std::vector<std::string>{}
                          : std::vector<std::string>{"--server", c.server};
}

// The report without any finding: the items and checks, then the verdict.
std::string plain_report(const std::string& file) {
  // Goes through inspect_file and format_report directly and not through pfhinfo_main, so server
  // rules have no part in it. That makes it an independent base to add the expected lines to.
  FakePlatform os;
  os.add_file("F.OUT", file);
  std::unique_ptr<RawFile> raw = os.open_raw("F.OUT", RawMode::Read);
  FileReport report;
  std::string error;
  EXPECT_EQ(inspect_file(*raw, report, error), 0);
  return format_report("F.OUT", report);
}

TEST(ServerWarnings, OneLineUnderTheChecksForEachThingAReaderRefusesLosesOrCuts) {
  for (const Case& c : cases()) {
    SCOPED_TRACE((c.server.empty() ? "no server" : c.server) + ": " + c.what);
    const std::string plain = plain_report(c.file);
    // The case files must pass their checks. Otherwise the exit codes below could come from a
    // failed check instead of a warning.
    ASSERT_TRUE(plain.ends_with("\nF.OUT: PASS\n")) << plain;

    std::vector<std::string> args = server_args(c);
    args.push_back("F.OUT");
    const Shown shown = run(c.file, args);
    // Holds for the cases with warnings and for those without.
    EXPECT_EQ(shown.code, 0) << "warnings alone keep the exit code";
    EXPECT_EQ(shown.out, with_lines(plain, c.lines));
    EXPECT_EQ(shown.err, "");

    // Placed first because options are read ahead of the file name. The same arguments are then
    // run again.
    args.insert(args.begin(), "--strict");
    const Shown strict = run(c.file, args);
    const bool warned = any_warning(c.lines);
    EXPECT_EQ(strict.code, warned ? 1 : 0) << "notes never fail a file";
    // With notes alone the verdict passed on is empty, so the PASS line must stay even under
    // --strict.
    EXPECT_EQ(strict.out, with_lines(plain, c.lines, warned ? "F.OUT: FAIL (warnings)\n" : ""));
    EXPECT_EQ(strict.err, "");
  }
}

// pfhmake refuses what these rules find, whatever its --server.
TEST(ServerWarnings, ForcedRefusalsAreTheHeaderOver1024AndThe32BitAge) {
  // The substr(9) in the table drops "warning: ", which is nine characters long, since a finding's
  // text comes without its prefix. An expire time at the create time draws a warning with a server
  // but is not among the refusals.
  const struct {
    const char* what;
    std::string file;
    std::vector<std::string> texts;
  } refusal_cases[] = {
      {"the worked example", test::worked_example_file(), {}},
      {"header of 1024", upload_file(header_of(1024)), {}},
      {"header of 1025", upload_file(header_of(1025)), {big_header(1025).substr(9)}},
      {"expire at create", upload_file(set_expire(kCreate)), {}},
      {"expire at the 32-bit age", upload_file(set_expire(kCreate + kAgeLimit)), {}},
      {"expire past it",
       upload_file(set_expire(kCreate + kAgeLimit + 1)),
       {age_warning(kAgeLimit + 1).substr(9)}},
  };
  for (const auto& c : refusal_cases) {
    SCOPED_TRACE(c.what);
    FileReport report;
    // The files here end in a four-byte body, which is cut off because inspect_header takes the
    // header alone.
    ASSERT_EQ(inspect_header(c.file.substr(0, c.file.size() - 4), report), 0);
    std::vector<std::string> texts;
    // forced_refusals is given no server, so what it returns cannot depend on one.
    for (const Finding& finding : forced_refusals(report)) texts.push_back(finding.text);
    EXPECT_EQ(texts, c.texts);
  }
}

TEST(ServerWarnings, InspectHeaderReadsTheItemsOfAHeaderInMemory) {
  const std::string header = test::worked_example_header();
  FileReport report;
  ASSERT_EQ(inspect_header(header, report), 0);
  EXPECT_EQ(report.header_length, 179);
  EXPECT_EQ(report.items.size(), 25u);
  // The checks keep the order of the report, where the item structure comes second, after the
  // magic.
  EXPECT_EQ(report.checks[1].verdict, Verdict::pass);
  // One byte short cuts into the end item. This and an empty header give -1, unlike inspect_file,
  // which returns 0 for malformed files and leaves the fault to the checks.
  EXPECT_EQ(inspect_header(header.substr(0, 178), report), -1);
  EXPECT_EQ(inspect_header("", report), -1);
}

TEST(ServerWarnings, StrictNamesWarningsAfterTheFailedChecksAndKeepsTheWorstExitCode) {
  // One byte over the pi_pacsat limit, so the size warning appears beside the checksum failure.
  std::string broken = upload_file_of_size(153601);
  // The body consists of the letter B. Turning the last one into X adds 88 - 66 = 22, or 0x16,
  // which takes 0x821C to 0x8232.
  broken.back() = 'X';
  FakePlatform os;
  os.add_file("BAD.OUT", broken);
  os.add_file("GOOD.OUT", test::worked_example_file());
  EXPECT_EQ(pfhinfo_main(os, {"--strict", "--server", "pi_pacsat", "GOOD.OUT", "BAD.OUT"}), 1);
  // A failed check is named before "warnings" in the verdict, and the added lines stand between
  // the checks and that verdict.
  EXPECT_TRUE(os.out_text.ends_with(
      "  body checksum: fail: stored 0x821C, computed 0x8232 over the 153422 body bytes from "
      "offset 179\n"
      "warning: pi_pacsat refuses uploads over 153600 bytes: this file has 153601\n" +
      number_note + "\nBAD.OUT: FAIL (body checksum, warnings)\n"))
      << os.out_text;
  // This file draws the file number note, which leaves it at PASS under --strict.
  EXPECT_NE(os.out_text.find("\nGOOD.OUT: PASS\n"), std::string::npos);
  // The missing file's 2 is the result, whatever the other file gives.
  EXPECT_EQ(pfhinfo_main(os, {"--strict", "--server", "pi_pacsat", "GOOD.OUT", "MISSING"}), 2);
}

TEST(ServerWarnings, BodyOptionTakesTheServerOptions) {
  FakePlatform os;
  os.add_file("F.OUT", upload_file(set_text(pfh_id::title, 65)));
  // --strict makes the verdict FAIL and the exit code 1, yet the body is written: a warning does
  // not stand in the way of extraction as a missing end item does.
  EXPECT_EQ(pfhinfo_main(os, {"--server", "pacsatsw", "--strict", "--body", "BODY", "F.OUT"}), 1);
  EXPECT_EQ(os.file("BODY"), "BBBB");
  EXPECT_TRUE(os.out_text.ends_with(cut_warning("pacsatsw", "title", 64, 65) + "\n" +
                                    split_note("pacsatsw", 233) +
                                    "\nF.OUT: FAIL (warnings)\nbody: 4 bytes written to BODY\n"))
      << os.out_text;
}

TEST(ServerWarnings, UsageErrors) {
  // Each case gives the first line of error text, which says what is wrong before the usage
  // follows. --strict after the file name counts as unknown, so options have to come first, and
  // --version is accepted just by itself.
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--server"}, "pfhinfo: --server takes a server: pi_pacsat or pacsatsw\n"},
      {{"--server", "pacsat", "F.OUT"}, "pfhinfo: unknown server pacsat: pi_pacsat or pacsatsw\n"},
      {{"--server", "every reader", "F.OUT"},
       "pfhinfo: unknown server every reader: pi_pacsat or pacsatsw\n"},
      {{"--server", "pi_pacsat", "--server", "pacsatsw", "F.OUT"},
       "pfhinfo: --server given twice\n"},
      {{"--server", "pi_pacsat"}, "pfhinfo: no file given\n"},
      {{"--server", "pi_pacsat", "F.OUT", "--strict"}, "pfhinfo: unknown option --strict\n"},
      {{"--json", "--body", "B", "F.OUT"}, "pfhinfo: --json cannot be used with --body\n"},
      {{"--strict", "--server", "pi_pacsat", "--body", "B"},
       "pfhinfo: --body takes OUT and one FILE\n"},
      {{"--version", "F.OUT"}, "pfhinfo: unknown option --version\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // F.OUT exists and is sound here, so the exit code 2 can come from the arguments alone.
    const Shown result = run(test::worked_example_file(), c.args);
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.out, "");
    // Cuts the error text after its first newline; the usage that follows is looked for
    // separately.
    EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1), c.error);
    EXPECT_NE(result.err.find("\nusage: pfhinfo FILE...  "), std::string::npos);
  }
}

TEST(ServerWarnings, HelpAndVersionAlone) {
  for (const char* help : {"-h", "--help"}) {
    // The file on the platform is empty and not named in the arguments; it merely fills the
    // parameter. Help goes to the normal output with exit code 0, while the usage after a mistake
    // goes to the error output with 2.
    const Shown shown = run("", {help});
    EXPECT_EQ(shown.code, 0);
    EXPECT_EQ(shown.out.rfind("usage: pfhinfo FILE...  ", 0), 0u);
    EXPECT_EQ(shown.err, "");
  }
  const Shown version = run("", {"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "pfhinfo " TOVRANK_VERSION "\n");
}

}  // namespace
}  // namespace tovrank::pfhinfo
