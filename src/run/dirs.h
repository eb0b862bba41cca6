// Working directories, staging and the compression step.
#pragma once

#include "core/records.h"
#include "platform/platform.h"

namespace tovrank {

// Runs before enter_output_dir, which compares the out_drive set here with the current drive.
void save_output_drive(Platform& os, ExportConfig& config, RunState& state);
void enter_output_dir(Platform& os, const ExportConfig& config, RunState& state);
// Failure shows only in state.staged staying false; compress_body then starts no pkzip.
void stage_message(Platform& os, RunState& state);
void compress_body(Platform& os, RunState& state);
void remove_work_files(Platform& os, RunState& state);
void restore_directories(Platform& os, RunState& state);

}  // namespace tovrank
