// The program: its arguments, then each file shown and checked in turn.
#include <algorithm>
#include <memory>

#include "pfhinfo/pfh_reader.h"
#include "run/common.h"

namespace tovrank::pfhinfo {

namespace {

constexpr const char* usage_text =
    "usage: pfhinfo FILE...          show and check PACSAT upload files\n"
    "       pfhinfo --body OUT FILE  also write the body of FILE to OUT\n"
    "exit code: 0 every file passes, 1 a check failed, 2 usage or file error\n";

int usage_error(Platform& os, const std::string& why) {
  os.err("pfhinfo: " + why + "\n" + usage_text);
  return 2;
}

// Opens, inspects and shows one file. 0 or 1 by its verdict, 2 when it
// cannot be read.
int show_file(Platform& os, const std::string& name, std::unique_ptr<RawFile>& file,
              FileReport& report) {
  file = os.open_raw(name, RawMode::Read);
  if (!file) {
    os.err("pfhinfo: " + name + ": " + os.last_error() + "\n");
    return 2;
  }
  std::string error;
  if (inspect_file(*file, report, error) != 0) {
    os.err("pfhinfo: " + name + ": " + error + ": " + os.last_error() + "\n");
    return 2;
  }
  os.out(format_report(name, report));
  return report.passed() ? 0 : 1;
}

// The body goes to a temporary name first, so a failed copy never leaves a
// part of it, nor destroys an older OUT.
std::string body_temp_name(const std::string& out_name) { return out_name + ".tmp"; }

int write_body(Platform& os, RawFile& file, long header_length, const std::string& out_name) {
  const std::string temp = body_temp_name(out_name);
  std::unique_ptr<RawFile> out = os.open_raw(temp, RawMode::Replace);
  if (!out) {
    os.err("pfhinfo: " + temp + ": " + os.last_error() + "\n");
    return 2;
  }
  const std::int64_t copied = copy_body(file, header_length, *out);
  if (copied < 0 || out->sync() != 0 || out->close() != 0 || os.rename_file(temp, out_name) != 0) {
    os.err("pfhinfo: " + out_name + ": " + os.last_error() + "\n");
    out->close();
    os.remove_file(temp);
    return 2;
  }
  os.out(
      format("body: %lld bytes written to %s\n", static_cast<long long>(copied), out_name.c_str()));
  return 0;
}

// Names are matched without regard to case, so OUT written in another case
// could still open FILE and truncate it.
bool same_file(Platform& os, std::string_view a, std::string_view b) {
  std::string first = os.absolute_path(a);
  std::string second = os.absolute_path(b);
  upper_case(first);
  upper_case(second);
  return first == second;
}

int extract_body(Platform& os, const std::string& out_name, const std::string& name) {
  if (same_file(os, out_name, name) || same_file(os, body_temp_name(out_name), name)) {
    return usage_error(os, "--body: OUT must not be FILE itself");
  }
  std::unique_ptr<RawFile> file;
  FileReport report;
  const int verdict = show_file(os, name, file, report);
  if (verdict == 2) return 2;
  if (report.header_length < 0) {
    os.err("pfhinfo: " + name + ": no body to write: the header has no readable end\n");
    return 1;
  }
  const int written = write_body(os, *file, report.header_length, out_name);
  return written != 0 ? written : verdict;
}

}  // namespace

int pfhinfo_main(Platform& os, const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    os.out(usage_text);
    return 0;
  }
  if (!args.empty() && args[0] == "--body") {
    if (args.size() != 3) return usage_error(os, "--body takes OUT and one FILE");
    return extract_body(os, args[1], args[2]);
  }
  std::size_t first = 0;
  if (!args.empty() && args[0] == "--") first = 1;
  if (first == args.size()) return usage_error(os, "no file given");
  // After "--" every argument is a file name, even one that starts with "-".
  if (first == 0) {
    for (const std::string& arg : args) {
      if (arg.size() > 1 && arg[0] == '-') return usage_error(os, "unknown option " + arg);
    }
  }
  int code = 0;
  for (std::size_t i = first; i < args.size(); ++i) {
    std::unique_ptr<RawFile> file;
    FileReport report;
    code = std::max(code, show_file(os, args[i], file, report));
  }
  return code;
}

}  // namespace tovrank::pfhinfo
