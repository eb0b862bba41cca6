/*
 * Makes one pass over in_dir and decides for each .IN file whether to skip it, let it settle or
 * give it to tovrank. run_pass lists the directory, drops the memory of files that left and walks
 * the rest; a file that is no link, has a usable name and is quiet goes to take_message, whose
 * result settle_outcome logs and remembers. BatchState carries the last outcomes and the settling
 * files from pass to pass. Between passes, note_waited and settle_left_ms keep the settle times.
 */
#include "tovrank-batch/pass.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <tuple>

#include "core/common.h"
#include "core/message_lock.h"
#include "core/message_name.h"
#include "pfh/pfh_reader.h"
#include "pfh/server_rules.h"
#include "platform/dos_path.h"

namespace tovrank::batch {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
constexpr std::size_t kScanChunk = 65536;

// What a file stays told as while it changes: a lock, a link, a name, a
// message not yet whole and one that changed under tovrank are told once,
// not at each change.
bool told_once(Outcome outcome) {
  return outcome == Outcome::Locked || outcome == Outcome::Link ||
         outcome == Outcome::UnusableName || outcome == Outcome::NoMessage ||
         outcome == Outcome::Changed;
}

// The same file under the same name; its contents may have changed.
bool same_entry(const std::string& name, const FileIdentity& identity, const DirFile& file) {
  return name == file.name && identity.same_file(file.identity);
}

// The pointer goes into state.remembered and dies when that vector grows or shrinks, so use it
// before remember() or forget_gone().
Remembered* find_remembered(BatchState& state, const DirFile& file) {
  for (Remembered& entry : state.remembered) {
    if (same_entry(entry.name, entry.identity, file)) return &entry;
  }
  return nullptr;
}

void remember(BatchState& state, const DirFile& file, Outcome outcome) {
  if (Remembered* const entry = find_remembered(state, file)) {
    // The identity kept is that of the listing made before the run. A file written to during the
    // run differs from it at the next listing, and looked_at_again lets it in.
    entry->identity = file.identity;
    entry->outcome = outcome;
  } else {
    state.remembered.push_back({file.name, file.identity, outcome});
  }
}

// What has left in_dir needs no memory.
void forget_gone(BatchState& state, const std::vector<DirFile>& files) {
  const auto gone = [&files](const std::string& name, const FileIdentity& identity) {
    return std::none_of(files.begin(), files.end(),
                        [&](const DirFile& file) { return same_entry(name, identity, file); });
  };
  std::erase_if(state.remembered,
                [&gone](const Remembered& entry) { return gone(entry.name, entry.identity); });
  std::erase_if(state.settling,
                [&gone](const Settling& entry) { return gone(entry.name, entry.identity); });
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
  for (Settling& entry : state.settling) {
    if (same_entry(entry.name, entry.identity, file)) return &entry;
  }
  return nullptr;
}

// Starts the settle time of `file` again, from now.
void settle_from_now(Platform& os, BatchState& state, const DirFile& file) {
  Settling* entry = find_settling(state, file);
  if (entry == nullptr) entry = &state.settling.emplace_back();
  *entry = Settling{file.name, file.identity, os.now(), 0};
}

// Whether `file` has been quiet (size and modification time unchanged)
// for the settle time; a file that is not is kept settling. The clock
// counts in whole seconds, so a second more is asked of it.
bool quiet(Platform& os, BatchState& state, const DirFile& file) {
  const std::int64_t settle = state.options.settle;
  if (settle == 0) return true;
  const std::int64_t now = os.now();
  Settling* const entry = find_settling(state, file);
  // With settle 2 and now 100, a file last modified at second 97 or before is old and goes without
  // a wait. One dated in the future is not old, but still gets through by its settling entry.
  const bool old = file.identity.modified_ns <= (now - settle - 1) * kNanosecondsPerSecond;
  // First seen at second 100 with settle 2, a file passes at 103, or earlier once the waits that
  // ran out add up to 2000 ms. A changed identity fails this test and starts the time again below.
  if (entry != nullptr && entry->identity == file.identity &&
      (entry->waited_ms >= settle * 1000 || now - entry->since > settle)) {
    std::erase_if(state.settling, [entry](const Settling& e) { return &e == entry; });
    return true;
  }
  // Only for a file without an entry: one sent back to settle after Changed waits out its time
  // even if its modification time is old.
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
void look_at_output(Platform& os, const BatchState& state, RunReport& report) {
  const std::string output = os.absolute_path(report.output_path);
  FileIdentity identity;
  if (os.file_identity(output, identity) == 0) report.output_size = identity.size;
  report.notes = server_notes(os, state, output);
}

// "Permission denied" as the middle of a sentence.
std::string lower_first(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

// What keeps this user from converting, found by trying what a run does
// in out_dir and (with /k) in_dir; "" when nothing is in the way.
std::string diagnosis(Platform& os, const BatchState& state) {
  struct Need {
    const char* field;
    const std::string& path;
    bool write;
    const char* fails;
  };
  // The first failure is the answer, so entering comes before writing: a directory that cannot be
  // entered is told as that, not as one that cannot be written.
  const Need needs[] = {
      {"out_dir", state.config.out_dir, false, "cannot enter"},
      {"out_dir", state.config.out_dir, true, "cannot write in"},
      {"in_dir", state.config.in_dir, true, "cannot remove messages from"},
  };
  for (const Need& need : needs) {
    // With --keep tovrank gets no /k and leaves the message, so in_dir need not be writable.
    if (need.write && std::string_view(need.field) == "in_dir" && state.options.keep) continue;
    const std::string host = os.absolute_path(need.path);
    if (os.may_use_dir(host, need.write) == 0) continue;
    return std::string(need.fails) + " " + need.field + " " + need.path + " (" + host +
           "): " + lower_first(os.last_error()) + " for user " + os.user_name();
  }
  return {};
}

RunReport convert(Platform& os, const BatchState& state, const std::string& name,
                  std::string& console) {
  std::vector<std::string> argv = {"tovrank", name};
  // The bare name is enough, as tovrank finds in_dir itself; is_message_name has turned down names
  // that it would take as a path or an option.
  if (!state.options.keep) argv.push_back("/k");
  const int status = os.run_program_output(state.tovrank, argv, console);
  RunReport report = read_run(status, console, os.pending_signal() != 0);
  // failure_reason gives "" only when the console has nothing but blank lines. 127 is the shell's
  // code for a command that was not found, taken here like the -1 of a failed start.
  if (report.outcome == Outcome::Failed && report.reason.empty()) {
    report.reason = status == -1 || status == 127
                        ? "cannot run " + (state.tovrank.empty() ? "tovrank" : state.tovrank) +
                              ": " + os.last_error()
                        : "no console output";
  }
  // Only exit code 1 is looked into. A directory this user may not use replaces the reason read
  // from the console; where diagnosis finds nothing, the console's reason stands.
  if (report.outcome == Outcome::Failed && status == 1) {
    const std::string why = diagnosis(os, state);
    if (!why.empty()) {
      report.reason = (report.title.empty() ? std::string(base_name(name)) : report.title) +
                      " not converted: " + why;
    }
  }
  if (report.outcome == Outcome::Converted) look_at_output(os, state, report);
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
  // Read before remember() below, which overwrites the outcome in this same entry: afterwards a
  // first Locked would look told already.
  const Remembered* const before = find_remembered(state, file);
  const bool told =
      told_once(report.outcome) && before != nullptr && before->outcome == report.outcome;
  // Stopped leaves the memory as it was, so the stop itself does not hold the message back later.
  if (report.outcome != Outcome::Stopped) remember(state, file, report.outcome);
  // Changed: taken again once it has been quiet, counted from now.
  if (report.outcome == Outcome::Changed) settle_from_now(os, state, file);
  if (report.outcome == Outcome::Failed || report.outcome == Outcome::CannotRemove)
    state.failed = true;
  if (!told) show(os, state, file.name, report, console);
}

void take_message(Platform& os, BatchState& state, const std::string& in_dir, const DirFile& file) {
  RunReport report;
  std::string console;
  // Lock and contents are asked first, so no tovrank is started for a locked or half-written
  // message. A lock set after this test is still told, from tovrank's own console line.
  report.lock_file = fresh_lock(os, in_dir, file.name);
  if (!report.lock_file.empty()) {
    report.outcome = Outcome::Locked;
  } else if (!holds_message(os, join_host_path(in_dir, file.name))) {
    report.outcome = Outcome::NoMessage;
  } else {
    report = convert(os, state, file.name, console);
  }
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
    // Open in both kinds of pass: a removed lock frees the message at the next one, and told_once
    // keeps the repeated answer out of the log.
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

void run_pass(Platform& os, BatchState& state, PassKind kind) {
  // Found again at each pass, as each run of tovrank finds it.
  const std::string in_dir = os.absolute_path(state.config.in_dir);
  std::vector<DirFile> files;
  // On failure forget_gone is not reached and the remembered outcomes stay, so an in_dir out of
  // reach for a while does not make old files look new.
  if (os.list_dir(in_dir, files) != 0) {
    tell(os, state, Priority::Error,
         "tovrank-batch: " + state.config.in_dir + ": " + os.last_error());
    state.failed = true;
    return;
  }
  forget_gone(state, files);
  for (const DirFile& file : candidates_in(std::move(files))) {
    if (os.pending_signal() != 0) return;
    const Remembered* const known = find_remembered(state, file);
    if (known != nullptr && !looked_at_again(*known, file, kind)) continue;
    // Link and name are tested before quiet, so such files do not start settling. A file not yet
    // quiet gets no line in this pass; it waits in state.settling.
    if (file.link) {
      leave(os, state, file, Outcome::Link);
    } else if (!is_message_name(file.name)) {
      leave(os, state, file, Outcome::UnusableName);
    } else if (quiet(os, state, file)) {
      take_message(os, state, in_dir, file);
    }
  }
}

void tell(Platform& os, const BatchState& state, Priority priority, const std::string& text) {
  os.err(priority_prefix(state.journal, priority) + log_text(text) + "\n");
}

void note_waited(BatchState& state, std::int64_t ms) {
  for (Settling& entry : state.settling) entry.waited_ms += ms;
}

std::int64_t settle_left_ms(const BatchState& state) {
  std::int64_t left = -1;
  for (const Settling& entry : state.settling) {
    // Cut off at 0, since a negative rest would be taken for the -1 of an empty list. With settle
    // 2 and waits of 500 and 1500 ms the rests are 1500 and 500, so 500 comes back.
    const std::int64_t mine =
        std::max<std::int64_t>(state.options.settle * 1000 - entry.waited_ms, 0);
    left = left < 0 ? mine : std::min(left, mine);
  }
  return left;
}

void tell_unsettled(Platform& os, BatchState& state) {
  for (const Settling& entry : state.settling) {
    RunReport report;
    report.outcome = Outcome::StillWriting;
    // Goes past settle_outcome on purpose: nothing is remembered for these files and they do not
    // set state.failed.
    show(os, state, entry.name, report, {});
  }
  state.settling.clear();
}

}  // namespace tovrank::batch
