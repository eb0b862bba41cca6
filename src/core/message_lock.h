// The lock files by which a packet BBS and the programs beside it keep off
// a message file while one of them writes or reads it: NAME.LCK beside
// NAME.IN.
#pragma once

#include "core/records.h"
#include "platform/platform.h"

namespace tovrank {

// A lock file younger than this is another program's, at work.
inline constexpr std::int64_t kLockFileLifetime = 3600;

// Leaves the message to a later run when another program holds a fresh
// lock file on it (prints why and ends with exit code 1); otherwise takes
// the lock file itself, replacing a stale one, and goes on without one
// where none can be made (a read-only directory).
void take_message_lock(Platform& os, const ExportConfig& config, RunState& state);

// Removes the lock file taken above, if any.
void release_message_lock(Platform& os, RunState& state);

}  // namespace tovrank
