// next_sequence on any "tovrank.dat". The first byte picks the UTC day, the
// rest is the file (an empty input: no file at all). Checked: the number is
// 1 to 100; the file starts with "DAY SEQ " and is never shortened; a second
// run the same day takes the next number, one on another day starts at 1;
// CRs and what follows a Ctrl-Z change nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/fake_platform.h"
#include "core/common.h"
#include "core/records.h"
#include "run/title.h"

namespace {

using tovrank::fuzz::fail;

constexpr const char* kFile = "C:\\tovrank.dat";

int run(tovrank::FakePlatform& os, int day) {
  tovrank::RunState state;
  state.utc_day = day;
  try {
    return tovrank::next_sequence(os, state);
  } catch (const tovrank::FakeExit& e) {
    fail("exit code %d with a writable directory; console: %s", e.code, os.console.c_str());
  }
}

void expect_written(const tovrank::FakePlatform& os, int day, int sequence, std::size_t old_size) {
  const std::string content = os.file(kFile);
  const std::string start = tovrank::format("%d %d ", day, sequence);
  if (content.compare(0, start.size(), start) != 0) {
    fail("file begins \"%s\", expected \"%s\"", content.substr(0, start.size()).c_str(),
         start.c_str());
  }
  const std::size_t size = std::max(old_size, start.size());
  if (content.size() != size) fail("file has %zu bytes, expected %zu", content.size(), size);
}

void expect_range(int sequence) {
  if (sequence < 1 || sequence > 100) fail("sequence %d", sequence);
}

int first_run(std::string_view content, bool present, int day) {
  tovrank::FakePlatform os;
  if (present) os.add_file(kFile, content);
  const int sequence = run(os, day);
  if (!os.console.empty()) fail("console: %s", os.console.c_str());
  if (!os.has_file(kFile)) fail("no tovrank.dat after the run");
  return sequence;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int day = size == 0 ? 7 : 1 + data[0] % 31;
  const bool present = size > 0;
  const std::string_view content =
      present ? tovrank::fuzz::as_text(data + 1, size - 1) : std::string_view();

  tovrank::FakePlatform os;
  if (present) os.add_file(kFile, content);
  const int sequence = run(os, day);
  expect_range(sequence);
  if (!os.console.empty()) fail("console: %s", os.console.c_str());
  expect_written(os, day, sequence, content.size());

  const std::size_t after_first = os.file(kFile).size();
  const int next = run(os, day);
  if (next != sequence % 100 + 1) fail("same day: %d after %d", next, sequence);
  expect_written(os, day, next, after_first);

  const int other_day = day % 31 + 1;
  const int restarted = run(os, other_day);
  if (restarted != 1) fail("day %d after day %d: sequence %d", other_day, day, restarted);

  if (present) {
    if (first_run(tovrank::fuzz::without_cr(content), true, day) != sequence) {
      fail("the same file without CRs gives another number");
    }
    if (first_run(tovrank::fuzz::cut_at_ctrl_z(content), true, day) != sequence) {
      fail("the same file cut at its Ctrl-Z gives another number");
    }
  }
  return 0;
}
