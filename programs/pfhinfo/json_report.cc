/*
 * Builds the one-line JSON report of an inspected file. json_report first turns the items and
 * checks into arrays, then sets them in an ordered object whose key order is the order of
 * insertion. The helpers above it each map one value, item or finding to JSON, with null where
 * nothing can be shown.
 */
#include "pfhinfo/json_report.h"

#include <nlohmann/json.hpp>

#include "pfh/pfh.h"

namespace tovrank::pfhinfo {

namespace {

// Keys in the order they are written, as a reader of the line expects them.
using json = nlohmann::ordered_json;

// High half first: byte 0x1A gives "1a". Without the unsigned cast a byte from 0x80 up could be
// negative and index before the table.
std::string hex_digits(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

// Header texts are bytes, often not UTF-8; as ISO 8859-1 each one stays a
// character of its own and the JSON text stays valid.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      // Two UTF-8 bytes for 0x80 to 0xFF: 0xE9 becomes 0xC3 0xA9.
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

json item_value(const FileItem& item) {
  const PfhItemDef* def = find_def(item.id);
  // The null test on def must come before the next line, which reads through it.
  if (item.id == pfh_id::end || !def) return nullptr;
  if (def->kind != PfhKind::Number) return latin1_to_utf8(item.value);
  // Only numbers are held to the defined width; a text item may have any length.
  if (item.length != def->width) return nullptr;
  return get_le(item.value);
}

json item_json(const FileItem& item) {
  return {{"offset", item.offset},         {"id", item.id},
          {"name", item_name(item.id)},    {"length", item.length},
          {"raw", hex_digits(item.value)}, {"value", item_value(item)},
          {"shown", describe_value(item)}};
}

json finding_json(const Finding& finding) {
  return {{"server", finding.server},
          {"rule", rule_name(finding.rule)},
          {"item", finding.item.empty() ? json(nullptr) : json(finding.item)},
          {"limit", finding.limit},
          {"found", finding.found},
          {"text", finding.text}};
}

json findings_json(const std::vector<Finding>& findings, Severity severity) {
  // Started as an array so that no findings give [] and not null.
  json list = json::array();
  for (const Finding& finding : findings) {
    if (finding.severity == severity) list.push_back(finding_json(finding));
  }
  return list;
}

}  // namespace

std::string json_report(std::string_view name, const FileReport& report, std::string_view server,
                        const std::vector<Finding>& findings, bool warned,
                        std::optional<std::int64_t> at) {
  json items = json::array();
  for (const FileItem& item : report.items) items.push_back(item_json(item));
  json checks = json::array();
  for (const Check& check : report.checks) {
    checks.push_back(
        {{"name", check.name}, {"result", verdict_name(check.verdict)}, {"detail", check.detail}});
  }
  json object = {
      {"file", std::string(name)},
      {"size", report.file_size},
      {"magic", hex_digits(report.magic)},
      {"header_length", report.header_length < 0 ? json(nullptr) : json(report.header_length)},
      {"items", std::move(items)},
      {"checks", std::move(checks)},
  };
  // Added after the object is made, so that without a server or a time the key is absent, not
  // null, and otherwise stands before "warnings".
  if (!server.empty()) object["server"] = std::string(server);
  if (at) object["at"] = *at;
  object["warnings"] = findings_json(findings, Severity::warning);
  object["notes"] = findings_json(findings, Severity::note);
  object["verdict"] = report.passed() && !warned ? "PASS" : "FAIL";
  object["failed"] = failed_list(report, warned);
  // An indent of -1 keeps it all on one line. The default error handler would throw on a name that
  // is not UTF-8.
  return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace tovrank::pfhinfo
