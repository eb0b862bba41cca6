// The command line of tovrank-batch.
#pragma once

#include <string>
#include <vector>

namespace tovrank::batch {

struct BatchOptions {
  bool watch = false;
  int interval = 60;   // seconds between full passes while watching
  int settle = 2;      // seconds a file stays unchanged before it is taken
  bool keep = false;   // messages stay in in_dir: tovrank runs without "/k"
  std::string server;  // pfhinfo's server check for each output; empty: none
  bool verbose = false;
  bool check = false;  // look the station over instead of converting
  bool json = false;   // with check: one line of JSON
  bool help = false;
  bool version = false;
};

// Fills `options` from the arguments (without the program name). "" when
// they are sound, else what is wrong with them.
std::string parse_options(const std::vector<std::string>& args, BatchOptions& options);

// The usage line, and the whole help: options, log lines, exit codes.
extern const char* const kUsage;
extern const char* const kHelp;
// "tovrank-batch VERSION", newline included.
extern const char* const kVersionLine;

}  // namespace tovrank::batch
