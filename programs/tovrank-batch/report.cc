/*
 * Turns the exit code and console text of one tovrank run into a RunReport, and a RunReport into a
 * log line. Reading goes by fixed phrases: read_run cuts the console into trimmed lines, gathers
 * names and paths from them, then lets the exit code decide the outcome. Writing goes through
 * outcome_fields and escaped, so that odd bytes in a file name or in console text cannot split a
 * line. No state is kept between calls. The caller sets the output size and the notes between
 * read_run and log_line, which adds no priority prefix of its own.
 */
#include "tovrank-batch/report.h"

#include <cstddef>

#include "core/common.h"

namespace tovrank::batch {

namespace {

// These phrases must match tovrank's console letter for letter, blanks and commas included. A
// different wording there can turn a message left for later into a failed one, or lose its output
// path.
constexpr std::string_view kOutputLine = "Output file: ";
constexpr std::string_view kTitleLine = "Message title: ";
constexpr std::string_view kShellLine = "Executing shell: ";
constexpr std::string_view kLockedBy = " is locked by ";
// Begins with the comma, so that what stands between kLockedBy and kLeft is the bare name.
constexpr std::string_view kLeft = ", left for a later run";
constexpr std::string_view kAnotherProcess = "another process";
constexpr std::string_view kChanged = " changed during the run, left for a later run";
constexpr std::string_view kNoFreeTitle = "No free title on UTC day ";
constexpr std::string_view kCannotRemove = " cannot be removed, left for a later run";
constexpr std::string_view kFatalLine = "Error while running TOVRANK program!";

// The result is a view into `text`, which must outlive it; a line of blanks gives an empty view.
// "\r" goes too, so lines ended by CR LF still compare equal to the phrases above.
std::string_view trimmed(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t\r") + 1 - start);
}

// The loop runs while start <= size, so what follows the last line end counts as a line even when
// empty: "a\n" gives "a" and "", and an empty text gives one empty line. The views point into
// `text`.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(trimmed(text.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

// The output line is known by its start, since a path follows; the final error line must match
// whole.
bool closing_line(std::string_view line) {
  return line.starts_with(kOutputLine) || line == kFatalLine;
}

// The lock file named by tovrank's "... is locked by NAME, left ..." line.
// Empty for tovrank's own lock ("... is locked by another process ...").
std::string_view locked_by(std::string_view line) {
  // The last " is locked by " counts, so the same words earlier in the line do not move the cut.
  // "A.IN is locked by A.LCK, left for a later run" gives "A.LCK".
  const std::size_t at = line.rfind(kLockedBy);
  if (at == std::string_view::npos || !line.ends_with(kLeft)) return {};
  const std::size_t start = at + kLockedBy.size();
  const std::string_view name = line.substr(start, line.size() - kLeft.size() - start);
  return name == kAnotherProcess ? std::string_view() : name;
}

bool lock_held(std::string_view line) {
  // The counterpart of locked_by: true where that one returns empty because of "another process",
  // so one line cannot yield both a lock file name and LockHeld.
  const std::size_t at = line.rfind(kLockedBy);
  return at != std::string_view::npos && line.ends_with(kLeft) &&
         line.substr(at + kLockedBy.size()) == std::string(kAnotherProcess) + std::string(kLeft);
}

// The outcome a "left for a later run" line of tovrank names; Failed for
// any other line.
Outcome left_outcome(std::string_view line) {
  if (line.ends_with(kChanged)) return Outcome::Changed;
  if (line.starts_with(kNoFreeTitle) && line.ends_with(kLeft)) return Outcome::NoFreeTitle;
  if (lock_held(line)) return Outcome::LockHeld;
  if (line.ends_with(kCannotRemove)) return Outcome::CannotRemove;
  return Outcome::Failed;
}

// The length of the valid UTF-8 sequence at text[at], or 0.
std::size_t utf8_length(std::string_view text, std::size_t at) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // `low` and `high` bound the second byte alone; later bytes take the full 0x80 to 0xBF. E2 82 AC
  // gives 3, while E0 80 80 gives 0 because its second byte is below 0xA0.
  unsigned low = 0x80;
  unsigned high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is invalid; this test also keeps the loop below
  // inside the text.
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned next = byte(at + i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

// log_text; with `fields`, blanks and "\" as \xNN too.
std::string escaped(std::string_view text, bool fields) {
  // An invalid byte is escaped alone and the scan goes on at the next byte, so a broken sequence
  // costs no good text after it: E2 82 41 becomes "\xE2\x82A". With `fields`, "A B" becomes
  // "A\x20B".
  std::string result;
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const std::size_t length = utf8_length(text, at);
    const bool plain =
        length > 0 && byte >= 0x20 && byte != 0x7F && !(fields && (byte == ' ' || byte == '\\'));
    if (plain) {
      result.append(text.substr(at, length));
      at += length;
    } else {
      result += format("\\x%02X", byte);
      ++at;
    }
  }
  return result;
}

// ASCII letters only, whatever the locale; other bytes pass unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `word` must be given in lower case, as only the text is folded.
std::size_t find_ignoring_case(std::string_view text, std::string_view word) {
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < word.size() && lower(text[at + i]) == word[i]) ++i;
    if (i == word.size()) return at;
  }
  return std::string_view::npos;
}

