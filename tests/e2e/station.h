// A gateway station in a temporary directory for the end-to-end tests: drive
// C is the directory, with C:\IN, C:\OUT and tovrank.cfg in it, and the run
// started there with the clock frozen. Also a reader of the header items, so
// a test can look at a field where it stands.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/console_texts.h"
#include "support/process.h"

namespace tovrank::test {

// 1993-06-13 19:33:20 UTC, a Sunday: UTC day 13.
constexpr std::int64_t kClock = 740000000;
constexpr const char* kZone = "UTC0";

constexpr const char* kDateLines =
    "\nDate: Sun Jun 13 19:33:20 1993\nUTC : Sun Jun 13 19:33:20 1993\n";

// The lines of the first run of UTC day 13 on Q9ABC.IN, in a station's
// own C:\IN and C:\OUT.
constexpr const char* kTitle = "\nMessage title: FF1301T1.IN";
constexpr const char* kShell = "\nExecuting shell: pkzip FF1301T1 FF1301T1.IN\n";
constexpr const char* kReport = "\nOutput file: C:\\OUT\\FF1301T1.OUT";
constexpr const char* kRemoved = "\nRemoved C:\\IN\\Q9ABC.IN\n";

// The ten lines of tovrank.cfg: each value and what follows it on its line.
struct StationConfig {
  std::string callsign = "Q0XYZ";
  std::string state_prefix = "FF";
  std::string size_limit = "2000";
  std::string traffic_letter = "T";
  std::string satellite_id = "1";
  std::string validity_days = "2";
  std::string file_priority = "0";
  std::string keywords_line = "BBS MAIL;keywords";  // line 8 whole
  std::string in_dir = "C:\\IN";
  std::string out_dir = "C:\\OUT";
  // After the value on lines 1 to 10; [1] is the prefix's, [7] line 8's.
  std::array<std::string, 10> tails = {"   ;comment", "   ;prefix",  "   ;comment", "   ;comment",
                                       "   ;comment", "   ;comment", "   ;comment", "",
                                       "   ;comment", "   ;comment"};

  std::string text() const {
    const std::string values[] = {callsign,     state_prefix,  size_limit,    traffic_letter,
                                  satellite_id, validity_days, file_priority, keywords_line,
                                  in_dir,       out_dir};
    std::string text;
    for (std::size_t line = 0; line < tails.size(); ++line) {
      text += values[line] + tails[line] + "\r\n";
    }
    return text;
  }
};

inline StationConfig with_limit(const std::string& size_limit) {
  StationConfig config;
  config.size_limit = size_limit;
  return config;
}

// A station's file as an operator copies it from the help: every value
// padded to column 20 and commented.
inline StationConfig padded_config() {
  StationConfig config;
  config.callsign = "Q0XYZ-1";
  config.keywords_line = "FRENCH BBS MAIL    ;key words";
  config.tails = {"            ;marlisk callsign",
                  "                 ;state prefix",
                  "               ;bytes length limit",
                  "                  ;traffic",
                  "                  ;satellite",
                  "                  ;days",
                  "                  ;priority",
                  "",
                  "              ;in",
                  "             ;out"};
  return config;
}

// The values alone, no comment after any.
inline StationConfig plain_config() {
  StationConfig config;
  config.callsign = "Q0XYZ-1";
  config.tails = {};
  return config;
}

struct FrozenClock {
  std::int64_t epoch;
  std::string zone;
};

class Station {
 public:
  // For runs that must find nothing: no IN, OUT or tovrank.cfg.
  struct Empty {};

  explicit Station(const StationConfig& config = {}, FrozenClock clock = {kClock, kZone})
      : clock_(std::move(clock)) {
    std::filesystem::create_directory(dir_ / "IN");
    std::filesystem::create_directory(dir_ / "OUT");
    configure(config);
  }
  explicit Station(Empty, FrozenClock clock = {kClock, kZone}) : clock_(std::move(clock)) {}

  // Whatever a test did, every upload file its runs left must be whole.
  ~Station() { expect_outputs_pass(); }
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // pfhinfo passes every file ending in ".OUT" or ".out" anywhere under the
  // root.
  void expect_outputs_pass() const;

  // `file`: relative to the root.
  void configure(const StationConfig& config, const std::string& file = "tovrank.cfg") const {
    write_file(dir_ / file, config.text());
  }

  // The runs from now on mount drive C on `drive_c` and start in
  // `start_dir`, both relative to the root ("" is the root itself).
  void start_in(std::string drive_c, std::string start_dir) {
    drive_c_ = std::move(drive_c);
    start_dir_ = std::move(start_dir);
  }

  const std::string& root() const { return dir_.path(); }
  std::string path(const std::string& name) const { return dir_ / name; }
  std::string in(const std::string& name) const { return dir_ / ("IN/" + name); }
  std::string out(const std::string& name) const { return dir_ / ("OUT/" + name); }

  // tovrank with these arguments, as the batch loop starts it.
  ProcessSpec request(std::vector<std::string> args,
                      std::vector<std::pair<std::string, std::string>> env = {}) const {
    args.insert(args.begin(), bin("tovrank"));
    ProcessSpec command = frozen_clock(clock_.epoch, clock_.zone, std::move(args));
    command.cwd = under_root(start_dir_);
    command.env.emplace_back("TOVRANK_DRIVE_C", under_root(drive_c_));
    for (auto& entry : env) command.env.push_back(std::move(entry));
    return command;
  }

  ProcessResult run(std::vector<std::string> args,
                    std::vector<std::pair<std::string, std::string>> env = {}) const {
    return run_process(request(std::move(args), std::move(env)));
  }

 private:
  std::string under_root(const std::string& relative) const {
    return relative.empty() ? dir_.path() : dir_ / relative;
  }

