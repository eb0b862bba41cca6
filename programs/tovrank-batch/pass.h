// A pass over in_dir: each message file, oldest first, converted by one
// run of tovrank and logged in one line, once it has been quiet for the
// settle time and holds a whole message.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/records.h"
#include "platform/platform.h"
#include "tovrank-batch/memory.h"
#include "tovrank-batch/options.h"
#include "tovrank-batch/report.h"

namespace tovrank::batch {

// A file of in_dir as a pass last left it (kept by its name).
struct Remembered {
  FileIdentity identity;
  Outcome outcome;
};

// A message file not yet quiet: as it was first seen so, and the time
// since then, by the clock (`since`) and by the waits that ran out
// (`waited_ms`), so that neither a clock that stands still nor one that
// jumps makes a file quiet too soon or never.
struct Settling {
  std::string name;
  FileIdentity identity;
  std::int64_t since = 0;
  std::int64_t waited_ms = 0;
};

// pfhinfo's check of one output, as `pfhinfo [--server NAME] OUTPUT`
// would print it to `text`; its exit code.
using OutputCheck = std::function<int(Platform& os, const std::string& server,
                                      const std::string& output, std::string& text)>;

// The check made here, with pfhinfo's own reader, rules and words, without
// starting a process for every message.
int check_output(Platform& os, const std::string& server, const std::string& output,
                 std::string& text);

struct BatchState {
  BatchOptions options;
  ExportConfig config;
  // The program beside this one.
  std::string tovrank;
  OutputCheck check = check_output;
  // The servers whose rules every upload must pass before its message
  // leaves the BBS: --server's, $TOVRANK_SERVER's, else every known one.
  std::vector<std::string> servers;
  // Only files still in in_dir, by name.
  std::unordered_map<std::string, Remembered> remembered;
  std::map<std::string, Settling> settling;
  // What stays remembered across starts (see memory.h).
  Memory memory;
  // in_dir as the last pass found it, a host path.
  std::string in_host;
  bool failed = false;   // a message failed, or in_dir could not be read
  bool journal = false;  // lines get their sd-daemon priority prefix
};

// A line of the batch's own on standard error, as a log line: its
// priority prefix when the journal reads it, its text as log_text.
void tell(Platform& os, const BatchState& state, Priority priority, const std::string& text);

// Full: the first pass and those at the interval. Event: a pass for files
// finished in in_dir, or settled, which does not retry what waits for the
// interval: a failing run finishes a file there itself (its lock file)
// and would run again at once.
enum class PassKind { Full, Event };

// Whether tovrank, given `name`, reads this very file, and nothing else:
// a plain DOS name BASE.IN (any case), one extension, at most 39
// characters, no "\", "/" or ":" (tovrank would take them as a path) and
// no leading "-". "Q9ABC.OLD.IN" is not one: tovrank would look for
// "Q9ABC.OLD".
bool is_message_name(std::string_view name);

// The files of `files` that a pass looks at: every name that ends in
// ".IN" (any case), links among them; oldest modification first (then by
// name).
std::vector<DirFile> candidates_in(std::vector<DirFile> files);

// Whether a message left with `outcome`, unchanged, is run again.
bool runs_again(Outcome outcome, PassKind kind);

// Whether `bytes` hold a whole message: a header line ("SP ", "SB ",
// "SA ", any case) and a later end line ("/EX"). Text ends at Ctrl-Z.
// `header` carries what was seen from one call to the next, so a file
// can be read piece by piece; true once both were seen.
struct MessageScan {
  bool header = false;
  bool whole = false;
  std::string line_start;  // up to 3 bytes of the current line
  bool ended = false;      // Ctrl-Z seen
};
void scan_message(MessageScan& scan, std::string_view bytes);

// The name of a BBS lock file younger than kLockFileLifetime beside the
// message `name` in `in_dir` (a host path), found as tovrank finds it; ""
// when there is none.
std::string fresh_lock(Platform& os, const std::string& in_dir, const std::string& name);

// Whether the file at host path `path` holds a whole message. One that
// cannot be read is left to tovrank, which tells why: true.
bool holds_message(Platform& os, const std::string& path);

// out_dir as a host path, as a run enters it from the station directory.
std::string out_dir_host(Platform& os, const ExportConfig& config);

// The smallest upload size that the servers of `servers` refuse (bytes
// above it), from the server rules.
std::int64_t smallest_upload_limit(const std::vector<std::string>& servers);

// Why the rules of `servers` refuse the upload file at host path
// `output`: "too large for pi_pacsat (646707 bytes, limit 153600)", or
// "header too long for every reader (...)"; "" when none refuses it.
std::string refusal_of(Platform& os, const std::vector<std::string>& servers,
                       const std::string& output);

// Puts the memory on disk into the pass's own: what was kept or refused
// and has not changed is not converted again.
void recall(BatchState& state);

// "callsign N0CALL on line 1 of HOST/tovrank.cfg is the package's
// placeholder: ..." when the configured callsign is it, else "".
std::string placeholder_fault(Platform& os, const ExportConfig& config);

// "`what` in_dir PATH (HOST): the system's last error: check in_dir on
// line 9 of ...": the line that tells an operator which value to mend.
std::string in_dir_fault(Platform& os, const BatchState& state, const std::string& what);

// Stops early, between two messages, when a signal is pending. tovrank.cfg
// is read again first, and in_dir found again (state.in_host).
void run_pass(Platform& os, BatchState& state, PassKind kind);

// Adds `ms` to every file still settling: a wait of that long ran out.
void note_waited(BatchState& state, std::int64_t ms);
// Milliseconds until the first settling file may be quiet; -1 when none
// is settling.
std::int64_t settle_left_ms(const BatchState& state);
// Logs each file still settling as still being written.
void tell_unsettled(Platform& os, BatchState& state);

}  // namespace tovrank::batch
