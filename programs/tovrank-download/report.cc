/*
 * Builds log lines and reports as strings and leaves the printing to the caller. list_rows takes
 * the station's directory into plain rows, already escaped and worded, and list_text and list_json
 * render the same rows. The check report follows the same pattern: check_text and check_json
 * render one CheckReport filled by the caller.
 */
#include "tovrank-download/report.h"

#include <nlohmann/json.hpp>

#include "core/common.h"
#include "core/station_log.h"
#include "uplink/tnc.h"

namespace tovrank::download {

namespace {

using json = nlohmann::ordered_json;

// Text from the satellite as one table cell or JSON string: control bytes
// and bytes that are not ASCII as \xNN.
std::string cell(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped too, so a title that really holds "\x41" comes out as "\x5Cx41" and
    // cannot be taken for an escaped byte. Without the unsigned cast, a signed char 0xE9 would
    // print as FFFFFFE9.
    if (byte < ' ' || byte >= 0x7F || c == '\\') {
      out += format("\\x%02X", byte);
    } else {
      out += c;
    }
  }
  return out;
}

std::string held_name(downlink::Holding holding) {
  switch (holding) {
    case downlink::Holding::have:
      return "have";
    case downlink::Holding::partial:
      return "partial";
    case downlink::Holding::missing:
      return "missing";
    case downlink::Holding::refused:
      return "given up";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new one is not handled.
  return "missing";
}

}  // namespace

std::string log_line(const std::tm& utc, downlink::Priority priority, std::string_view text,
                     bool journal) {
  return journal_line(utc, static_cast<int>(priority), text, journal);
}

std::vector<ListRow> list_rows(const downlink::Station& station, const downlink::Want* want) {
  std::vector<ListRow> rows;
  for (const auto& [id, entry] : station.directory().entries()) {
    ListRow row;
    row.number = downlink::file_stem(id);
    row.source = cell(entry.summary.source);
    row.destination = cell(entry.summary.destination);
    row.size = entry.summary.file_size;
    row.held = held_name(station.holding(entry));
    // `want` may be null; then no row is marked as wanted.
    row.wanted = want != nullptr && downlink::wanted(*want, entry.summary);
    row.title = cell(entry.summary.title);
    rows.push_back(row);
  }
  return rows;
}

std::string list_text(const std::vector<ListRow>& rows) {
  std::string out =
      format("%-8s %-10s %-10s %8s %-9s %s\n", "NUMBER", "SOURCE", "DEST", "SIZE", "HELD", "TITLE");
  for (const ListRow& row : rows) {
    // The widths must match the heading's. The HELD column just holds its longest text, "given
    // up*", at 9 characters; a longer cell elsewhere is not cut but pushes the rest of its row
    // right.
    out += format("%-8s %-10s %-10s %8u %-9s %s\n", row.number.c_str(), row.source.c_str(),
                  row.destination.c_str(), row.size, (row.held + (row.wanted ? "*" : "")).c_str(),
                  row.title.c_str());
  }
  out += format("%zu files\n", rows.size());
  return out;
}

std::string list_json(const std::vector<ListRow>& rows) {
  // Starts as an array so that an empty directory gives [] and not null.
  json files = json::array();
  for (const ListRow& row : rows) {
    files.push_back({{"number", row.number},
                     {"source", row.source},
                     {"destination", row.destination},
                     {"size", row.size},
                     {"held", row.held},
                     {"wanted", row.wanted},
                     {"title", row.title}});
  }
  // dump() throws on text that is not UTF-8; source, destination and title are plain ASCII by now,
  // through cell().
  return json{{"files", files}}.dump(2) + "\n";
}

// Only the items count here: files still missing do not make a check fail, and a report without
// items is ok.
bool CheckReport::ok() const {
  for (const CheckItem& item : items) {
    if (!item.ok) return false;
  }
  return true;
}

std::string check_text(const CheckReport& report) {
  std::string out;
  for (const CheckItem& item : report.items)
    out += item.name + ": " + (item.ok ? "ok" : "FAILED") +
           (item.detail.empty() ? "" : " (" + item.detail + ")") + "\n";
  out += format("directory: %zu files known\n", report.known);
  // The cast matches %llu, as uint64_t may be unsigned long.
  out += format("wanted: %zu files, %zu stored, %zu partial, %zu given up, %llu bytes missing\n",
                report.wanted, report.stored, report.partial, report.given_up,
                static_cast<unsigned long long>(report.missing_bytes));
  return out;
}

std::string check_json(const CheckReport& report) {
  json checks = json::array();
  for (const CheckItem& item : report.items)
    checks.push_back({{"name", item.name}, {"ok", item.ok}, {"detail", item.detail}});
  const json out = {{"checks", checks},
                    {"known", report.known},
                    {"wanted", report.wanted},
                    {"stored", report.stored},
                    {"partial", report.partial},
                    {"given_up", report.given_up},
                    {"missing_bytes", report.missing_bytes},
                    {"ok", report.ok()}};
  return out.dump(2) + "\n";
}

}  // namespace tovrank::download
