#include "platform/system_platform.h"
#include "platform/work_archive.h"
#include "run/run.h"

int main(int argc, char** argv) {
  tovrank::SystemPlatform os(argv[0]);
  // The only program a run starts is pkzip, for an archive in its work
  // directory.
  tovrank::mark_archives_as_work_files();
  // Through exit(), so whatever the run still holds goes on every way out.
  os.exit(tovrank::run(os, tovrank::program_arguments(argc, argv)));
}
