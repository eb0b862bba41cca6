// The program: options, then the files, each shown and checked in turn.
#include <algorithm>
#include <memory>
#include <optional>

#include "core/common.h"
#include "core/utc_date.h"
#include "pfh/pfh_reader.h"
#include "pfh/server_rules.h"
#include "pfhinfo/json_report.h"

namespace tovrank::pfhinfo {

namespace {

struct Options {
  std::string server;  // empty: no warnings
  bool strict = false;
  bool json = false;
  // When the files would reach the server; empty until the clock is read.
  std::optional<std::int64_t> at;
  bool brief = false;
};

std::string server_choices(const char* between) {
  std::string text;
  for (const std::string& name : server_names()) text += (text.empty() ? "" : between) + name;
  return text;
}

std::string usage_text() {
  std::string text =
      "usage: pfhinfo FILE...          show and check PACSAT upload files\n"
      "       pfhinfo --body OUT FILE  also write the body of FILE to OUT\n"
      "       pfhinfo -h|--help|--version\n"
      "Under the checks of each file, a warning for a header over 1024 bytes:\n"
      "PacSatSW's buffers hold 1024, Falcon reads no header over 1025.\n"
      "options, before FILE or --body:\n";
  text += "  --server " + server_choices("|") + "\n";
  text +=
      "      also a line for each thing that server would refuse, lose or show\n"
      "      cut (\"warning: SERVER ...\"), and for what its operator should know\n"
      "      (\"note: SERVER ...\"): uploads over its size limit, text items over\n"
      "      32 characters (the title 64), an expire time at or before the create\n"
      "      time or --at, or too far after --at for PacSatSW; notes: a header of\n"
      "      182 bytes or more, an expire time within the hour after --at or (for\n"
      "      pi_pacsat) more than 50 days after it, file number 0\n"
      "  --at TIME  when the files reach the server: YYYY-MM-DD[THH:MM:SSZ], UTC,\n"
      "      or now (the default); the servers measure expire times from their clock\n"
      "  --strict  a warning fails the file (\"warnings\" in its FAIL line) and\n"
      "      gives exit code 1; notes do not\n"
      "  --json    instead of the text, one JSON object for one FILE, an array of\n"
      "      them for several: file, size, magic, header_length, items (offset,\n"
      "      id, name, length, raw in hex, value decoded, shown as in the text),\n"
      "      checks (name, result, detail), server (with --server), at (in\n"
      "      seconds), warnings and notes, verdict and failed; not with --body\n"
      "  --brief   one line a file: its verdict line, then each warning and note\n"
      "      after \"; \" (\"F.OUT: PASS; warning: ...\"); not with --json\n"
      "exit code: 0 every file passes, 1 a check failed, 2 usage or file error\n";
  return text;
}

int usage_error(Platform& os, const std::string& why) {
  os.err("pfhinfo: " + why + "\n" + usage_text());
  return 2;
}

// Several files' JSON objects go into one array; `shown` counts them.
struct JsonArray {
  bool open = false;
  int shown = 0;
};

// Opens, inspects and shows one file. 0 or 1 by its verdict, 2 when it
// cannot be read.
int show_file(Platform& os, const Options& options, const std::string& name,
              std::unique_ptr<RawFile>& file, FileReport& report, JsonArray& array) {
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
  const std::vector<Finding> findings = check_rules(options.server, report, options.at);
  const bool warned = options.strict && has_warning(findings);
  if (options.json) {
    const char* before = !array.open ? "" : array.shown == 0 ? "[\n" : ",\n";
    os.out(before + json_report(name, report, options.server, findings, warned, options.at) +
           (array.open ? "" : "\n"));
    ++array.shown;
  } else if (options.brief) {
    std::string line = format_verdict(name, report, warned);
    line.pop_back();
    for (const Finding& finding : findings) {
      line += "; " + severity_name(finding.severity) + ": " + finding.text;
    }
    os.out(line + "\n");
  } else {
    os.out(format_details(name, report) + format_findings(findings) +
           format_verdict(name, report, warned));
  }
  return report.passed() && !warned ? 0 : 1;
}

// The body goes to a temporary name first, so a failed copy never leaves a
// part of it, nor destroys an older OUT.
std::string body_temp_name(const std::string& out_name) { return out_name + ".tmp"; }

int write_body(Platform& os, RawFile& file, long header_length, const std::string& out_name) {
  const std::string temp = body_temp_name(out_name);
  // Made new: whatever stands at the name, a link to FILE among them, goes.
  os.remove_file(temp);
  std::unique_ptr<RawFile> out = os.open_raw(temp, RawMode::CreateExclusive);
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
bool same_name(Platform& os, std::string_view a, std::string_view b) {
  std::string first = os.absolute_path(a);
  std::string second = os.absolute_path(b);
  upper_case(first);
  upper_case(second);
  return first == second;
}

// The same file through any link, or the same name where none is yet.
bool same_file(Platform& os, std::string_view a, std::string_view b) {
  FileIdentity first;
  FileIdentity second;
  if (os.file_identity(a, first) == 0 && os.file_identity(b, second) == 0) {
    return first.same_file(second);
  }
  return same_name(os, a, b);
}

int extract_body(Platform& os, const Options& options, const std::string& out_name,
                 const std::string& name) {
  // The temporary name is cleared first: it must not be FILE's own name. A
  // link there to FILE is only a link, and goes.
  if (same_file(os, out_name, name) || same_name(os, body_temp_name(out_name), name)) {
    return usage_error(os, "--body: OUT must not be FILE itself");
  }
  std::unique_ptr<RawFile> file;
  FileReport report;
  JsonArray array;
  const int verdict = show_file(os, options, name, file, report, array);
  if (verdict == 2) return 2;
  if (report.header_length < 0) {
    os.err("pfhinfo: " + name + ": no body to write: the header has no readable end\n");
    return 1;
  }
  const int written = write_body(os, *file, report.header_length, out_name);
  return written != 0 ? written : verdict;
}

// --at TIME: args[used] is "--at"; `used` moves on to TIME.
int read_at(Platform& os, const std::vector<std::string>& args, std::size_t& used,
            Options& options) {
  if (options.at) return usage_error(os, "--at given twice");
  const char* forms = "YYYY-MM-DD, YYYY-MM-DDTHH:MM:SSZ (UTC) or now";
  if (used + 1 == args.size()) return usage_error(os, std::string("--at takes a time: ") + forms);
  const std::string& time = args[++used];
  std::int64_t seconds = 0;
  if (time == "now") {
    seconds = os.now();
  } else if (!parse_utc_date(time, seconds)) {
    return usage_error(os, "--at: \"" + time + "\" is not a time " + forms);
  }
  options.at = seconds;
  return 0;
}

// Takes the options from the front of `args`; `used` is how many. 0, or
// the exit code of a usage error.
int read_options(Platform& os, const std::vector<std::string>& args, Options& options,
                 std::size_t& used) {
  for (used = 0; used < args.size(); ++used) {
    const std::string& arg = args[used];
    if (arg == "--strict") {
      options.strict = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--brief") {
      options.brief = true;
    } else if (arg == "--server") {
      if (!options.server.empty()) return usage_error(os, "--server given twice");
      if (used + 1 == args.size()) {
        return usage_error(os, "--server takes a server: " + server_choices(" or "));
      }
      options.server = args[++used];
      if (!is_server(options.server)) {
        return usage_error(os, "unknown server " + options.server + ": " + server_choices(" or "));
      }
    } else if (arg == "--at") {
      if (const int code = read_at(os, args, used, options); code != 0) return code;
    } else {
      break;
    }
  }
  return 0;
}

}  // namespace

int pfhinfo_main(Platform& os, const std::vector<std::string>& all_args) {
  if (all_args.size() == 1 && (all_args[0] == "-h" || all_args[0] == "--help")) {
    os.out(usage_text());
    return 0;
  }
  if (all_args.size() == 1 && all_args[0] == "--version") {
    os.out("pfhinfo " TOVRANK_VERSION "\n");
    return 0;
  }
  Options options;
  std::size_t used = 0;
  if (const int code = read_options(os, all_args, options, used); code != 0) return code;
  // One reading of the clock for every file.
  if (!options.at) options.at = os.now();
  if (options.brief && options.json) return usage_error(os, "--brief cannot be used with --json");
  // What follows the options: FILE..., "--" FILE... or --body OUT FILE.
  const std::vector<std::string> args(all_args.begin() + static_cast<long>(used), all_args.end());
  if (!args.empty() && args[0] == "--body") {
    if (options.json) return usage_error(os, "--json cannot be used with --body");
    if (args.size() != 3) return usage_error(os, "--body takes OUT and one FILE");
    return extract_body(os, options, args[1], args[2]);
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
  // One document whatever follows: an array for several files, even when
  // some cannot be read.
  JsonArray array;
  array.open = options.json && args.size() - first > 1;
  for (std::size_t i = first; i < args.size(); ++i) {
    std::unique_ptr<RawFile> file;
    FileReport report;
    code = std::max(code, show_file(os, options, args[i], file, report, array));
  }
  if (array.open) os.out(array.shown == 0 ? "[]\n" : "\n]\n");
  return code;
}

}  // namespace tovrank::pfhinfo
