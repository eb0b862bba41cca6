// pfhinfo: shows and checks PACSAT upload files; see pfh_reader.h.
#include <string>
#include <vector>

#include "pfhinfo/pfh_reader.h"
#include "platform/posix_platform.h"

int main(int argc, char** argv) {
  tovrank::PosixPlatform os(argv[0]);
  os.exit(tovrank::pfhinfo::pfhinfo_main(os, std::vector<std::string>(argv + 1, argv + argc)));
}
