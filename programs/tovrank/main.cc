#include "platform/system_platform.h"
#include "run/run.h"

int main(int argc, char** argv) {
  tovrank::SystemPlatform os(argv[0]);
  // Through exit(), so whatever the run still holds goes on every way out.
  os.exit(tovrank::run(os, tovrank::program_arguments(argc, argv)));
}
