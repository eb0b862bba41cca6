// One run of the program, from the command line to the exit code.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "core/message_name.h"
#include "core/records.h"
#include "platform/platform.h"

namespace tovrank {

// "Wed Jun 02 14:05:09 1993\n": asctime's form, but with a leading zero on
// the day of the month.
std::string date_text(const std::tm& time);

// The output's extension from TOVRANK_OUT_EXT: "OUT" (also when unset) or
// "out", for uploaders that pick up only lower-case names. Any other value
// is refused with a message: 1, else 0.
int choose_output_ext(Platform& os, RunState& state);

// Takes the start directory's lock before the clock is read; make_title
// releases it.
void lock_start_dir(Platform& os, RunState& state);

// Reads the clock once into state.now, prints the local and UTC date lines
// and sets state.utc_day from the UTC one.
void show_date(Platform& os, RunState& state);

// Sets destination, input_path (as configured) and input_file (resolved in
// the current directory) from state.message_name, and prints the input line.
void form_input_path(Platform& os, const ExportConfig& config, RunState& state);

// args: the command-line arguments without the program name. Returns the
// exit code; fatal errors end the process through os.exit().
int run(Platform& os, const std::vector<std::string>& args);

}  // namespace tovrank
