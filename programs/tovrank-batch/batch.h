// tovrank-batch: converts every message of the station's in_dir with
// tovrank, once or watching the directory; one log line per message.
#pragma once

#include <string>
#include <vector>

#include "core/records.h"
#include "platform/platform.h"
#include "tovrank-batch/pass.h"

namespace tovrank::batch {

// Its own lock file in the station directory. Never the directory itself:
// tovrank locks that while it takes its number.
inline constexpr const char* kBatchLockFile = "tovrank-batch.lock";

// Warns on standard error about a validity that makes every upload
// useless: none at all, or an expire time past 32 bits, which wraps into
// the past.
// `journal`: with its sd-daemon priority prefix.
void warn_about_validity(Platform& os, const ExportConfig& config, bool journal = false);

// args: without the program name. Returns the exit code: 0 done, 1 a
// message failed (or in_dir could not be read or watched), 2 usage or
// another tovrank-batch in this directory. A faulty tovrank.cfg ends the
// process through read_config (exit code 1). `check`: how each output is
// checked (tests give a stand-in).
int batch_main(Platform& os, const std::vector<std::string>& args,
               const OutputCheck& check = check_output);

}  // namespace tovrank::batch
