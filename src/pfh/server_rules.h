// What the readers of an upload file do with one that passes every check:
// the limits of the PACSAT servers, and of every known ground station and
// server, in one table. A warning is a file the reader refuses, loses or
// shows cut; a note is something an operator should know that does no harm
// on its own.
//
// The servers measure expire times from their own clock, not from the
// create time: the rules that do so need the time the file reaches the
// server (`at`, seconds since 1970 UTC). Without one, only the rules of
// the file itself are applied, and the 32-bit age is measured from the
// create time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pfh/pfh_reader.h"

namespace tovrank::pfhinfo {

// What a rule measures.
enum class Rule {
  upload_size,    // the file's size
  text_length,    // the length of one text item
  header_length,  // the header's length, end item included
  expire_time,    // the expire time less the create time, in seconds
  file_number,    // the file number item
  time_left,      // the expire time less `at`, in seconds
};

enum class Severity { warning, note };

// The server of the rules that hold for every known ground station and
// server, whatever --server names.
inline constexpr std::string_view every_reader = "every reader";

struct Finding {
  std::string server;  // a server's name, or every_reader
  Rule rule;
  Severity severity = Severity::warning;
  std::string item;  // the text item it is about; empty for the other rules
  // The reader's limit and what the file has (see Rule).
  std::int64_t limit = 0;
  std::int64_t found = 0;
  // The line without its "warning: " or "note: " and newline.
  std::string text;
};

// "pi_pacsat", "pacsatsw": the servers the table knows.
std::vector<std::string> server_names();
bool is_server(std::string_view name);

// The findings for the file of the rules of every reader and of `server`
// (none when it is empty): the warnings, then the notes, each in table
// order (every reader's first). With `at`, also the rules measured from
// the server's clock; a file whose expire time is at or before its create
// time gets that warning alone, not also the one of having expired by
// `at`.
std::vector<Finding> check_rules(std::string_view server, const FileReport& report,
                                 std::optional<std::int64_t> at = std::nullopt);

// The findings of the rules under which pfhmake writes no file unless
// --force is given, whatever the server. The file is made now: `at` is
// its create time.
std::vector<Finding> forced_refusals(const FileReport& report);

// What an uploader must not send at `at`: every reader's warnings (no
// known reader takes the file whole), then, when its expire time is at or
// before `at`, one warning per server (Rule::time_left) that it is
// deleted on arrival. Empty: nothing in the rules stands against the
// upload.
std::vector<Finding> upload_refusals(const FileReport& report, std::int64_t at);

// The file's expire time is at or before `at`; false when it has none.
bool expired_at(const FileReport& report, std::int64_t at);

// The first item `id` of the report as a number; nothing when it is
// missing or does not have its width.
std::optional<std::int64_t> item_number(const FileReport& report, std::uint16_t id);

bool has_warning(const std::vector<Finding>& findings);
// A rule of every known reader, not of one server.
bool for_every_reader(const Finding& finding);

// "upload size", "text length", "header length", "expire time", "file
// number", "time left".
std::string rule_name(Rule rule);
// "warning", "note".
std::string severity_name(Severity severity);

// "warning: TEXT\n" or "note: TEXT\n" for each.
std::string format_findings(const std::vector<Finding>& findings);

}  // namespace tovrank::pfhinfo
