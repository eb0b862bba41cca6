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
  within,   // 0 < found <= limit
};

// Whether a rule needs the time the file reaches the server.
enum class When {
  always,
  with_at,     // only with `at`
  without_at,  // only without it: `at` has a row of its own
};

struct ServerRule {
  std::string_view server;
  Rule rule;
  Compare compare;
  std::int64_t limit;
  Severity severity;
  std::uint16_t item;    // text_length: the text item; 0 otherwise
  bool pfhmake_refuses;  // pfhmake writes no such file without --force
  // The line; {server}, {limit}, {found}, {item}, {create}, {expire} and
  // {at} stand for their values, {expire_utc} and {at_utc} for those times
  // in UTC.
  std::string_view words;
  When when = When::always;
};

constexpr std::string_view pi_pacsat = "pi_pacsat";
constexpr std::string_view pacsatsw = "pacsatsw";

// 2^31 seconds and five days.
constexpr std::int64_t pacsatsw_age_limit = (std::int64_t{1} << 31) + 432000;
// pi_pacsat's default age of an upload; the ground can set another.
constexpr std::int64_t pi_pacsat_retention = 4320000;
// An expire time this close to `at` is worth a note.
constexpr std::int64_t expiry_notice = 3600;

constexpr std::string_view cut_words =
    "{server}'s own listing and selection see the first {limit} characters of the {item}: it has "
    "{found} (the stored file and its directory frames keep them all)";

// Both servers read the text items into fixed fields of their own copy of
// the header; the stored file and the directory frames keep the whole text.
constexpr ServerRule cut(std::string_view server, std::uint16_t item, std::int64_t limit) {
  return {server, Rule::text_length, Compare::over, limit, Severity::warning, item,
          false,  cut_words};
}

// Both servers send a header of up to 182 bytes in one directory frame,
// one of exactly 182 without the end flag. Falcon's directory code takes
// that frame through its "part of a header" path all the same and holds
// the whole header, checksum good, from either server's frames: nothing is
// lost, so a note.
constexpr ServerRule one_frame(std::string_view server) {
  return {
      server,
      Rule::header_length,
      Compare::exactly,
      182,
      Severity::note,
      0,
      false,
      "{server} sends a header of exactly {limit} bytes in one directory frame without its end "
      "flag; Falcon takes that frame as part of a header and holds the whole header all the same"};
}

// A longer one is split over several frames, and Falcon puts it together
// again.
constexpr ServerRule split(std::string_view server) {
  return {server,
          Rule::header_length,
          Compare::over,
          182,
          Severity::note,
          0,
          false,
          "{server} sends a header over {limit} bytes in several directory frames (this one has "
          "{found}); Falcon puts them together again"};
}

