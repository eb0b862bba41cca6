// Reading "tovrank.cfg": ten lines, one value each, comments after ";".
#pragma once

#include <string>

#include "core/records.h"
#include "platform/platform.h"

namespace tovrank {

// The line reads of "tovrank.cfg": fgets with this limit, 79 characters a read.
inline constexpr int kConfigLineLimit = 80;
inline constexpr int kConfigLines = 10;

// Cuts `buffer` in place at the first ";" that follows a character other
// than ";" and returns what stands before the cut; a leading ";" run stays.
std::string cut_keywords(std::string& buffer);

// Parses the line buffer by the rule of line `line` (1 to 10) into its
// field; a rule that finds nothing leaves the field as it was. Line 8 cuts
// the buffer itself, so a missing line after it sees the cut text.
void parse_config_line(int line, std::string& buffer, ExportConfig& config);

// The message refusing the first faulty value, fields in line order, or ""
// when every value fits its field.
std::string config_fault(const ExportConfig& config);

// Fills `config` from "tovrank.cfg" in the current directory: 0, or -1
// with `fault` the text read_config prints ("\ntovrank.cfg file not
// found\n" or config_fault's).
int load_config(Platform& os, ExportConfig& config, std::string& fault);

// Fills `config` from "tovrank.cfg" in the current directory. When the file
// cannot be opened, or a value is refused, prints why and ends the run with
// exit code 1.
void read_config(Platform& os, ExportConfig& config);

}  // namespace tovrank
