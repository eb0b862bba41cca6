// read_config on any "tovrank.cfg". A run it lets go on has every value
// within its field; one it ends, ends with exit code 1 and a message. The
// file is never written, and the same file without its CRs, with CR LF line
// ends or cut at its Ctrl-Z gives the same values and the same console.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/fake_platform.h"
#include "core/config.h"
#include "core/records.h"

namespace {

using tovrank::fuzz::fail;

constexpr const char* kFile = "C:\\tovrank.cfg";

struct Outcome {
  tovrank::ExportConfig config;
  int exit_code = -1;  // -1: read_config returned
  std::string console;
};

Outcome read(std::string_view bytes) {
  tovrank::FakePlatform os;
  os.add_file(kFile, bytes);
  Outcome outcome;
  try {
    tovrank::read_config(os, outcome.config);
  } catch (const tovrank::FakeExit& e) {
    outcome.exit_code = e.code;
  }
  outcome.console = os.console;
  if (os.files().size() != 1 || os.file(kFile) != bytes) fail("tovrank.cfg was written");
  return outcome;
}

void expect_width(const char* name, const std::string& value, std::size_t least, std::size_t most) {
  if (value.size() < least || value.size() > most) {
    fail("%s has %zu characters, allowed %zu to %zu", name, value.size(), least, most);
  }
}

void expect_sound(const Outcome& got) {
  if (got.exit_code != -1) {
    if (got.exit_code != 1) fail("exit code %d", got.exit_code);
    if (got.console.empty()) fail("the run ended without a message");
    return;
  }
  const tovrank::ExportConfig& c = got.config;
  expect_width("callsign", c.callsign, 1, 49);
  expect_width("callsign before its SSID", c.callsign.substr(0, c.callsign.find('-')), 0, 6);
  expect_width("state_prefix", c.state_prefix, 2, 2);
  expect_width("traffic_letter", c.traffic_letter, 0, 1);
  expect_width("satellite_id", c.satellite_id, 0, 1);
  expect_width("keywords", c.keywords, 0, 49);
  expect_width("in_dir", c.in_dir, 1, 49);
  expect_width("out_dir", c.out_dir, 1, 49);
}

void expect_same(const char* what, const Outcome& a, const Outcome& b) {
  const tovrank::ExportConfig& x = a.config;
  const tovrank::ExportConfig& y = b.config;
  const bool same = a.exit_code == b.exit_code && a.console == b.console &&
                    x.callsign == y.callsign && x.state_prefix == y.state_prefix &&
                    x.size_limit == y.size_limit && x.traffic_letter == y.traffic_letter &&
                    x.satellite_id == y.satellite_id && x.validity_days == y.validity_days &&
                    x.file_priority == y.file_priority && x.keywords == y.keywords &&
                    x.in_dir == y.in_dir && x.out_dir == y.out_dir;
  if (!same) fail("%s: another outcome (console \"%s\" / \"%s\")", what, a.console.c_str(), b.console.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = tovrank::fuzz::as_text(data, size);
  const Outcome got = read(bytes);
  expect_sound(got);
  expect_same("without CRs", got, read(tovrank::fuzz::without_cr(bytes)));
  expect_same("cut at Ctrl-Z", got, read(tovrank::fuzz::cut_at_ctrl_z(bytes)));
  expect_same("with CR LF", got,
              read(tovrank::fuzz::with_crlf(tovrank::fuzz::without_cr(tovrank::fuzz::cut_at_ctrl_z(bytes)))));
  return 0;
}
