/*
 * Puts the work-archive mark in the environment, folding Windows error codes to -1.
 */
#include "platform/work_archive.h"

#include <cstdlib>

namespace tovrank {

int mark_archives_as_work_files() {
#ifdef _WIN32
  return _putenv_s(kWorkArchiveVariable, "1") == 0 ? 0 : -1;
#else
  return ::setenv(kWorkArchiveVariable, "1", 1);
#endif
}

}  // namespace tovrank
