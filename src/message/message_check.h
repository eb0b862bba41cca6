// The export message file check.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "platform/text_stream.h"
#include "core/records.h"

namespace tovrank {

// Size in bytes on disk of the file under `stream`, as a signed 32-bit
// count like the limit it is compared with; its position is kept.
std::int32_t stream_size(TextStream& stream);

// Scans state.input_file (shown as state.input_path), prints its header and
// end lines, sets compression_type. 0: valid, -1: not valid. A file that
// cannot be opened ends the run with exit code 255.
int check_message_file(Platform& os, const ExportConfig& config, RunState& state);

}  // namespace tovrank
