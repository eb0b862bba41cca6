// The station's two services as systemd reads their units: the unit file
// and its drop-ins, for the tree this program is installed in. Read only,
// for --check.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tovrank::batch {

struct UnitSettings {
  bool found = false;
  // The unit file and its drop-ins, in the order read (host paths).
  std::vector<std::string> files;
  std::map<std::string, std::string> environment;
  // ExecStart's words, $NAME and ${NAME} put in from the environment.
  std::vector<std::string> exec_start;
};

// Where systemd finds the units of a program installed in `program_dir`:
// the system's directories for /usr/bin and /usr/local/bin, else the
// tree's own etc/systemd/system and lib/systemd/system.
std::vector<std::string> unit_dirs(const std::string& program_dir);

// The [Service] settings of `unit` ("tovrank-upload.service") from
// `dirs`, the first first: the unit file found first, then every drop-in
// NAME.d/*.conf in the order of its file name.
UnitSettings read_unit(Platform& os, const std::vector<std::string>& dirs, const std::string& unit);

// systemd's word splitting of a setting's value: blanks separate, double
// quotes keep them.
std::vector<std::string> unit_words(std::string_view value);

// The value of `option` ("--outbox") in `words`, the last given; empty
// when none.
std::string option_value(const std::vector<std::string>& words, std::string_view option);

}  // namespace tovrank::batch
