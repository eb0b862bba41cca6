// pfhinfo --json read back with nlohmann-json: the text report of the same
// file is rebuilt line by line from the object, and each decoded value
// agrees with its raw bytes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/common.h"
#include "pfh/pfh_reader.h"
#include "platform/fake_platform.h"
#include "upload_files.h"

namespace tovrank::pfhinfo {
namespace {

using nlohmann::json;
using test::hex_bytes;

// The length 11 keeps the NUL and the z behind it, which a plain C string would lose. The bytes
// cover what a JSON writer has to escape (quote, backslash, control bytes) and what it has to
// recode (E9, which is not UTF-8 by itself).
const std::string odd_text("a\"b\\c\x01\n\x7F\xE9\0z", 11);

struct File {
  const char* what;
  std::string bytes;
};

// The files both reports are made from, good and damaged. They are built anew at each call, so a
// test may change its copy.
std::vector<File> files() {
  std::string broken = test::worked_example_file();
  // The last byte is overwritten, not added to, so the file keeps its size and differs from the
  // worked example in that byte.
  broken.back() = 'X';
  return {
      {"the worked example", test::worked_example_file()},
      {"odd bytes in the keywords, a long title", test::upload_file([](PfhHeader& h) {
         h.set_text(pfh_id::keywords, odd_text);
         // One character more than the 64 that pacsatsw looks at, so this file also brings a
         // warning into the comparison when that server is named.
         h.set_text(pfh_id::title, std::string(65, 'T'));
       })},
      {"a wrong body checksum", broken},
      {"magic alone", hex_bytes("AA 55")},
      {"a number of the wrong width",
       hex_bytes("AA 55 04 00 03 05 00 00 0A 00 02 00 00 0B 00 02 00 00 00 00 00")},
      {"an item of other software and an unknown one",
       hex_bytes("AA 55 20 00 01 42 21 00 02 49 44 7F 00 01 00 00 00 00")},
  };
}

// What one run leaves behind: the exit code and the two output streams, kept apart so that a test
// can see that nothing went to the wrong one.
struct Shown {
  int code;
  std::string out;
  std::string err;
};

// The clock at the files' create time.
Shown run(const std::string& bytes, const std::vector<std::string>& args) {
  // A new platform for each run: FakePlatform gathers output over several calls, so a shared one
  // would mix the text and the JSON report.
  FakePlatform os;
  // A fixed clock keeps the results that depend on time the same at each run. It is also the `at`
  // a report shows when --at is not given.
  os.clock = 740000000;
  // The arguments must name F.OUT, the one file there is.
  os.add_file("F.OUT", bytes);
  const int code = pfhinfo_main(os, args);
  return {code, os.out_text, os.err_text};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the newline, and the one at the end of the text adds no empty line: "a\nb\n"
  // gives two lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "aa55" -> "AA 55", as the text report writes bytes.
std::string spaced_hex(const std::string& digits) {
  std::string text;
  // Takes two digits at a time, so the count must be even.
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    if (!text.empty()) text += ' ';
    text += static_cast<char>(std::toupper(static_cast<unsigned char>(digits[i])));
    text += static_cast<char>(std::toupper(static_cast<unsigned char>(digits[i + 1])));
  }
  return text;
}

std::string bytes_of(const std::string& digits) {
  std::string bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    // stoi throws on a pair that does not begin with a hex digit, which fails the test. "e9" gives
    // 233, and the cast makes that the byte E9.
    bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// Each character of a text value back to the byte it stands for.
std::string latin1_of(const std::string& utf8) {
  std::string bytes;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // ASCII, NUL and 7F included, is the same single byte in both encodings.
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else {
      // The lead byte's low two bits are the top of the value and the next byte gives the other
      // six: C3 A9 is 0xC0 | 0x29 = E9. This holds for characters up to U+00FF, whose lead byte is
      // C2 or C3. The ++i also steps over the second byte, so the loop does not read it as a
      // character.
      bytes +=
          static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    }
  }
  return bytes;
}

// The item line of the text report.
std::string item_line(const json& item) {
  const std::string id_and_name =
      format("0x%02X %s", item["id"].get<unsigned>(), item["name"].get<std::string>().c_str());
  // The columns have to match the text report exactly: the offset right-aligned in 6, id and name
  // left-aligned in 30. An item with an empty `shown` leaves the name's padding at the end, which
  // is cut off below. That loop stops at the latest at the id, so the line cannot run empty.
  std::string line = format("  %6lld  %-30s %s", item["offset"].get<long long>(),
                            id_and_name.c_str(), item["shown"].get<std::string>().c_str());
  while (line.back() == ' ') line.pop_back();
  return line;
}

// Works the value out again from the raw bytes and the item's definition, so a wrong value is
// found even where the text report does not show it.
void expect_value_from_raw(const json& item) {
  SCOPED_TRACE(item.dump());
  const std::string raw = bytes_of(item["raw"].get<std::string>());
  EXPECT_EQ(raw.size(), item["length"].get<std::size_t>());
  const json& value = item["value"];
  const std::uint16_t id = item["id"].get<std::uint16_t>();
  // Null for an id that has no definition. The condition below tests for that before it looks at
  // the kind.
  const PfhItemDef* def = find_def(id);
  // Three cases have no value: the end item, an unknown id, and a number whose length is not its
  // defined width. In the file with the wrong width, item 0x04 holds the three bytes 05 00 00: the
  // raw bytes are reported, but no number is made of them.
  if (id == pfh_id::end || def == nullptr ||
      (def->kind == PfhKind::Number && raw.size() != def->width)) {
    EXPECT_TRUE(value.is_null());
  } else if (def->kind == PfhKind::Number) {
    // Numbers are stored low byte first.
    EXPECT_EQ(value.get<std::uint32_t>(), get_le(raw));
  } else {
    // The JSON text is UTF-8 and the file's bytes are not, so the text is turned back to bytes
    // before comparing.
    EXPECT_EQ(latin1_of(value.get<std::string>()), raw);
  }
}

// The text report of the same file, line by line from the object.
std::vector<std::string> text_from_json(const json& report) {
  const std::string file = report["file"].get<std::string>();
  std::vector<std::string> lines = {file + ": " + std::to_string(report["size"].get<long long>()) +
                                    " bytes"};
  // An empty magic stands for a file without the start bytes; it gets no line.
  const std::string magic = report["magic"].get<std::string>();
  if (!magic.empty()) {
    lines.push_back(format("  %6d  %-30s %s", 0, "start of header", spaced_hex(magic).c_str()));
  }
  for (const json& item : report["items"]) {
    lines.push_back(item_line(item));
    // Checked on the same walk, so a test that rebuilds the text has also compared the values with
    // their bytes.
    expect_value_from_raw(item);
  }
  for (const json& check : report["checks"]) {
    const std::string result = check["result"].get<std::string>();
    const std::string detail = check["detail"].get<std::string>();
    // The text's own words.
    std::string line = "  " + check["name"].get<std::string>() + ": " + result;
    // A failed check puts a colon before its detail, other results a comma: "name: fail: detail"
    // against "name: result, detail".
    if (!detail.empty()) line += (result == "fail" ? ": " : ", ") + detail;
    lines.push_back(line);
  }
  for (const json& warning : report["warnings"]) {
    lines.push_back("warning: " + warning["text"].get<std::string>());
  }
  for (const json& note : report["notes"]) {
    lines.push_back("note: " + note["text"].get<std::string>());
  }
  // The names are joined with commas and put in brackets behind the verdict, as in "F.OUT: FAIL
  // (warnings)". With none failed, the brackets are left out too.
  std::string failed;
  for (const json& name : report["failed"]) {
    failed += (failed.empty() ? "" : ", ") + name.get<std::string>();
  }
  lines.push_back(file + ": " + report["verdict"].get<std::string>() +
                  (failed.empty() ? "" : " (" + failed + ")"));
  return lines;
}

TEST(JsonReport, CarriesEveryValueOfTheTextReport) {
  // No server, a server, and a server with --strict, under which warnings count as a failure. The
  // options that are not empty all name a server; the last check in the loop relies on that.
  for (const std::vector<std::string>& options : {std::vector<std::string>{},
                                                  {"--server", "pi_pacsat"},
                                                  {"--server", "pacsatsw", "--strict"}}) {
    for (const File& f : files()) {
      SCOPED_TRACE(testing::PrintToString(options) + " " + f.what);
      std::vector<std::string> args = options;
      args.push_back("F.OUT");
      // The same arguments run first without --json, and that output is the standard for the
      // object.
      const Shown text = run(f.bytes, args);
      args.insert(args.begin(), "--json");
      const Shown shown = run(f.bytes, args);
      // --json changes the form of the report, not the verdict, so the exit code stays.
      EXPECT_EQ(shown.code, text.code);
      EXPECT_EQ(shown.err, "");
      ASSERT_TRUE(shown.out.ends_with("}\n"));
      // The first newline has to be the last character. The keywords with a newline in them would
      // break this if it were written raw and not escaped.
      ASSERT_EQ(shown.out.find('\n'), shown.out.size() - 1) << "one line";
      const json report = json::parse(shown.out);
      EXPECT_EQ(text_from_json(report), lines_of(text.out));
      EXPECT_EQ(report.contains("server"), !options.empty());
    }
  }
}

TEST(JsonReport, OddBytesComeThroughAsTheirOwnCharacters) {
  const Shown shown =
      run(test::upload_file([](PfhHeader& h) { h.set_text(pfh_id::keywords, odd_text); }),
          {"--json", "--server", "pacsatsw", "F.OUT"});
  EXPECT_EQ(shown.code, 0);
  const json report = json::parse(shown.out);
  // Points into `report`, so it is good only while `report` lives and is not changed.
  const json* keywords = nullptr;
  for (const json& item : report["items"]) {
    if (item["name"] == "keywords") keywords = &item;
  }
  ASSERT_NE(keywords, nullptr);
  EXPECT_EQ((*keywords)["raw"], "6122625c63010a7fe9007a");
  // Twelve bytes for eleven in the file: E9 has become C3 A9. `length` below stays 11, because it
  // counts the file's bytes.
  EXPECT_EQ((*keywords)["value"], std::string("a\"b\\c\x01\n\x7F\xC3\xA9\0z", 12));
  // `shown` is the text report's own escaping and plain ASCII: here E9 is written out as a
  // backslash, x and two digits, while `value` holds the character itself.
  EXPECT_EQ((*keywords)["shown"], "\"a\\\"b\\\\c\\x01\\n\\x7F\\xE9\\x00z\"");
  EXPECT_EQ((*keywords)["length"], 11);
  EXPECT_EQ(report["server"], "pacsatsw");
  EXPECT_EQ(report["at"], 740000000);
  // Its 11 keywords make a header of 182 bytes, which Falcon holds whole: a
  // note.
  EXPECT_EQ(report["warnings"], json::array());
  ASSERT_EQ(report["notes"].size(), 2u);
  EXPECT_EQ(report["notes"][0]["rule"], "header length");
  EXPECT_EQ(report["notes"][0]["limit"], 182);
  EXPECT_EQ(report["notes"][0]["found"], 182);
  EXPECT_EQ(report["notes"][1]["rule"], "file number");
  EXPECT_EQ(report["verdict"], "PASS");
}

TEST(JsonReport, WarningsCarryTheirRuleLimitAndFinding) {
  const Shown shown = run(test::upload_file([](PfhHeader& h) {
                            h.set_text(pfh_id::title, std::string(65, 'T'));
                            // `found` is the expire time less the create time: 1 - 740000000 =
                            // -739999999.
                            h.set_number(pfh_id::expire_time, 1);
                          }),
                          {"--json", "--server", "pacsatsw", "--strict", "F.OUT"});
  EXPECT_EQ(shown.code, 1);
  const json report = json::parse(shown.out);
  // The delimiter j is needed: the first text ends in a bracket and a quote, which would close a
  // plain raw string there. Arrays compare in order, so the order of the warnings is fixed here as
  // well.
  EXPECT_EQ(report["warnings"], json::parse(R"j([
      {"server": "pacsatsw", "rule": "text length", "item": "title", "limit": 64, "found": 65,
       "text": "pacsatsw's own listing and selection see the first 64 characters of the title: it has 65 (the stored file and its directory frames keep them all)"},
      {"server": "pacsatsw", "rule": "expire time", "item": null, "limit": 0,
       "found": -739999999,
       "text": "pacsatsw deletes the file at once: its expire time 1 is at or before its create time 740000000"}
    ])j"));
  EXPECT_EQ(report["notes"], json::parse(R"j([
      {"server": "pacsatsw", "rule": "header length", "item": null, "limit": 182, "found": 233,
       "text": "pacsatsw sends a header over 182 bytes in several directory frames (this one has 233); Falcon puts them together again"},
      {"server": "pacsatsw", "rule": "file number", "item": null, "limit": 0, "found": 0,
       "text": "pacsatsw lists a file uploaded with file number 0 under the next free number after the one its UL_GO_RESP gave (its file on disk keeps the one given) unless the uploader first writes the server's number into the header, as Falcon does"}
    ])j"));
  EXPECT_EQ(report["verdict"], "FAIL");
  EXPECT_EQ(report["failed"], json::parse(R"j(["warnings"])j"));
}

// The time the rules were measured from, and what the servers' clock finds.
TEST(JsonReport, ExpiryIsMeasuredFromAt) {
  // One second after the file expires, hence the -1 found below. Without --strict the warning
  // leaves the exit code at 0.
  const Shown shown = run(test::worked_example_file(), {"--json", "--server", "pi_pacsat", "--at",
                                                        "1993-06-15T19:33:21Z", "F.OUT"});
  EXPECT_EQ(shown.code, 0);
  const json report = json::parse(shown.out);
  EXPECT_EQ(report["at"], 740172801);
  EXPECT_EQ(report["warnings"], json::parse(R"j([
      {"server": "pi_pacsat", "rule": "time left", "item": null, "limit": 0, "found": -1,
       "text": "pi_pacsat deletes the file when it restarts: it expires at 1993-06-15 19:33:20 UTC, before it can be uploaded (1993-06-15 19:33:21 UTC)"}
    ])j"));
  // Exactly an hour before the expiry. Found and limit are both 3600, so the limit itself still
  // counts as within the hour.
  const Shown soon = run(test::worked_example_file(), {"--json", "--server", "pacsatsw", "--at",
                                                       "1993-06-15T18:33:20Z", "F.OUT"});
  EXPECT_EQ(json::parse(soon.out)["notes"][0], json::parse(R"j(
      {"server": "pacsatsw", "rule": "time left", "item": null, "limit": 3600, "found": 3600,
       "text": "pacsatsw deletes the file at its first directory maintenance after 1993-06-15 19:33:20 UTC: it expires within the hour, 3600 s after 1993-06-15 18:33:20 UTC"}
    )j"));
}

TEST(JsonReport, OneArrayForSeveralFilesWithAnObjectForEachThatCanBeRead) {
  FakePlatform os;
  os.add_file("A.OUT", test::worked_example_file());
  os.add_file("B.OUT", hex_bytes("AA 55"));
  // The missing file sets the exit code to 2 but does not stop the run: the file named after it is
  // still reported.
  EXPECT_EQ(pfhinfo_main(os, {"--json", "A.OUT", "MISSING.OUT", "B.OUT"}), 2);
  EXPECT_EQ(os.err_text, "pfhinfo: MISSING.OUT: No such file or directory\n");
  // accept tests the text without throwing, so a failure prints the output instead of ending in an
  // exception from parse.
  ASSERT_TRUE(json::accept(os.out_text)) << os.out_text;
  const json reports = json::parse(os.out_text);
  ASSERT_TRUE(reports.is_array());
  ASSERT_EQ(reports.size(), 2u) << os.out_text;
  EXPECT_EQ(reports[0]["file"], "A.OUT");
  EXPECT_EQ(reports[0]["verdict"], "PASS");
  // The missing file leaves no gap or null in the array, so a reader must go by `file` and not by
  // the position of the argument.
  EXPECT_EQ(reports[1]["file"], "B.OUT");
  EXPECT_TRUE(reports[1]["header_length"].is_null());
  EXPECT_EQ(reports[1]["failed"], json::parse(R"(["item structure"])"));
  // An object a line, so a reader of lines still finds them.
  EXPECT_EQ(lines_of(os.out_text).size(), 4u);
}

TEST(JsonReport, SeveralFilesNoneReadableIsAnEmptyArrayOneFileAnObject) {
  FakePlatform os;
  // Two names make it an array even when neither can be read; the number of files asked for
  // decides, not the number found.
  EXPECT_EQ(pfhinfo_main(os, {"--json", "MISSING.OUT", "NONE.OUT"}), 2);
  EXPECT_EQ(os.out_text, "[]\n");
  // The platform adds to its output from call to call, so it is emptied before the next run is
  // judged.
  os.out_text.clear();
  EXPECT_EQ(pfhinfo_main(os, {"--json", "MISSING.OUT"}), 2);
  EXPECT_EQ(os.out_text, "");
  os.add_file("A.OUT", test::worked_example_file());
  // The "--" is not counted as a file: one name behind it still gives an object.
  EXPECT_EQ(pfhinfo_main(os, {"--json", "--", "A.OUT"}), 0);
  EXPECT_TRUE(json::parse(os.out_text).is_object());
}

// Without --server, the rules of every reader still give their warnings.
TEST(JsonReport, EveryReadersWarningWithoutAServer) {
  const Shown shown =
      run(test::upload_file([](PfhHeader& h) {
            // Three texts of 255, the most that an item's length byte can hold.
            for (const std::uint16_t id : {pfh_id::title, pfh_id::keywords, pfh_id::destination}) {
              h.set_text(id, std::string(255, 'T'));
            }
            // 116 brings the header to 1025 bytes, one over the 1024 of the rule. A change to the
            // other items in this header shifts that sum.
            h.set_text(pfh_id::user_file_name, std::string(116, 'U'));
          }),
          {"--json", "--strict", "F.OUT"});
  EXPECT_EQ(shown.code, 1);
  const json report = json::parse(shown.out);
  EXPECT_FALSE(report.contains("server"));
  EXPECT_EQ(report["warnings"], json::parse(R"([
      {"server": "every reader", "rule": "header length", "item": null, "limit": 1024,
       "found": 1025,
       "text": "PacSatSW's buffers hold 1024 header bytes, Falcon cannot read a header over 1025: this header has 1025"}
    ])"));
  EXPECT_EQ(report["failed"], json::parse(R"(["warnings"])"));
}

}  // namespace
}  // namespace tovrank::pfhinfo
