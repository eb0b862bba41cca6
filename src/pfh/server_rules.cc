#include "pfh/server_rules.h"

#include <algorithm>

#include "core/common.h"
#include "pfh/pfh.h"

namespace tovrank::pfhinfo {

namespace {

struct ServerRule {
  std::string_view server;
  Rule rule;
  std::uint16_t item;  // text_length: the text item; 0 otherwise
  std::int64_t limit;
};

// Measured on the programs themselves. pi_pacsat is the Raspberry Pi PACSAT
// server, pacsatsw the AMSAT-NA PacSatSW flight software.
constexpr ServerRule server_rules[] = {
    // Its default; the ground can set it in steps of 1 KB.
    {"pi_pacsat", Rule::upload_size, 0, 153600},
    // Read into fixed fields; a longer text is cut when the server rebuilds
    // the header.
    {"pi_pacsat", Rule::text_length, pfh_id::source, 32},
    {"pi_pacsat", Rule::text_length, pfh_id::destination, 32},
    {"pi_pacsat", Rule::text_length, pfh_id::title, 64},
    {"pi_pacsat", Rule::text_length, pfh_id::keywords, 32},
    // A longer header is split over two directory frames, and some ground
    // stations then read it short.
    {"pi_pacsat", Rule::header_length, 0, 182},

    {"pacsatsw", Rule::upload_size, 0, 524288},
    {"pacsatsw", Rule::text_length, pfh_id::source, 32},
    {"pacsatsw", Rule::text_length, pfh_id::destination, 32},
    {"pacsatsw", Rule::text_length, pfh_id::title, 64},
    {"pacsatsw", Rule::text_length, pfh_id::keywords, 32},
    // It purges a file whose expire time is at or before the time it
    // checks; an expire time that wrapped the 32 bits lands before the
    // create time too.
    {"pacsatsw", Rule::expire_time, 0, 0},
};

// The first item of `id`; numbers only when they have their width.
const FileItem* first_item(const FileReport& report, std::uint16_t id) {
  const PfhItemDef* def = find_pfh_item(id);
  for (const FileItem& item : report.items) {
    if (item.id != id) continue;
    if (def->kind == PfhKind::Number && item.length != def->width) return nullptr;
    return &item;
  }
  return nullptr;
}

// Fills `warning` when the file runs into `rule`; false when it does not,
// or when the items it needs are missing (the checks say so already).
bool applies(const ServerRule& rule, const FileReport& report, Warning& warning) {
  warning.limit = rule.limit;
  switch (rule.rule) {
    case Rule::upload_size:
      warning.found = report.file_size;
      warning.text =
          format("%s refuses uploads over %lld bytes: this file has %lld", warning.server.c_str(),
                 static_cast<long long>(rule.limit), static_cast<long long>(report.file_size));
      return report.file_size > rule.limit;
    case Rule::text_length: {
      const FileItem* item = first_item(report, rule.item);
      if (!item) return false;
      warning.item = item_name(rule.item);
      warning.found = item->length;
      warning.text =
          format("%s keeps the first %lld characters of the %s: it has %u", warning.server.c_str(),
                 static_cast<long long>(rule.limit), warning.item.c_str(), item->length);
      return item->length > rule.limit;
    }
    case Rule::header_length:
      warning.found = report.header_length;
      warning.text = format(
          "%s carries at most %lld header bytes in a directory frame: this header has %ld, "
          "split over two frames that some ground stations read short",
          warning.server.c_str(), static_cast<long long>(rule.limit), report.header_length);
      return report.header_length > rule.limit;
    case Rule::expire_time: {
      const FileItem* create = first_item(report, pfh_id::create_time);
      const FileItem* expire = first_item(report, pfh_id::expire_time);
      if (!create || !expire) return false;
      warning.item = item_name(pfh_id::expire_time);
      warning.limit = get_le(create->value);
      warning.found = get_le(expire->value);
      warning.text = format(
          "%s deletes the file at once: its expire time %lld is at or before its create "
          "time %lld",
          warning.server.c_str(), static_cast<long long>(warning.found),
          static_cast<long long>(warning.limit));
      return warning.found <= warning.limit;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> server_names() {
  std::vector<std::string> names;
  for (const ServerRule& rule : server_rules) {
    if (std::find(names.begin(), names.end(), rule.server) == names.end()) {
      names.emplace_back(rule.server);
    }
  }
  return names;
}

bool is_server(std::string_view name) {
  return std::any_of(std::begin(server_rules), std::end(server_rules),
                     [name](const ServerRule& rule) { return rule.server == name; });
}

std::vector<Warning> server_warnings(std::string_view server, const FileReport& report) {
  std::vector<Warning> warnings;
  for (const ServerRule& rule : server_rules) {
    if (rule.server != server) continue;
    Warning warning{std::string(server), rule.rule, {}, 0, 0, {}};
    if (applies(rule, report, warning)) warnings.push_back(std::move(warning));
  }
  return warnings;
}

std::string rule_name(Rule rule) {
  switch (rule) {
    case Rule::upload_size:
      return "upload size";
    case Rule::text_length:
      return "text length";
    case Rule::header_length:
      return "header length";
    case Rule::expire_time:
      return "expire time";
  }
  return "";
}

std::string format_warnings(const std::vector<Warning>& warnings) {
  std::string text;
  for (const Warning& warning : warnings) text += "warning: " + warning.text + "\n";
  return text;
}

}  // namespace tovrank::pfhinfo
