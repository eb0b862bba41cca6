// The message title and the daily sequence file "tovrank.dat".
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "core/records.h"

namespace tovrank {

// The day's next number, 1 to 100, read and rewritten in "tovrank.dat" in
// the current directory under an exclusive lock. Ends the run through
// fatal_error when the file can be neither opened nor created.
std::int16_t next_sequence(Platform& os, const RunState& state);

// Sets sequence and title and prints "\nMessage title: %s".
void make_title(Platform& os, const ExportConfig& config, RunState& state);

}  // namespace tovrank
