// The MS-DOS text stream under a mix of line reads of any limit, tell and
// seek back, the size taken by a seek to the end, and "%d" reads, held to a
// model that reads the file's bytes one at a time: CR dropped, Ctrl-Z ends
// the text, the end-of-file indicator set only by a read that goes past the
// last character and cleared by a seek, tell counting bytes on disk.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/fake_platform.h"
#include "platform/text_stream.h"

namespace {

using tovrank::fuzz::fail;

struct Model {
  std::string bytes;
  std::size_t pos = 0;
  bool eof = false;

  // fgets(line, limit); false with `line` untouched when nothing was read.
  bool read_line(std::string& line, int limit) {
    if (limit <= 1) return false;
    std::string piece;
    while (piece.size() < static_cast<std::size_t>(limit - 1)) {
      if (pos == bytes.size()) {
        eof = true;
        break;
      }
      const char c = bytes[pos];
      if (c == '\r') {
        ++pos;
        continue;
      }
      if (c == '\x1a') {
        eof = true;
        break;
      }
      piece.push_back(c);
      ++pos;
      if (c == '\n') break;
    }
    if (piece.empty()) return false;
    line = piece;
    return true;
  }
};

enum Op { read_line, seek_to_tell, take_size, scan_int, op_count };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  struct Step {
    Op op;
    int limit;
  };
  std::vector<Step> steps;
  const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(1, 48);
  for (std::size_t i = 0; i < count; ++i) {
    const auto op = static_cast<Op>(in.ConsumeIntegralInRange<int>(0, op_count - 1));
    steps.push_back({op, in.ConsumeIntegralInRange<int>(0, 160)});
  }
  Model model;
  model.bytes = in.ConsumeRemainingBytesAsString();

  tovrank::FakePlatform os;
  os.add_file("C:\\F.TXT", model.bytes);
  std::unique_ptr<tovrank::TextStream> stream = os.open_text("C:\\F.TXT", tovrank::TextMode::Read);
  if (!stream) fail("the file cannot be opened");

  std::string line = "unchanged";
  std::string expected = line;
  for (const Step& step : steps) {
    switch (step.op) {
      case read_line: {
        const bool got = stream->read_line(line, step.limit);
        const bool want = model.read_line(expected, step.limit);
        if (got != want) fail("read_line(%d) gave %d, expected %d", step.limit, got, want);
        if (line != expected) fail("read_line(%d) gave \"%s\", expected \"%s\"", step.limit, line.c_str(), expected.c_str());
        break;
      }
      case seek_to_tell: {
        const long at = stream->tell();
        if (stream->seek(at, tovrank::Whence::Start) != 0) fail("seek to %ld failed", at);
        model.eof = false;
        break;
      }
      case take_size: {
        const long at = stream->tell();
        if (stream->seek(0, tovrank::Whence::End) != 0) fail("seek to the end failed");
        const long end = stream->tell();
        if (end != static_cast<long>(model.bytes.size())) fail("size %ld, expected %zu", end, model.bytes.size());
        if (stream->seek(at, tovrank::Whence::Start) != 0) fail("seek back to %ld failed", at);
        model.eof = false;
        break;
      }
      case scan_int: {
        // No model of the conversion: it must move forward only, over what
        // a number may hold, and leave the model in step by tell.
        std::int16_t value = 0;
        const long before = stream->tell();
        const int result = stream->scan_int(value);
        const long after = stream->tell();
        if (result < -1 || result > 1) fail("scan_int gave %d", result);
        if (after < before || after > static_cast<long>(model.bytes.size())) {
          fail("scan_int moved from %ld to %ld", before, after);
        }
        for (long i = before; i < after; ++i) {
          const char c = model.bytes[static_cast<std::size_t>(i)];
          const bool allowed = c == '+' || c == '-' || (c >= '0' && c <= '9') || c == ' ' ||
                               (c >= '\t' && c <= '\r');
          if (!allowed) fail("scan_int took byte 0x%02X at %ld", static_cast<unsigned char>(c), i);
        }
        model.pos = static_cast<std::size_t>(after);
        model.eof = stream->eof();
        break;
      }
      case op_count:
        break;
    }
    if (stream->tell() != static_cast<long>(model.pos)) {
      fail("tell %ld, expected %zu", stream->tell(), model.pos);
    }
    if (stream->eof() != model.eof) fail("end-of-file indicator %d, expected %d", stream->eof(), model.eof);
    if (stream->error()) fail("error indicator set on a fake file");
  }
  if (stream->close() != 0) fail("close failed");
  return 0;
}
