// The real platform of the system the program is built for, and the
// program's arguments as the platform's paths take them.
#pragma once

#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/win32_platform.h"
#else
#include "platform/posix_platform.h"
#endif

namespace tovrank {

#ifdef _WIN32
using SystemPlatform = Win32Platform;
inline std::vector<std::string> program_arguments(int, char**) {
  return Win32Platform::arguments();
}
#else
using SystemPlatform = PosixPlatform;
inline std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}
#endif

}  // namespace tovrank
