// Reading "tovrank.cfg": ten lines, one value each, comments after ";".
#pragma once

#include <string>

#include "platform/platform.h"
#include "run/records.h"

namespace tovrank {

// Fills `config` from "tovrank.cfg" in the current directory. When the file
// cannot be opened, or a value is refused, prints why and ends the run with
// exit code 1.
void read_config(Platform& os, ExportConfig& config);

}  // namespace tovrank
