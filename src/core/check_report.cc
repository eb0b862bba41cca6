/*
 * Renders a list of check results as text or as one JSON object, both using level_name for the
 * words, while check_exit_code reduces the list to its worst level.
 */
#include "core/check_report.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/common.h"

namespace tovrank {

std::string level_name(CheckLevel level) {
  switch (level) {
    case CheckLevel::ok:
      return "ok";
    case CheckLevel::warning:
      return "warning";
    case CheckLevel::error:
      return "error";
  }
  // Reached only by a value outside the enum, which then reads as an error.
  return "error";
}

int check_exit_code(const std::vector<CheckLine>& lines) {
  int code = 0;
  for (const CheckLine& line : lines) {
    // The maximum keeps the worst whatever the order: ok, error, warning gives 2. An empty list
    // gives 0.
    code = std::max(code, line.level == CheckLevel::error     ? 2
                          : line.level == CheckLevel::warning ? 1
                                                              : 0);
  }
  return code;
}

std::string check_lines_text(const std::vector<CheckLine>& lines) {
  std::string text;
  for (const CheckLine& line : lines) {
    text += level_name(line.level) + " " + line.name + ": ";
    for (const char c : line.text) {
      // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and be escaped as if
      // below a space.
      const auto byte = static_cast<unsigned char>(c);
      text += byte < ' ' || byte == 0x7F ? format("\\x%02X", byte) : std::string(1, c);
    }
    text += "\n";
  }
  return text;
}

std::string check_json(std::string_view key, const std::string& value,
                       const std::vector<CheckLine>& lines) {
  using json = nlohmann::ordered_json;
  json checks = json::array();
  for (const CheckLine& line : lines) {
    checks.push_back(
        {{"name", line.name}, {"result", level_name(line.level)}, {"detail", line.text}});
  }
  const int code = check_exit_code(lines);
  const json report = {{std::string(key), value},
                       {"checks", checks},
                       {"result", level_name(code == 2   ? CheckLevel::error
                                             : code == 1 ? CheckLevel::warning
                                                         : CheckLevel::ok)},
                       {"exit_code", code}};
  // Indent -1 keeps it on one line; `replace` substitutes invalid UTF-8, where the default handler
  // would throw.
  return report.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace tovrank
