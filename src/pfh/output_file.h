// The output file: the PACSAT file header followed by the body.
#pragma once

#include <string>
#include <string_view>

#include "core/records.h"
#include "pfh/pfh.h"
#include "platform/platform.h"

namespace tovrank {

// body_name cut at its first "." (dots at its very start are no cut) + "."
// + ext.
std::string output_file_name(std::string_view body_name, std::string_view ext = "OUT");

// The name the output is built under until it is complete; it does not end
// in ".OUT", so an uploader never picks it up.
std::string temporary_output_name(std::string_view output_name);

// Writes output_name in the current directory under its temporary name,
// renamed into place only when complete; sets state.output_name always and
// state.output_complete when the file is in place. Every failure is printed
// and leaves no temporary file and any older output unchanged.
void build_output_file(Platform& os, const ExportConfig& config, RunState& state,
                       PfhHeader& header);

}  // namespace tovrank
