#include "tovrank-batch/pass.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <tuple>

#include "core/common.h"
#include "core/config.h"
#include "core/message_lock.h"
#include "core/message_name.h"
#include "pfh/pfh_reader.h"
#include "pfh/server_rules.h"
#include "platform/dos_path.h"
#include "run/dirs.h"

namespace tovrank::batch {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
constexpr std::size_t kScanChunk = 65536;
constexpr const char* kPlaceholderCallsign = "N0CALL";

// What a file stays told as while it changes: a lock, a link, a name, a
// message not yet whole and one that changed under tovrank are told once,
// not at each change.
bool told_once(Outcome outcome) {
  return outcome == Outcome::Locked || outcome == Outcome::Link ||
         outcome == Outcome::UnusableName || outcome == Outcome::NoMessage ||
         outcome == Outcome::Changed;
}

Remembered* find_remembered(BatchState& state, const DirFile& file) {
  const auto it = state.remembered.find(file.name);
  // The same file under the same name; its contents may have changed.
  if (it == state.remembered.end() || !it->second.identity.same_file(file.identity)) return nullptr;
  return &it->second;
}

// What is remembered across starts: a message kept with --keep, or one
// whose upload the servers refuse. Anything else of that name is
// forgotten there.
void remember_on_disk(Platform& os, BatchState& state, const DirFile& file,
                      const RunReport& report) {
  MemoryEntry entry;
  entry.identity = file.identity;
  if (report.outcome == Outcome::Converted && state.options.keep) {
    const std::string_view path = report.output_path;
    entry.detail = std::string(path.substr(path.rfind('\\') + 1));
  } else if (report.outcome == Outcome::Refused) {
    entry.kept = Kept::refused;
    entry.detail = report.reason;
  } else {
    state.memory.forget(file.name);
    return;
  }
  if (state.memory.remember(os, file.name, entry) != 0) {
    tell(os, state, Priority::Warning,
         "tovrank-batch: " + os.display_path(os.absolute_path(kMemoryFile)) + ": " +
             os.last_error() + ": " + file.name +
             " is remembered only until tovrank-batch stops; user " + os.user_name() +
             " needs write permission in the station directory");
  }
}

void remember(Platform& os, BatchState& state, const DirFile& file, const RunReport& report) {
  state.remembered[file.name] = Remembered{file.identity, report.outcome};
  remember_on_disk(os, state, file, report);
}

// What has left in_dir needs no memory.
void forget_gone(BatchState& state, const std::vector<DirFile>& files) {
  std::unordered_map<std::string_view, const FileIdentity*> present;
  present.reserve(files.size());
  for (const DirFile& file : files) present.emplace(file.name, &file.identity);
  const auto gone = [&present](const std::string& name, const FileIdentity& identity) {
    const auto it = present.find(name);
    return it == present.end() || !it->second->same_file(identity);
  };
  std::erase_if(state.remembered, [&](const auto& entry) {
    if (!gone(entry.first, entry.second.identity)) return false;
    state.memory.forget(entry.first);
    return true;
  });
  std::erase_if(state.settling,
                [&gone](const auto& entry) { return gone(entry.first, entry.second.identity); });
}

// Whether a file the last pass left is looked at again now.
bool looked_at_again(const Remembered& known, const DirFile& file, PassKind kind) {
  // Comes before the identity test: a link or an unusable name stays left even when the contents
  // change, since neither depends on them.
  if (known.outcome == Outcome::Link || known.outcome == Outcome::UnusableName) return false;
  if (known.identity != file.identity) return true;  // another message now
  return runs_again(known.outcome, kind);
}

Settling* find_settling(BatchState& state, const DirFile& file) {
  const auto it = state.settling.find(file.name);
  if (it == state.settling.end() || !it->second.identity.same_file(file.identity)) return nullptr;
  return &it->second;
}

// Starts the settle time of `file` again, from now.
void settle_from_now(Platform& os, BatchState& state, const DirFile& file) {
  state.settling[file.name] = Settling{file.name, file.identity, os.now(), 0};
}

// Whether `file` has been quiet (size and modification time unchanged)
// for the settle time; a file that is not is kept settling. The clock
// counts in whole seconds, so a second more is asked of it.
bool quiet(Platform& os, BatchState& state, const DirFile& file) {
  const std::int64_t settle = state.options.settle;
  if (settle == 0) return true;
  const std::int64_t now = os.now();
  Settling* const entry = find_settling(state, file);
  const bool old = file.identity.modified_ns <= (now - settle - 1) * kNanosecondsPerSecond;
  if (entry != nullptr && entry->identity == file.identity &&
      (entry->waited_ms >= settle * 1000 || now - entry->since > settle)) {
    state.settling.erase(file.name);
    return true;
  }
  if (entry == nullptr && old) return true;
  if (entry == nullptr || entry->identity != file.identity) settle_from_now(os, state, file);
  return false;
}

std::vector<std::string> server_notes(Platform& os, const BatchState& state,
                                      const std::string& output) {
  // The status becomes a note after the warnings. When check_output cannot read the output it
  // leaves text empty, so "pfhinfo exit 2" is the only note.
  std::string text;
  // Without --server, the check still warns of what no reader takes.
  const int status = state.check(os, state.options.server, output, text);
  std::vector<std::string> notes = warning_notes(text);
  if (status != 0) notes.push_back("pfhinfo exit " + std::to_string(status));
  return notes;
}

// The size of the output and pfhinfo's warnings for a run that made one.
void look_at_output(Platform& os, const BatchState& state, const std::string& output,
                    RunReport& report) {
  FileIdentity identity;
  if (os.file_identity(output, identity) == 0) report.output_size = identity.size;
  report.notes = server_notes(os, state, output);
}

// "Permission denied" as the middle of a sentence.
std::string lower_first(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

// The host path of `name` in out_dir, where tovrank put it: out_dir found
// as a run finds it, from the station directory.
std::string output_host(Platform& os, const ExportConfig& config, const std::string& name) {
  ExportConfig entered = config;
  RunState run;
  save_output_drive(os, entered, run);
  const std::string dir = output_dir_path(os, entered, run);
  return os.absolute_path(dir == entered.out_dir ? dir + "\\" + name : dir + "/" + name);
}

// What a user must be given to write in the directory at `host`, the
// service's way included.
std::string write_fix(Platform& os, const std::string& host) {
  return "user " + os.user_name() + " needs write permission in " + host +
         " (the service: ReadWritePaths=" + host +
         " in its drop-in, and its user in the group that may write there)";
}

// What keeps this user from converting, found by trying what a run does
// in out_dir and (with /k) in_dir; "" when nothing is in the way.
std::string diagnosis(Platform& os, const BatchState& state) {
  struct Need {
    const char* field;
    const std::string& path;
    std::string host;
    bool write;
    const char* fails;
  };
  const std::string out_host = out_dir_host(os, state.config);
  const Need needs[] = {
      {"out_dir", state.config.out_dir, out_host, false, "cannot enter"},
      {"out_dir", state.config.out_dir, out_host, true, "cannot write in"},
      {"in_dir", state.config.in_dir, state.in_host, true, "cannot remove messages from"},
  };
  for (const Need& need : needs) {
    if (need.write && std::string_view(need.field) == "in_dir" && state.options.keep) continue;
    if (os.may_use_dir(need.host, need.write) == 0) continue;
    const std::string reason = lower_first(os.last_error());
    return std::string(need.fails) + " " + need.field + " " + need.path + " (" + need.host +
           "): " + reason + " for user " + os.user_name() +
           (need.write ? "; " + write_fix(os, need.host) : std::string());
  }
  return {};
}

// Takes an upload of ours back out of out_dir: its message stays.
void withdraw(Platform& os, const std::string& output, const FileIdentity& made) {
  FileIdentity there;
  if (os.file_identity(output, there) != 0 || !there.same_file(made)) return;
  if (os.remove_file(output) == 0) os.sync_dir(output.substr(0, output.rfind('/') + 1));
}

// A message converted without /k, its upload passed by the rules: removed
// now, when it is still the file the pass listed; otherwise its upload is
// taken back, so it never goes up twice.
void remove_message(Platform& os, const BatchState& state, const DirFile& file,
                    const std::string& output, const FileIdentity& made, RunReport& report) {
  const std::string path = join_host_path(state.in_host, file.name);
  // A BBS at work on it again: its upload is taken back, the message
  // waits for the lock to go.
  const std::string lock = fresh_lock(os, state.in_host, file.name);
  if (!lock.empty()) {
    withdraw(os, output, made);
    report.outcome = Outcome::Locked;
    report.lock_file = lock;
    return;
  }
  FileIdentity now;
  if (os.file_identity(path, now) != 0 || now != file.identity) {
    withdraw(os, output, made);
    report.outcome = Outcome::Changed;
    report.reason = "written to while tovrank ran, no upload left; converted once it is quiet";
    return;
  }
  if (os.remove_file(path) != 0) {
    report.reason =
        "remove: " + os.last_error() + " (" + path + "); " + write_fix(os, state.in_host);
    withdraw(os, output, made);
    report.outcome = Outcome::CannotRemove;
    return;
  }
  os.sync_dir(state.in_host);
}

// Room for the header and an archive's own records: a message this much
// under the smallest limit never makes an upload over it.
constexpr std::int64_t kUploadOverhead = 8192;

RunReport convert(Platform& os, const BatchState& state, const DirFile& file,
                  std::string& console) {
  const std::string& name = file.name;
  // A message whose upload the rules may refuse is converted without /k:
  // it leaves the BBS only once its upload has passed them.
  const bool careful = !state.options.keep &&
                       file.identity.size + kUploadOverhead > smallest_upload_limit(state.servers);
  std::vector<std::string> argv = {"tovrank", name};
  if (!state.options.keep && !careful) argv.push_back("/k");
  const int status = os.run_program_output(state.tovrank, argv, console);
  RunReport report = read_run(status, console, os.pending_signal() != 0);
  if (report.outcome == Outcome::Failed && report.reason.empty()) {
    report.reason = status == -1 || status == 127
                        ? "cannot run " + (state.tovrank.empty() ? "tovrank" : state.tovrank) +
                              ": " + os.last_error()
                        : "no console output";
  }
  if (report.outcome == Outcome::Failed && status == 1) {
    const std::string why = diagnosis(os, state);
    if (!why.empty()) {
      report.reason = (report.title.empty() ? std::string(base_name(name)) : report.title) +
                      " not converted: " + why;
    }
  }
  if (report.outcome == Outcome::NoFreeTitle) {
    report.reason = "every title of the UTC day is held by an upload waiting in " +
                    out_dir_host(os, state.config) +
                    "; tried again at each full pass, once one has been sent or has expired";
  } else if (report.outcome == Outcome::LockHeld) {
    std::string line = failure_reason(console);
    line = line.substr(0, line.find(", left for a later run"));
    report.reason = line + " for 60 s; tried again at each full pass";
  } else if (report.outcome == Outcome::Changed) {
    report.reason = "written to while tovrank ran, no upload left; converted once it is quiet";
  }
  if (report.outcome == Outcome::CannotRemove) {
    const std::string path = join_host_path(state.in_host, name);
    report.reason += (report.reason.empty() ? "" : " ") + std::string("(") + path + "); " +
                     write_fix(os, state.in_host);
  }
  if (report.outcome != Outcome::Converted) return report;
  const std::string output =
      output_host(os, state.config, report.output_path.substr(report.output_path.rfind('\\') + 1));
  FileIdentity made;
  if (os.file_identity(output, made) != 0) made = FileIdentity{};
  look_at_output(os, state, output, report);
  // After /k the message has gone: its upload stays, whatever the rules say.
  if (!careful && !state.options.keep) return report;
  const std::string refusal = refusal_of(os, state.servers, output);
  if (!refusal.empty()) {
    withdraw(os, output, made);
    report.outcome = Outcome::Refused;
    report.reason = refusal;
    report.notes.clear();
    return report;
  }
  if (careful) remove_message(os, state, file, output, made, report);
  return report;
}

// err() flushes standard output first: a line at a time reaches a log
// that a pipe or a service manager reads.
void flush_out(Platform& os) { os.err(""); }

// tovrank's console as log lines: each line as log_text has it.
std::string console_lines(std::string_view console) {
  std::string text;
  std::size_t start = 0;
  while (start < console.size()) {
    const std::size_t end = std::min(console.find('\n', start), console.size());
    text += log_text(console.substr(start, end - start)) + "\n";
    start = end + 1;
  }
  return text;
}

void show(Platform& os, const BatchState& state, const std::string& name, const RunReport& report,
          const std::string& console) {
  os.out(priority_prefix(state.journal, priority_of(report.outcome)) +
         log_line(os.utc_time(os.now()), name, report));
  if (state.options.verbose && !console.empty()) os.out(console_lines(console));
  flush_out(os);
}

// Logs and remembers what became of `file`; a file told once already
// with this outcome is not told again.
void settle_outcome(Platform& os, BatchState& state, const DirFile& file, const RunReport& report,
                    const std::string& console) {
  const Remembered* const before = find_remembered(state, file);
  const bool told =
      told_once(report.outcome) && before != nullptr && before->outcome == report.outcome;
  if (report.outcome != Outcome::Stopped) remember(os, state, file, report);
  // Changed: taken again once it has been quiet, counted from now.
  if (report.outcome == Outcome::Changed) settle_from_now(os, state, file);
  if (report.outcome == Outcome::Failed || report.outcome == Outcome::CannotRemove)
    state.failed = true;
  if (!told) show(os, state, file.name, report, console);
}

bool message_gone(Platform& os, const BatchState& state, const DirFile& file) {
  os.forget_names();
  FileIdentity now;
  return os.absolute_path(state.config.in_dir) != state.in_host ||
         os.file_identity(join_host_path(state.in_host, file.name), now) != 0 ||
         !now.same_file(file.identity);
}

void take_message(Platform& os, BatchState& state, const std::string& in_dir, const DirFile& file) {
  RunReport report;
  std::string console;
  report.lock_file = fresh_lock(os, in_dir, file.name);
  if (!report.lock_file.empty()) {
    report.outcome = Outcome::Locked;
  } else if (!holds_message(os, join_host_path(in_dir, file.name))) {
    report.outcome = Outcome::NoMessage;
  } else {
    report = convert(os, state, file, console);
  }
  // The run found no such message: it went, or in_dir now names another
  // directory. Nothing was wrong with it; the next pass looks again.
  if (report.outcome == Outcome::NotValid && message_gone(os, state, file)) return;
  settle_outcome(os, state, file, report, console);
}

void leave(Platform& os, BatchState& state, const DirFile& file, Outcome outcome) {
  RunReport report;
  report.outcome = outcome;
  settle_outcome(os, state, file, report, {});
}

bool ends_in_in(std::string_view name) {
  return name.size() >= 3 && equal_ignoring_case(name.substr(name.size() - 3), ".IN");
}

}  // namespace

std::string out_dir_host(Platform& os, const ExportConfig& config) {
  std::string host = output_host(os, config, ".");
  if (host.size() > 2 && host.ends_with("/.")) host.resize(host.size() - 2);
  return host;
}

std::int64_t smallest_upload_limit(const std::vector<std::string>& servers) {
  // The rules' own limits, found by a file larger than any of them.
  pfhinfo::FileReport huge;
  huge.file_size = std::int64_t{1} << 62;
  std::int64_t smallest = huge.file_size;
  for (const std::string& server : servers) {
    for (const pfhinfo::Finding& finding : pfhinfo::check_rules(server, huge)) {
      if (finding.rule == pfhinfo::Rule::upload_size &&
          finding.severity == pfhinfo::Severity::warning)
        smallest = std::min(smallest, finding.limit);
    }
  }
  return smallest;
}

std::string refusal_of(Platform& os, const std::vector<std::string>& servers,
                       const std::string& output) {
  const std::unique_ptr<RawFile> file = os.open_raw(output, RawMode::ReadNoLink);
  pfhinfo::FileReport report;
  std::string error;
  if (!file || pfhinfo::inspect_file(*file, report, error) != 0) return {};
  for (const std::string& server : servers) {
    for (const pfhinfo::Finding& finding : pfhinfo::check_rules(server, report)) {
      if (finding.severity != pfhinfo::Severity::warning) continue;
      const std::string numbers =
          format("(%lld bytes, limit %lld)", static_cast<long long>(finding.found),
                 static_cast<long long>(finding.limit));
      if (finding.rule == pfhinfo::Rule::upload_size)
        return "too large for " + finding.server + " " + numbers;
      // The header no reader takes whole; the uploader never sends it.
      if (finding.rule == pfhinfo::Rule::header_length && finding.server == pfhinfo::every_reader &&
          finding.found > finding.limit)
        return "header too long for " + finding.server + " " + numbers;
    }
  }
  return {};
}

void recall(BatchState& state) {
  std::vector<std::string> dropped;
  for (const auto& [name, entry] : state.memory.entries()) {
    // What --keep kept counts only while messages are kept.
    if (entry.kept == Kept::converted && !state.options.keep) {
      dropped.push_back(name);
      continue;
    }
    state.remembered[name] = Remembered{
        entry.identity, entry.kept == Kept::converted ? Outcome::Converted : Outcome::Refused};
  }
  for (const std::string& name : dropped) state.memory.forget(name);
}

int check_output(Platform& os, const std::string& server, const std::string& output,
                 std::string& text) {
  // Cleared first, so text is empty when 2 is returned for a file that cannot be read. The exit
  // code follows report.passed(); the findings go into the text, where server_notes picks out the
  // warnings.
  text.clear();
  const std::unique_ptr<RawFile> file = os.open_raw(output, RawMode::ReadNoLink);
  pfhinfo::FileReport report;
  std::string error;
  if (!file || pfhinfo::inspect_file(*file, report, error) != 0) return 2;
  const std::vector<pfhinfo::Finding> findings = pfhinfo::check_rules(server, report);
  text = pfhinfo::format_details(output, report) + pfhinfo::format_findings(findings) +
         pfhinfo::format_verdict(output, report, false);
  return report.passed() ? 0 : 1;
}

std::string fresh_lock(Platform& os, const std::string& in_dir, const std::string& name) {
  const std::string path = os.absolute_path(in_dir + "/" + std::string(base_name(name)) + ".LCK");
  FileIdentity lock;
  if (os.file_identity(path, lock) != 0) return {};
  const std::int64_t age = os.now() - lock.modified_ns / kNanosecondsPerSecond;
  // A lock exactly kLockFileLifetime old no longer counts. One dated in the future has a negative
  // age and counts as fresh.
  return age < kLockFileLifetime ? std::string(leaf_name(path)) : std::string();
}

bool holds_message(Platform& os, const std::string& path) {
  const std::unique_ptr<RawFile> file = os.open_raw(path, RawMode::Read);
  if (!file) return true;
  MessageScan scan;
  std::string buffer(kScanChunk, '\0');
  // The scan lives across the reads, so an "/EX" cut in two by a chunk border is still found. An
  // empty file ends at the first read with whole false.
  while (!scan.whole && !scan.ended) {
    const std::int64_t n = file->read(buffer.data(), buffer.size());
    if (n < 0) return true;
    if (n == 0) break;
    scan_message(scan, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  return scan.whole;
}

bool is_message_name(std::string_view name) {
  if (name.find_first_of("\\/:") != std::string_view::npos || name.starts_with('-')) return false;
  std::string base;
  std::string ext;
  split_message_name(name, base, ext);
  // The sum makes sure that base, dot and IN are the whole name, with nothing lost in the split:
  // Q9ABC.IN has 5 + 3 = 8 characters.
  return name.size() <= kMessageNameLength && equal_ignoring_case(ext, "IN") &&
         base.size() + 3 == name.size();
}

std::vector<DirFile> candidates_in(std::vector<DirFile> files) {
  std::erase_if(files, [](const DirFile& file) { return !ends_in_in(file.name); });
  std::sort(files.begin(), files.end(), [](const DirFile& a, const DirFile& b) {
    return std::tie(a.identity.modified_ns, a.name) < std::tie(b.identity.modified_ns, b.name);
  });
  return files;
}

bool runs_again(Outcome outcome, PassKind kind) {
  switch (outcome) {
    case Outcome::Converted:
    case Outcome::NotValid:
    case Outcome::Refused:
    case Outcome::Link:
    case Outcome::UnusableName:
    case Outcome::NoMessage:
      return false;
    case Outcome::Failed:
    case Outcome::NoFreeTitle:
    case Outcome::LockHeld:
    case Outcome::CannotRemove:
      return kind == PassKind::Full;
    // Changed: once it has settled again (it settles from the run on).
    case Outcome::Changed:
    case Outcome::Locked:
    case Outcome::Stopped:
    case Outcome::StillWriting:
      break;
  }
  return true;
}

void scan_message(MessageScan& scan, std::string_view bytes) {
  for (const char c : bytes) {
    if (scan.whole || scan.ended) return;
    if (c == '\x1a') {
      scan.ended = true;
    } else if (c == '\n') {
      scan.line_start.clear();
    } else if (scan.line_start.size() < 3) {
      // Three bytes of a line are kept, and the tests below run once, when the third arrives. "sp
      // Q9ABC" becomes "SP " and sets header; a later line starting "/ex" then sets whole. An
      // "/EX" before the header does not count.
      scan.line_start += upper_case(c);
      if (scan.line_start.size() < 3) continue;
      if (!scan.header) {
        scan.header =
            scan.line_start == "SP " || scan.line_start == "SB " || scan.line_start == "SA ";
      } else {
        scan.whole = scan.line_start == "/EX";
      }
    }
  }
}

std::string placeholder_fault(Platform& os, const ExportConfig& config) {
  const std::string& callsign = config.callsign;
  if (!equal_ignoring_case(callsign.substr(0, callsign.find('-')), kPlaceholderCallsign)) return {};
  return "callsign " + callsign + " on line 1 of " +
         os.display_path(os.absolute_path("tovrank.cfg")) +
         " is the package's placeholder: put the station's own callsign there";
}

std::string in_dir_fault(Platform& os, const BatchState& state, const std::string& what) {
  const std::string error = os.last_error();
  std::string text = what + " in_dir " + state.config.in_dir + " (" + state.in_host + "): " + error;
  const int drive = split_dos_path(state.config.in_dir).drive;
  const std::string variable = drive != 0 ? drive_variable(drive) : std::string();
  text += ": check in_dir on line 9 of " + os.display_path(os.absolute_path("tovrank.cfg"));
  if (!variable.empty() && !os.environment(variable).empty())
    text += " and " + variable + "=" + os.environment(variable);
  return text;
}

// tovrank.cfg as it is now, found afresh: a pass converts by the file
// that each of its runs reads. 0, or -1 with the fault told.
int refresh_config(Platform& os, BatchState& state) {
  ExportConfig config;
  std::string fault;
  if (load_config(os, config, fault) == 0) {
    fault = placeholder_fault(os, config);
  } else if (os.name_exists("tovrank.cfg") && !os.open_raw("tovrank.cfg", RawMode::Read)) {
    // There, but not for this user: not "not found".
    fault = "tovrank.cfg cannot be read: " + os.last_error() + " for user " + os.user_name();
  }
  if (!fault.empty()) {
    const std::size_t start = fault.find_first_not_of('\n');
    const std::size_t end = fault.find_last_not_of('\n');
    fault = start == std::string::npos ? fault : fault.substr(start, end + 1 - start);
    tell(os, state, Priority::Error,
         "tovrank-batch: " + fault + " (in " + os.display_path(os.absolute_path(".")) +
             "): nothing is converted until it is mended");
    state.failed = true;
    return -1;
  }
  state.config = std::move(config);
  return 0;
}

void run_pass(Platform& os, BatchState& state, PassKind kind) {
  // Found again at each pass, as each run of tovrank finds it: names
  // matched afresh (a new directory that matches exactly comes first),
  // tovrank.cfg as it is now.
  os.forget_names();
  if (refresh_config(os, state) != 0) return;
  state.in_host = os.absolute_path(state.config.in_dir);
  std::vector<DirFile> files;
  if (os.list_dir(state.in_host, files) != 0) {
    tell(os, state, Priority::Error, "tovrank-batch: " + in_dir_fault(os, state, "cannot list"));
    state.failed = true;
    return;
  }
  forget_gone(state, files);
  for (const DirFile& file : candidates_in(std::move(files))) {
    if (os.pending_signal() != 0) break;
    const Remembered* const known = find_remembered(state, file);
    if (known != nullptr && !looked_at_again(*known, file, kind)) continue;
    if (file.link) {
      leave(os, state, file, Outcome::Link);
    } else if (!is_message_name(file.name)) {
      leave(os, state, file, Outcome::UnusableName);
    } else if (quiet(os, state, file)) {
      take_message(os, state, state.in_host, file);
    }
  }
  if (state.memory.flush(os) != 0) {
    tell(os, state, Priority::Warning,
         "tovrank-batch: " + os.display_path(os.absolute_path(kMemoryFile)) + ": " +
             os.last_error() + "; " + write_fix(os, os.absolute_path(".")));
  }
}

void tell(Platform& os, const BatchState& state, Priority priority, const std::string& text) {
  os.err(priority_prefix(state.journal, priority) + log_text(text) + "\n");
}

void note_waited(BatchState& state, std::int64_t ms) {
  for (auto& [name, entry] : state.settling) entry.waited_ms += ms;
}

std::int64_t settle_left_ms(const BatchState& state) {
  std::int64_t left = -1;
  for (const auto& [name, entry] : state.settling) {
    const std::int64_t mine =
        std::max<std::int64_t>(state.options.settle * 1000 - entry.waited_ms, 0);
    left = left < 0 ? mine : std::min(left, mine);
  }
  return left;
}

void tell_unsettled(Platform& os, BatchState& state) {
  // In the order the pass takes files: oldest first.
  std::vector<const Settling*> order;
  for (const auto& [name, entry] : state.settling) order.push_back(&entry);
  std::sort(order.begin(), order.end(), [](const Settling* a, const Settling* b) {
    return std::tie(a->identity.modified_ns, a->name) < std::tie(b->identity.modified_ns, b->name);
  });
  for (const Settling* const entry : order) {
    RunReport report;
    report.outcome = Outcome::StillWriting;
    show(os, state, entry->name, report, {});
  }
  state.settling.clear();
}

}  // namespace tovrank::batch
