// build_output_file on the in-memory platform: the finished file byte for
// byte, the header edge cases, and the faults that must leave no .OUT file.
#include "pfh/output_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "platform/fake_platform.h"
#include "support/prepared_body.h"
#include "support/worked_example.h"

namespace tovrank {
namespace {

using test::checksum_of;
using test::hex_bytes;
using test::kWorkedExampleFields;
using test::le;
using test::worked_example_file;

// Item values by id, walked from the magic to the end item.
std::map<int, std::string> items_of(const std::string& file, std::size_t& header_end) {
  // Ids are map keys, so a repeated item would overwrite the earlier one and show up as a wrong
  // count where the tests compare the size with 24.
  std::map<int, std::string> items;
  std::size_t at = 2;
  while (at + 3 <= file.size()) {
    // The id is two bytes, low byte first, followed by one length byte. The casts keep a byte of
    // 0x80 or more from being sign-extended and spoiling the id or the length.
    const int id = static_cast<unsigned char>(file[at]) | static_cast<unsigned char>(file[at + 1])
                                                              << 8;
    const std::size_t length = static_cast<unsigned char>(file[at + 2]);
    at += 3;
    // The position has already moved past the three bytes of the end item, so header_end is the
    // offset of the first body byte. The end item itself does not enter the map.
    if (id == 0) break;
    items[id] = file.substr(at, length);
    at += length;
  }
  header_end = at;
  return items;
}

// The body has to be prepared before the build, which works from the open file, size and work
// directory held in the state rather than from a name alone. Tests that need a special situation
// set those fields first or call build_output_file directly.
void build_in(FakePlatform& os, const ExportConfig& config, RunState& state, PfhHeader& header) {
  test::prepare_body(os, state);
  build_output_file(os, config, state, header);
}

class BuildOutputFile : public ::testing::Test {
 protected:
  // C:\OUT is both the current directory and out_dir, so the bare names used in the tests resolve
  // to the place where the output appears. The values are those of the worked example: a
  // five-character callsign, no compression, and a clock fixed at 740000000 so that the time items
  // can be compared byte for byte.
  void SetUp() override {
    os.add_dir("C:\\OUT");
    os.change_dir("C:\\OUT");
    os.clock = 740000000;
    config.callsign = "Q0XYZ";
    config.keywords = "BBS MAIL";
    config.validity_days = 2;
    config.file_priority = 0;
    config.out_dir = "C:\\OUT";
    state.destination = "Q9ABC";
    state.title = "FF1301T1.IN";
    state.body_name = "FF1301T1.IN";
    state.compression_type = 0;
    // Without this mark the build treats the body as not found, whatever file lies at its name.
    state.staged = true;
  }

  void build() { build_in(os, config, state, header); }

