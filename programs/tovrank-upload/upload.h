// tovrank-upload: upload files to a PACSAT server through the TNC's AGW
// port, now (FILE... or one pass over --outbox) or whenever the satellite
// is heard (--watch).
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "uplink/link.h"

namespace tovrank::upload {

// args: without the program name. Returns the exit code (see kHelp).
int upload_main(Platform& os, uplink::Connector& connector, const std::vector<std::string>& args);

}  // namespace tovrank::upload
