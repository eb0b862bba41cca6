#include "core/config.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/common.h"
#include "platform/scan.h"
#include "platform/text_stream.h"

namespace tovrank {

namespace {

constexpr const char* kConfigFile = "tovrank.cfg";

// Room in the 50-character buffers of the text fields, and in the one of
// the two single letters, less the terminating NUL.
constexpr std::size_t kTextField = 49;
constexpr std::size_t kLetterField = 1;
// The AX.25 uploader item holds six characters of the callsign.
constexpr std::size_t kCallLength = 6;

std::string no_value(const char* field) {
  return format("\ntovrank.cfg: no value for %s\n", field);
}

std::string too_long(const char* field, std::size_t limit) {
  return format("\ntovrank.cfg: %s longer than %d characters\n", field, static_cast<int>(limit));
}

// The checks of one text field: no value (when it must have one), then
// too long.
std::string text_fault(const char* field, const std::string& value, std::size_t limit,
                       bool needs_value) {
  if (needs_value && value.empty()) return no_value(field);
  if (value.size() > limit) return too_long(field, limit);
  return {};
}

enum class Rule { Word, TwoChars, Number, Keywords };

struct LineRule {
  Rule kind;
  std::string ExportConfig::*text;
  std::int16_t ExportConfig::*number;
};

// The field and the rule of each line, in file order.
const LineRule kLineRules[kConfigLines] = {
    {Rule::Word, &ExportConfig::callsign, nullptr},
    {Rule::TwoChars, &ExportConfig::state_prefix, nullptr},
    {Rule::Number, nullptr, &ExportConfig::size_limit},
    {Rule::Word, &ExportConfig::traffic_letter, nullptr},
    {Rule::Word, &ExportConfig::satellite_id, nullptr},
    {Rule::Number, nullptr, &ExportConfig::validity_days},
    {Rule::Number, nullptr, &ExportConfig::file_priority},
    {Rule::Keywords, &ExportConfig::keywords, nullptr},
    {Rule::Word, &ExportConfig::in_dir, nullptr},
    {Rule::Word, &ExportConfig::out_dir, nullptr},
};

}  // namespace

std::string cut_keywords(std::string& buffer) {
  const std::string_view text = c_text(buffer);
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == ';' && text[i - 1] != ';') {
      buffer.resize(i);
      break;
    }
  }
  return std::string(c_text(buffer));
}

void parse_config_line(int line, std::string& buffer, ExportConfig& config) {
  if (line < 1 || line > kConfigLines) return;
  const LineRule& rule = kLineRules[line - 1];
  const std::string_view text = c_text(buffer);
  switch (rule.kind) {
    case Rule::Word:
      scan_word(text, config.*rule.text);
      break;
    case Rule::TwoChars:
      scan_two_chars(text, config.*rule.text);
      break;
    case Rule::Number:
      scan_int16(text, config.*rule.number);
      break;
    case Rule::Keywords:
      config.*rule.text = cut_keywords(buffer);
      break;
  }
}

std::string config_fault(const ExportConfig& config) {
  std::string fault = text_fault("callsign", config.callsign, kTextField, true);
  if (!fault.empty()) return fault;
  if (config.callsign.substr(0, config.callsign.find('-')).size() > kCallLength) {
    return format("\ntovrank.cfg: callsign longer than %d characters\n",
                  static_cast<int>(kCallLength));
  }
  struct Check {
    const char* name;
    const std::string& value;
    std::size_t limit;
    bool needs_value;
  };
  const Check checks[] = {
      {"traffic_letter", config.traffic_letter, kLetterField, false},
      {"satellite_id", config.satellite_id, kLetterField, false},
      {"keywords", config.keywords, kTextField, false},
      {"in_dir", config.in_dir, kTextField, true},
      {"out_dir", config.out_dir, kTextField, true},
  };
  for (const Check& check : checks) {
    fault = text_fault(check.name, check.value, check.limit, check.needs_value);
    if (!fault.empty()) return fault;
  }
  return {};
}

int load_config(Platform& os, ExportConfig& config, std::string& fault) {
  // The starting values of every field, as the record gives them.
  config = ExportConfig{};
  fault.clear();

  std::unique_ptr<TextStream> file;
  if (open_text_file(os, kConfigFile, file) != 0) {
    fault = "\ntovrank.cfg file not found\n";
    return -1;
  }
  // One buffer for all ten lines: a read that finds nothing leaves it as it
  // was, so a short file parses its last line again by the later rules.
  std::string buffer;
  for (int line = 1; line <= kConfigLines; ++line) {
    file->read_line(buffer, kConfigLineLimit);
    parse_config_line(line, buffer, config);
  }
  file->close();

  fault = config_fault(config);
  return fault.empty() ? 0 : -1;
}

void read_config(Platform& os, ExportConfig& config) {
  std::string fault;
  if (load_config(os, config, fault) != 0) {
    os.out(fault);
    os.exit(1);
  }
}

}  // namespace tovrank
