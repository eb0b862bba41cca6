#include <string>
#include <vector>

#include "platform/posix_platform.h"
#include "run/run.h"

int main(int argc, char** argv) {
  tovrank::PosixPlatform os(argv[0]);
  // Through exit(), so whatever the run still holds goes on every way out.
  os.exit(tovrank::run(os, std::vector<std::string>(argv + 1, argv + argc)));
}
