// tovrank-import: downloaded PACSAT files into the BBS's import file.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tovrank::import {

// sd-daemon(3) priorities of the log lines.
enum class Priority { error = 3, warning = 4, notice = 5, info = 6 };

// "<6>" ... when `journal`, the time in UTC ("2027-01-02T16:00:00Z"), the
// text and a newline. Bytes below 0x20 and DEL are written as \xNN, so
// that one event stays one line.
std::string log_line(const std::tm& utc, Priority priority, std::string_view text, bool journal);

// The program: the exit code.
int import_main(Platform& os, const std::vector<std::string>& args);

}  // namespace tovrank::import
