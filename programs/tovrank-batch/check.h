// tovrank-batch --check: the station looked over before it is trusted.
// Each step is tried as the service will do it, by the user running the
// check, with probe names that no station file has; every probe is
// removed again.
#pragma once

#include <string>
#include <vector>

#include "core/check_report.h"
#include "platform/platform.h"
#include "tovrank-batch/options.h"

namespace tovrank::batch {

// The lines, their level names and the exit code are those of every
// program's --check (core/check_report.h).
using Level = CheckLevel;

// Every check, from the current directory (the station's). A tovrank.cfg
// that cannot be read ends the list at its line.
std::vector<CheckLine> check_station(Platform& os, const BatchOptions& options);

// One line per check: "LEVEL NAME: TEXT", as log_text has the text.
std::string check_text(const std::vector<CheckLine>& lines);

// One line of JSON, as pfhinfo writes its reports:
// {"station": HOST PATH, "checks": [{"name", "result": "ok"|"warning"|"error",
//  "detail"}], "result": the worst, "exit_code": 0|1|2}
std::string check_json(const std::string& station, const std::vector<CheckLine>& lines);

// Runs the check and prints it: the exit code.
int run_check(Platform& os, const BatchOptions& options);

}  // namespace tovrank::batch
