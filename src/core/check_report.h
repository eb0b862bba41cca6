// The --check report the station's programs share: one line per check,
// "ok|warning|error NAME: TEXT", or one JSON object, and the exit code of
// the worst.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovrank {

enum class CheckLevel { ok, warning, error };

struct CheckLine {
  std::string name;  // "config", "tnc", "state" ...
  CheckLevel level = CheckLevel::ok;
  std::string text;
};

// "ok", "warning", "error".
std::string level_name(CheckLevel level);

// 0 all ok, 1 a warning, 2 an error.
int check_exit_code(const std::vector<CheckLine>& lines);

// One line per check, bytes of the text below 0x20 and DEL as \xNN.
std::string check_lines_text(const std::vector<CheckLine>& lines);

// One line of JSON: {KEY: VALUE, "checks": [{"name", "result", "detail"}],
// "result": the worst, "exit_code": 0|1|2}. Bytes that are not UTF-8 are
// replaced, so the line stays valid JSON.
std::string check_json(std::string_view key, const std::string& value,
                       const std::vector<CheckLine>& lines);

}  // namespace tovrank
