// A pass over in_dir: each message file, oldest first, converted by one
// run of tovrank and logged in one line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tovrank-batch/options.h"
#include "tovrank-batch/report.h"
#include "platform/platform.h"
#include "core/records.h"

namespace tovrank::batch {

// A message file as a pass last left it.
struct Remembered {
  FileIdentity identity;
  Outcome outcome;
};

struct BatchState {
  BatchOptions options;
  ExportConfig config;
  // The programs beside this one.
  std::string tovrank;
  std::string pfhinfo;
  // Only files still in in_dir, and only while unchanged.
  std::vector<Remembered> remembered;
  bool failed = false;  // a message failed, or in_dir could not be read
};

// Full: the first pass and those at the interval. Event: a pass for files
// finished in in_dir, which does not retry failed messages: a failing run
// finishes a file there itself (its lock file) and would run again at once.
enum class PassKind { Full, Event };

// Whether tovrank, given `name`, reads this very file: BASE.IN (any case)
// as tovrank splits names, no longer than it takes. "Q9ABC.OLD.IN" is not
// one: tovrank would look for "Q9ABC.OLD".
bool is_message_name(std::string_view name);

// The message files among `files`, oldest modification first (then by name).
std::vector<DirFile> messages_in(std::vector<DirFile> files);

// Whether a message remembered with `outcome` is run again, unchanged.
bool runs_again(Outcome outcome, PassKind kind);

// Stops early, between two messages, when a signal is pending.
void run_pass(Platform& os, BatchState& state, PassKind kind);

}  // namespace tovrank::batch
