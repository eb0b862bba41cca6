// What became of one message: read from tovrank's exit code and console,
// and written as the message's log line. Pure functions, no platform.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace tovrank::batch {

enum class Outcome { Converted, Changed, NotValid, Locked, Stopped, Failed };

struct RunReport {
  Outcome outcome = Outcome::Failed;
  int exit_code = 0;
  // Converted, Changed: the output as tovrank printed it (out_dir\NAME).
  std::string output_path;
  bool packed = false;
  // Locked: the lock file's name.
  std::string lock_file;
  // Failed: the line of tovrank's console that tells why.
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

// A name as one field of the line: blanks, control bytes, DEL and "\" as
// \xNN, so the fields stay apart.
std::string field_text(std::string_view name);

// The log line of one message, newline included.
std::string log_line(const std::tm& utc, std::string_view message, const RunReport& report);

}  // namespace tovrank::batch
