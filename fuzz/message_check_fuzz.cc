// check_message_file on any message file. Besides the sanitizers it holds
// the scan to a model of its state table, written from the line-read rules
// alone, and to the MS-DOS text rules: the same file without its CRs, or
// cut at its Ctrl-Z, gives the same console and the same verdict.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "message/message_check.h"
#include "platform/fake_platform.h"
#include "core/records.h"

namespace {

using tovrank::fuzz::fail;

constexpr std::int16_t kSizeLimit = 100;
constexpr const char* kPath = "C:\\IN\\Q9ABC.IN";

struct Outcome {
  int result = 0;
  int exit_code = -1;  // -1: the check returned
  std::int16_t compression_type = -1;
  std::string out;
  std::string err;
};

Outcome check(std::string_view bytes) {
  tovrank::FakePlatform os;
  os.add_file(kPath, bytes);
  tovrank::ExportConfig config;
  config.size_limit = kSizeLimit;
  tovrank::RunState state;
  state.input_path = kPath;
  state.input_file = kPath;
  Outcome outcome;
  try {
    outcome.result = tovrank::check_message_file(os, config, state);
  } catch (const tovrank::FakeExit& e) {
    outcome.exit_code = e.code;
  }
  outcome.compression_type = state.compression_type;
  outcome.out = os.out_text;
  outcome.err = os.err_text;
  return outcome;
}

bool begins_with(std::string_view line, std::string_view mark) {
  if (line.size() < 3) return false;
  for (int i = 0; i < 3; ++i) {
    char c = line[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != mark[i]) return false;
  }
  return true;
}

bool is_header(std::string_view line) {
  return begins_with(line, "SP ") || begins_with(line, "SB ") || begins_with(line, "SA ");
}

// A line printed with "%s": up to a NUL in it.
std::string as_printed(const std::string& line) { return line.substr(0, line.find('\0')); }

// The scan over text already stripped of CRs and cut at Ctrl-Z: fgets with
// 80, whose end-of-file indicator is set by a read that reaches past the
// last character.
Outcome model(std::string_view text) {
  std::size_t pos = 0;
  bool eof = false;
  std::string line;
  auto read = [&]() {
    if (pos >= text.size()) {
      eof = true;
      return false;
    }
    line.clear();
    while (line.size() < 79 && pos < text.size()) {
      line.push_back(text[pos++]);
      if (line.back() == '\n') break;
    }
    if (line.size() < 79 && line.back() != '\n') eof = true;
    return true;
  };
  Outcome outcome;
  int open = 0;
  bool inside = false;
  for (;;) {
    const bool got = read();
    if (!inside) {
      if (!got || eof) break;
      if (is_header(line)) {
        ++open;
        outcome.out += "\n" + as_printed(line);
        inside = true;
      }
      continue;
    }
    if (!got) break;
    if (is_header(line)) {
      outcome.out += as_printed(line);
      if (eof) break;
      continue;
    }
    if (eof) break;
    if (begins_with(line, "/EX")) {
      outcome.out += "\n" + line.substr(0, 3);
      --open;
      inside = false;
    }
  }
  outcome.result = open != 0 ? -1 : 0;
  return outcome;
}

void expect_same(const char* what, const Outcome& a, const Outcome& b) {
  if (a.result != b.result) fail("%s: result %d, expected %d", what, a.result, b.result);
  if (a.out != b.out) {
    fail("%s: console differs\n--- got\n%s\n--- expected\n%s", what, a.out.c_str(), b.out.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = tovrank::fuzz::as_text(data, size);
  const Outcome got = check(bytes);
  if (got.exit_code != -1) fail("the run ended with exit code %d on a readable file", got.exit_code);
  if (!got.err.empty()) fail("a system error was reported: %s", got.err.c_str());
  if (got.result != 0 && got.result != -1) fail("result %d", got.result);
  // The size counts every byte on disk, CRs and what follows a Ctrl-Z included.
  const std::int16_t expected_type = static_cast<long>(size) > kSizeLimit ? 2 : 0;
  if (got.compression_type != expected_type) {
    fail("compression type %d for %zu bytes, limit %d", got.compression_type, size, kSizeLimit);
  }

  const std::string text = tovrank::fuzz::without_cr(tovrank::fuzz::cut_at_ctrl_z(bytes));
  expect_same("against the model", got, model(text));
  expect_same("without CRs", got, check(tovrank::fuzz::without_cr(bytes)));
  expect_same("cut at Ctrl-Z", got, check(tovrank::fuzz::cut_at_ctrl_z(bytes)));
  expect_same("with CR LF", got, check(tovrank::fuzz::with_crlf(text)));
  return 0;
}
