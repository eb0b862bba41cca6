#include "tovrank-batch/report.h"

#include <cstddef>

#include "core/common.h"

namespace tovrank::batch {

namespace {

constexpr std::string_view kOutputLine = "Output file: ";
constexpr std::string_view kShellLine = "Executing shell: ";
constexpr std::string_view kChanged = " changed during the run, kept";
constexpr std::string_view kLockedBy = " is locked by ";
constexpr std::string_view kLeft = ", left for a later run";
constexpr std::string_view kFatalLine = "Error while running TOVRANK program!";

std::string_view trimmed(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t\r") + 1 - start);
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(trimmed(text.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

bool closing_line(std::string_view line) {
  return line.starts_with(kOutputLine) || line == kFatalLine;
}

// The lock file named by tovrank's "... is locked by NAME, left ..." line.
std::string_view locked_by(std::string_view line) {
  const std::size_t at = line.rfind(kLockedBy);
  if (at == std::string_view::npos || !line.ends_with(kLeft)) return {};
  const std::size_t start = at + kLockedBy.size();
  return line.substr(start, line.size() - kLeft.size() - start);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t find_ignoring_case(std::string_view text, std::string_view word) {
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < word.size() && lower(text[at + i]) == word[i]) ++i;
    if (i == word.size()) return at;
  }
  return std::string_view::npos;
}

std::string output_fields(const RunReport& report) {
  const std::string_view path = report.output_path;
  const std::string size =
      report.output_size < 0 ? "?" : std::to_string(static_cast<long long>(report.output_size));
  return field_text(path.substr(path.rfind('\\') + 1)) + " " + size + " bytes " +
         (report.packed ? "packed" : "stored");
}

std::string outcome_fields(const RunReport& report) {
  const std::string code = std::to_string(report.exit_code);
  switch (report.outcome) {
    case Outcome::Converted:
      return "converted " + output_fields(report);
    case Outcome::Changed:
      return "changed " + output_fields(report) + " kept";
    case Outcome::NotValid:
      return "not-valid kept";
    case Outcome::Locked:
      return "locked " + field_text(report.lock_file) + " left";
    case Outcome::Stopped:
      return "stopped exit " + code + " kept";
    case Outcome::Failed:
      break;
  }
  return "failed exit " + code + " kept: " + report.reason;
}

}  // namespace

RunReport read_run(int exit_code, std::string_view console, bool stopping) {
  RunReport report;
  report.exit_code = exit_code;
  bool changed = false;
  for (const std::string_view line : lines_of(console)) {
    if (line.starts_with(kOutputLine)) report.output_path = line.substr(kOutputLine.size());
    if (line.starts_with(kShellLine)) report.packed = true;
    if (line.ends_with(kChanged)) changed = true;
    if (!locked_by(line).empty()) report.lock_file = locked_by(line);
  }
  const bool by_signal = exit_code > 128 && exit_code <= 128 + 64;
  if (exit_code == 0) {
    report.outcome = changed ? Outcome::Changed : Outcome::Converted;
  } else if (exit_code == kExitNotValid) {
    report.outcome = Outcome::NotValid;
  } else if (exit_code == 1 && !report.lock_file.empty()) {
    report.outcome = Outcome::Locked;
  } else if (stopping && by_signal) {
    report.outcome = Outcome::Stopped;
  } else {
    report.reason = failure_reason(console);
  }
  return report;
}

std::string failure_reason(std::string_view console) {
  const std::vector<std::string_view> lines = lines_of(console);
  std::string_view last;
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
    const bool marked = at + 7 < line.size() && line[at + 7] == ':';
    notes.push_back("warning: " + std::string(marked ? trimmed(line.substr(at + 8)) : line));
  }
  return notes;
}

std::string utc_stamp(const std::tm& utc) {
  return format("%04ld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long>(utc.tm_year) + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::string field_text(std::string_view name) {
  std::string text;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7F || c == '\\') {
      text += format("\\x%02X", byte);
    } else {
      text += c;
    }
  }
  return text;
}

std::string log_line(const std::tm& utc, std::string_view message, const RunReport& report) {
  std::string line = utc_stamp(utc) + " " + field_text(message) + " " + outcome_fields(report);
  for (const std::string& note : report.notes) line += " " + note;
  return line + "\n";
}

}  // namespace tovrank::batch
