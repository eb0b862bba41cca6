// The output file: the PACSAT file header followed by the body.
#pragma once

#include "pfh/pfh.h"
#include "platform/platform.h"
#include "run/records.h"

namespace tovrank {

// Writes output_name (body_name cut at its first "." + ".OUT") in the
// current directory under a temporary name, renamed into place only when
// complete; sets state.output_name always and state.output_complete when the
// file is in place.
void build_output_file(Platform& os, const ExportConfig& config, RunState& state,
                       PfhHeader& header);

}  // namespace tovrank