constexpr ServerRule rules[] = {
    // Falcon reads at most 1024 header bytes, but a header of 1025 whole;
    // at 1026 and 1027 it cannot load the file, longer ones it loads cut
    // short, and both servers then refuse the upload as a bad header.
    // PacSatSW refuses from 1027 and at 1025 and 1026 reads the bytes past
    // its 1024-byte buffer from memory it does not own; pi_pacsat takes
    // the file but stores a wrong header checksum.
    {every_reader, Rule::header_length, Compare::over, 1024, Severity::warning, 0, true,
     "PacSatSW's buffers hold 1024 header bytes, Falcon cannot read a header over 1025: this "
     "header has {found}"},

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
    one_frame(pi_pacsat),
    split(pi_pacsat),
    // It ignores the expire time at upload, but purges such a file when it
    // restarts and loads its directory again.
    {pi_pacsat, Rule::expire_time, Compare::at_most, 0, Severity::warning, 0, false,
     "{server} deletes the file when it restarts: its expire time {expire} is at or before its "
     "create time {create}"},
    // The same for a file that expired while it waited to be uploaded: its
    // next restart compares the expire time with its clock.
    {pi_pacsat, Rule::time_left, Compare::at_most, 0, Severity::warning, 0, false,
     "{server} deletes the file when it restarts: it expires at {expire_utc}, before it can be "
     "uploaded ({at_utc})",
     When::with_at},
    // One that expires soon after `at` is lost at the first restart after
    // that, if the upload is late.
    {pi_pacsat, Rule::time_left, Compare::within, expiry_notice, Severity::note, 0, false,
     "{server} deletes the file when it restarts after {expire_utc}: it expires within the hour, "
     "{found} s after {at_utc}",
     When::with_at},
    // It deletes every upload about 50 days after it arrives, whatever its
    // expire time, unless it restarts first and reads the expire time
    // again.
    {pi_pacsat, Rule::time_left, Compare::over, pi_pacsat_retention, Severity::note, 0, false,
     "{server} deletes an upload about {limit} seconds (50 days, settable from the ground) after "
     "it arrives, whatever its expire time, unless it restarts first: this file expires {found} "
     "seconds after {at_utc}",
     When::with_at},
    // The uploader must write the number the server gives into the header
    // (and its checksum again); a file that still has 0 there makes the
    // server abort at the end of the upload, and at every restart after.
    {pi_pacsat, Rule::file_number, Compare::exactly, 0, Severity::note, 0, false,
     "{server} aborts (a double free) on a file uploaded with file number 0 unless the uploader "
     "first writes the server's number into the header, as Falcon does"},

    // pacsatsw, the AMSAT-NA PacSatSW flight software.
    {pacsatsw, Rule::upload_size, Compare::over, 524288, Severity::warning, 0, false,
     "{server} refuses uploads over {limit} bytes: this file has {found}"},
    cut(pacsatsw, pfh_id::source, 32),
    cut(pacsatsw, pfh_id::destination, 32),
    cut(pacsatsw, pfh_id::bid, 32),
    cut(pacsatsw, pfh_id::title, 64),
    cut(pacsatsw, pfh_id::keywords, 32),
    cut(pacsatsw, pfh_id::file_description, 32),
    cut(pacsatsw, pfh_id::user_file_name, 32),
    one_frame(pacsatsw),
    split(pacsatsw),
    // It purges a file whose expire time is at or before the time it
    // checks; one that wrapped the 32 bits lands before the create time.
    {pacsatsw, Rule::expire_time, Compare::at_most, 0, Severity::warning, 0, false,
     "{server} deletes the file at once: its expire time {expire} is at or before its create "
     "time {create}"},
    // Its first directory maintenance after the upload purges a file whose
    // expire time its clock has passed: one that expired in an outbox is
    // lost at once.
    {pacsatsw, Rule::time_left, Compare::at_most, 0, Severity::warning, 0, false,
     "{server} deletes the file at once: it expires at {expire_utc}, before it can be uploaded "
     "({at_utc})",
     When::with_at},
    // One that expires soon after `at`: a late upload is purged at once.
    {pacsatsw, Rule::time_left, Compare::within, expiry_notice, Severity::note, 0, false,
     "{server} deletes the file at its first directory maintenance after {expire_utc}: it "
     "expires within the hour, {found} s after {at_utc}",
     When::with_at},
    // Its age arithmetic is 32-bit: an expire time more than 2^31 s and its
    // five days' grace after the upload comes out in the past. Without `at`
    // the create time stands for the upload time.
    {pacsatsw, Rule::expire_time, Compare::over, pacsatsw_age_limit, Severity::warning, 0, true,
     "{server} deletes the file at once: its expire time {expire} is {found} seconds after its "
     "create time {create}, more than the {limit} its 32-bit age arithmetic holds",
     When::without_at},
    {pacsatsw, Rule::time_left, Compare::over, pacsatsw_age_limit, Severity::warning, 0, true,
     "{server} deletes the file at once when it is uploaded at {at_utc}: its expire time {expire} "
     "is {found} seconds later, more than the {limit} its 32-bit age arithmetic holds",
     When::with_at},
    // It stores a file uploaded with number 0 under the next free number
    // after the one it gave in UL_GO_RESP; the file on its disk keeps the
    // number given.
    {pacsatsw, Rule::file_number, Compare::exactly, 0, Severity::note, 0, false,
     "{server} lists a file uploaded with file number 0 under the next free number after the "
     "one its UL_GO_RESP gave (its file on disk keeps the one given) unless the uploader first "
     "writes the server's number into the header, as Falcon does"},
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
// missing (the checks say so already), or when it needs `at` and there is
// none.
std::optional<std::int64_t> measure(const ServerRule& rule, const FileReport& report,
                                    std::optional<std::int64_t> at) {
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
      const std::optional<std::int64_t> create = item_number(report, pfh_id::create_time);
      const std::optional<std::int64_t> expire = item_number(report, pfh_id::expire_time);
      if (!create || !expire) return std::nullopt;
      return *expire - *create;
    }
    case Rule::file_number:
      return item_number(report, pfh_id::file_number);
    case Rule::time_left: {
      const std::optional<std::int64_t> expire = item_number(report, pfh_id::expire_time);
      if (!expire || !at) return std::nullopt;
      return *expire - *at;
    }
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
    case Compare::within:
      return found > 0 && found <= limit;
  }
  return false;
}

