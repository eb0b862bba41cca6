#include "tovrank-batch/batch.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "core/common.h"
#include "core/config.h"
#include "core/station_log.h"
#include "pfh/server_rules.h"
#include "platform/dos_path.h"
#include "tovrank-batch/check.h"
#include "tovrank-batch/options.h"
#include "tovrank-batch/pass.h"
#include "tovrank-batch/report.h"

namespace tovrank::batch {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kLastTime = 0xFFFFFFFF;

constexpr int kLockWaitSeconds = 60;
constexpr int kLockRetryMs = 250;
// How long one pass waits for files still being written.
constexpr std::int64_t kOnePassSettleMs = 60000;

// Who holds the lock, for the text that gives up on it: "process 4321
// (flock, user tovrank)", as far as known.
std::string holder_text(const LockOwner& owner, bool with_program) {
  if (owner.holder_pid <= 0) return "another process";
  std::string details = with_program ? owner.holder_program : std::string();
  if (!owner.holder_user.empty())
    details += (details.empty() ? "user " : ", user ") + owner.holder_user;
  const std::string process = "process " + std::to_string(owner.holder_pid);
  if (details.empty()) return process;
  return with_program ? process + " (" + details + ")" : process + ", " + details;
}

// 0 when this is the station's only tovrank-batch, -1 when a signal
// came while waiting for the lock, else the exit code. A lock that another
// process holds is waited for, at most kLockWaitSeconds: by the clock and
// by the waits themselves, so a clock standing still does not stretch it.
int take_batch_lock(Platform& os, const BatchState& state, std::unique_ptr<RawFile>& lock) {
  const std::int64_t start = os.now();
  std::int64_t slept_ms = 0;
  for (;;) {
    LockOwner owner;
    const int taken = os.try_lock_file(kBatchLockFile, lock, owner);
    if (taken == 0) return 0;
    if (taken == 2) {
      tell(os, state, Priority::Error,
           "tovrank-batch: " + std::string(kBatchLockFile) + " belongs to user " +
               owner.file_owner + ", not to this one: remove it, then start again");
      return 1;
    }
    if (taken != 1) {
      tell(os, state, Priority::Error,
           std::string("tovrank-batch: ") + kBatchLockFile + ": " + os.last_error());
      return 1;
    }
    const std::int64_t waited = std::max(os.now() - start, slept_ms / 1000);
    if (waited >= kLockWaitSeconds) {
      if (owner.holder_program == "tovrank-batch") {
        tell(os, state, Priority::Error,
             "tovrank-batch: another tovrank-batch (" + holder_text(owner, false) +
                 ") is running in this station directory");
      } else {
        os.err(
            log_text(format("tovrank-batch: %s is locked by %s, still after %d seconds",
                            kBatchLockFile, holder_text(owner, true).c_str(), kLockWaitSeconds)) +
            "\n");
      }
      return 2;
    }
    os.sleep_ms(kLockRetryMs);
    if (os.pending_signal() != 0) return -1;
    slept_ms += kLockRetryMs;
  }
}

// Passes for the files finished in in_dir and for those that have
// settled, and a full one every interval even while files keep coming,
// until a signal comes.
// A watch on in_dir as the last pass found it: a new one when in_dir now
// names another directory. The old one stays where the new one cannot be
// had (the full passes still come).
void follow_in_dir(Platform& os, BatchState& state, std::unique_ptr<DirWatch>& watch,
                   std::string& watched) {
  if (state.in_host.empty() || state.in_host == watched) return;
  std::unique_ptr<DirWatch> moved = os.watch_dir(state.in_host);
  if (!moved) {
    tell(os, state, Priority::Error,
         "tovrank-batch: " + in_dir_fault(os, state, "cannot watch") +
             "; looked at only at each full pass");
    watched = state.in_host;
    return;
  }
  tell(os, state, Priority::Info,
       "tovrank-batch: now watching in_dir " + state.config.in_dir + " (" + state.in_host + ")");
  watch = std::move(moved);
  watched = state.in_host;
}

int watch_loop(Platform& os, BatchState& state, std::unique_ptr<DirWatch>& watch,
               std::string& watched) {
  const std::int64_t interval = state.options.interval;
  std::int64_t next_full = os.now() + interval;
  for (;;) {
    // Clamped: the clock may be set back, or stand still under a test.
    const std::int64_t full_ms = std::clamp<std::int64_t>(next_full - os.now(), 0, interval) * 1000;
    const std::int64_t settle_ms = settle_left_ms(state);
    const std::int64_t timeout = settle_ms >= 0 ? std::min(full_ms, settle_ms) : full_ms;
    const int woke = watch->wait(static_cast<int>(timeout));
    if (os.pending_signal() != 0) return 0;
    if (woke < 0) {
      tell(os, state, Priority::Error, "tovrank-batch: " + in_dir_fault(os, state, "cannot watch"));
      return 1;
    }
    if (woke == 0) note_waited(state, timeout);
    const bool due = (woke == 0 && timeout == full_ms) || os.now() >= next_full;
    if (due) next_full = os.now() + interval;
    run_pass(os, state, due ? PassKind::Full : PassKind::Event);
    follow_in_dir(os, state, watch, watched);
  }
}

// One pass, and then, for files still being written, more looks once
// they may have settled, for at most kOnePassSettleMs.
void one_pass(Platform& os, BatchState& state) {
  run_pass(os, state, PassKind::Full);
  std::int64_t waited = 0;
  while (!state.settling.empty() && os.pending_signal() == 0 && waited < kOnePassSettleMs) {
    const std::int64_t ms = std::clamp<std::int64_t>(settle_left_ms(state), 1, kOnePassSettleMs);
    os.sleep_ms(static_cast<int>(ms));
    if (os.pending_signal() != 0) return;
    waited += ms;
    note_waited(state, ms);
    run_pass(os, state, PassKind::Event);
  }
  if (os.pending_signal() == 0) tell_unsettled(os, state);
}

// A drive letter of in_dir or out_dir that names no drive: said plainly,
// with the variable to set. 0 when both are there, else the exit code.
int missing_drive(Platform& os, const BatchState& state) {
  const std::pair<const char*, const std::string*> fields[] = {{"in_dir", &state.config.in_dir},
                                                               {"out_dir", &state.config.out_dir}};
  for (const auto& [field, path] : fields) {
    const int drive = split_dos_path(*path).drive;
    // Drive C is the root directory when its variable is unset.
    if (drive == 0 || drive == 3 || !os.environment(drive_variable(drive)).empty()) continue;
    const std::string letter(1, drive_letter(drive));
    tell(os, state, Priority::Error,
         "tovrank-batch: " + std::string(field) + " " + *path + " is on drive " + letter +
             ":, but " + drive_variable(drive) + " is not set: set it to the host directory " +
             "of drive " + letter + ":");
    return 1;
  }
  return 0;
}

// "in_dir F:\MAIL\EXPORT (/var/ax25/fbb/mail/export)".
std::string dir_text(const char* field, const std::string& path, const std::string& host) {
  return std::string(field) + " " + path + " (" + host + ")";
}

void tell_start(Platform& os, const BatchState& state) {
  const std::string how = state.options.watch
                              ? format("watching, a full pass every %d s", state.options.interval)
                              : std::string("one pass");
  tell(os, state, Priority::Info,
       "tovrank-batch " TOVRANK_VERSION " started: " +
           dir_text("in_dir", state.config.in_dir, os.absolute_path(state.config.in_dir)) + ", " +
           dir_text("out_dir", state.config.out_dir, out_dir_host(os, state.config)) +
           ", callsign " + state.config.callsign + ", " + how);
}

void tell_stop(Platform& os, const BatchState& state, int code) {
  const int signal = os.pending_signal();
  const std::string why = signal != 0           ? format("on signal %d", signal)
                          : state.options.watch ? std::string("watch ended")
                                                : std::string("after one pass");
  tell(os, state, Priority::Info,
       format("tovrank-batch stopped %s, exit code %d", why.c_str(), code));
}

int run_passes(Platform& os, BatchState& state);

// A tovrank.cfg that is there but cannot be read is said as such (tovrank
// itself says "not found"), with whose permission is missing.
bool unreadable_config(Platform& os, const BatchState& state) {
  if (!os.name_exists("tovrank.cfg") || os.open_raw("tovrank.cfg", RawMode::Read)) return false;
  const std::string host = os.display_path(os.absolute_path("tovrank.cfg"));
  tell(os, state, Priority::Error,
       "tovrank-batch: " + host + " cannot be read: " + os.last_error() + " for user " +
           os.user_name() + ": give that user read permission on it (chmod, or chgrp to its " +
           "group), then start again");
  return true;
}

// The memory of earlier starts, read under the batch's lock. 0, or the
// exit code.
int recall_memory(Platform& os, BatchState& state) {
  std::string error;
  if (state.memory.load(os, error) != 0) {
    tell(os, state, Priority::Error,
         "tovrank-batch: " + os.display_path(os.absolute_path(kMemoryFile)) +
             " cannot be read: " + error + ": it must be a file of user " + os.user_name() +
             " (without it, messages kept or refused would be converted again); mend or remove "
             "it, then start again");
    return 1;
  }
  recall(state);
  return 0;
}

int run_batch(Platform& os, BatchState& state) {
  std::unique_ptr<RawFile> lock;
  if (const int missing = missing_drive(os, state)) return missing;
  // The service never converts for a station without its own callsign.
  const std::string placeholder = placeholder_fault(os, state.config);
  if (!placeholder.empty()) {
    tell(os, state, Priority::Error, "tovrank-batch: " + placeholder + ", then start again");
    return 1;
  }
  if (const int refused = take_batch_lock(os, state, lock)) return refused < 0 ? 0 : refused;
  if (const int unread = recall_memory(os, state)) return unread;
  tell_start(os, state);
  const int code = run_passes(os, state);
  tell_stop(os, state, code);
  return code;
}

int run_passes(Platform& os, BatchState& state) {
  warn_about_validity(os, state.config, state.journal);
  const std::string dir = os.running_program_dir();
  state.tovrank = dir.empty() ? std::string() : join_host_path(dir, "tovrank");

  // Watching from before the first pass, so nothing finished during it is missed.
  std::unique_ptr<DirWatch> watch;
  std::string watched;
  if (state.options.watch) {
    state.in_host = os.absolute_path(state.config.in_dir);
    watch = os.watch_dir(state.in_host);
    if (!watch) {
      tell(os, state, Priority::Error, "tovrank-batch: " + in_dir_fault(os, state, "cannot watch"));
      return 1;
    }
    watched = state.in_host;
  }
  if (!watch) {
    one_pass(os, state);
    return state.failed ? 1 : 0;
  }
  run_pass(os, state, PassKind::Full);
  follow_in_dir(os, state, watch, watched);
  if (os.pending_signal() == 0) return watch_loop(os, state, watch, watched);
  return state.failed ? 1 : 0;
}

}  // namespace

