#include "pfh/server_rules.h"

#include <algorithm>
#include <optional>

#include "core/common.h"
#include "pfh/pfh.h"

namespace tovrank::pfhinfo {

namespace {

enum class Compare {
  over,     // found > limit
  exactly,  // found == limit
  at_most,  // found <= limit
};

struct ServerRule {
  std::string_view server;
  Rule rule;
  Compare compare;
  std::int64_t limit;
  Severity severity;
  std::uint16_t item;    // text_length: the text item; 0 otherwise
  bool pfhmake_refuses;  // pfhmake writes no such file without --force
  // The line; {server}, {limit}, {found}, {item}, {create} and {expire}
  // stand for their values.
  std::string_view words;
};

constexpr std::string_view pi_pacsat = "pi_pacsat";
constexpr std::string_view pacsatsw = "pacsatsw";

// 2^31 seconds and five days.
constexpr std::int64_t pacsatsw_age_limit = (std::int64_t{1} << 31) + 432000;

constexpr std::string_view cut_words =
    "{server}'s own listing and selection see the first {limit} characters of the {item}: it has "
    "{found} (the stored file and its directory frames keep them all)";

// Both servers read the text items into fixed fields of their own copy of
// the header; the stored file and the directory frames keep the whole text.
constexpr ServerRule cut(std::string_view server, std::uint16_t item, std::int64_t limit) {
  return {server, Rule::text_length, Compare::over, limit, Severity::warning, item,
          false,  cut_words};
}

constexpr ServerRule rules[] = {
    // Falcon reads at most 1024 header bytes: at 1026 and 1027 it cannot
    // load the file, longer ones it loads cut short, and both servers then
    // refuse the upload as a bad header. PacSatSW refuses from 1027 and reads
    // past its 1024-byte buffer at 1025 and 1026; pi_pacsat takes the file
    // but stores a wrong header checksum.
    {every_reader, Rule::header_length, Compare::over, 1024, Severity::warning, 0, true,
     "no known ground station or server reads a header over {limit} bytes: this header has "
     "{found}"},

    // pi_pacsat, the Raspberry Pi PACSAT server. Its default upload limit;
    // the ground can set it in steps of 1 KB.
    {pi_pacsat, Rule::upload_size, Compare::over, 153600, Severity::warning, 0, false,
     "{server} refuses uploads over {limit} bytes: this file has {found}"},
    cut(pi_pacsat, pfh_id::source, 32),
    cut(pi_pacsat, pfh_id::destination, 32),
    cut(pi_pacsat, pfh_id::bid, 32),
    cut(pi_pacsat, pfh_id::title, 64),
    cut(pi_pacsat, pfh_id::keywords, 32),
    cut(pi_pacsat, pfh_id::file_description, 32),
    cut(pi_pacsat, pfh_id::user_file_name, 32),
    // A header of up to 182 bytes goes in one directory frame; one of
    // exactly 182 goes without the end flag by which a ground station sees
    // that it has the whole header.
    {pi_pacsat, Rule::header_length, Compare::exactly, 182, Severity::warning, 0, false,
     "{server} sends a header of exactly {limit} bytes in one directory frame without its end "
     "flag: ground stations never see it complete"},
    // A longer one is split over several frames, and Falcon puts it
    // together again.
    {pi_pacsat, Rule::header_length, Compare::over, 182, Severity::note, 0, false,
     "{server} sends a header over {limit} bytes in several directory frames (this one has "
     "{found}); Falcon puts them together again"},
    // It ignores the expire time at upload, but purges such a file when it
    // restarts and loads its directory again.
    {pi_pacsat, Rule::expire_time, Compare::at_most, 0, Severity::warning, 0, false,
     "{server} deletes the file when it restarts: its expire time {expire} is at or before its "
     "create time {create}"},
    // The uploader must write the number the server gives into the header
    // (and its checksum again); a file that still has 0 there makes the
    // server abort at the end of the upload, and at every restart after.
    {pi_pacsat, Rule::file_number, Compare::exactly, 0, Severity::note, 0, false,
     "{server} aborts (a double free) on a file uploaded with file number 0 unless the uploader "
     "first writes the server's number into the header, as Falcon does"},

    // pacsatsw, the AMSAT-NA PacSatSW flight software. It stores a file of
    // number 0 under a number of its own.
    {pacsatsw, Rule::upload_size, Compare::over, 524288, Severity::warning, 0, false,
     "{server} refuses uploads over {limit} bytes: this file has {found}"},
    cut(pacsatsw, pfh_id::source, 32),
    cut(pacsatsw, pfh_id::destination, 32),
    cut(pacsatsw, pfh_id::bid, 32),
    cut(pacsatsw, pfh_id::title, 64),
    cut(pacsatsw, pfh_id::keywords, 32),
    cut(pacsatsw, pfh_id::file_description, 32),
    cut(pacsatsw, pfh_id::user_file_name, 32),
    // The same directory frames as pi_pacsat's.
    {pacsatsw, Rule::header_length, Compare::exactly, 182, Severity::warning, 0, false,
     "{server} sends a header of exactly {limit} bytes in one directory frame without its end "
     "flag: ground stations never see it complete"},
    {pacsatsw, Rule::header_length, Compare::over, 182, Severity::note, 0, false,
     "{server} sends a header over {limit} bytes in several directory frames (this one has "
     "{found}); Falcon puts them together again"},
    // It purges a file whose expire time is at or before the time it
    // checks; one that wrapped the 32 bits lands before the create time.
    {pacsatsw, Rule::expire_time, Compare::at_most, 0, Severity::warning, 0, false,
     "{server} deletes the file at once: its expire time {expire} is at or before its create "
     "time {create}"},
    // Its age arithmetic is 32-bit: an expire time more than 2^31 s and its
    // five days' grace after the upload comes out in the past. The create
    // time stands for the upload time.
    {pacsatsw, Rule::expire_time, Compare::over, pacsatsw_age_limit, Severity::warning, 0, true,
     "{server} deletes the file at once: its expire time {expire} is {found} seconds after its "
     "create time {create}, more than the {limit} its 32-bit age arithmetic holds"},
};

// The first item of `id`; a number only when it has its width.
const FileItem* first_item(const FileReport& report, std::uint16_t id) {
  const PfhItemDef* def = find_def(id);
  for (const FileItem& item : report.items) {
    if (item.id != id) continue;
    if (def->kind == PfhKind::Number && item.length != def->width) return nullptr;
    return &item;
  }
  return nullptr;
}

// What `rule` measures in the file; nothing when the items it needs are
// missing (the checks say so already).
std::optional<std::int64_t> measure(const ServerRule& rule, const FileReport& report) {
  switch (rule.rule) {
    case Rule::upload_size:
      return report.file_size;
    case Rule::text_length:
      if (const FileItem* item = first_item(report, rule.item)) return item->length;
      return std::nullopt;
    case Rule::header_length:
      if (report.header_length < 0) return std::nullopt;
      return report.header_length;
    case Rule::expire_time: {
      const FileItem* create = first_item(report, pfh_id::create_time);
      const FileItem* expire = first_item(report, pfh_id::expire_time);
      if (!create || !expire) return std::nullopt;
      return std::int64_t{get_le(expire->value)} - std::int64_t{get_le(create->value)};
    }
    case Rule::file_number:
      if (const FileItem* item = first_item(report, pfh_id::file_number)) {
        return get_le(item->value);
      }
      return std::nullopt;
  }
  return std::nullopt;
}

bool holds(Compare compare, std::int64_t found, std::int64_t limit) {
  switch (compare) {
    case Compare::over:
      return found > limit;
    case Compare::exactly:
      return found == limit;
    case Compare::at_most:
      return found <= limit;
  }
  return false;
}

std::string number_of_item(const FileReport& report, std::uint16_t id) {
  const FileItem* item = first_item(report, id);
  return item ? std::to_string(get_le(item->value)) : std::string();
}

// The row's words with their values in place.
std::string fill_words(const ServerRule& rule, const Finding& finding, const FileReport& report) {
  const std::pair<std::string_view, std::string> values[] = {
      {"{server}", finding.server},
      {"{limit}", std::to_string(finding.limit)},
      {"{found}", std::to_string(finding.found)},
      {"{item}", finding.item},
      {"{create}", number_of_item(report, pfh_id::create_time)},
      {"{expire}", number_of_item(report, pfh_id::expire_time)},
  };
  std::string text;
  std::string_view rest = rule.words;
  while (!rest.empty()) {
    const std::size_t open = rest.find('{');
    text += rest.substr(0, open);
    if (open == std::string_view::npos) break;
    rest.remove_prefix(open);
    const auto value = std::find_if(std::begin(values), std::end(values),
                                    [rest](const auto& v) { return rest.starts_with(v.first); });
    const std::size_t used = value == std::end(values) ? 1 : value->first.size();
    text += value == std::end(values) ? std::string(1, rest[0]) : value->second;
    rest.remove_prefix(used);
  }
  return text;
}

void apply(const ServerRule& rule, const FileReport& report, std::vector<Finding>& findings) {
  const std::optional<std::int64_t> found = measure(rule, report);
  if (!found || !holds(rule.compare, *found, rule.limit)) return;
  Finding finding{std::string(rule.server), rule.rule, rule.severity, {}, rule.limit, *found, {}};
  if (rule.rule == Rule::text_length) finding.item = item_name(rule.item);
  finding.text = fill_words(rule, finding, report);
  findings.push_back(std::move(finding));
}

}  // namespace

std::vector<std::string> server_names() {
  std::vector<std::string> names;
  for (const ServerRule& rule : rules) {
    if (rule.server != every_reader &&
        std::find(names.begin(), names.end(), rule.server) == names.end()) {
      names.emplace_back(rule.server);
    }
  }
  return names;
}

bool is_server(std::string_view name) {
  return name != every_reader &&
         std::any_of(std::begin(rules), std::end(rules),
                     [name](const ServerRule& rule) { return rule.server == name; });
}

std::vector<Finding> check_rules(std::string_view server, const FileReport& report) {
  std::vector<Finding> findings;
  for (const ServerRule& rule : rules) {
    if (rule.server == every_reader || (!server.empty() && rule.server == server)) {
      apply(rule, report, findings);
    }
  }
  std::stable_partition(findings.begin(), findings.end(), [](const Finding& finding) {
    return finding.severity == Severity::warning;
  });
  return findings;
}

std::vector<Finding> forced_refusals(const FileReport& report) {
  std::vector<Finding> findings;
  for (const ServerRule& rule : rules) {
    if (rule.pfhmake_refuses) apply(rule, report, findings);
  }
  return findings;
}

bool has_warning(const std::vector<Finding>& findings) {
  return std::any_of(findings.begin(), findings.end(),
                     [](const Finding& finding) { return finding.severity == Severity::warning; });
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
    case Rule::file_number:
      return "file number";
  }
  return "";
}

std::string severity_name(Severity severity) {
  return severity == Severity::warning ? "warning" : "note";
}

std::string format_findings(const std::vector<Finding>& findings) {
  std::string text;
  for (const Finding& finding : findings) {
    text += severity_name(finding.severity) + ": " + finding.text + "\n";
  }
  return text;
}

}  // namespace tovrank::pfhinfo
