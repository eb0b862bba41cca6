// pfhmake: writes the PACSAT upload file of one FILE, the header and then
// FILE or its PKZIP archive. Runs on any Platform, so tests can hand it the
// fake one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tovrank::pfhmake {

inline constexpr int kExitWritten = 0;
inline constexpr int kExitFailed = 1;   // writing failed; no file left
inline constexpr int kExitRefused = 2;  // an option or FILE refused; nothing written

// The name the run writes beside OUT until it is complete; it does not end
// in ".out", so an uploader that takes "*.out" never sees it.
std::string temporary_name(std::string_view output);
// The work directory beside OUT is "." + this + ".work": OUT's last name.
std::string work_dir_stem(std::string_view output);

// The program, "pfhmake [options] FILE" (see usage_text); returns the exit
// code.
int pfhmake_main(Platform& os, const std::vector<std::string>& args);

}  // namespace tovrank::pfhmake