// Without a backslash rfind gives npos, and npos + 1 is 0, so the whole path is the name. "OUT\X1"
// with 900 bytes, not packed, gives "X1 900 bytes stored".
std::string output_fields(const RunReport& report) {
  const std::string_view path = report.output_path;
  const std::string size =
      report.output_size < 0 ? "?" : std::to_string(static_cast<long long>(report.output_size));
  return field_text(path.substr(path.rfind('\\') + 1)) + " " + size + " bytes " +
         (report.packed ? "packed" : "stored");
}

// ": REASON" of a line that has one, else "".
std::string because(const RunReport& report) {
  return report.reason.empty() ? std::string() : ": " + log_text(report.reason);
}

// The switch names each outcome and has no default, so a compiler can point at a new one that is
// forgotten here. Failed leaves by its break to the last return.
std::string outcome_fields(const RunReport& report) {
  const std::string code = std::to_string(report.exit_code);
  switch (report.outcome) {
    case Outcome::Converted:
      return "converted " + output_fields(report);
    case Outcome::NotValid:
      return "not-valid kept";
    case Outcome::Locked:
      return "locked " + field_text(report.lock_file) + " left";
    case Outcome::Stopped:
      return "stopped exit " + code + " kept";
    case Outcome::Changed:
      return "changed, left" + because(report);
    case Outcome::NoFreeTitle:
      return "no free title, left" + because(report);
    case Outcome::LockHeld:
      return "lock held by another process, left" + because(report);
    case Outcome::CannotRemove:
      return "cannot be removed, left" +
             (report.reason.empty() ? std::string() : ": " + log_text(report.reason));
    case Outcome::Refused:
      return log_text(report.reason) + ", kept";
    case Outcome::Link:
      return "link, kept";
    case Outcome::UnusableName:
      return "unusable name, kept";
    case Outcome::NoMessage:
      return "no message yet, kept";
    case Outcome::StillWriting:
      return "still being written, kept";
    case Outcome::Failed:
      break;
  }
  return "failed exit " + code + " kept: " + log_text(report.reason);
}

// tovrank's "remove: TEXT" report, the system's reason for a message it
// could not remove; "" when there is none. Standard error joins the
// console where standard output has no line end yet (after the output
// line), so it may stand in the middle of a line.
std::string removal_error(std::string_view console) {
  // The first match wins, and the result starts at "remove: " itself, which lets read_run cut the
  // same tail off the output path.
  for (const std::string_view line : lines_of(console)) {
    const std::size_t at = line.find("remove: ");
    if (at != std::string_view::npos) return std::string(line.substr(at));
  }
  return {};
}

}  // namespace

Priority priority_of(Outcome outcome) {
  switch (outcome) {
    case Outcome::Failed:
    case Outcome::CannotRemove:
      return Priority::Error;
    case Outcome::NotValid:
    case Outcome::NoFreeTitle:
    case Outcome::LockHeld:
    case Outcome::Refused:
    case Outcome::Link:
    case Outcome::UnusableName:
      return Priority::Warning;
    case Outcome::Converted:
    case Outcome::Locked:
    case Outcome::Stopped:
    case Outcome::Changed:
    case Outcome::NoMessage:
    case Outcome::StillWriting:
      break;
  }
  return Priority::Info;
}

// The enumerators carry the numbers that go into the prefix, so Error gives "<3>"; renumbering
// Priority would change what the journal reads.
std::string priority_prefix(bool journal, Priority priority) {
  return journal ? "<" + std::to_string(static_cast<int>(priority)) + ">" : std::string();
}

