// What two PACSAT servers refuse or change in an upload that passes every
// check: the limits measured on them, in one table, and a warning for each
// one a file runs into.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pfh/pfh_reader.h"

namespace tovrank::pfhinfo {

enum class Rule {
  upload_size,    // refuses a file larger than the limit
  text_length,    // keeps the first `limit` characters of a text item
  header_length,  // carries at most `limit` header bytes in one directory frame
  expire_time,    // deletes a file whose expire time is at or before its create time
};

struct Warning {
  std::string server;
  Rule rule;
  std::string item;  // the item it is about; empty for the file size and header length
  // The server's limit and what the file has. For expire_time: the create
  // time and the expire time.
  std::int64_t limit = 0;
  std::int64_t found = 0;
  // The line without its "warning: " and newline.
  std::string text;
};

// "pi_pacsat", "pacsatsw": the servers the table knows.
std::vector<std::string> server_names();
bool is_server(std::string_view name);

// The warnings `server` gives for the file, in table order.
std::vector<Warning> server_warnings(std::string_view server, const FileReport& report);

// "upload size", "text length", "header length", "expire time".
std::string rule_name(Rule rule);

// "warning: TEXT\n" for each.
std::string format_warnings(const std::vector<Warning>& warnings);

}  // namespace tovrank::pfhinfo
