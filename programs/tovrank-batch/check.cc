#include "tovrank-batch/check.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>

#include "core/common.h"
#include "core/config.h"
#include "pfh/output_file.h"
#include "pfh/pfh.h"
#include "pfh/pfh_reader.h"
#include "pfh/server_rules.h"
#include "platform/dos_path.h"
#include "platform/scan.h"
#include "platform/text_stream.h"
#include "run/dirs.h"
#include "run/title.h"
#include "tovrank-batch/batch.h"
#include "tovrank-batch/memory.h"
#include "tovrank-batch/pass.h"
#include "tovrank-batch/report.h"
#include "tovrank-batch/units.h"

namespace tovrank::batch {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// PacSatSW's age arithmetic is 32 bits with a sign.
constexpr std::int64_t kExpireAheadLimit = std::int64_t{1} << 31;
// Numbers run from 1 to this value within a UTC day and then begin again at 1.
constexpr int kLastSequence = 100;
constexpr const char* kSequenceFile = "tovrank.dat";
constexpr const char* kPlaceholderCallsign = "N0CALL";
// The probes' names: a dot first and no ".IN" or output extension, so that
// neither a BBS, tovrank-batch nor an uploader takes them; the work
// directory's name gets a number where one is taken.
constexpr const char* kProbeStem = "tovrank-check";
constexpr const char* kProbeFile = "probe";
// Bounds the search for a free probe name, so a directory full of leftovers ends in a reported
// failure and not in an endless loop.
constexpr int kProbeNames = 100;
// A message that a running tovrank-batch has left this long failed, or
// was refused.
constexpr std::int64_t kFailedAfter = 3600;

struct Checker {
  Platform& os;
  const BatchOptions& options;
  std::vector<CheckLine> lines;
  ExportConfig config;
  std::string start;  // the station directory, as a host path
  std::string user;
  std::string output_ext = "OUT";
  bool out_dir_ok = false;
  std::string out_host{};  // out_dir as a host path, once it passed
  bool uploader_read = false;
  UnitSettings uploader{};

