// One run of the program, from the command line to the exit code.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace tovrank {

// args: the command-line arguments without the program name. Returns the
// exit code; fatal errors end the process through os.exit().
int run(Platform& os, const std::vector<std::string>& args);

}  // namespace tovrank