void warn_about_validity(Platform& os, const ExportConfig& config, bool journal) {
  const std::int64_t days = config.validity_days;
  const std::string prefix = priority_prefix(journal, Priority::Warning);
  if (days <= 0) {
    os.err(prefix +
           format("tovrank-batch: warning: validity_days is %lld in tovrank.cfg: every upload "
                  "has expired when it is made\n",
                  static_cast<long long>(days)));
  } else if (os.now() + days * kSecondsPerDay > kLastTime) {
    os.err(prefix +
           format("tovrank-batch: warning: validity_days is %lld in tovrank.cfg: the expire "
                  "time passes 2106-02-07 and wraps; the satellite purges every upload at once\n",
                  static_cast<long long>(days)));
  }
}

int batch_main(Platform& os, const std::vector<std::string>& args, const OutputCheck& check) {
  std::unique_ptr<BatchState> state = std::make_unique<BatchState>();
  state->check = check;
  const std::string fault = parse_options(args, state->options);
  if (!fault.empty()) {
    os.err("tovrank-batch: " + fault + "\n" + kUsage);
    return 2;
  }
  if (state->options.help) {
    os.out(kHelp);
    return 0;
  }
  if (state->options.version) {
    os.out(kVersionLine);
    return 0;
  }
  state->journal = output_is_journal(os);
  // A signal is passed on to the running conversion, which ends as a
  // signal ends tovrank; then the batch ends.
  // The station's server, from its unit's environment unless --server names one.
  const std::string server = os.environment("TOVRANK_SERVER");
  if (state->options.server.empty() && !server.empty()) {
    if (!pfhinfo::is_server(server)) {
      os.err("tovrank-batch: TOVRANK_SERVER takes pi_pacsat or pacsatsw, not \"" + server + "\"\n");
      return 2;
    }
    state->options.server = server;
  }
  state->servers = state->options.server.empty() ? pfhinfo::server_names()
                                                 : std::vector<std::string>{state->options.server};
  if (state->options.check) return run_check(os, state->options);
  os.catch_signals();
  if (unreadable_config(os, *state)) return 1;
  read_config(os, state->config);
  return run_batch(os, *state);
}

}  // namespace tovrank::batch
