// What the readers of an upload file do with one that passes every check:
// the limits of the PACSAT servers, and of every known ground station and
// server, in one table. A warning is a file the reader refuses, loses or
// shows cut; a note is something an operator should know that does no harm
// on its own.
#pragma once

#include <cstdint>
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
// order (every reader's first).
std::vector<Finding> check_rules(std::string_view server, const FileReport& report);

// The findings of the rules under which pfhmake writes no file unless
// --force is given, whatever the server.
std::vector<Finding> forced_refusals(const FileReport& report);

bool has_warning(const std::vector<Finding>& findings);

// "upload size", "text length", "header length", "expire time", "file number".
std::string rule_name(Rule rule);
// "warning", "note".
std::string severity_name(Severity severity);

// "warning: TEXT\n" or "note: TEXT\n" for each.
std::string format_findings(const std::vector<Finding>& findings);

}  // namespace tovrank::pfhinfo