bool applies(When when, std::optional<std::int64_t> at) {
  switch (when) {
    case When::always:
      return true;
    case When::with_at:
      return at.has_value();
    case When::without_at:
      return !at.has_value();
  }
  return false;
}

std::string number_text(std::optional<std::int64_t> value) {
  return value ? std::to_string(*value) : std::string();
}

// A time in UTC; one outside 32 bits in seconds.
std::string time_text(std::optional<std::int64_t> value) {
  if (!value) return {};
  if (*value < 0 || *value > 0xFFFFFFFF) return std::to_string(*value);
  return utc_text(static_cast<std::uint32_t>(*value));
}

// The row's words with their values in place.
std::string fill_words(const ServerRule& rule, const Finding& finding, const FileReport& report,
                       std::optional<std::int64_t> at) {
  const std::optional<std::int64_t> expire = item_number(report, pfh_id::expire_time);
  const std::pair<std::string_view, std::string> values[] = {
      {"{server}", finding.server},
      {"{limit}", std::to_string(finding.limit)},
      {"{found}", std::to_string(finding.found)},
      {"{item}", finding.item},
      {"{create}", number_text(item_number(report, pfh_id::create_time))},
      {"{expire_utc}", time_text(expire)},
      {"{expire}", number_text(expire)},
      {"{at_utc}", time_text(at)},
      {"{at}", number_text(at)},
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

void apply(const ServerRule& rule, const FileReport& report, std::optional<std::int64_t> at,
           std::vector<Finding>& findings) {
  if (!applies(rule.when, at)) return;
  const std::optional<std::int64_t> found = measure(rule, report, at);
  if (!found || !holds(rule.compare, *found, rule.limit)) return;
  Finding finding{std::string(rule.server), rule.rule, rule.severity, {}, rule.limit, *found, {}};
  if (rule.rule == Rule::text_length) finding.item = item_name(rule.item);
  finding.text = fill_words(rule, finding, report, at);
  findings.push_back(std::move(finding));
}

// The row that finds a file expired by `at`.
bool is_expiry(const ServerRule& rule) {
  return rule.rule == Rule::time_left && rule.compare == Compare::at_most && rule.limit == 0;
}

// A server's warning that the file was made expired.
bool born_expired(const Finding& finding) {
  return finding.rule == Rule::expire_time && finding.found <= 0;
}

}  // namespace

std::optional<std::int64_t> item_number(const FileReport& report, std::uint16_t id) {
  if (const FileItem* item = first_item(report, id)) return std::int64_t{get_le(item->value)};
  return std::nullopt;
}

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

std::vector<Finding> check_rules(std::string_view server, const FileReport& report,
                                 std::optional<std::int64_t> at) {
  std::vector<Finding> findings;
  for (const ServerRule& rule : rules) {
    if (rule.server == every_reader || (!server.empty() && rule.server == server)) {
      apply(rule, report, at, findings);
    }
  }
  // Born expired says it all: not also that it expired before `at`.
  std::erase_if(findings, [&findings](const Finding& finding) {
    return finding.rule == Rule::time_left &&
           std::any_of(findings.begin(), findings.end(), [&finding](const Finding& other) {
             return born_expired(other) && other.server == finding.server;
           });
  });
  std::stable_partition(findings.begin(), findings.end(), [](const Finding& finding) {
    return finding.severity == Severity::warning;
  });
  return findings;
}

std::vector<Finding> forced_refusals(const FileReport& report) {
  std::vector<Finding> findings;
  for (const ServerRule& rule : rules) {
    if (rule.pfhmake_refuses) apply(rule, report, std::nullopt, findings);
  }
  return findings;
}

std::vector<Finding> upload_refusals(const FileReport& report, std::int64_t at) {
  std::vector<Finding> findings;
  for (const ServerRule& rule : rules) {
    if ((rule.server == every_reader && rule.severity == Severity::warning) || is_expiry(rule)) {
      apply(rule, report, at, findings);
    }
  }
  return findings;
}

bool expired_at(const FileReport& report, std::int64_t at) {
  const std::optional<std::int64_t> expire = item_number(report, pfh_id::expire_time);
  return expire && *expire <= at;
}

bool has_warning(const std::vector<Finding>& findings) {
  return std::any_of(findings.begin(), findings.end(),
                     [](const Finding& finding) { return finding.severity == Severity::warning; });
}

bool for_every_reader(const Finding& finding) { return finding.server == every_reader; }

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
    case Rule::time_left:
      return "time left";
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
