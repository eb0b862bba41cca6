// tovrank-download's run: the options, the directories, the TNC, and the
// client's loop, once or with --watch.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "uplink/link.h"

namespace tovrank::download {

// The exit code (see kHelp).
int download_main(Platform& os, uplink::Connector& connector, const std::vector<std::string>& args);

// The state directory the options and the environment name: --state-dir,
// else $STATE_DIRECTORY (its first entry), $XDG_STATE_HOME/tovrank-download
// or $HOME/.local/state/tovrank-download; "" when none can be named.
std::string state_dir_for(Platform& os, const std::string& chosen);

}  // namespace tovrank::download