  void add(const std::string& name, Level level, const std::string& text) {
    lines.push_back({name, level, text});
  }
};

// "Permission denied" as the middle of a sentence.
std::string lower_first(std::string text) {
  // Touches plain ASCII capitals only: 'P' (80) + 32 gives 'p' (112). An empty text or another
  // first byte comes back as it was.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

// The system's last error, said for the checking user where it is about
// what that user may do.
std::string why(Checker& check) {
  const std::string error = check.os.last_error();
  // Searching without the first letter finds both "Permission denied" and "permission denied". For
  // user bbs the result reads "permission denied for user bbs"; an error such as "No such file or
  // directory" gets no user added.
  const bool refused = error.find("ermission") != std::string::npos ||
                       error.find("not permitted") != std::string::npos;
  return lower_first(error) + (refused ? " for user " + check.user : std::string());
}

// What to do about a directory that `failed` (probe_dir's words).
std::string fix_for(const Checker& check, const std::string& failed) {
  // Compares with the exact text that probe_dir returns, so a change of wording there has to be
  // made here as well. The other failures all lead to the advice about write permission.
  if (failed == "cannot enter")
    return "every directory on its path must let user " + check.user +
           " pass (x; a 0700 home directory does not)";
  return "user " + check.user + " needs write permission in it";
}

// "\ntovrank.cfg: no value for in_dir\n" as one line.
std::string one_line(std::string_view text) {
  // Only newlines at the two ends go. In the example the text starts at index 1 and ends before
  // the last newline; a text of nothing but newlines gives an empty string.
  const std::size_t start = text.find_first_not_of('\n');
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of('\n');
  return std::string(text.substr(start, end + 1 - start));
}

// The size test comes first because a name shorter than the tail would make the subtraction wrap
// around and substr throw.
bool ends_with_ignoring_case(std::string_view name, std::string_view tail) {
  return name.size() >= tail.size() &&
         equal_ignoring_case(name.substr(name.size() - tail.size()), tail);
}

// Whether a drive letter of `path` names no drive: its variable is unset
// (drive C is the root directory without one).
bool drive_missing(Platform& os, const std::string& path) {
  // Drive 0 passes without a look at the environment, and so does 3, which is C.
  const int drive = split_dos_path(path).drive;
  return drive != 0 && drive != 3 && os.environment(drive_variable(drive)).empty();
}

// The line of tovrank.cfg that holds each field.
int line_of_field(std::string_view fault) {
  static const std::pair<const char*, int> kFields[] = {
      {"callsign", 1}, {"traffic_letter", 4}, {"satellite_id", 5},
      {"keywords", 8}, {"in_dir", 9},         {"out_dir", 10},
  };
  for (const auto& [field, line] : kFields) {
    if (fault.find(std::string(" ") + field + " ") != std::string_view::npos ||
        fault.ends_with(std::string(" ") + field))
      return line;
  }
  return 0;
}

// The first blank-separated word of a line, before any ";".
std::string first_word(std::string_view raw) {
  raw = raw.substr(0, raw.find(';'));
  const std::size_t start = raw.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  raw.remove_prefix(start);
  return std::string(raw.substr(0, raw.find_first_of(" \t\r\n")));
}

bool is_decimal(std::string_view word) {
  if (word.starts_with('-') || word.starts_with('+')) word.remove_prefix(1);
  return !word.empty() && word.find_first_not_of("0123456789") == std::string_view::npos;
}

// "line 3 of /station/tovrank.cfg".
std::string config_line(const Checker& check, int line) {
  return format("line %d of ", line) + join_host_path(check.start, "tovrank.cfg");
}

// A drive variable that names its directory in another case than it has
// on disk: the run enters the drive's root exactly as written, and fails
// there. "" when it is as written (or not an absolute host path).
std::string drive_root_fault(Platform& os, int drive) {
  if (drive == 0) return {};
  const std::string variable = drive_variable(drive);
  std::string root = os.environment(variable);
  if (root.empty() || root[0] != '/') return {};
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const std::string found = os.absolute_path(root);
  if (found == root || !equal_ignoring_case(found, root)) return {};
  return variable + "=" + root + " names no directory as written, and a run enters it as " +
         "written: the directory is " + found + ": set " + variable + "=" + found;
}

// A directory field's host path as a run reaches it, or "" (with its
// line) when a drive letter in it names no drive or one whose variable
// has the wrong case.
std::string host_dir(Checker& check, const char* field, const std::string& path) {
  if (drive_missing(check.os, path)) {
    const int drive = split_dos_path(path).drive;
    const std::string letter(1, drive_letter(drive));
    check.add(field, Level::error,
              std::string(field) + " " + path + " is on drive " + letter + ":, but " +
                  drive_variable(drive) + " is not set: set it to the host directory of drive " +
                  letter + ": (in the service, with Environment= in its drop-in)");
    return {};
  }
  const bool out = std::string_view(field) == "out_dir";
  // out_dir is entered from the drive its first letter names (rule of
  // the run); in_dir is named from the station directory.
  const int drive = out ? drive_number(path.empty() ? '\0' : path[0]) : split_dos_path(path).drive;
  const std::string fault = drive_root_fault(check.os, drive);
  if (!fault.empty()) {
    check.add(field, Level::error, std::string(field) + " " + path + ": " + fault);
    return {};
  }
  if (!out) return check.os.absolute_path(path);
  ExportConfig entered = check.config;
  RunState run;
  save_output_drive(check.os, entered, run);
  const std::string dir = output_dir_path(check.os, entered, run);
  // Found without regard to case, so shown as the operator wrote it.
  return check.os.absolute_path(dir == entered.out_dir ? path : dir);
}

// in_dir and out_dir the same directory (a line of tovrank.cfg missing
// shifts out_dir's value up): the uploads would be taken for messages.
void check_same_dirs(Checker& check) {
  Platform& os = check.os;
  const ExportConfig& config = check.config;
  if (drive_missing(os, config.in_dir) || drive_missing(os, config.out_dir)) return;
  std::vector<CheckLine> unused;
  std::swap(unused, check.lines);
  const std::string in = host_dir(check, "in_dir", config.in_dir);
  const std::string out = host_dir(check, "out_dir", config.out_dir);
  std::swap(unused, check.lines);
  if (in.empty() || in != out) return;
  check.add("config", Level::error,
            "in_dir " + config.in_dir + " and out_dir " + config.out_dir +
                " are the same directory (" + in + "): uploads and messages must not share " +
                "one; a line of tovrank.cfg may be missing (in_dir is " + config_line(check, 9) +
                ", out_dir line 10)");
}

// Tries in directory `host` what a run does there: a work directory made
// and removed (a name created and removed), and with `rename` a file
// written and synced in it and renamed out into `host`, then removed.
// "" when all went, else what failed.
std::string probe_dir(Checker& check, const std::string& host, bool rename) {
  Platform& os = check.os;
  // The work directory is made by its stem alone, so the probe has to stand in `host` first. When
  // entering fails the current directory has not changed, and this return has nothing to put back.
  if (os.change_dir(host) != 0) return "cannot enter";
  const std::shared_ptr<WorkDir> work = os.make_work_dir(kProbeStem);
  std::string failed;
  if (!work) failed = "cannot create names in";
  if (failed.empty() && rename) {
    std::unique_ptr<RawFile> file = work->open_raw(kProbeFile, RawMode::CreateExclusive);
    const std::string text = "tovrank-batch --check\n";
    // A short write counts as a failure just like an error, and the sync brings out errors that a
    // plain write may not show yet, such as a full disk.
    const bool written =
        file && file->write(text.data(), text.size()) == static_cast<std::int64_t>(text.size()) &&
        file->sync() == 0;
    // `written` is tested last so that the file is closed even after a failed write. A close that
    // fails is a failure too, since it can report a late write error.
    if (!file || file->close() != 0 || !written) failed = "cannot write files in";
  }
  if (failed.empty() && rename) {
    std::string target;
    // Tries ".tovrank-check.probe", then ".tovrank-check.1.probe" and so on up to 99, and takes
    // the first name not in use, so that a file already there is left alone. If all are taken,
    // `target` stays empty and the step below reports a failure.
    for (int n = 0; n < kProbeNames && target.empty(); ++n) {
      const std::string name =
          "." + std::string(kProbeStem) + (n == 0 ? "" : "." + std::to_string(n)) + ".probe";
      if (!os.name_exists(join_host_path(host, name))) target = name;
    }
    if (target.empty() || work->move_out(kProbeFile, target, false) != 0) {
      failed = "cannot rename files into";
    } else if (os.remove_file(join_host_path(host, target)) != 0) {
      failed = "cannot remove files from";
    }
  }
  // Cleaning up happens whatever went wrong before, but its own failure is reported only when
  // nothing failed earlier: the first cause is the one to tell.
  if (work && work->remove_all() != 0 && failed.empty()) failed = "cannot remove names from";
  if (work) os.keep_at_exit(work);
  // Later checks open station files by relative name and would look in the probed directory
  // without this.
  os.change_dir(check.start);
  return failed;
}

// "in_dir F:\MAIL (/var/fbb/mail)".
std::string shown(const char* field, const std::string& path, const std::string& host) {
  return std::string(field) + " " + path + " (" + host + ")";
}

bool read_config_line(Checker& check) {
  // Opened once first, so that the reader's own console text of a file
  // not found stays out of the check's lines.
  if (!check.os.open_raw("tovrank.cfg", RawMode::Read)) {
    check.add("config", Level::error,
              "tovrank.cfg cannot be read in " + check.start + ": " + why(check) +
                  ": start the check in the station directory, as the service starts");
    return false;
  }
  std::string fault;
  if (load_config(check.os, check.config, fault) != 0) {
    const int line = line_of_field(one_line(fault));
    check.add("config", Level::error,
              one_line(fault) +
                  (line > 0 ? " (" + config_line(check, line) + ")"
                            : " (in " + check.start +
                                  "): start the check in the station directory, as the service "
                                  "starts"));
    return false;
  }
  check.add("config", Level::ok, "tovrank.cfg read in " + check.start);
  return true;
}

// tovrank.cfg as tovrank reads it, line by line: a value tovrank takes
// otherwise than it is written, said with its line. tovrank itself reads
// the file as it always has; this only tells.
void check_config_lines(Checker& check) {
  std::unique_ptr<TextStream> file = check.os.open_text("tovrank.cfg", TextMode::Read);
  if (!file) return;
  static const char* const kNames[kConfigLines] = {
      "callsign",      "state prefix",  "size limit", "traffic letter", "satellite id",
      "validity days", "file priority", "keywords",   "in_dir",         "out_dir"};
  ExportConfig config;
  std::string buffer;
  std::vector<std::string> raw;
  int read = 0;
  for (int line = 1; line <= kConfigLines; ++line) {
    const bool got = file->read_line(buffer, kConfigLineLimit);
    read += got ? 1 : 0;
    raw.push_back(got ? std::string(c_text(buffer)) : std::string());
    parse_config_line(line, buffer, config);
  }
  file->close();
  if (read < kConfigLines) {
    check.add("config", Level::error,
              join_host_path(check.start, "tovrank.cfg") + format(" has %d line(s): ", read) +
                  "tovrank reads ten, one value each, and a missing line takes the last one's "
                  "text again");
    return;
  }
  for (int line = 1; line <= kConfigLines; ++line) {
    const std::string_view text = raw[line - 1];
    const std::size_t start = text.find_first_not_of(" \t");
    if (start != std::string_view::npos && (text[start] == ';' || text[start] == '#')) {
      check.add("config", Level::error,
                config_line(check, line) +
                    " is a comment, but tovrank.cfg has none: each of its ten lines is one value "
                    "(this one the " +
                    kNames[line - 1] + "), a comment only after it");
      return;
    }
  }
  const std::pair<int, std::int16_t> numbers[] = {
      {3, config.size_limit}, {6, config.validity_days}, {7, config.file_priority}};
  for (const auto& [line, value] : numbers) {
    const std::string word = first_word(raw[line - 1]);
    if (word.empty() || is_decimal(word)) continue;
    check.add("config", Level::warning,
              config_line(check, line) + ": " + kNames[line - 1] + " \"" + word +
                  "\" is read by tovrank as " + std::to_string(value) +
                  " (the digits it starts with)");
  }
  if (config.keywords.find('#') != std::string::npos) {
    check.add("config", Level::warning,
              config_line(check, 8) + ": the keywords \"" + config.keywords +
                  "\" hold a \"#\": only \";\" starts a comment, so it goes into every header");
  }
  const std::string& prefix = config.state_prefix;
  const bool letters =
      prefix.size() == 2 && std::all_of(prefix.begin(), prefix.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      });
  if (!letters) {
    check.add("config", Level::error,
              config_line(check, 2) + ": tovrank takes the state prefix as its first two " +
                  "characters, \"" + prefix + "\", which puts a blank or a control " +
                  "character in every upload's name: give two letters");
  }
  const std::string& callsign = config.callsign;
  const std::size_t dash = callsign.find('-');
  if (callsign.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) {
    check.add("config", Level::warning,
              config_line(check, 1) + ": callsign " + callsign +
                  " has lower-case letters: AX.25 callsigns are upper case, and servers and " +
                  "ground stations may not match it");
  }
  if (dash != std::string::npos) {
    const std::string ssid = callsign.substr(dash + 1);
    int number = -1;
    if (is_decimal(ssid) && ssid.size() <= 2) number = std::stoi(ssid);
    if (number < 0 || number > 15) {
      check.add("config", Level::error,
                config_line(check, 1) + ": SSID " + ssid + " of callsign " + callsign +
                    ": AX.25 takes 0 to 15");
    }
  }
}

void check_callsign(Checker& check) {
  const std::string& callsign = check.config.callsign;
  // Compares without the SSID: "n0call-10" is cut to "n0call" and still matches. Without a '-',
  // find gives npos and substr keeps the whole callsign.
  const std::string base = callsign.substr(0, callsign.find('-'));
  if (equal_ignoring_case(base, kPlaceholderCallsign)) {
    check.add("callsign", Level::error,
              "callsign " + callsign +
                  " is the package's placeholder: put the station's own callsign on line 1 of "
                  "tovrank.cfg");
  } else {
    check.add("callsign", Level::ok, "callsign " + callsign);
  }
}

void check_in_dir(Checker& check) {
  const std::string& path = check.config.in_dir;
  const std::string host = host_dir(check, "in_dir", path);
  if (host.empty()) return;
  std::vector<DirFile> files;
  // Listing is tried before the probe because every run needs it, while removing names is needed
  // only when converted messages are not kept.
  if (check.os.list_dir(host, files) != 0) {
    check.add("in_dir", Level::error,
              "cannot list " + shown("in_dir", path, host) + ": " + why(check));
    return;
  }
  if (!check.options.keep) {
    // No rename probe here: a run only takes messages out of in_dir, so creating and removing a
    // name covers what it needs.
    const std::string failed = probe_dir(check, host, false);
    if (!failed.empty()) {
      check.add("in_dir", Level::error,
                failed + " " + shown("in_dir", path, host) + ": " + why(check) +
                    ": converted messages could not be removed; " + fix_for(check, failed) +
                    " (or run with --keep)");
      return;
    }
  }
  check.add(
      "in_dir", Level::ok,
      shown("in_dir", path, host) +
          (check.options.keep ? " can be listed" : " can be listed and its messages removed"));
}

// Whether out_dir belongs to an uploader that takes only lower-case .out:
// Falcon's data folder, or one that holds such files and no .OUT ones.
bool wants_lower_out(const std::string& host, const std::vector<DirFile>& files) {
  std::string lower = host;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  // The path decides before any file is looked at, and the lowered copy lets "/Falcon" match as
  // well as "/falcon".
  if (lower.find("/falcon") != std::string::npos) return true;
  bool lower_out = false;
  for (const DirFile& file : files) {
    // A single .OUT file settles it, even after some .out files were seen, because it shows that
    // upper-case names are in use there. A folder with neither kind gives false.
    if (file.name.ends_with(".OUT")) return false;
    if (file.name.ends_with(".out")) lower_out = true;
  }
  return lower_out;
}

// A host directory as a path is compared: without a trailing "/".
std::string plain_dir(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// tovrank-upload as its installed unit and drop-ins start it.
const UnitSettings& uploader_unit(Checker& check) {
  if (!check.uploader_read) {
    check.uploader =
        read_unit(check.os, unit_dirs(check.os.running_program_dir()), "tovrank-upload.service");
    check.uploader_read = true;
  }
  return check.uploader;
}

std::string unit_files(const UnitSettings& unit) {
  std::string text;
  for (const std::string& file : unit.files) text += (text.empty() ? "" : ", ") + file;
  return text;
}

// Uploads named .OUT go up only when an uploader takes them there:
// tovrank-upload with --any-case and this outbox (Falcon takes only
// lower-case .out).
void check_upper_case_taken(Checker& check, const std::string& host) {
  const UnitSettings& unit = uploader_unit(check);
  const std::vector<std::string>& words = unit.exec_start;
  const bool any_case = std::find(words.begin(), words.end(), "--any-case") != words.end();
  const std::string outbox = option_value(words, "--outbox");
  if (unit.found && any_case && !outbox.empty() &&
      plain_dir(check.os.absolute_path(outbox)) == plain_dir(host)) {
    check.add("extension", Level::ok,
              "uploads are named NAME.OUT, which tovrank-upload takes from " + host +
                  " (--any-case, in " + unit_files(unit) + ")");
    return;
  }
  check.add("extension", Level::warning,
            "uploads are named NAME.OUT, and nothing here takes them from " + host +
                ": Falcon takes only lower-case .out, and no tovrank-upload unit with "
                "--any-case has it as its --outbox: set TOVRANK_OUT_EXT=out, unless another "
                "uploader takes NAME.OUT there");
}

void check_out_dir(Checker& check) {
  const std::string& path = check.config.out_dir;
  const std::string host = host_dir(check, "out_dir", path);
  if (host.empty()) return;
  const std::string failed = probe_dir(check, host, true);
  if (!failed.empty()) {
    check.add("out_dir", Level::error,
              failed + " " + shown("out_dir", path, host) + ": " + why(check) +
                  ": no message can be converted; " + fix_for(check, failed));
    return;
  }
  check.add("out_dir", Level::ok,
            shown("out_dir", path, host) + ": files can be created, written and renamed there");
  check.out_dir_ok = true;

  const std::string ext = check.os.environment("TOVRANK_OUT_EXT");
  if (!ext.empty() && ext != "OUT" && ext != "out") {
    check.add("extension", Level::error, "TOVRANK_OUT_EXT: " + ext + " is neither OUT nor out");
    check.out_dir_ok = false;
    return;
  }
  if (!ext.empty()) check.output_ext = ext;
  check.out_host = host;
  std::vector<DirFile> files;
  check.os.list_dir(host, files);
  if (check.output_ext == "OUT" && wants_lower_out(host, files)) {
    check.add("extension", Level::warning,
              "uploads are named NAME.OUT, but " + host +
                  " belongs to an uploader that takes only lower-case .out files: set "
                  "TOVRANK_OUT_EXT=out");
  } else if (check.output_ext == "OUT") {
    check_upper_case_taken(check, host);
  } else {
    check.add("extension", Level::ok, "uploads are named NAME." + check.output_ext);
  }
}

// Day and count of tovrank.dat's text, as tovrank reads them; 0 when
// there is none.
void parse_sequence(std::string_view text, int& day, int& count) {
  day = 0;
  count = 0;
  int* const fields[] = {&day, &count};
  std::size_t at = 0;
  for (int* const field : fields) {
    // from_chars does not skip blanks itself, so they are passed over here. "12 41" gives day 12
    // and count 41; "12" alone gives day 12 and count 0.
    at = text.find_first_not_of(" \t\r\n", at);
    if (at == std::string_view::npos) return;
    const auto [stop, error] = std::from_chars(text.data() + at, text.data() + text.size(), *field);
    // On a parse error from_chars leaves the field unchanged, so it keeps the 0 set at the start
    // and what follows it is not read.
    if (error != std::errc()) return;
    at = static_cast<std::size_t>(stop - text.data());
  }
}

// tovrank.dat can be opened to be rewritten, or made; its text in `text`.
void check_sequence_file(Checker& check, std::string& text) {
  Platform& os = check.os;
  const std::string host = join_host_path(check.start, kSequenceFile);
  // With no file yet, the question becomes whether one can be made in the station directory.
  // `text` stays empty, which check_number reads as day 0 and so starts at number 1.
  if (!os.name_exists(kSequenceFile)) {
    const std::string failed = probe_dir(check, check.start, false);
    if (!failed.empty()) {
      check.add("tovrank.dat", Level::error,
                "tovrank.dat cannot be made: " + failed + " " + check.start + ": " + why(check) +
                    "; " + fix_for(check, failed));
    } else {
      check.add("tovrank.dat", Level::ok, host + " is made at the first run");
    }
    return;
  }
  // Opened for update, as a run would rewrite it, so a file that can only be read shows up here.
  // Nothing is written to it.
  std::unique_ptr<RawFile> file = os.open_raw(kSequenceFile, RawMode::Update);
  if (!file) {
    check.add("tovrank.dat", Level::error,
              os.absolute_path(kSequenceFile) + " cannot be opened to be rewritten: " + why(check));
    return;
  }
  // Only tries the lock and does not wait, so the check cannot hang behind a run that holds it.
  // The text is read either way, as the number check wants it.
  const int locked = file->try_lock_exclusive();
  // Room enough for two decimal integers of 32 bits, at most 11 characters each, with blanks
  // between them.
  char buffer[64];
  const std::int64_t n = file->read(buffer, sizeof buffer);
  if (n > 0) text.assign(buffer, static_cast<std::size_t>(n));
  file->close();
  if (locked == 1) {
    check.add("tovrank.dat", Level::warning,
              os.absolute_path(kSequenceFile) +
                  " is locked by another process: a run waits for it at most 60 s, then leaves "
                  "its message");
  } else {
    check.add("tovrank.dat", Level::ok, os.absolute_path(kSequenceFile) + " can be rewritten");
  }
}

void check_number(Checker& check, const std::string& sequence_text) {
  if (!check.out_dir_ok) return;
  RunState state;
  state.now = static_cast<std::int32_t>(check.os.now());
  state.utc_day = check.os.utc_time(check.os.now()).tm_mday;
  state.output_ext = check.output_ext;
  int day = 0;
  int count = 0;
  parse_sequence(sequence_text, day, count);
  int sequence = day == state.utc_day && count >= 0 && count < kLastSequence ? count + 1 : 1;
  // out_dir looked at where a run writes, whatever its form.
  ExportConfig entered = check.config;
  save_output_drive(check.os, entered, state);
  for (int passed = 0; passed < kLastSequence; ++passed) {
    const std::string title = title_of(check.config, state, sequence);
    if (!title_held(check.os, entered, state, title)) {
      std::string text =
          format("today's next upload is %s (number %d of UTC day %d)",
                 output_file_name(title, check.output_ext).c_str(), sequence, state.utc_day);
      if (passed > 0) text += format(", %d number(s) passed over for uploads that wait", passed);
      check.add("number", Level::ok, text);
      return;
    }
    sequence = sequence % kLastSequence + 1;
  }
  check.add("number", Level::warning,
            format("every title of UTC day %d is held by an upload that waits in out_dir: "
                   "messages wait until one has gone or expired",
                   state.utc_day));
}

void check_validity(Checker& check) {
  const std::int64_t days = check.config.validity_days;
  // Must come before the test of the upper limit: zero or a negative number of days lies below
  // that limit and would otherwise pass as good.
  if (days <= 0) {
    check.add("validity", Level::warning,
              format("validity_days is %lld in tovrank.cfg: every upload has expired when it is "
                     "made, and the servers purge it",
                     static_cast<long long>(days)));
  } else if (days * kSecondsPerDay > kExpireAheadLimit) {
    check.add("validity", Level::warning,
              format("validity_days is %lld in tovrank.cfg: the expire time is more than 2^31 s "
                     "ahead, which PacSatSW takes for the past: it deletes the upload at once",
                     static_cast<long long>(days)));
  } else {
    check.add("validity", Level::ok,
              format("uploads expire %lld days after they are made", static_cast<long long>(days)));
  }
}

// The header the configured texts make for a title of today, the
// message's own destination and name left out; what a server makes of it.
void check_header(Checker& check) {
  const ExportConfig& config = check.config;
  RunState state;
  state.utc_day = check.os.utc_time(check.os.now()).tm_mday;
  // Number 1 will do for any upload of the day: this title only fills the header so that its
  // length can be judged, and no file gets it.
  const std::string title = title_of(config, state, 1);
  PfhHeader header;
  reset_header(header);
  header.set_text(pfh_id::source, config.callsign);
  header.set_text(pfh_id::ax25_uploader, ax25_address(config.callsign));
  header.set_text(pfh_id::title, title);
  header.set_text(pfh_id::keywords, config.keywords);
  header.set_text(pfh_id::user_file_name, title);
  const std::uint32_t now = static_cast<std::uint32_t>(check.os.now());
  header.set_number(pfh_id::create_time, now);
  // One day ahead whatever validity_days says. The validity has its own check, and only findings
  // about lengths are kept below.
  header.set_number(pfh_id::expire_time, now + 86400u);
  header.set_number(pfh_id::file_number, 1);
  pfhinfo::FileReport report;
  if (pfhinfo::inspect_header(encode_header(header), report) != 0) {
    check.add("header", Level::error, "the configured texts make no readable header");
    return;
  }
  std::vector<std::string> servers = pfhinfo::server_names();
  // Without a server in the options, the header is held against the rules of every known server;
  // with one, only against that server's.
  if (!check.options.server.empty()) servers = {check.options.server};
  std::set<std::string> told;
  for (const std::string& server : servers) {
    for (const pfhinfo::Finding& finding : pfhinfo::check_rules(server, report)) {
      if (finding.severity != pfhinfo::Severity::warning) continue;
      // Only the two length rules depend on the configured texts in a way that counts here. Other
      // findings would come from the makeshift values of this header and are dropped.
      if (finding.rule != pfhinfo::Rule::header_length &&
          finding.rule != pfhinfo::Rule::text_length)
        continue;
      // Servers can share a rule and give the same words for it; insert returns false for a text
      // already told, so it appears once.
      if (!told.insert(finding.text).second) continue;
      check.add("header", Level::warning,
                "with the texts of tovrank.cfg (before a message's destination): " + finding.text);
    }
  }
  // `told` holds just the warnings added above, so the good line appears only when there were
  // none.
  if (told.empty()) {
    check.add("header", Level::ok,
              format("the texts of tovrank.cfg make a header of %u bytes before a message's "
                     "destination",
                     header_length(header)));
  }
}

// What waits in in_dir and out_dir, and whether a tovrank-batch runs.
void check_waiting(Checker& check) {
  Platform& os = check.os;
  bool running = false;
  // Looked for first so that the check does not go on to the lock for a file that is not there,
  // and can say that no run has been made yet.
  if (check.os.name_exists(kBatchLockFile)) {
    std::unique_ptr<RawFile> lock;
    LockOwner owner;
    // Of the results, 2 means that the file belongs to another user, 1 that another process holds
    // the lock, and 0 that this check got it. `lock` lives only to the end of this block, before
    // the directories are looked through.
    const int taken = os.try_lock_file(kBatchLockFile, lock, owner);
    if (taken == 2) {
      check.add("service", Level::error,
                std::string(kBatchLockFile) + " belongs to user " + owner.file_owner + ", not to " +
                    check.user + ": tovrank-batch will not start; remove it");
    } else if (taken == 1) {
      // Must be known before the messages are counted: one that has waited long is suspicious only
      // while something runs that should have taken it.
      running = true;
      std::string who =
          owner.holder_pid > 0
              ? " (process " + std::to_string(owner.holder_pid) +
                    (owner.holder_user.empty() ? std::string() : ", user " + owner.holder_user) +
                    ")"
              : std::string();
      check.add("service", Level::ok, "a tovrank-batch" + who + " runs in this station directory");
    } else if (taken == 0) {
      check.add("service", Level::ok, "no tovrank-batch runs in this station directory now");
    }
  } else {
    check.add("service", Level::ok, "no tovrank-batch has run in this station directory yet");
  }

  // What keeps in_dir from being listed has its line already.
  if (drive_missing(os, check.config.in_dir)) return;
  const std::string in_host = os.absolute_path(check.config.in_dir);
  std::vector<DirFile> files;
  if (os.list_dir(in_host, files) != 0) return;
  int waiting = 0;
  int locked = 0;
  int partial = 0;
  int left = 0;
  int stale = 0;  // waiting for an hour while a tovrank-batch runs: it failed or was refused
  std::int64_t oldest = 0;
  for (const DirFile& file : candidates_in(files)) {
    // Each candidate falls into exactly one of four counts, and the order of the tests decides
    // which. A link that is also locked counts as left, and a locked file is not opened to see
    // whether its message is whole.
    if (file.link || !is_message_name(file.name)) {
      ++left;
    } else if (!fresh_lock(os, in_host, file.name).empty()) {
      ++locked;
    } else if (!holds_message(os, join_host_path(in_host, file.name))) {
      ++partial;
    } else {
      const std::int64_t modified = file.identity.modified_ns / 1000000000;
      // The first waiting candidate sets the time, so the order in which candidates_in returns the
      // files decides what is shown as the oldest.
      if (waiting++ == 0) oldest = modified;
      // Stale messages are part of the waiting ones, not a count beside them. One modified at
      // 10:00 becomes stale at 11:00 exactly, as 3600 s meets the limit.
      if (running && os.now() - modified >= kFailedAfter) ++stale;
    }
  }
  std::string text = format("in_dir: %d message(s) waiting", waiting);
  if (waiting > 0) text += " (the oldest since " + utc_stamp(os.utc_time(oldest)) + ")";
  text += format(", %d locked by the BBS, %d without a whole message yet", locked, partial);
  if (left > 0) text += format(", %d never taken (links, or names that are not DOS names)", left);
  if (stale > 0) {
    text += format(
        ", %d waiting for an hour or more while tovrank-batch runs (failed or not "
        "valid: its log says why)",
        stale);
  }
  int uploads = 0;
  std::vector<DirFile> outbox;
  if (check.out_dir_ok && os.list_dir(os.absolute_path(check.config.out_dir), outbox) == 0) {
    for (const DirFile& file : outbox) {
      // Names with a leading dot are not uploads; probes have such names. Case is ignored, so
      // NAME.out counts even when the extension in use is OUT.
      if (!file.name.starts_with('.') && ends_with_ignoring_case(file.name, "." + check.output_ext))
        ++uploads;
    }
    text += format("; out_dir: %d upload(s) waiting", uploads);
  }
  // Waiting, locked and partial messages are everyday states and stay ok; only files that will not
  // be taken or have waited too long raise the level.
  check.add("waiting", left > 0 || stale > 0 ? Level::warning : Level::ok, text);
}

// An upload that waits in out_dir, with the times of its header.
struct WaitingUpload {
  std::string name;
  std::int64_t create = 0;
  std::int64_t expire = 0;
};

// The files in out_dir that an uploader would take and whose headers hold
// both times; links and what is no upload file are left to the uploader.
std::vector<WaitingUpload> waiting_uploads(Checker& check) {
  Platform& os = check.os;
  std::vector<WaitingUpload> uploads;
  if (!check.out_dir_ok) return uploads;
  const std::string host = os.absolute_path(check.config.out_dir);
  std::vector<DirFile> files;
  if (os.list_dir(host, files) != 0) return uploads;
  for (const DirFile& file : files) {
    if (file.link || file.name.starts_with('.') ||
        !ends_with_ignoring_case(file.name, "." + check.output_ext)) {
      continue;
    }
    const std::unique_ptr<RawFile> raw =
        os.open_raw(join_host_path(host, file.name), RawMode::ReadNoLink);
    pfhinfo::FileReport report;
    std::string error;
    if (!raw || pfhinfo::inspect_header(*raw, report, error) != 0) continue;
    const std::optional<std::int64_t> create = pfhinfo::item_number(report, pfh_id::create_time);
    const std::optional<std::int64_t> expire = pfhinfo::item_number(report, pfh_id::expire_time);
    if (create && expire) uploads.push_back({file.name, *create, *expire});
  }
  std::sort(uploads.begin(), uploads.end(), [](const WaitingUpload& a, const WaitingUpload& b) {
    return a.create != b.create ? a.create < b.create : a.name < b.name;
  });
  return uploads;
}

// The servers compare the expire time with their own clock: an upload that
// expired while it waited is deleted when it arrives.
void check_expired_uploads(Checker& check, const std::vector<WaitingUpload>& uploads) {
  constexpr int kNamesShown = 5;
  const std::int64_t now = check.os.now();
  int expired = 0;
  std::string names;
  for (const WaitingUpload& upload : uploads) {
    if (upload.expire > now) continue;
    if (expired++ < kNamesShown) names += (names.empty() ? "" : ", ") + upload.name;
  }
  if (expired == 0) return;
  if (expired > kNamesShown) names += ", ...";
  check.add("expired", Level::warning,
            format("out_dir: %d upload(s) expired while they waited (%s): the servers delete an "
                   "expired file when it arrives; remove them (a run also reuses their titles)",
                   expired, names.c_str()));
}

// The station's uploads wait longer than they live: the oldest one waiting
// has waited longer than validity_days gives a new one.
void check_upload_wait(Checker& check, const std::vector<WaitingUpload>& uploads) {
  const std::int64_t days = check.config.validity_days;
  // A validity of no days has its own warning.
  if (uploads.empty() || days <= 0) return;
  const WaitingUpload& oldest = uploads.front();
  const std::int64_t waited = check.os.now() - oldest.create;
  if (waited <= days * kSecondsPerDay) return;
  check.add("wait", Level::warning,
            format("the oldest upload in out_dir, %s, was made at %s, %.1f days ago, but "
                   "validity_days is %lld in tovrank.cfg: uploads wait longer than they live; "
                   "raise validity_days or have the uploader send more often",
                   oldest.name.c_str(), utc_stamp(check.os.utc_time(oldest.create)).c_str(),
                   static_cast<double>(waited) / kSecondsPerDay, static_cast<long long>(days)));
}

// What the uploads waiting in out_dir meet at the servers' clock.
void check_outbox_times(Checker& check) {
  const std::vector<WaitingUpload> uploads = waiting_uploads(check);
  check_expired_uploads(check, uploads);
  check_upload_wait(check, uploads);
}

// The batch's out_dir and the uploader's --outbox, as their units set
// them: uploads that pile up in one folder while the uploader watches
// another are never sent.
void check_outboxes(Checker& check) {
  if (!check.out_dir_ok) return;
  Platform& os = check.os;
  const UnitSettings batch = read_unit(os, unit_dirs(os.running_program_dir()), "tovrank.service");
  const UnitSettings& uploader = uploader_unit(check);
  if (!batch.found || !uploader.found) return;
  const int drive = drive_number(check.config.out_dir.empty() ? '\0' : check.config.out_dir[0]);
  const std::string variable = drive_variable(drive);
  const auto set = batch.environment.find(variable);
  if (set != batch.environment.end() && set->second != os.environment(variable)) {
    check.add("outbox", Level::warning,
              variable + " is " + set->second + " in " + unit_files(batch) + ", but " +
                  (os.environment(variable).empty() ? "unset" : os.environment(variable)) +
                  " here: run the check with the unit's environment, as README shows");
    return;
  }
  const std::string outbox = option_value(uploader.exec_start, "--outbox");
  if (outbox.empty()) return;
  const std::string theirs = plain_dir(os.absolute_path(outbox));
  if (theirs == plain_dir(check.out_host)) {
    check.add("outbox", Level::ok, "tovrank-upload sends from out_dir " + check.out_host);
    return;
  }
  check.add("outbox", Level::error,
            "out_dir " + check.config.out_dir + " (" + check.out_host +
                ") is not tovrank-upload's --outbox " + theirs + " (" + unit_files(uploader) +
                "): the uploads would never be sent; give both services one directory (README: "
                "the outbox in one place)");
}

// Messages whose uploads the servers' rules refused: they wait in in_dir
// until they change (tovrank-batch remembers them).
void check_refused(Checker& check) {
  Memory memory;
  std::string error;
  Platform& os = check.os;
  // Read as it is, whoever runs the check; tovrank-batch itself reads it
  // only as its own file.
  if (memory.load(os, error, RawMode::ReadNoLink) != 0) {
    check.add("refused", Level::error,
              join_host_path(check.start, kMemoryFile) + " cannot be read: " + error +
                  ": tovrank-batch will not start; mend or remove it");
    return;
  }
  if (drive_missing(os, check.config.in_dir)) return;
  const std::string in_host = os.absolute_path(check.config.in_dir);
  std::vector<std::string> refused;
  for (const auto& [name, entry] : memory.entries()) {
    FileIdentity now;
    if (entry.kept != Kept::refused || os.file_identity(join_host_path(in_host, name), now) != 0 ||
        now != entry.identity)
      continue;
    refused.push_back(name + " " + entry.detail);
  }
  std::sort(refused.begin(), refused.end());
  for (const std::string& line : refused) {
    check.add("refused", Level::warning,
              line + ": kept in in_dir, never uploaded; shorten or split it there (it is " +
                  "converted again once it changes)");
  }
}

}  // namespace

std::vector<CheckLine> check_station(Platform& os, const BatchOptions& options) {
  Checker check{os, options, {}, {}, {}, os.user_name()};
  os.current_dir(os.current_drive(), check.start);
  if (!read_config_line(check)) {
    check_config_lines(check);
    return check.lines;
  }
  check_config_lines(check);
  check_callsign(check);
  check_in_dir(check);
  check_out_dir(check);
  check_same_dirs(check);
  std::string sequence_text;
  check_sequence_file(check, sequence_text);
  check_number(check, sequence_text);
  check_validity(check);
  check_header(check);
  check_waiting(check);
  check_outbox_times(check);
  check_outboxes(check);
  check_refused(check);
  return check.lines;
}

std::string check_text(const std::vector<CheckLine>& lines) {
  std::string text;
  for (const CheckLine& line : lines) {
    text += level_name(line.level) + " " + line.name + ": " + log_text(line.text) + "\n";
  }
  return text;
}

std::string check_json(const std::string& station, const std::vector<CheckLine>& lines) {
  return tovrank::check_json("station", station, lines);
}

int run_check(Platform& os, const BatchOptions& options) {
  // A signal removes the probes, as it removes a run's work files.
  os.catch_signals();
  const std::vector<CheckLine> lines = check_station(os, options);
  // Stands before the printing, so that a check cut short by a signal does not put out its report
  // as if it were complete.
  os.end_if_signalled();
  if (options.json) {
    std::string station;
    // Still the station directory, because each probe goes back there when it ends.
    os.current_dir(os.current_drive(), station);
    os.out(check_json(station, lines) + "\n");
  } else {
    os.out(check_text(lines));
  }
  return check_exit_code(lines);
}

}  // namespace tovrank::batch
