/*
 * Hands the POSIX platform and a TCP connector, which learns of pending signals through a
 * callback, to the download client, and returns its exit code.
 */
#include <string>
#include <vector>

#include "platform/posix_platform.h"
#include "tovrank-download/download.h"
#include "uplink/tcp_link.h"

int main(int argc, char** argv) {
  tovrank::PosixPlatform os(argv[0]);
  tovrank::uplink::TcpConnector connector([&os] { return os.pending_signal() != 0; });
  tovrank::uplink::restrict_new_files();
  return tovrank::download::download_main(os, connector,
                                          std::vector<std::string>(argv + 1, argv + argc));
}
