// The message title and the daily sequence file "tovrank.dat".
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/records.h"
#include "platform/platform.h"

namespace tovrank {

// How long a lock that another process holds is waited for, in seconds.
inline constexpr int kLockWaitSeconds = 60;

// Prints "\n%s is locked by another process, left for a later run\n" with
// `name` and ends the run with exit code 1.
[[noreturn]] void leave_lock_held(Platform& os, const std::string& name);

// The day's next number, 1 to 100, read and rewritten in "tovrank.dat" in
// the current directory under an exclusive lock. A number for which
// `held` is true is passed over (after 100 comes 1); when all are held,
// "tovrank.dat" is left as it was and the run ends with exit code 1. Ends
// the run through fatal_error when the file can be neither opened nor
// created.
std::int16_t next_sequence(Platform& os, const RunState& state,
                           const std::function<bool(int)>& held = {});

// The title of the day's number `sequence`.
std::string title_of(const ExportConfig& config, const RunState& state, int sequence);

// The output name of `title` in out_dir is held by a waiting upload: a
// directory or anything else that is not an upload file whose expire time
// is at or before the run's clock. Sets output_target and target_taken for
// the name.
bool title_held(Platform& os, const ExportConfig& config, RunState& state,
                const std::string& title);

// Sets sequence and title and prints "\nMessage title: %s".
void make_title(Platform& os, const ExportConfig& config, RunState& state);

}  // namespace tovrank