  TempDir dir_;
  FrozenClock clock_;
  std::string drive_c_;
  std::string start_dir_;
};

// The console of a run up to the check's listing: banner, dates, input line.
inline std::string console_head(const std::string& input_path) {
  return kBanner + kDateLines + "\nInput file: " + input_path;
}

// The console from the first `mark` on; all of it when there is none.
inline std::string console_from(const std::string& out, const std::string& mark) {
  const std::size_t at = out.find(mark);
  return at == std::string::npos ? out : out.substr(at);
}

// pfhinfo on these files; exit code 0 when every one passes.
inline ProcessResult pfhinfo(const std::vector<std::string>& files) {
  ProcessSpec request;
  request.argv = {bin("pfhinfo")};
  request.argv.insert(request.argv.end(), files.begin(), files.end());
  return run_process(request);
}

inline void Station::expect_outputs_pass() const {
  std::vector<std::string> outputs;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(
           dir_.path(), std::filesystem::directory_options::skip_permission_denied, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (it->is_regular_file() && name.size() > 4 &&
        (name.ends_with(".OUT") || name.ends_with(".out")))
      outputs.push_back(it->path().string());
  }
  if (outputs.empty()) return;
  const ProcessResult result = pfhinfo(outputs);
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
}

// The body behind the header, as pfhinfo --body writes it into `scratch`.
inline std::string pfhinfo_body(const std::string& output_file, const std::string& scratch) {
  ProcessSpec request;
  request.argv = {bin("pfhinfo"), "--body", scratch, output_file};
  const ProcessResult result = run_process(request);
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  return exists(scratch) ? read_file(scratch) : std::string();
}

// Info-ZIP unzip with these arguments, started from the test's directory.
inline ProcessResult unzip(const std::vector<std::string>& args) {
  ProcessSpec request;
  request.argv = {"unzip"};
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  return run_process(request);
}

inline std::vector<std::string> files_ending_in(const std::string& dir, std::string_view suffix) {
  std::vector<std::string> names;
  for (const std::string& name : list_dir(dir)) {
    if (name.ends_with(suffix)) names.push_back(name);
  }
  return names;
}

// One item of a header as it stands in the file.
struct HeaderItem {
  std::size_t offset = 0;  // of its id
  unsigned id = 0;
  std::string value;
};

// The items after the magic, the end item last; empty when the bytes are not
// a header that ends inside them. header_length: bytes up to the end item's.
inline std::vector<HeaderItem> read_items(std::string_view bytes, std::size_t* header_length) {
  std::vector<HeaderItem> items;
  if (bytes.size() < 2 || bytes.substr(0, 2) != "\xAA\x55") return {};
  std::size_t at = 2;
  while (at + 3 <= bytes.size()) {
    const auto byte = [&](std::size_t i) { return unsigned{static_cast<unsigned char>(bytes[i])}; };
    HeaderItem item{at, byte(at) | byte(at + 1) << 8u, {}};
    const std::size_t length = byte(at + 2);
    if (at + 3 + length > bytes.size()) return {};
    item.value = std::string(bytes.substr(at + 3, length));
    at += 3 + length;
    items.push_back(std::move(item));
    if (items.back().id == 0) {
      if (header_length != nullptr) *header_length = at;
      return items;
    }
  }
  return {};
}

// The value of item `id`, or "" (with a failure) when there is none.
inline std::string item_value(const std::vector<HeaderItem>& items, unsigned id) {
  for (const HeaderItem& item : items) {
    if (item.id == id) return item.value;
  }
  ADD_FAILURE() << "no item " << id;
  return {};
}

inline std::string message_header_line(unsigned seed) {
  return "SP Q9ABC < F6XYZ $BUL" + std::to_string(seed);
}

// The message an output delivers: its body, unpacked when the header marks
// it as an archive (of one file, named as the title). `scratch` is a path
// for the body.
inline std::string message_in_output(const std::string& output_file, const std::string& scratch) {
  const std::vector<HeaderItem> items = read_items(read_file(output_file), nullptr);
  if (items.empty()) {
    ADD_FAILURE() << output_file << " has no header";
    return {};
  }
  const std::string body = pfhinfo_body(output_file, scratch);
  if (item_value(items, 0x19) != std::string(1, '\2')) return body;
  return unzip({"-p", scratch, item_value(items, 0x22)}).out;
}

inline std::uint32_t little_endian(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;)
    value = value << 8u | static_cast<unsigned char>(bytes[i]);
  return value;
}

// A valid export message of exactly `size` bytes (at least 40): one message
// in CR LF lines. Its text varies with `seed` and is not all ASCII, so the
// checksums and the archive see more than a repeated pattern.
inline std::string export_message(std::size_t size, unsigned seed = 1) {
  static const char* const kWords[] = {"satellite", "gateway",  "\xE9t\xE9", "PACSAT",
                                       "upload",    "73",       "de",        "QSL",
                                       "na\xEFve",  "bulletin", "F6XYZ",     "orbit"};
  constexpr std::string_view kEnd = "\r\n/EX\r\n";
  std::string text = message_header_line(seed) + "\r\n";
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t words = 1;; ++words) {
    state = state * 1103515245u + 12345u;
    const std::string_view word = kWords[(state >> 16) % std::size(kWords)];
    const std::string_view gap = words % 9 == 0 ? "\r\n" : " ";
    if (text.size() + word.size() + gap.size() + kEnd.size() > size) break;
    text.append(word).append(gap);
  }
  text.append(size - kEnd.size() - text.size(), '-');
  return text.append(kEnd);
}

// What the message check lists for export_message: its header and end mark.
inline std::string export_listing(unsigned seed = 1) {
  return "\n" + message_header_line(seed) + "\n\n/EX";
}

}  // namespace tovrank::test
