#include "tovrank-batch/pass.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

#include "platform/dos_path.h"
#include "core/common.h"
#include "core/message_lock.h"
#include "core/message_name.h"

namespace tovrank::batch {

namespace {

// A locked message stays the same message while the BBS writes on: its
// lock is told once, not at each change.
bool matches(const Remembered& entry, const FileIdentity& identity) {
  return entry.outcome == Outcome::Locked ? entry.identity.same_file(identity)
                                          : entry.identity == identity;
}

Remembered* find_remembered(BatchState& state, const FileIdentity& identity) {
  for (Remembered& entry : state.remembered) {
    if (matches(entry, identity)) return &entry;
  }
  return nullptr;
}

void remember(BatchState& state, const FileIdentity& identity, Outcome outcome) {
  if (Remembered* const entry = find_remembered(state, identity)) {
    entry->identity = identity;
    entry->outcome = outcome;
  } else {
    state.remembered.push_back({identity, outcome});
  }
}

// What has left in_dir, or changed, needs no memory.
void forget_gone(BatchState& state, const std::vector<DirFile>& files) {
  std::erase_if(state.remembered, [&files](const Remembered& entry) {
    return std::none_of(files.begin(), files.end(),
                        [&entry](const DirFile& file) { return matches(entry, file.identity); });
  });
}

// The name of a BBS lock file younger than kLockFileLifetime beside the
// message `name`, found as tovrank finds it; "" when there is none.
std::string fresh_lock(Platform& os, const std::string& in_dir, const std::string& name) {
  const std::string path = os.absolute_path(in_dir + "/" + std::string(base_name(name)) + ".LCK");
  FileIdentity lock;
  if (os.file_identity(path, lock) != 0) return {};
  const std::int64_t age = os.now() - lock.modified_ns / 1000000000;
  return age < kLockFileLifetime ? std::string(leaf_name(path)) : std::string();
}

std::vector<std::string> server_notes(Platform& os, const BatchState& state,
                                      const std::string& output) {
  std::string text;
  // Without --server, pfhinfo still warns of what no reader takes.
  std::vector<std::string> argv = {"pfhinfo", output};
  if (!state.options.server.empty()) {
    argv.insert(argv.begin() + 1, {"--server", state.options.server});
  }
  const int status = os.run_program_output(state.pfhinfo, argv, text);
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

RunReport convert(Platform& os, const BatchState& state, const std::string& name,
                  std::string& console) {
  std::vector<std::string> argv = {"tovrank", name};
  if (!state.options.keep) argv.push_back("/k");
  const int status = os.run_program_output(state.tovrank, argv, console);
  RunReport report = read_run(status, console, os.pending_signal() != 0);
  if (report.outcome == Outcome::Failed && report.reason.empty()) {
    report.reason = status == -1 || status == 127
                        ? "cannot run " + (state.tovrank.empty() ? "tovrank" : state.tovrank) +
                              ": " + os.last_error()
                        : "no console output";
  }
  if (report.outcome == Outcome::Converted || report.outcome == Outcome::Changed)
    look_at_output(os, state, report);
  return report;
}

// err() flushes standard output first: a line at a time reaches a log
// that a pipe or a service manager reads.
void flush_out(Platform& os) { os.err(""); }

void show(Platform& os, const BatchState& state, const std::string& name, const RunReport& report,
          const std::string& console) {
  os.out(log_line(os.utc_time(os.now()), name, report));
  if (state.options.verbose && !console.empty()) {
    os.out(console);
    if (console.back() != '\n') os.out("\n");
  }
  flush_out(os);
}

void take_message(Platform& os, BatchState& state, const std::string& in_dir, const DirFile& file) {
  RunReport report;
  std::string console;
  report.lock_file = fresh_lock(os, in_dir, file.name);
  if (report.lock_file.empty()) {
    report = convert(os, state, file.name, console);
  } else {
    report.outcome = Outcome::Locked;
  }
  // A message still locked was logged as such when it first was.
  const Remembered* const before = find_remembered(state, file.identity);
  const bool told =
      report.outcome == Outcome::Locked && before != nullptr && before->outcome == Outcome::Locked;
  if (report.outcome != Outcome::Stopped) remember(state, file.identity, report.outcome);
  if (report.outcome == Outcome::Failed) state.failed = true;
  if (!told) show(os, state, file.name, report, console);
}

}  // namespace

bool is_message_name(std::string_view name) {
  std::string base;
  std::string ext;
  split_message_name(name, base, ext);
  return name.size() <= kMessageNameLength && equal_ignoring_case(ext, "IN") &&
         base.size() + 3 == name.size();
}

std::vector<DirFile> messages_in(std::vector<DirFile> files) {
  std::erase_if(files, [](const DirFile& file) { return !is_message_name(file.name); });
  std::sort(files.begin(), files.end(), [](const DirFile& a, const DirFile& b) {
    return std::tie(a.identity.modified_ns, a.name) < std::tie(b.identity.modified_ns, b.name);
  });
  return files;
}

bool runs_again(Outcome outcome, PassKind kind) {
  switch (outcome) {
    case Outcome::Converted:
    case Outcome::Changed:
    case Outcome::NotValid:
      return false;
    case Outcome::Failed:
      return kind == PassKind::Full;
    case Outcome::Locked:
    case Outcome::Stopped:
      break;
  }
  return true;
}

void run_pass(Platform& os, BatchState& state, PassKind kind) {
  // Found again at each pass, as each run of tovrank finds it.
  const std::string in_dir = os.absolute_path(state.config.in_dir);
  std::vector<DirFile> files;
  if (os.list_dir(in_dir, files) != 0) {
    report_system_error(os, "tovrank-batch: " + state.config.in_dir);
    state.failed = true;
    return;
  }
  forget_gone(state, files);
  for (const DirFile& file : messages_in(std::move(files))) {
    if (os.pending_signal() != 0) return;
    const Remembered* const known = find_remembered(state, file.identity);
    if (known != nullptr && !runs_again(known->outcome, kind)) continue;
    take_message(os, state, in_dir, file);
  }
}

}  // namespace tovrank::batch
