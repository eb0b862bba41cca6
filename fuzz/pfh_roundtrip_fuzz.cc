// The header writer against the reader: build_output_file with values and a
// body taken from the input, then inspect_file on what it wrote. Every file
// the program writes must pass every check, hold the values it was given,
// and be the header followed by the body unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/records.h"
#include "fuzz_support.h"
#include "pfh/output_file.h"
#include "pfh/pfh.h"
#include "pfh/pfh_reader.h"
#include "platform/fake_platform.h"

namespace {

using tovrank::fuzz::fail;
namespace pfhinfo = tovrank::pfhinfo;
namespace id = tovrank::pfh_id;

// A name as the run forms it: letters and digits, then ".IN" or ".ZIP".
std::string body_name(FuzzedDataProvider& in) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name;
  // At least one character, so the name is never a bare extension. Once the input runs out, the
  // provider returns the low end of each range, which makes the name "A.IN".
  const std::size_t length = in.ConsumeIntegralInRange<std::size_t>(1, 12);
  for (std::size_t i = 0; i < length; ++i) {
    // sizeof counts the closing NUL: 37 bytes for 36 characters, so the last index allowed is 35,
    // the '9'.
    name.push_back(kChars[in.ConsumeIntegralInRange<std::size_t>(0, sizeof kChars - 2)]);
  }
  return name + (in.ConsumeBool() ? ".ZIP" : ".IN");
}

// The result may be empty and may hold any byte, NUL included.
std::string text(FuzzedDataProvider& in, std::size_t most) {
  return in.ConsumeRandomLengthString(most);
}

// Returns the first item with this id, as a reference into the report, which must outlive it. A
// missing item ends the run, since fail does not return.
const pfhinfo::FileItem& item(const pfhinfo::FileReport& report, std::uint16_t which) {
  for (const pfhinfo::FileItem& it : report.items) {
    if (it.id == which) return it;
  }
  fail("no item 0x%02X", which);
}

// The comparison covers the full length, bytes after a NUL included, though the message prints
// both values only up to the first NUL.
void expect_text(const pfhinfo::FileReport& report, std::uint16_t which, const std::string& value) {
  if (item(report, which).value != value) {
    fail("item 0x%02X holds \"%s\", expected \"%s\"", which, item(report, which).value.c_str(),
         value.c_str());
  }
}

void expect_number(const pfhinfo::FileReport& report, std::uint16_t which, std::uint32_t value) {
  const std::uint32_t got = tovrank::get_le(item(report, which).value);
  if (got != value) fail("item 0x%02X holds %u, expected %u", which, got, value);
}

}  // namespace

// The values are drawn in a fixed order and the body takes whatever is left, so it must stay last.
// Adding or moving a Consume call changes what saved inputs mean.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  tovrank::ExportConfig config;
  config.callsign = text(in, 49);
  if (config.callsign.empty()) config.callsign = "Q0XYZ";
  config.keywords = text(in, 49);
  config.validity_days = in.ConsumeIntegral<std::int16_t>();
  config.file_priority = in.ConsumeIntegral<std::int16_t>();
  config.out_dir = "C:\\OUT";
  tovrank::RunState state;
  state.destination = text(in, 39);
  state.title = text(in, 49);
  // Drawn apart from the name's extension, so a ".ZIP" body with type 0 is tried too.
  state.compression_type = in.ConsumeBool() ? 2 : 0;
  state.body_name = body_name(in);
  state.staged = true;
  const auto clock = in.ConsumeIntegral<std::uint32_t>();
  const std::string body = in.ConsumeRemainingBytesAsString();

  tovrank::FakePlatform os;
  os.clock = clock;
  os.add_dir("C:\\OUT");
  os.change_dir("C:\\OUT");
  os.add_file(state.body_name, body);
  // As the earlier steps leave it: the stored body open, an archive in the
  // work directory.
  state.work_dir = os.make_work_dir("FF1301T1");
  if (state.compression_type == 2) {
    // Moved, not copied: the count of files after the run relies on there being one body.
    os.rename_file(state.body_name, state.work_dir->name() + "\\" + state.body_name);
  } else {
    state.message_file = os.open_raw(state.body_name, tovrank::RawMode::Read);
    state.message_size = static_cast<std::int64_t>(body.size());
  }
  // Asked once the body is in its final place and before the output is written.
  state.target_taken = os.name_exists(tovrank::output_file_name(state.body_name, state.output_ext));
  tovrank::PfhHeader header;
  try {
    tovrank::build_output_file(os, config, state, header);
  } catch (const tovrank::FakeExit& e) {
    fail("build_output_file called exit(%d): %s", e.code, os.console.c_str());
  }
  if (!state.output_complete) fail("no complete output: %s", os.console.c_str());
  // A temporary file left behind would show up here as a third one.
  if (os.files().size() != 2)
    fail("%zu files after the run, expected body and output", os.files().size());
  const std::string kept = state.compression_type == 2
                               ? os.file(state.work_dir->name() + "\\" + state.body_name)
                               : os.file(state.body_name);
  if (kept != body) fail("the body file changed");

  const std::string written = os.file(state.output_name);
  std::unique_ptr<tovrank::RawFile> file = os.open_raw(state.output_name, tovrank::RawMode::Read);
  if (!file) fail("output %s cannot be opened", state.output_name.c_str());
  pfhinfo::FileReport report;
  std::string error;
  if (pfhinfo::inspect_file(*file, report, error) != 0) fail("inspect_file: %s", error.c_str());
  if (!report.passed()) fail("%s", pfhinfo::format_report(state.output_name, report).c_str());
  // Compares through to the end of the file, so bytes added after the body fail as well. With an
  // empty body the file must end where the header does.
  if (written.substr(static_cast<std::size_t>(report.header_length)) != body) fail("body changed");
  if (static_cast<std::uint32_t>(report.header_length) != tovrank::header_length(header)) {
    fail("header length %ld, the record says %u", report.header_length,
         tovrank::header_length(header));
  }

  expect_text(report, id::source, config.callsign);
  expect_text(report, id::destination, state.destination);
  expect_text(report, id::title, state.title);
  expect_text(report, id::keywords, config.keywords);
  expect_text(report, id::user_file_name, state.body_name);
  expect_number(report, id::create_time, clock);
  expect_number(report, id::last_modified_time, clock);
  // 32-bit arithmetic that wraps: -32768 days lies before 1970.
  const auto days = static_cast<std::uint32_t>(static_cast<std::int32_t>(config.validity_days));
  // For validity_days -1, days is 4294967295; times 86400 it wraps to 4294880896, and adding that
  // to the clock gives one day earlier.
  expect_number(report, id::expire_time, clock + days * 86400u);
  // Only the low byte is expected: -1 reads back as 255, and 300 as 44.
  expect_number(report, id::priority, static_cast<std::uint8_t>(config.file_priority));
  expect_number(report, id::compression_type, static_cast<std::uint32_t>(state.compression_type));
  expect_number(report, id::file_type, 2);
  return 0;
}
