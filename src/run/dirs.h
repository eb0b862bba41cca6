// Working directories, staging and the compression step.
#pragma once

#include <string>

#include "core/records.h"
#include "platform/platform.h"

namespace tovrank {

void save_output_drive(Platform& os, ExportConfig& config, RunState& state);
// out_dir as enter_output_dir will reach it from here: a relative out_dir
// is entered from the current directory of the drive that its first letter
// names (save_output_drive), when that drive exists and is not the current
// one. Any other form is its own text.
std::string output_dir_path(Platform& os, const ExportConfig& config, const RunState& state);
void enter_output_dir(Platform& os, const ExportConfig& config, RunState& state);
void stage_message(Platform& os, RunState& state);
void compress_body(Platform& os, RunState& state);
void remove_work_files(Platform& os, RunState& state);
void restore_directories(Platform& os, RunState& state);

}  // namespace tovrank
