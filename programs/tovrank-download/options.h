// The command line of tovrank-download.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tovrank::download {

struct DownloadOptions {
  std::string mycall;
  std::string satellite;
  std::string broadcast;
  std::string download_dir;
  std::string state_dir;  // empty: $STATE_DIRECTORY, $XDG_STATE_HOME, ~/.local/state
  std::string host = "127.0.0.1";
  int tcp_port = 8000;
  int channel = 0;
  bool want_all = false;
  std::vector<std::string> also;
  std::vector<std::string> keywords;
  std::uint32_t max_size = 153600;
  int timeout = 900;  // once: the longest run
  int interval = 30;  // with --watch: the pause before the TNC is tried again
  bool watch = false;
  bool check = false;
  bool list = false;
  bool json = false;
  bool help = false;
  bool version = false;
};

// "" when the arguments (without the program name) are sound, else what
// is wrong with them.
std::string parse_options(const std::vector<std::string>& args, DownloadOptions& options);


extern const char* const kUsage;
extern const char* const kHelp;

}  // namespace tovrank::download
