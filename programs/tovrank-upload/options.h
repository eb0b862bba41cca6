// The command line of tovrank-upload.
#pragma once

#include <string>
#include <vector>

namespace tovrank::upload {

struct UploadOptions {
  std::string mycall;
  std::string satellite;
  std::string broadcast;  // also heard as the satellite, with --watch
  std::string outbox;
  std::vector<std::string> files;
  bool watch = false;
  bool any_case = false;  // NAME.OUT too, not only NAME.out
  bool resend = false;
  bool force = false;     // send what no known reader takes whole
  std::string server;     // the server's kind, a name of the server rules
  std::string state_dir;  // where the lock, the state and the work copy live
  std::string host = "127.0.0.1";
  int tcp_port = 8000;
  int channel = 0;  // the TNC's radio port
  int paclen = 256;
  int window = 7;  // frames left queued at the TNC
  int timeout = 60;
  int interval = 30;
  int settle = 2;  // seconds a file must be unchanged before it is judged
  bool check = false;
  bool json = false;
  bool help = false;
  bool version = false;
};

// Fills `options` from the arguments (without the program name). "" when
// they are sound, else what is wrong with them.
std::string parse_options(const std::vector<std::string>& args, UploadOptions& options);


extern const char* const kUsage;
extern const char* const kHelp;

}  // namespace tovrank::upload
