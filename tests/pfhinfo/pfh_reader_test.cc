// The pfhinfo reader on files held in memory: a sound file shown in full,
// single faults named, malformed input reported without a crash.
#include "pfh/pfh_reader.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/fake_platform.h"
#include "support/worked_example.h"

namespace tovrank::pfhinfo {
namespace {

using test::hex_bytes;

// The string holds a 179-byte header followed by the 4-byte body TEST, 183 bytes in all. The fault
// cases below patch copies of it at fixed offsets, so a change to its layout moves every offset
// they rely on.
const std::string example = test::worked_example_file();

// Each item line starts with the offset of the item's id. The value follows three bytes later,
// after a two-byte id and a one-byte length: the file size item at 26 has its value at 29 to 32,
// and the next item begins at 33. The text is compared exactly, so column widths and line order
// count as well.
const char* const example_report =
    "FF1301T1.OUT: 183 bytes\n"
    "       0  start of header                AA 55\n"
    "       2  0x01 file number               0\n"
    "       9  0x02 file name                 8 blanks\n"
    "      20  0x03 file ext                  3 blanks\n"
    "      26  0x04 file size                 183\n"
    "      33  0x05 create time               740000000 (1993-06-13 19:33:20 UTC)\n"
    "      40  0x06 last modified time        740000000 (1993-06-13 19:33:20 UTC)\n"
    "      47  0x07 SEU flag                  0\n"
    "      51  0x08 file type                 2\n"
    "      55  0x09 body checksum             320 (0x0140)\n"
    "      60  0x0A header checksum           5250 (0x1482)\n"
    "      65  0x0B body offset               179\n"
    "      70  0x10 source                    \"Q0XYZ\"\n"
    "      78  0x11 AX.25 uploader            \"Q0XYZ \"\n"
    "      87  0x12 upload time               0 (not set)\n"
    "      94  0x13 download count            0\n"
    "      98  0x14 destination               \"Q9ABC\"\n"
    "     106  0x15 AX.25 downloader          6 blanks\n"
    "     115  0x16 download time             0 (not set)\n"
    "     122  0x17 expire time               740172800 (1993-06-15 19:33:20 UTC)\n"
    "     129  0x18 priority                  0\n"
    "     133  0x19 compression type          0 (none)\n"
    "     137  0x22 title                     \"FF1301T1.IN\"\n"
    "     151  0x23 keywords                  \"BBS MAIL\"\n"
    "     162  0x26 user file name            \"FF1301T1.IN\"\n"
    "     176  0x00 end of header\n"
    "  magic: pass, AA 55\n"
    "  item structure: pass, 24 items and the end item, header 179 bytes\n"
    "  header checksum: pass, 0x1482\n"
    "  body offset: pass, 179\n"
    "  file size: pass, 183 bytes\n"
    "  body checksum: pass, 0x0140 over 4 bytes\n"
    "FF1301T1.OUT: PASS\n";

// Malformed content still makes inspect_file return 0 and shows up in the report's checks, which
// is why this helper can expect 0 for broken files too. The handle is declared after the platform
// it came from and is therefore destroyed before it.
FileReport inspect_bytes(const std::string& bytes) {
  FakePlatform os;
  os.add_file("F", bytes);
  std::unique_ptr<RawFile> file = os.open_raw("F", RawMode::Read);
  FileReport report;
  std::string error;
  EXPECT_EQ(inspect_file(*file, report, error), 0) << error;
  return report;
}

// "check: detail" of every failed check.
std::vector<std::string> failures(const FileReport& report) {
  std::vector<std::string> failed;
  for (const Check& check : report.checks) {
    // Failures keep the order of the report's checks, so element 0 is the first check that failed.
    if (check.verdict == Verdict::fail) failed.push_back(check.name + ": " + check.detail);
  }
  return failed;
}

TEST(InspectFile, WorkedExampleShowsEveryValueAndPasses) {
  const FileReport report = inspect_bytes(example);
  EXPECT_TRUE(report.passed());
  EXPECT_EQ(report.header_length, 179);
  EXPECT_EQ(report.file_size, 183);
  // The end item is kept in the list too: 24 items and the end item make 25.
  ASSERT_EQ(report.items.size(), 25u);
  EXPECT_EQ(format_report("FF1301T1.OUT", report), example_report);
}

TEST(InspectFile, SingleFaultsAreNamed) {
  // Each change patches a fresh copy of the example, and failed lists all the failures it must
  // cause, in report order. In the first case the title's value starts at 140, so F becomes G and
  // the byte sum rises by one, from 0x1482 to 0x1483.
  const struct {
    const char* name;
    std::function<void(std::string&)> change;
    std::vector<std::string> failed;
  } cases[] = {
      {"a header byte changed",
       [](std::string& f) { f[140] = 'G'; },
       {"header checksum: stored 0x1482 at offset 63, computed 0x1483"}},
      {"a body byte changed",
       [](std::string& f) { f[181] = 'T'; },
       {"body checksum: stored 0x0140, computed 0x0141 over the 4 body bytes from offset 179"}},
      {"a byte cut off the end",
       [](std::string& f) { f.pop_back(); },
       {"file size: the item at offset 26 says 183, the file has 182 bytes",
        "body checksum: stored 0x0140, computed 0x00EC over the 3 body bytes from offset 179"}},
      {"wrong file size, checksum mended",
       [](std::string& f) {
         // The stored size goes from 183 (0xB7) to 184 (0xB8), which adds one to the header's byte
         // sum. The low byte of the stored checksum, at offset 63, has to rise from 0x82 to 0x83
         // with it, or the header checksum would fail as well.
         f[29] = '\xB8';
         f[63] = '\x83';
       },
       {"file size: the item at offset 26 says 184, the file has 183 bytes"}},
      {"wrong body offset, checksum mended",
       [](std::string& f) {
         // The low byte of the stored body offset goes from 179 (0xB3) to 180 (0xB4). Mending the
         // checksum by the same one leaves the body offset as the sole failure.
         f[68] = '\xB4';
         f[63] = '\x83';
       },
       {"body offset: the item at offset 65 says 180, the header ends at 179"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = example;
    c.change(bytes);
    const FileReport report = inspect_bytes(bytes);
    EXPECT_FALSE(report.passed());
    EXPECT_EQ(failures(report), c.failed);
    const std::string text = format_report("X.OUT", report);
    // The verdict line gives the names of the failed checks without their details, hence the cut
    // at the first colon. Just the shortened file fails twice here, so its text ends in FAIL (file
    // size, body checksum).
    EXPECT_TRUE(text.ends_with(": FAIL (" + c.failed[0].substr(0, c.failed[0].find(':')) +
                               (c.failed.size() > 1 ? ", body checksum" : "") + ")\n"))
        << text;
  }
}

// Each item takes 3 + 255 = 258 bytes, so the loop stops after 272 of them, at 2 + 272 * 258 =
// 70178 bytes. That is past the 65535 bytes a header can hold, so the reader meets the limit
// before it meets the end of the file.
std::string many_items_without_end() {
  std::string bytes = hex_bytes("AA 55");
  while (bytes.size() < 70000) bytes += hex_bytes("7F 00 FF") + std::string(255, 'x');
  return bytes;
}

TEST(InspectFile, MalformedInputNamesTheFaultAndOffset) {
  const struct {
    const char* name;
    std::string bytes;
    std::string failed;  // the first failed check, with its detail
  } cases[] = {
      {"empty file", "", "magic: the file is empty: not a PACSAT file"},
      {"one byte", "\xAA", "magic: the file ends at offset 1, inside the magic: not a PACSAT file"},
      {"a ZIP archive", "PK\x03\x04 and more",
       "magic: offset 0 holds 50 4B, expected AA 55: not a PACSAT file"},
      {"magic alone", hex_bytes("AA 55"),
       "item structure: no end item: the items run to the end of the file at offset 2"},
      {"cut inside an id", hex_bytes("AA 55 01"),
       "item structure: the item at offset 2 is cut off: the file ends at offset 3, inside its id "
       "and length"},
      {"a length past the end", hex_bytes("AA 55 22 00 0B 46 46"),
       "item structure: the 0x22 title item at offset 2 claims 11 value bytes, but the file ends "
       "at offset 7"},
      {"no end item", example.substr(0, 176),
       "item structure: no end item: the items run to the end of the file at offset 176"},
      {"an end item with a value", hex_bytes("AA 55 00 00 01 00"),
       "item structure: the end item at offset 2 has 1 value bytes, expected 0"},
      {"items beyond the largest header", many_items_without_end(),
       "item structure: no end item in the first 65535 bytes, the most a header can hold"},
      {"a number of the wrong width",
       hex_bytes("AA 55 04 00 03 05 00 00 0A 00 02 00 00 0B 00 02 00 00 00 00 00"),
       "item structure: the 0x04 file size item at offset 2 has 3 bytes, expected 4"},
      {"a file number item twice (a server keeps the last, an uploader numbers the first)",
       hex_bytes("AA 55 01 00 04 00 00 00 00 01 00 04 01 00 00 00 00 00 00"),
       "item structure: the 0x01 file number item at offset 9 stands twice, first at offset 2"},
      {"only the end item", hex_bytes("AA 55 00 00 00"),
       "header checksum: there is no header checksum item"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileReport report = inspect_bytes(c.bytes);
    EXPECT_FALSE(report.passed());
    const std::vector<std::string> failed = failures(report);
    // This must be an assertion that leaves the test, since failed[0] on an empty vector is
    // undefined.
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed[0], c.failed);
    EXPECT_TRUE(format_report("X", report).ends_with(")\n"));
  }
}

TEST(InspectFile, ReadErrorIsAnErrorNotAVerdict) {
  FakePlatform os;
  os.add_file("F", example);
  std::unique_ptr<RawFile> file = os.open_raw("F", RawMode::Read);
  // Reads start to fail after the file is open, so the error arises inside inspect_file and not in
  // open_raw.
  os.fail_read = true;
  FileReport report;
  std::string error;
  EXPECT_EQ(inspect_file(*file, report, error), -1);
  EXPECT_EQ(error, "read error in the header");
}

TEST(DescribeValue, ShowsEachKindAsAnOperatorReadsIt) {
  // The id picks the form in which a value is shown, and an id such as 0x7F gets its raw bytes.
  // Times are unsigned, so FF FF FF FF is a date in 2106 and not -1. A number of the wrong width
  // falls back to raw bytes with the expected width named.
  const struct {
    std::uint16_t id;
    std::string value;
    const char* shown;
  } cases[] = {
      {0x7F, hex_bytes("01 02 03"), "3 bytes: 01 02 03"},
      {0x7F, "", "0 bytes"},
      {0x20, "B", "66 ('B')"},
      {0x21, "1234_Q0XYZ", "\"1234_Q0XYZ\""},
      {0x24, "", "\"\""},
      {0x25, "deflate", "\"deflate\""},
      {0x19, hex_bytes("01"), "1 (PKARC)"},
      {0x19, hex_bytes("02"), "2 (PKZIP)"},
      {0x19, hex_bytes("03"), "3 (GZIP)"},
      {0x19, hex_bytes("09"), "9 (unknown)"},
      {0x12, hex_bytes("00 00 00 00"), "0 (not set)"},
      {0x17, hex_bytes("FF FF FF FF"), "4294967295 (2106-02-07 06:28:15 UTC)"},
      {0x0A, hex_bytes("FF FF"), "65535 (0xFFFF)"},
      {0x04, hex_bytes("B7 00 00"), "3 bytes, expected 4: B7 00 00"},
      {0x11, "      ", "6 blanks"},
      {0x11, "Q0X   ", "\"Q0X   \""},
      {0x23, std::string("a\"b\\c\x01\n\r\t\x7F\xE9", 11),
       "\"a\\\"b\\\\c\\x01\\n\\r\\t\\x7F\\xE9\""},
  };
  for (const auto& c : cases) {
    FileItem item;
    item.id = c.id;
    // The length field is a single byte, so the cast keeps the size just for values up to 255
    // bytes; the longest here has 11.
    item.length = static_cast<std::uint8_t>(c.value.size());
    item.value = c.value;
    EXPECT_EQ(describe_value(item), c.shown) << std::hex << c.id;
  }
}

TEST(UtcText, CountsDaysFromTheEpoch) {
  EXPECT_EQ(utc_text(0), "1970-01-01 00:00:00 UTC");
  EXPECT_EQ(utc_text(740000000), "1993-06-13 19:33:20 UTC");
  // The year 2000 is divisible by 400 and so has a 29 February. The next line is 86399 seconds
  // later, the last second of that same day.
  EXPECT_EQ(utc_text(951782400), "2000-02-29 00:00:00 UTC");
  EXPECT_EQ(utc_text(951868799), "2000-02-29 23:59:59 UTC");
}

class PfhinfoMain : public ::testing::Test {
 protected:
  int run(std::vector<std::string> args) { return pfhinfo_main(os, args); }
  // One platform lasts for a whole test, so files, out_text and err_text carry over from one run
  // to the next within it.
  FakePlatform os;
};

TEST_F(PfhinfoMain, SoundFilePassesWithExitCode0) {
  os.add_file("FF1301T1.OUT", example);
  EXPECT_EQ(run({"FF1301T1.OUT"}), 0);
  EXPECT_EQ(os.out_text, example_report);
  EXPECT_EQ(os.err_text, "");
}

TEST_F(PfhinfoMain, ExitCodeIsTheWorstOfAllFiles) {
  std::string broken = example;
  broken[181] = 'T';
  os.add_file("GOOD.OUT", example);
  os.add_file("BAD.OUT", broken);
  EXPECT_EQ(run({"GOOD.OUT", "BAD.OUT", "GOOD.OUT"}), 1);
  EXPECT_NE(os.out_text.find("GOOD.OUT: PASS\n"), std::string::npos);
  EXPECT_NE(os.out_text.find("BAD.OUT: FAIL (body checksum)\n"), std::string::npos);
  // The missing file outranks the failed check, 2 against 1. The first call wrote nothing to
  // err_text, so the exact comparison below sees this call's message alone.
  EXPECT_EQ(run({"BAD.OUT", "MISSING.OUT"}), 2);
  EXPECT_EQ(os.err_text, "pfhinfo: MISSING.OUT: No such file or directory\n");
}

TEST_F(PfhinfoMain, UsageErrorsGiveExitCode2) {
  // A lone "--" ends the options but names no file, so it is a usage error like the empty list.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"--body"}, {"--body", "OUT"}, {"--body", "OUT", "A", "B"}, {"-x", "A"}, {"--"}};
  for (const auto& args : cases) {
    os.err_text.clear();
    EXPECT_EQ(run(args), 2) << args.size();
    EXPECT_NE(os.err_text.find("usage: pfhinfo FILE..."), std::string::npos);
  }
  // Output was never cleared in the loop, so this one check covers all the cases above. After
  // "--", the name -x is taken as a file and not as an option.
  EXPECT_EQ(os.out_text, "");
  os.add_file("-x", example);
  EXPECT_EQ(run({"--", "-x"}), 0);
}

TEST_F(PfhinfoMain, BodyOptionWritesTheBodyAlone) {
  os.add_file("FF1301T1.OUT", example);
  // An existing output file is replaced. The temporary name, OUT with .tmp added, must be gone
  // once the run has succeeded.
  os.add_file("BODY", "older");
  EXPECT_EQ(run({"--body", "BODY", "FF1301T1.OUT"}), 0);
  EXPECT_EQ(os.file("BODY"), "TEST");
  EXPECT_FALSE(os.has_file("BODY.tmp"));
  EXPECT_TRUE(os.out_text.ends_with("FF1301T1.OUT: PASS\nbody: 4 bytes written to BODY\n"));
}

TEST_F(PfhinfoMain, BodyOptionFaults) {
  os.add_file("FF1301T1.OUT", example);
  // The two names differ in case alone and still count as the same file, so the run is refused
  // before the input could be overwritten.
  EXPECT_EQ(run({"--body", "ff1301t1.out", "FF1301T1.OUT"}), 2);
  EXPECT_EQ(os.file("FF1301T1.OUT"), example);
  // Nor may the body's temporary name be FILE.
  os.add_file("B.tmp", example);
  // The body would first go to b.tmp, which matches B.tmp when case is ignored.
  EXPECT_EQ(run({"--body", "b", "B.tmp"}), 2);
  EXPECT_EQ(os.file("B.tmp"), example);

  // Without an end item there is no telling where the body starts, so no output file appears. BODY
  // must not exist before this point, or the check would prove nothing.
  os.add_file("NOEND.OUT", example.substr(0, 176));
  EXPECT_EQ(run({"--body", "BODY", "NOEND.OUT"}), 1);
  EXPECT_FALSE(os.has_file("BODY"));

  os.add_file("BODY", "older");
  // Two bytes of space cannot take the four-byte body. The older file survives the failed write
  // and the temporary one is removed.
  os.disk_space = 2;
  EXPECT_EQ(run({"--body", "BODY", "FF1301T1.OUT"}), 2);
  EXPECT_EQ(os.file("BODY"), "older");
  EXPECT_FALSE(os.has_file("BODY.tmp"));
}

}  // namespace
}  // namespace tovrank::pfhinfo
