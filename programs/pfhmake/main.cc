// pfhmake: writes a PACSAT upload file; see pfhmake.h.
#include <string>
#include <vector>

#include "pfhmake/pfhmake.h"
#include "platform/posix_platform.h"
#include "platform/work_archive.h"

int main(int argc, char** argv) {
  tovrank::PosixPlatform os(argv[0]);
  // pkzip, the only program pfhmake starts, packs into its work directory.
  tovrank::mark_archives_as_work_files();
  os.exit(tovrank::pfhmake::pfhmake_main(os, std::vector<std::string>(argv + 1, argv + argc)));
}
