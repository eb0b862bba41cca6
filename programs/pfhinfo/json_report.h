// A file's report as one line of JSON, for programs that read pfhinfo:
// pfhinfo prints this object for one FILE, and an array of them for
// several.
//
// {"file": NAME, "size": BYTES, "magic": HEX, "header_length": BYTES or null,
//  "items": [{"offset", "id", "name", "length", "raw": HEX, "value", "shown"}],
//  "checks": [{"name", "result": "pass"|"fail"|"not checked", "detail"}],
//  "server": NAME (only with a server), "at": SECONDS (the time the rules
//  were measured from, when given), "warnings": [FINDING, ...],
//  "notes": [FINDING, ...], "verdict": "PASS"|"FAIL", "failed": [NAME, ...]}
//
// FINDING is {"server": NAME or "every reader", "rule", "item": NAME or
// null, "limit", "found", "text"}, as the server rules give it; "text" is
// the line after its "warning: " or "note: ".
//
// HEX is the bytes as lowercase hex digits, two a byte. "value" is a number
// item's number, a text item's text with each byte taken as the character of
// that code (ISO 8859-1), so every byte comes through; null for the end item,
// an unknown item or a number of the wrong width. "shown" is the value as
// the text report shows it. "verdict" and "failed" are the verdict line's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pfh/pfh_reader.h"
#include "pfh/server_rules.h"

namespace tovrank::pfhinfo {

// The object, without a newline. `server` empty: no "server", and only
// the findings of every reader. `at`: the time `findings` were measured
// from.
// A file name that is not UTF-8 has its stray bytes replaced by U+FFFD.
std::string json_report(std::string_view name, const FileReport& report, std::string_view server,
                        const std::vector<Finding>& findings, bool warned,
                        std::optional<std::int64_t> at = std::nullopt);

}  // namespace tovrank::pfhinfo
