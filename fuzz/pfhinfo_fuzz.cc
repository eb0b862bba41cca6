// The pfhinfo reader on any file, through the program itself ("pfhinfo
// FILE" and "pfhinfo --body OUT FILE") and through inspect_file. A file it
// passes is checked again here from its bytes: magic, the two sums, body
// offset and size. The body it writes must be the bytes behind the header.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "pfh/pfh.h"
#include "pfh/pfh_reader.h"
#include "pfh/server_rules.h"
#include "platform/fake_platform.h"

namespace {

using tovrank::fuzz::fail;
namespace pfhinfo = tovrank::pfhinfo;

// run_main passes the bare name "X.OUT"; the program must resolve it to this path on the fake
// drive, as it must turn "BODY" into "C:\BODY" below.
constexpr const char* kFile = "C:\\X.OUT";

// Returns the program's exit code. pfhinfo_main must hand its code back, so an exit from inside it
// counts as a failure. fail must not return: the handler has no value to give.
int run_main(tovrank::FakePlatform& os, const std::vector<std::string>& args) {
  try {
    return pfhinfo::pfhinfo_main(os, args);
  } catch (const tovrank::FakeExit& e) {
    fail("pfhinfo_main called exit(%d)", e.code);
  }
}

// Gives the first item with this id, or null. The pointer leads into report.items and holds only
// while that vector is left alone.
const pfhinfo::FileItem* find(const pfhinfo::FileReport& report, std::uint16_t id) {
  for (const pfhinfo::FileItem& item : report.items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

// For items a passed file must have: a missing one is itself a failure.
std::uint32_t number(const pfhinfo::FileReport& report, std::uint16_t id) {
  const pfhinfo::FileItem* item = find(report, id);
  if (!item) fail("passed without item 0x%02X", id);
  return tovrank::get_le(item->value);
}

// A passed file, checked from its bytes alone.
void recheck(std::string_view bytes, const pfhinfo::FileReport& report) {
  // The size test comes first so that both bytes exist. Without the casts a signed char 0xAA would
  // be negative and never equal 0xAA.
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xAA ||
      static_cast<unsigned char>(bytes[1]) != 0x55) {
    fail("passed without the magic");
  }
  const long length = report.header_length;
  // Five bytes are the two of the magic and the three of the end item. The lower bound also rules
  // out a negative length before it is cast.
  if (length < 5 || static_cast<std::size_t>(length) > bytes.size()) {
    fail("passed with header length %ld of %zu bytes", length, bytes.size());
  }
  // The length 3 is given because a view made from the literal alone would stop at its first zero
  // and be empty.
  if (bytes.substr(static_cast<std::size_t>(length) - 3, 3) != std::string_view("\0\0\0", 3)) {
    fail("passed with a header that does not end in the end item");
  }
  const pfhinfo::FileItem* sum_item = find(report, tovrank::pfh_id::header_checksum);
  if (!sum_item) fail("passed without a header checksum");
  std::string header(bytes.substr(0, static_cast<std::size_t>(length)));
  // The header sum is taken with its own two value bytes as zero. They follow three bytes of id
  // and length: an item at offset 2 has its value at 5 and 6. The copy leaves the input intact.
  header[static_cast<std::size_t>(sum_item->offset) + 3] = 0;
  header[static_cast<std::size_t>(sum_item->offset) + 4] = 0;
  std::uint16_t header_sum = 0;
  // Bytes add as 0 to 255 and the sum wraps at 65536: 300 bytes of 0xFF make 76500, kept as 10964.
  for (const char c : header) header_sum = static_cast<std::uint16_t>(header_sum + static_cast<unsigned char>(c));
  if (header_sum != tovrank::get_le(sum_item->value)) fail("passed with a wrong header checksum");
  std::uint16_t body_sum = 0;
  for (const char c : bytes.substr(static_cast<std::size_t>(length))) {
    body_sum = static_cast<std::uint16_t>(body_sum + static_cast<unsigned char>(c));
  }
  if (body_sum != number(report, tovrank::pfh_id::body_checksum)) fail("passed with a wrong body checksum");
  if (number(report, tovrank::pfh_id::body_offset) != static_cast<std::uint32_t>(length)) {
    fail("passed with a wrong body offset");
  }
  if (number(report, tovrank::pfh_id::file_size) != bytes.size()) fail("passed with a wrong file size");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = tovrank::fuzz::as_text(data, size);

  tovrank::FakePlatform os;
  os.add_file(kFile, bytes);
  std::unique_ptr<tovrank::RawFile> file = os.open_raw(kFile, tovrank::RawMode::Read);
  pfhinfo::FileReport report;
  std::string error;
  // Any bytes at all must be inspected without an error; faults in the content belong in the
  // report's checks.
  if (pfhinfo::inspect_file(*file, report, error) != 0) fail("inspect_file: %s", error.c_str());
  if (report.file_size != static_cast<long>(size)) fail("file size %ld", report.file_size);
  if (report.passed()) recheck(bytes, report);
  // The texts are dropped: the call is there to run describe_value on whatever items the input
  // produced.
  for (const pfhinfo::FileItem& item : report.items) pfhinfo::describe_value(item);

  const int shown = run_main(os, {"X.OUT"});
  // Exit code 2 is wrong here whatever the bytes, since the file can be opened and read.
  if (shown != (report.passed() ? 0 : 1)) fail("pfhinfo X.OUT: exit code %d", shown);
  // The rules of every reader stand between the checks and the verdict.
  const std::string expected = pfhinfo::format_details("X.OUT", report) +
                               pfhinfo::format_findings(pfhinfo::check_rules("", report)) +
                               pfhinfo::format_verdict("X.OUT", report, false);
  if (os.out_text != expected) fail("pfhinfo X.OUT shows another report than inspect_file gives");

  // A second platform keeps the output and files of the first run out of this one.
  tovrank::FakePlatform body_os;
  body_os.add_file(kFile, bytes);
  const int body = run_main(body_os, {"--body", "BODY", "X.OUT"});
  // A negative length means that no header end was found, so there is no body to cut out: exit
  // code 1 and no OUT.
  if (report.header_length < 0) {
    if (body != 1 || body_os.has_file("C:\\BODY")) fail("--body without a header end: %d", body);
  } else {
    // A file that fails its checks still gets its body written, and the exit code stays that of
    // the verdict.
    if (body != shown) fail("--body: exit code %d, pfhinfo alone %d", body, shown);
    if (body_os.file("C:\\BODY") != bytes.substr(static_cast<std::size_t>(report.header_length))) {
      fail("--body wrote other bytes than those behind the header");
    }
  }
  if (body_os.has_file("C:\\BODY.tmp")) fail("--body left its temporary file");
  if (body_os.file(kFile) != bytes) fail("--body changed the file it read");
  return 0;
}
