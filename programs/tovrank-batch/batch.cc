#include "tovrank-batch/batch.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "tovrank-batch/options.h"
#include "tovrank-batch/pass.h"
#include "platform/dos_path.h"
#include "core/common.h"
#include "core/config.h"

namespace tovrank::batch {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kLastTime = 0xFFFFFFFF;

// 0 when this is the station's only tovrank-batch, else its exit code.
int take_batch_lock(Platform& os, std::unique_ptr<RawFile>& lock) {
  const int taken = os.try_lock_file(kBatchLockFile, lock);
  if (taken == 1) {
    os.err("tovrank-batch: another tovrank-batch is running in this station directory\n");
    return 2;
  }
  if (taken != 0) {
    report_system_error(os, std::string("tovrank-batch: ") + kBatchLockFile);
    return 1;
  }
  return 0;
}

// Passes for the files finished in in_dir, and a full one every interval
// even while files keep coming, until a signal comes.
int watch_loop(Platform& os, BatchState& state, DirWatch& watch) {
  const std::int64_t interval = state.options.interval;
  std::int64_t next_full = os.now() + interval;
  for (;;) {
    // Clamped: the clock may be set back, or stand still under a test.
    const std::int64_t left = std::clamp<std::int64_t>(next_full - os.now(), 0, interval);
    const int woke = watch.wait(static_cast<int>(left * 1000));
    if (os.pending_signal() != 0) return 0;
    if (woke < 0) {
      report_system_error(os, "tovrank-batch: watch " + state.config.in_dir);
      return 1;
    }
    const bool due = woke == 0 || os.now() >= next_full;
    if (due) next_full = os.now() + interval;
    run_pass(os, state, due ? PassKind::Full : PassKind::Event);
  }
}

int run_batch(Platform& os, BatchState& state) {
  std::unique_ptr<RawFile> lock;
  if (const int refused = take_batch_lock(os, lock)) return refused;
  warn_about_validity(os, state.config);
  const std::string dir = os.running_program_dir();
  state.tovrank = dir.empty() ? std::string() : join_host_path(dir, "tovrank");
  state.pfhinfo = dir.empty() ? std::string() : join_host_path(dir, "pfhinfo");

  // Watching from before the first pass, so nothing finished during it is missed.
  std::unique_ptr<DirWatch> watch;
  if (state.options.watch) {
    watch = os.watch_dir(os.absolute_path(state.config.in_dir));
    if (!watch) {
      report_system_error(os, "tovrank-batch: watch " + state.config.in_dir);
      return 1;
    }
  }
  run_pass(os, state, PassKind::Full);
  if (watch && os.pending_signal() == 0) return watch_loop(os, state, *watch);
  return state.failed ? 1 : 0;
}

}  // namespace

void warn_about_validity(Platform& os, const ExportConfig& config) {
  const std::int64_t days = config.validity_days;
  if (days <= 0) {
    os.err(
        format("tovrank-batch: warning: validity_days is %lld in tovrank.cfg: every upload "
               "has expired when it is made\n",
               static_cast<long long>(days)));
  } else if (os.now() + days * kSecondsPerDay > kLastTime) {
    os.err(
        format("tovrank-batch: warning: validity_days is %lld in tovrank.cfg: the expire "
               "time passes 2106-02-07 and wraps; the satellite purges every upload at once\n",
               static_cast<long long>(days)));
  }
}

int batch_main(Platform& os, const std::vector<std::string>& args) {
  std::unique_ptr<BatchState> state = std::make_unique<BatchState>();
  const std::string fault = parse_options(args, state->options);
  if (!fault.empty()) {
    os.err("tovrank-batch: " + fault + "\n" + kUsage);
    return 2;
  }
  if (state->options.help) {
    os.out(kHelp);
    return 0;
  }
  // A signal lets the running conversion finish; then the batch ends.
  os.catch_signals();
  read_config(os, state->config);
  return run_batch(os, *state);
}

}  // namespace tovrank::batch