// All lines are read first and the exit code is judged after them. The phrases about locks and
// leftovers count with exit code 1 alone, so a run that ended with 0 is Converted whatever else it
// printed.
RunReport read_run(int exit_code, std::string_view console, bool stopping) {
  RunReport report;
  report.exit_code = exit_code;
  Outcome left = Outcome::Failed;
  for (const std::string_view line : lines_of(console)) {
    if (line.starts_with(kOutputLine)) report.output_path = line.substr(kOutputLine.size());
    if (line.starts_with(kShellLine)) report.packed = true;
    if (line.starts_with(kTitleLine)) {
      const std::string_view title = line.substr(kTitleLine.size());
      // Cut at the first point: "FF2402T1.X" gives "FF2402T1". Without a point find gives npos and
      // the title stays whole.
      report.title = title.substr(0, title.find('.'));
    }
    if (!locked_by(line).empty()) report.lock_file = locked_by(line);
    // The first line that names such an outcome stands; later lines cannot replace it.
    if (left == Outcome::Failed) left = left_outcome(line);
  }
  // The shell's way to report death by signal N is 128 + N, so 130 means SIGINT; Linux numbers its
  // signals up to 64.
  const bool by_signal = exit_code > 128 && exit_code <= 128 + 64;
  if (exit_code == 0) {
    report.outcome = Outcome::Converted;
  } else if (exit_code == kExitNotValid) {
    report.outcome = Outcome::NotValid;
  } else if (exit_code == 1 && left != Outcome::Failed) {
    // Tested before the lock file, so when the console holds both kinds of line, this outcome
    // wins.
    report.outcome = left;
    if (left == Outcome::CannotRemove) {
      // With the line "Output file: OUT\X1remove: denied" the path was read as "OUT\X1remove:
      // denied" and the reason is "remove: denied"; cutting that tail leaves "OUT\X1".
      report.reason = removal_error(console);
      // The report that joined the output line is no part of the name.
      if (!report.reason.empty() && report.output_path.ends_with(report.reason))
        report.output_path.resize(report.output_path.size() - report.reason.size());
    }
  } else if (exit_code == 1 && !report.lock_file.empty()) {
    report.outcome = Outcome::Locked;
  } else if (stopping && by_signal) {
    report.outcome = Outcome::Stopped;
  } else {
    // The outcome is still the Failed that a RunReport starts with. A death by signal also ends
    // here when `stopping` is false.
    report.reason = failure_reason(console);
  }
  return report;
}

std::string failure_reason(std::string_view console) {
  const std::vector<std::string_view> lines = lines_of(console);
  std::string_view last;
  // Searched from the end, since the cause stands just before the closing lines: "Cannot open X"
  // followed by the final error line gives "Cannot open X". `last` is set once and serves when
  // there are closing lines alone.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (line->empty()) continue;
    if (!closing_line(*line)) return std::string(*line);
    if (last.empty()) last = *line;
  }
  return std::string(last);
}

std::vector<std::string> warning_notes(std::string_view output) {
  std::vector<std::string> notes;
  for (const std::string_view line : lines_of(output)) {
    const std::size_t at = find_ignoring_case(line, "warning");
    if (at == std::string_view::npos) continue;
    // 7 is the length of "warning". "Warning: odd size" gives "warning: odd size", while "2
    // warnings" has an "s" in that place and is kept whole, as "warning: 2 warnings".
    const bool marked = at + 7 < line.size() && line[at + 7] == ':';
    notes.push_back("warning: " + std::string(marked ? trimmed(line.substr(at + 8)) : line));
  }
  return notes;
}

std::string utc_stamp(const std::tm& utc) {
  // A tm counts years from 1900 and months from 0, so 126 and 11 give 2026-12.
  return format("%04ld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long>(utc.tm_year) + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::string log_text(std::string_view text) { return escaped(text, false); }

std::string field_text(std::string_view name) { return escaped(name, true); }

std::string log_line(const std::tm& utc, std::string_view message, const RunReport& report) {
  // For example "2026-12-23T10:49:25Z Q9ABC.IN not-valid kept". Notes keep their blanks, so they
  // have to come after the fields.
  std::string line = utc_stamp(utc) + " " + field_text(message) + " " + outcome_fields(report);
  for (const std::string& note : report.notes) line += " " + log_text(note);
  return line + "\n";
}

}  // namespace tovrank::batch
