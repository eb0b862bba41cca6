/*
 * Hands argv[0] to the platform and returns run's result as exit code.
 */
#include "platform/system_platform.h"
#include "run/run.h"

int main(int argc, char** argv) {
  tovrank::SystemPlatform os(argv[0]);
  return tovrank::run(os, tovrank::program_arguments(argc, argv));
}
