// The command line of tovrank-import.
#pragma once

#include <string>
#include <vector>

#include "inbound/mail.h"

namespace tovrank::import {

struct ImportOptions {
  std::string download_dir;
  std::vector<std::string> files;
  std::string import_dir;
  std::string import_file = "mail.in";
  std::string bbs;
  std::string users_file;
  bool all = false;
  std::string mycall;
  bool own = false;
  std::string satellite;  // the server the files came from, for the record
  inbound::Eol eol = inbound::Eol::crlf;
  std::string state_dir;
  bool watch = false;
  int interval = 60;
  bool check = false;
  bool json = false;
  bool help = false;
  bool version = false;
};

// Fills `options` from the arguments (without the program name). "" when
// they are sound, else what is wrong with them.
std::string parse_options(const std::vector<std::string>& args, ImportOptions& options);

extern const char* const kUsage;
extern const char* const kHelp;

}  // namespace tovrank::import
