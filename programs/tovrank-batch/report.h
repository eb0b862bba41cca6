// What became of one message: read from tovrank's exit code and console,
// and written as the message's log line. Pure functions, no platform.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace tovrank::batch {

enum class Outcome {
  // What tovrank did with the message.
  Converted,
  NotValid,
  Locked,   // a fresh BBS lock file beside it
  Stopped,  // a signal of ours ended tovrank
  Failed,
  Changed,       // changed during the run; no output left
  NoFreeTitle,   // every title of the UTC day is held in out_dir
  LockHeld,      // tovrank.dat or the station directory locked by another process
  CannotRemove,  // /k could not remove it; the output was taken back
  Refused,       // the servers' rules refuse its upload; taken back, message kept
  // What the batch left without running tovrank.
  Link,
  UnusableName,
  NoMessage,     // no header line with its end line yet
  StillWriting,  // one pass ended before it was quiet
};

// sd-daemon(3) priorities of log lines.
enum class Priority { Error = 3, Warning = 4, Info = 6 };

Priority priority_of(Outcome outcome);

// "<N>" for `priority` when `journal`, else "".
std::string priority_prefix(bool journal, Priority priority);

struct RunReport {
  Outcome outcome = Outcome::Failed;
  int exit_code = 0;
  // The title tovrank printed ("FF2402T1"), when it did.
  std::string title;
  // Converted: the output as tovrank printed it (out_dir\NAME).
  std::string output_path;
  bool packed = false;
  // Locked: the lock file's name.
  std::string lock_file;
  // Failed: the line of tovrank's console that tells why. CannotRemove:
  // the system's reason, the host path and what to do. Refused: the rule
  // that refuses it ("too large for SERVER (N bytes, limit L)").
  // Changed, NoFreeTitle, LockHeld: why, and what comes next (set by the
  // caller; the line goes without it when empty).
  std::string reason;
  // Set by the caller: the output's size (-1 unknown), and what goes at
  // the end of the line (the server check's warnings).
  std::int64_t output_size = -1;
  std::vector<std::string> notes;
};

// `stopping`: a signal of ours is pending, so a tovrank that a signal
// ended (the terminal's SIGINT reaches it too) was stopped, not failed.
RunReport read_run(int exit_code, std::string_view console, bool stopping);

// The last non-empty line of `console` that is not one of tovrank's
// closing lines (its output line, its final error line), or failing that
// its last non-empty line; "" when there is none.
std::string failure_reason(std::string_view console);

// pfhinfo's warning lines (any line with "warning" in any case) as notes:
// "warning: " and the text after the line's own "warning:", else the line.
std::vector<std::string> warning_notes(std::string_view output);

// "2026-12-23T10:49:25Z".
std::string utc_stamp(const std::tm& utc);

// Text as a log line holds it: every byte below 0x20, DEL and every byte
// that is not part of valid UTF-8 as \xNN; valid UTF-8 passes as it is.
std::string log_text(std::string_view text);

// A name as one field of the line: as log_text, and blanks and "\" as
// \xNN too, so the fields stay apart.
std::string field_text(std::string_view name);

// The log line of one message, newline included.
std::string log_line(const std::tm& utc, std::string_view message, const RunReport& report);

}  // namespace tovrank::batch