  FakePlatform os;
  ExportConfig config;
  RunState state;
  PfhHeader header;
};

TEST_F(BuildOutputFile, WorkedExampleGivesTheKnownFile) {
  os.add_file("FF1301T1.IN", "TEST");
  build();
  EXPECT_EQ(state.output_name, "FF1301T1.OUT");
  EXPECT_TRUE(state.output_complete);
  EXPECT_EQ(os.console, "");
  const std::string file = os.file("FF1301T1.OUT");
  // 179 header bytes and the 4 bytes of the body. It is an assertion because the substr calls
  // below would throw on a file shorter than their offsets.
  ASSERT_EQ(file.size(), 183u);
  EXPECT_EQ(file, worked_example_file());
  for (const auto& field : kWorkedExampleFields) {
    SCOPED_TRACE(field.item);
    const std::string expected = hex_bytes(field.hex);
    EXPECT_EQ(file.substr(field.offset, expected.size()), expected);
  }
  EXPECT_EQ(file.substr(179), "TEST");
  // An exact list also proves that no temporary file is left in the work directory.
  EXPECT_EQ(os.files(),
            (std::vector<std::string>{"C:\\OUT\\FF1301T1.IN", "C:\\OUT\\FF1301T1.OUT"}));
  EXPECT_EQ(os.file("FF1301T1.IN"), "TEST");
  // The record holds what was written.
  EXPECT_EQ(header.number(pfh_id::header_checksum), 0x1482u);
}

// The output is built in the work directory: a file at the temporary
// name in out_dir, a leftover or someone else's, is never touched.
TEST_F(BuildOutputFile, OlderOutputIsReplacedAndAFileAtTheTemporaryNameLeftAlone) {
  os.add_file("FF1301T1.IN", "TEST");
  // The old file is longer than the 183 bytes to come, so writing over it in place would leave a
  // tail of 'o' and fail the comparison.
  os.add_file("FF1301T1.OUT", std::string(1000, 'o'));
  os.add_file("FF1301T1.OUT.tmp", std::string(1000, 't'));
  build();
  EXPECT_TRUE(state.output_complete);
  EXPECT_EQ(os.out_text, "");
  EXPECT_EQ(os.file("FF1301T1.OUT"), worked_example_file());
  EXPECT_EQ(os.file("FF1301T1.OUT.tmp"), std::string(1000, 't'));
}

// Where nothing stood at the name when the number was taken, whatever came
// since (another station's upload) is not replaced.
TEST_F(BuildOutputFile, NameTakenSinceTheNumberWasChosenIsNotReplaced) {
  os.add_file("FF1301T1.IN", "TEST");
  // The fields are filled by hand, and build_output_file is called directly, so that the other
  // file can appear after the body was opened but before the build starts.
  state.work_dir = os.make_work_dir("FF1301T1");
  state.message_file = os.open_raw("FF1301T1.IN", RawMode::Read);
  state.message_size = 4;
  os.add_file("FF1301T1.OUT", "theirs");
  // Says that the name was free when it was chosen. The file standing there now is therefore a
  // newcomer, and the final move must fail instead of replacing it.
  state.target_taken = false;
  build_output_file(os, config, state, header);
  EXPECT_FALSE(state.output_complete);
  EXPECT_EQ(os.out_text, "\nImpossible to write FF1301T1.OUT !\n");
  EXPECT_EQ(os.file("FF1301T1.OUT"), "theirs");
}

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // The factor 7 is odd, so each block of 256 bytes holds every value once, and i / 256 shifts
  // each block by one against the block before: byte 0 is 0, byte 256 is 1. A block lost, doubled
  // or swapped with its neighbour while copying breaks the comparison, where a plain byte sum
  // would miss a swap.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return bytes;
}

struct EdgeCase {
  const char* name;
  // Changes copies of the fixture's config and state, so a case names just what differs from the
  // worked example and leaves nothing behind for the next.
  std::function<void(ExportConfig&, RunState&)> setup;
  std::string body;
  std::string output_name;
  // Counted from the magic to the end item inclusive, which is the value item 0x0B must carry.
  std::uint32_t header_length;
  std::map<int, std::string> items;  // expected values of some items
};

TEST_F(BuildOutputFile, EdgeCases) {
  const std::uint32_t clock = 740000000;
  // The lengths follow from 139 bytes for a header with empty texts plus the five free texts:
  // callsign 5, destination 5, title 11, keywords 8 and body name 11 give 179. Item 0x11 has a
  // fixed width of 6, so a shorter callsign changes the total just once. Priorities keep their low
  // byte: 0x17F becomes 0x7F. Expiry is clock plus days times 86400 modulo 2^32, so -32768 days
  // give 740000000 - 2831155200 + 4294967296 = 2203812096.
  const std::vector<EdgeCase> cases = {
      {"six-character callsign",
       [](ExportConfig& c, RunState&) { c.callsign = "Q0XYZA"; },
       "TEST",
       "FF1301T1.OUT",
       180,
       {{0x10, "Q0XYZA"}, {0x11, "Q0XYZA"}}},
      {"four-character callsign",
       [](ExportConfig& c, RunState&) { c.callsign = "Q0XY"; },
       "TEST",
       "FF1301T1.OUT",
       178,
       {{0x10, "Q0XY"}, {0x11, "Q0XY  "}}},
      {"callsign with SSID",
       [](ExportConfig& c, RunState&) { c.callsign = "Q0XYZ-1"; },
       "TEST",
       "FF1301T1.OUT",
       181,
       {{0x10, "Q0XYZ-1"}, {0x11, "Q0XYZ "}}},
      {"priority 256",
       [](ExportConfig& c, RunState&) { c.file_priority = 256; },
       "TEST",
       "FF1301T1.OUT",
       179,
       {{0x18, le(0x00, 1)}}},
      {"priority -1",
       [](ExportConfig& c, RunState&) { c.file_priority = -1; },
       "TEST",
       "FF1301T1.OUT",
       179,
       {{0x18, le(0xFF, 1)}}},
      {"priority 0x17F",
       [](ExportConfig& c, RunState&) { c.file_priority = 0x17F; },
       "TEST",
       "FF1301T1.OUT",
       179,
       {{0x18, le(0x7F, 1)}}},
      {"validity 0",
       [](ExportConfig& c, RunState&) { c.validity_days = 0; },
       "TEST",
       "FF1301T1.OUT",
       179,
       {{0x05, le(clock, 4)}, {0x17, le(clock, 4)}}},
      {"validity -3",
       [](ExportConfig& c, RunState&) { c.validity_days = -3; },
       "TEST",
       "FF1301T1.OUT",
       179,
       {{0x17, le(clock - 3 * 86400, 4)}}},
      {"validity 32767",
       [](ExportConfig& c, RunState&) { c.validity_days = 32767; },
       "TEST",
       "FF1301T1.OUT",
       179,
       {{0x17, le(3571068800u, 4)}}},
      {"validity -32768 wraps",
       [](ExportConfig& c, RunState&) { c.validity_days = -32768; },
       "TEST",
       "FF1301T1.OUT",
       179,
       {{0x17, le(2203812096u, 4)}}},
      {"empty body",
       [](ExportConfig&, RunState&) {},
       "",
       "FF1301T1.OUT",
       179,
       {{0x04, le(179, 4)}, {0x09, le(0, 2)}}},
      {"100000-byte body",
       [](ExportConfig&, RunState&) {},
       pattern(100000),
       "FF1301T1.OUT",
       179,
       {{0x04, le(179 + 100000, 4)}, {0x09, le(checksum_of(pattern(100000)), 2)}}},
      {"compressed",
       [](ExportConfig&, RunState& s) {
         // The title keeps the name of the message file while the body name is that of the
         // archive. The archive name is one character longer, which makes the header 180 bytes.
         s.title = "FF0203T1.IN";
         s.body_name = "FF0203T1.ZIP";
         s.compression_type = 2;
       },
       "PK\x03\x04 archive",
       "FF0203T1.OUT",
       180,
       {{0x19, le(2, 1)}, {0x22, "FF0203T1.IN"}, {0x26, "FF0203T1.ZIP"}}},
      {"leading dots in the body name",
       [](ExportConfig&, RunState& s) { s.body_name = "..X.IN"; },
       "TEST",
       "..X.OUT",
       174,
       {{0x26, "..X.IN"}}},
      {"texts with blanks and case",
       [](ExportConfig& c, RunState& s) {
         // The trailing blank counts as a ninth character, so the header grows to 180. Neither
         // text may be trimmed or turned to upper case on its way into the file.
         c.keywords = "bbs mail ";
         s.destination = "q9abc";
       },
       "TEST",
       "FF1301T1.OUT",
       180,
       {{0x14, "q9abc"}, {0x23, "bbs mail "}}},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform os;
    os.clock = clock;
    ExportConfig cfg = config;
    RunState st = state;
    c.setup(cfg, st);
    os.add_file(st.body_name, c.body);
    // The header record is the fixture's own and goes from case to case. A text left over from an
    // earlier case would change the length or the values here, so the build has to start it afresh
    // each time.
    build_in(os, cfg, st, header);
    EXPECT_EQ(st.output_name, c.output_name);
    EXPECT_TRUE(st.output_complete);
    EXPECT_EQ(os.console, "");
    EXPECT_EQ(os.files().size(), 2u);
    const std::string file = os.file(c.output_name);
    std::size_t header_end = 0;
    const std::map<int, std::string> items = items_of(file, header_end);
    // The checks below cut the file at header_end, so a wrong length stops the test here, together
    // with the cases still to come.
    ASSERT_EQ(header_end, c.header_length);
    EXPECT_EQ(items.size(), 24u);
    for (const auto& [id, value] : c.items) {
      SCOPED_TRACE(id);
      EXPECT_EQ(items.at(id), value);
    }
    // What holds for every file.
    EXPECT_EQ(file.substr(header_end), c.body);
    EXPECT_EQ(items.at(0x04), le(static_cast<std::uint32_t>(file.size()), 4));
    EXPECT_EQ(items.at(0x0B), le(c.header_length, 2));
    EXPECT_EQ(items.at(0x09), le(checksum_of(c.body), 2));
    // The header checksum is computed while its own value bytes are zero. They lie at offsets 63
    // and 64, behind the item's id and length at 60 to 62, and must be cleared again before the
    // sum can be repeated.
    std::string zeroed = file.substr(0, header_end);
    zeroed[63] = zeroed[64] = 0;
    EXPECT_EQ(items.at(0x0A), le(checksum_of(zeroed), 2));
  }
}

// Leading dots count as part of the name, and the cut comes at the first dot after some other
// character. "A.B.C" gives "A.OUT", while "..." has no such dot and just gets the extension added.
TEST(OutputFileName, CutsAtTheFirstDotAfterTheName) {
  const struct {
    const char* body;
    const char* output;
  } cases[] = {
      {"FF1301T1.IN", "FF1301T1.OUT"},
      {"FF1301T1.ZIP", "FF1301T1.OUT"},
      {"NAME", "NAME.OUT"},
      {"A.B.C", "A.OUT"},
      {".X.IN", ".X.OUT"},
      {"..X.IN", "..X.OUT"},
      {"...", "....OUT"},
      {"", ".OUT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(output_file_name(c.body), c.output) << c.body;
  }
  // A half-built file must not look like a finished output to anything that goes by the extension.
  EXPECT_FALSE(temporary_output_name("FF1301T1.OUT").ends_with(".OUT"));
}

// Every fault: the older output stays as it was, nothing else is left.
struct Fault {
  const char* name;
  // Runs after the body and the older output are in place and before the body is prepared, so a
  // fault can hit either step.
  std::function<void(FakePlatform&)> inject;
  const char* out_text;
  const char* err_text;
};

TEST_F(BuildOutputFile, FaultsLeaveNoOutputAndTheOlderOneUnchanged) {
  const char* const write_failed = "\nImpossible to write FF1301T1.OUT !\n";
  // The complete output takes 183 bytes, so each disk limit used here is too small, 182 by a
  // single byte. A body that cannot be found, an output that cannot be created and a failure later
  // on have texts of their own; the not-found text ends without a newline.
  const std::vector<Fault> faults = {
      {"body missing", [](FakePlatform& p) { p.remove_file("FF1301T1.IN"); },
       "\nfile FF1301T1.IN not found !", ""},
      {"body a FIFO", [](FakePlatform& p) { p.not_regular.insert("C:\\OUT\\FF1301T1.IN"); },
       "\nfile FF1301T1.IN not found !", ""},
      {"body read error", [](FakePlatform& p) { p.fail_read = true; }, write_failed, ""},
      {"output not creatable",
       [](FakePlatform& p) { p.fail_open.insert("C:\\OUT\\.FF1301T1.WORK\\FF1301T1.OUT.TMP"); },
       "\nImpossible to create FF1301T1.OUT !\n", ""},
      {"disk full at once", [](FakePlatform& p) { p.disk_space = 0; }, write_failed, ""},
      {"disk full in the header", [](FakePlatform& p) { p.disk_space = 100; }, write_failed, ""},
      {"disk full at the header's last byte", [](FakePlatform& p) { p.disk_space = 182; },
       write_failed, ""},
      {"disk full in the body", [](FakePlatform& p) { p.disk_space = 2; }, write_failed, ""},
      {"sync fails", [](FakePlatform& p) { p.fail_sync = true; }, write_failed, ""},
      {"rename fails", [](FakePlatform& p) { p.fail_rename = true; }, write_failed, ""},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    // Faults are flags and limits that stay set on the platform, so each one needs a platform of
    // its own.
    FakePlatform os;
    os.add_dir("C:\\OUT");
    os.change_dir("C:\\OUT");
    os.add_file("FF1301T1.IN", "TEST");
    os.add_file("FF1301T1.OUT", "OLD");
    fault.inject(os);
    RunState st = state;
    st.output_complete = true;  // left from nothing: the step must clear it
    build_in(os, config, st, header);
    EXPECT_EQ(st.output_name, "FF1301T1.OUT");
    EXPECT_FALSE(st.output_complete);
    EXPECT_EQ(os.out_text, fault.out_text);
    EXPECT_EQ(os.err_text, fault.err_text);
    EXPECT_EQ(os.file("FF1301T1.OUT"), "OLD");
    EXPECT_FALSE(os.has_file("FF1301T1.OUT.tmp"));
    // The names are full paths, so this also catches a temporary file left in the work directory
    // under C:\OUT.
    for (const std::string& name : os.files()) {
      EXPECT_TRUE(name == "C:\\OUT\\FF1301T1.IN" || name == "C:\\OUT\\FF1301T1.OUT") << name;
    }
  }
}

// A body file that is not a whole staged copy of this message is never
// read: whatever lies at its name may be another user's file.
TEST_F(BuildOutputFile, NoStagedCopyMeansNoOutput) {
  os.add_file("FF1301T1.IN", "someone else's file");
  // The file exists and could be read, yet the outcome must be the same as for a missing body.
  state.staged = false;
  build();
  EXPECT_FALSE(state.output_complete);
  EXPECT_EQ(os.out_text, "\nfile FF1301T1.IN not found !");
  EXPECT_FALSE(os.has_file("FF1301T1.OUT"));
}

// What a BBS adds after the check is not this run's: the body is the bytes
// the check read, read once, through the one open file.
TEST_F(BuildOutputFile, BodyIsTheCheckedBytesWhateverWasAddedSince) {
  os.add_file("FF1301T1.IN", "TEST");
  // This handle and the size 4 stand for what the check saw. The build must go on with them and
  // not open the name again or ask for the current size.
  state.message_file = os.open_raw("FF1301T1.IN", RawMode::Read);
  state.message_size = 4;
  const auto writer = os.open_raw("FF1301T1.IN", RawMode::Update);
  writer->seek(0, Whence::End);
  // The file now has 12 bytes. Taking more than the first 4 would change the file size item, the
  // body checksum and the body itself.
  writer->write("SP MORE\n", 8);
  build();
  EXPECT_TRUE(state.output_complete);
  EXPECT_EQ(os.file("FF1301T1.OUT"), worked_example_file());
}

// A body shorter than the check found (cut meanwhile) makes no output.
TEST_F(BuildOutputFile, BodyCutSinceTheCheckIsNoOutput) {
  os.add_file("FF1301T1.IN", "TE");
  // The state promises 4 bytes and the file yields 2. The header would describe a body that is not
  // there, so the end of the file before the promised size counts as a failed write.
  state.message_size = 4;
  build();
  EXPECT_FALSE(state.output_complete);
  EXPECT_EQ(os.out_text, "\nImpossible to write FF1301T1.OUT !\n");
  EXPECT_FALSE(os.has_file("FF1301T1.OUT"));
}

// Exit code 0 promises the file on stable storage: a directory that cannot
// be synced after the rename is no complete output.
TEST_F(BuildOutputFile, DirectoryIsSyncedAfterTheRename) {
  os.add_file("FF1301T1.IN", "TEST");
  build();
  EXPECT_TRUE(state.output_complete);
  const auto rename =
      std::find(os.trace.begin(), os.trace.end(),
                "move_out C:\\OUT\\.FF1301T1.WORK\\FF1301T1.OUT.TMP C:\\OUT\\FF1301T1.OUT");
  ASSERT_NE(rename, os.trace.end());
  // The search starts at the move, so a sync made before it does not count. The new directory
  // entry exists only from the move on.
  EXPECT_NE(std::find(rename, os.trace.end(), "sync_dir C:\\OUT"), os.trace.end());

  FakePlatform failing;
  failing.fail_sync_dir = true;
  failing.add_file("FF1301T1.IN", "TEST");
  // Copied after a successful build, so output_complete is already true and the failing run has to
  // clear it.
  RunState st = state;
  build_in(failing, config, st, header);
  EXPECT_FALSE(st.output_complete);
  EXPECT_EQ(failing.out_text, "\nImpossible to write FF1301T1.OUT !\n");
}

// A body whose header and length reach 2^32 bytes cannot be described by
// the 32-bit file size item.
class HugeBody : public FakePlatform {
 public:
  class File : public ForwardingFile {
   public:
    using ForwardingFile::ForwardingFile;
    // Hands out zero bytes and counts them down, so a body of nearly 4 GiB needs neither memory
    // nor disk.
    std::int64_t read(void* buffer, std::size_t size) override {
      if (left_ == 0) return 0;
      const std::size_t n = std::min<std::uint64_t>(size, left_);
      std::fill_n(static_cast<char*>(buffer), n, '\0');
      left_ -= n;
      return static_cast<std::int64_t>(n);
    }

   private:
    std::uint64_t left_ = (1ull << 32) - 179;
  };
  std::unique_ptr<RawFile> open_raw(std::string_view path, RawMode mode) override {
    std::unique_ptr<RawFile> file = FakePlatform::open_raw(path, mode);
    // Compares the path as it was passed, not as resolved. Other files, and an open that fails, go
    // through unchanged.
    if (path != "FF1301T1.IN" || !file) return file;
    return std::make_unique<File>(std::move(file));
  }
};

TEST(BuildOutputFileHuge, BodyPastTheFileSizeItemIsNotWritten) {
  HugeBody os;
  os.add_file("FF1301T1.IN", "");
  ExportConfig config;
  config.callsign = "Q0XYZ";
  RunState state;
  // Without keywords the free texts have 5, 5, 11 and 11 characters, which with the fixed 139
  // bytes give the 171 used below.
  state.title = state.body_name = "FF1301T1.IN";
  state.destination = "Q9ABC";
  state.staged = true;
  // With its header of 171 bytes, 2^32 bytes in all: one more than the item holds.
  state.message_size = (1ll << 32) - 171;
  PfhHeader header;
  build_in(os, config, state, header);
  EXPECT_FALSE(state.output_complete);
  EXPECT_EQ(os.out_text, "\nImpossible to write FF1301T1.OUT !\n");
  // The body alone is left, so neither an output nor a partial temporary file may remain.
  EXPECT_EQ(os.files(), std::vector<std::string>{"C:\\FF1301T1.IN"});
}

// Nothing of the work directory's is there to remove: a file at the
// temporary name in out_dir, one that cannot be removed too, is not in the
// way.
TEST_F(BuildOutputFile, FileAtTheTemporaryNameInOutDirIsNotInTheWay) {
  os.add_file("FF1301T1.IN", "TEST");
  os.add_file("FF1301T1.OUT.tmp", std::string(1000, 't'));
  // Any step that relied on removing a file first would now fail, so a complete output shows that
  // the build does not need to.
  os.fail_remove = true;
  build();
  EXPECT_TRUE(state.output_complete);
  EXPECT_EQ(os.file("FF1301T1.OUT"), worked_example_file());
  EXPECT_EQ(os.file("FF1301T1.OUT.tmp"), std::string(1000, 't'));
}

}  // namespace
}  // namespace tovrank
