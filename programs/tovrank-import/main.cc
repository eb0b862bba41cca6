/*
 * Wraps the process arguments, without the program name, for import_main, whose result is the exit
 * code.
 */
#include <string>
#include <vector>

#include "platform/posix_platform.h"
#include "tovrank-import/importer.h"

int main(int argc, char** argv) {
  tovrank::PosixPlatform os(argv[0]);
  return tovrank::import::import_main(os, std::vector<std::string>(argv + 1, argv + argc));
}
