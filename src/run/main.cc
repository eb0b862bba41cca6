#include <string>
#include <vector>

#include "platform/posix_platform.h"
#include "run/run.h"

int main(int argc, char** argv) {
  tovrank::PosixPlatform os(argv[0]);
  return tovrank::run(os, std::vector<std::string>(argv + 1, argv + argc));
}
