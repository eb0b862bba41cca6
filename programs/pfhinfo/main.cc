// pfhinfo: shows and checks PACSAT upload files; see pfh_reader.h.
#include "pfh/pfh_reader.h"
#include "platform/system_platform.h"

int main(int argc, char** argv) {
  tovrank::SystemPlatform os(argv[0]);
  os.exit(tovrank::pfhinfo::pfhinfo_main(os, tovrank::program_arguments(argc, argv)));
}
