// The whole conversion of one message, run end to end: the built tovrank in
// a station directory, its console, exit code and every file it leaves,
// compared byte for byte; each output also passes pfhinfo.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "e2e/station.h"
#include "support/worked_example.h"

namespace tovrank::test {
namespace {

// The console that follows console_head() when the body is stored as it is. The tests compare the
// whole console, so the missing line break after the last name matters: "/k" output starts with
// its own.
constexpr const char* kStoredTail =
    "\nMessage title: FF1301T1.IN\nOutput file: C:\\OUT\\FF1301T1.OUT";
// The same for a packed body. The shell line ends with its own line break and the next text starts
// with another, so an empty line stands before "Output file", which the stored form does not have.
constexpr const char* kPackedTail =
    "\nMessage title: FF1301T1.IN\nExecuting shell: pkzip FF1301T1 FF1301T1.IN\n"
    "\nOutput file: C:\\OUT\\FF1301T1.OUT";

// What the header of a run should hold, item by item.
struct HeaderValues {
  // The defaults describe the worked example, so a case sets only the values its configuration
  // changes.
  std::string source = "Q0XYZ";
  // Six characters, filled up with blanks and without an SSID. expected_header() counts on that
  // width in its fixed length.
  std::string uploader = "Q0XYZ ";
  std::string keywords = "BBS MAIL";
  std::string user_file_name = "FF1301T1.IN";
  unsigned priority = 0;
  unsigned compression = 0;
  // 740000000, the frozen clock, plus 172800 seconds, which is two days.
  std::uint32_t expire = 740172800;
};

// One header item: the id in two bytes, the value's size in one, then the value. The size byte
// limits a value to 255 bytes.
std::string item(unsigned id, const std::string& value) {
  return le(id, 2) + static_cast<char>(value.size()) + value;
}

// The header the format gives for these values and this body, laid out item
// by item as the item table has them; the worked example anchors it.
std::string expected_header(const HeaderValues& v, const std::string& body) {
  // 139 covers the signature, the item heads, the fixed-size values with the six-byte uploader,
  // and the end item; 5 is "Q9ABC" and 11 is "FF1301T1.IN". With the defaults that makes 139 + 5 +
  // 5 + 11 + 8 + 11 = 179, and the file size item for the body "TEST" holds 183. A new item or a
  // longer title must be counted here too.
  const std::uint32_t length =
      139 + v.source.size() + 5 + 11 + v.keywords.size() + v.user_file_name.size();
  const std::uint32_t created = static_cast<std::uint32_t>(kClock);
  std::string h = "\xAA\x55";
  h += item(0x01, le(0, 4)) + item(0x02, "        ") + item(0x03, "   ");
  h += item(0x04, le(length + body.size(), 4)) + item(0x05, le(created, 4)) +
       item(0x06, le(created, 4));
  // The header's own checksum, item 0x0A, goes in as zero here and is filled in last.
  h += item(0x07, le(0, 1)) + item(0x08, le(2, 1)) + item(0x09, le(checksum_of(body), 2)) +
       item(0x0A, le(0, 2)) + item(0x0B, le(length, 2));
  h += item(0x10, v.source) + item(0x11, v.uploader) + item(0x12, le(0, 4)) + item(0x13, le(0, 1)) +
       item(0x14, "Q9ABC") + item(0x15, "      ") + item(0x16, le(0, 4));
  h += item(0x17, le(v.expire, 4)) + item(0x18, le(v.priority, 1)) +
       item(0x19, le(v.compression, 1));
  h += item(0x22, "FF1301T1.IN") + item(0x23, v.keywords) + item(0x26, v.user_file_name);
  // The end item: id 0 and size 0, without a value.
  h += std::string(3, '\0');
  // The sum is taken over the complete header while its own two bytes are still zero, then written
  // over them. They stand at offset 63: the items 0x01 to 0x09 end at 60, and three bytes of item
  // head follow. Summing after the replacement would give another value.
  const std::string sum = le(checksum_of(h), 2);
  h.replace(63, 2, sum);
  return h;
}

// Where two byte strings first differ, for a readable failure.
std::string first_difference(const std::string& got, const std::string& want) {
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  if (at == got.size() && at == want.size()) return "equal";
  auto hex = [](const std::string& s, std::size_t i) {
    if (i >= s.size()) return std::string("end");
    char text[3];
    // The cast keeps bytes above 127 from being sign-extended; a negative char would print as
    // FFFFFF.. and be cut to "FF" in this buffer.
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned char>(s[i]));
    return std::string(text);
  };
  return "first difference at offset " + std::to_string(at) + ": got " + hex(got, at) + ", want " +
         hex(want, at) + " (sizes " + std::to_string(got.size()) + " and " +
         std::to_string(want.size()) + ")";
}

// Asks for both the exit code and the PASS text, and prints what pfhinfo said if either is wrong.
// A failure does not stop the caller.
void expect_pfhinfo_passes(const std::string& file) {
  const ProcessResult check = pfhinfo({file});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_NE(check.out.find(": PASS"), std::string::npos) << check.out;
}

TEST(Conversion, WorkedExampleEndToEnd) {
  const std::string golden = worked_example_header();
  // Checks expected_header() against the independent example before tovrank runs. HeaderEdgeCases
  // relies on the same function, so a failure here puts its results in doubt as well.
  ASSERT_EQ(first_difference(expected_header({}, "TEST"), golden), "equal")
      << "the test's own header layout must give the worked example";

  const Station station;
  write_file(station.in("Q9ABC.IN"), "TEST");
  const ProcessResult result = station.run({"Q9ABC.IN"});

  EXPECT_EQ(result.out, console_head("C:\\IN\\Q9ABC.IN") + kStoredTail);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  const std::string output = read_file(station.out("FF1301T1.OUT"));
  EXPECT_EQ(first_difference(output, golden + "TEST"), "equal");
  EXPECT_EQ(list_dir(station.out("")), std::vector<std::string>{"FF1301T1.OUT"});
  // The day of the month and the last sequence number used, the same 13 and 01 that stand in the
  // title.
  EXPECT_EQ(read_file(station.path("tovrank.dat")), "13 1 ");
  EXPECT_EQ(read_file(station.in("Q9ABC.IN")), "TEST");
  expect_pfhinfo_passes(station.out("FF1301T1.OUT"));
}

// "/k" deletes the message once its output is complete, and says so.
TEST(Conversion, KillOptionRemovesTheMessageAfterTheOutput) {
  for (const char* option : {"/k", "/K"}) {
    SCOPED_TRACE(option);
    // A fresh station for each option: the first run removes the message and uses up number 1, so
    // a second run in the same place would find no input.
    const Station station;
    write_file(station.in("Q9ABC.IN"), "TEST");
    const ProcessResult result = station.run({"Q9ABC.IN", option});

    EXPECT_EQ(result.out,
              console_head("C:\\IN\\Q9ABC.IN") + kStoredTail + "\nRemoved C:\\IN\\Q9ABC.IN\n");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(list_dir(station.in("")), std::vector<std::string>{});
    const std::string golden = worked_example_header();
    EXPECT_EQ(first_difference(read_file(station.out("FF1301T1.OUT")), golden + "TEST"), "equal");
  }
}

// One configuration and message, with the header values that differ from the worked example's.
struct HeaderCase {
  const char* name;
  StationConfig config;
  std::string message;
  HeaderValues want;
  // Files in OUT before the run.
  std::function<void(const Station&)> before = [](const Station&) {};
};

// Each entry changes one setting and the header values that follow from it. Expiry is the clock
// plus days times 86400, kept in 32 bits: 32767 days give 740000000 + 2831068800 = 3571068800. For
// 40000, read as -25536, the sum is -1466310400, and adding 2^32 gives 2828656896.
std::vector<HeaderCase> header_cases() {
  auto config = [](auto change) {
    StationConfig c;
    change(c);
    return c;
  };
  auto values = [](auto change) {
    HeaderValues v;
    change(v);
    return v;
  };
  const std::string stored_max = export_message(32767, 2);
  const std::string large = export_message(100000, 3);
  return {
      {"empty line 8: the keywords are its line feed",
       config([](StationConfig& c) { c.keywords_line = ""; }), "TEST",
       values([](HeaderValues& v) { v.keywords = "\n"; })},
      {"line 8 only a \";\": no cut, the line feed stays",
       config([](StationConfig& c) { c.keywords_line = ";"; }), "TEST",
       values([](HeaderValues& v) { v.keywords = ";\n"; })},
      {"keywords keep their trailing blanks",
       config([](StationConfig& c) { c.keywords_line = "FRENCH BBS MAIL    ;key words"; }), "TEST",
       values([](HeaderValues& v) { v.keywords = "FRENCH BBS MAIL    "; })},
      {"six-character callsign fills the uploader",
       config([](StationConfig& c) { c.callsign = "Q0XYZA"; }), "TEST",
       values([](HeaderValues& v) { v.source = v.uploader = "Q0XYZA"; })},
      {"four-character callsign: two blanks", config([](StationConfig& c) { c.callsign = "Q0XY"; }),
       "TEST", values([](HeaderValues& v) {
         v.source = "Q0XY";
         v.uploader = "Q0XY  ";
       })},
      {"callsign with SSID: the uploader without it",
       config([](StationConfig& c) { c.callsign = "Q0XYZ-11"; }), "TEST",
       values([](HeaderValues& v) { v.source = "Q0XYZ-11"; })},
      {"priority 256 keeps its low byte 0",
       config([](StationConfig& c) { c.file_priority = "256"; }), "TEST",
       values([](HeaderValues& v) { v.priority = 0; })},
      {"priority -1 is 0xFF", config([](StationConfig& c) { c.file_priority = "-1"; }), "TEST",
       values([](HeaderValues& v) { v.priority = 0xFF; })},
      {"validity 0: expires when created", config([](StationConfig& c) { c.validity_days = "0"; }),
       "TEST", values([](HeaderValues& v) { v.expire = 740000000; })},
      {"validity -1: expires a day before",
       config([](StationConfig& c) { c.validity_days = "-1"; }), "TEST",
       values([](HeaderValues& v) { v.expire = 739913600; })},
      {"validity 32767: past 2^31, still 32 bits",
       config([](StationConfig& c) { c.validity_days = "32767"; }), "TEST",
       values([](HeaderValues& v) { v.expire = 3571068800u; })},
      {"validity 40000 reads as -25536 and wraps below zero",
       config([](StationConfig& c) { c.validity_days = "40000"; }), "TEST",
       values([](HeaderValues& v) { v.expire = 2828656896u; })},
      {"empty message file: the header alone", {}, "", {}},
      {"largest stored body, 32767 bytes under limit 32767: the sum wraps",
       config([](StationConfig& c) { c.size_limit = "32767"; }),
       stored_max,
       {}},
      {"compressed body", config([](StationConfig& c) { c.size_limit = "100"; }),
       export_message(5000, 4), values([](HeaderValues& v) {
         // Only the user file name turns to .ZIP; item 0x22 keeps the title FF1301T1.IN. The
         // header grows by one byte, to 180.
         v.user_file_name = "FF1301T1.ZIP";
         v.compression = 2;
       })},
      // The limit is 16 bits: 100000 reads as -31072, so no limit lets a
      // 100,000-byte message be stored; it is always packed.
      {"100,000-byte message under limit 100000",
       config([](StationConfig& c) { c.size_limit = "100000"; }), large,
       values([](HeaderValues& v) {
         v.user_file_name = "FF1301T1.ZIP";
         v.compression = 2;
       })},
  };
}

TEST(Conversion, HeaderEdgeCases) {
  for (const HeaderCase& c : header_cases()) {
    SCOPED_TRACE(c.name);
    const Station station(c.config);
    write_file(station.in("Q9ABC.IN"), c.message);
    c.before(station);
    const ProcessResult result = station.run({"Q9ABC.IN"});

    // Taken from the expected values, not from the output, so a message packed or stored by
    // mistake fails on the console comparison.
    const bool packed = c.want.compression == 2;
    // A message that starts with "SP " has that line, up to its CR, and the closing "/EX" echoed
    // on the console. "TEST" and the empty message echo nothing.
    const std::string listing = c.message.starts_with("SP ")
                                    ? "\n" + c.message.substr(0, c.message.find('\r')) + "\n\n/EX"
                                    : "";
    EXPECT_EQ(result.out,
              console_head("C:\\IN\\Q9ABC.IN") + listing + (packed ? kPackedTail : kStoredTail));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(list_dir(station.out("")), std::vector<std::string>{"FF1301T1.OUT"});
    EXPECT_EQ(read_file(station.in("Q9ABC.IN")), c.message);

    const std::string output = read_file(station.out("FF1301T1.OUT"));
    std::size_t length = 0;
    // Also sets length to where the items end, which splits the output into header and body below.
    const std::vector<HeaderItem> items = read_items(output, &length);
    // An ASSERT, so a wrong count ends the whole test, including the cases still to come.
    ASSERT_EQ(items.size(), 25u) << "24 items and the end item";
    const std::string body = output.substr(length);
    const std::string header = output.substr(0, length);
    // The expected sizes and checksum are computed from the body found in the output, because an
    // archive's bytes are not known beforehand. This proves that header and body agree; whether
    // the body is right is checked further down.
    EXPECT_EQ(first_difference(header, expected_header(c.want, body)), "equal");

    // The fields the cases are about, where they stand.
    EXPECT_EQ(little_endian(output.substr(29, 4)), output.size()) << "file size";
    // The items up to 0x0B have values of fixed size, so these offsets hold for every case. From
    // item 0x10 on the callsign's length shifts what follows, so those values are looked up by id.
    EXPECT_EQ(little_endian(output.substr(58, 2)), checksum_of(body)) << "body checksum";
    EXPECT_EQ(little_endian(output.substr(68, 2)), length) << "body offset";
    EXPECT_EQ(item_value(items, 0x17), le(c.want.expire, 4)) << "expire time";
    EXPECT_EQ(item_value(items, 0x18), le(c.want.priority, 1)) << "priority";
    EXPECT_EQ(item_value(items, 0x19), le(c.want.compression, 1)) << "compression type";
    EXPECT_EQ(item_value(items, 0x23), c.want.keywords) << "keywords";
    EXPECT_EQ(item_value(items, 0x10), c.want.source) << "source";
    EXPECT_EQ(item_value(items, 0x11), c.want.uploader) << "AX.25 uploader";
    expect_pfhinfo_passes(station.out("FF1301T1.OUT"));

    if (!packed) {
      // Comparing to a bool keeps a failure from printing up to 32767 bytes of message.
      EXPECT_EQ(body == c.message, true) << "the body is the message, unchanged";
      continue;
    }
    // The body is an archive that Info-ZIP accepts, holding exactly the
    // message under its title.
    const std::string zip = station.path("body.zip");
    // Puts the body into body.zip for the unzip calls below, and checks that pfhinfo cuts the file
    // at the same place as read_items().
    EXPECT_EQ(pfhinfo_body(station.out("FF1301T1.OUT"), zip) == body, true);
    const ProcessResult tested = unzip({"-t", zip});
    EXPECT_EQ(tested.exit_code, 0) << tested.out << tested.err;
    // -Z1 lists the bare names, one to a line, so a second entry in the archive or a stored path
    // would show.
    EXPECT_EQ(unzip({"-Z1", zip}).out, "FF1301T1.IN\n");
    EXPECT_EQ(unzip({"-p", zip, "FF1301T1.IN"}).out == c.message, true)
        << "archived message differs";
  }
}

}  // namespace
}  // namespace tovrank::test
