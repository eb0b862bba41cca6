// The two records of a run: the settings of "tovrank.cfg" and the values of
// one run. Each field has one writer, named beside it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace tovrank {

struct ExportConfig {
  // Filled by read_config. Empty callsign, in_dir or out_dir: no value.
  std::string callsign;
  std::string state_prefix = "FF";  // always two characters
  std::int16_t size_limit = 0;
  std::string traffic_letter = "T";
  std::string satellite_id = "1";
  std::int16_t validity_days = 0;
  std::int16_t file_priority = 0;
  std::string keywords;
  std::string in_dir;
  std::string out_dir;  // upper-cased in place by save_output_drive
};

struct RunState {
  // The run flow: command line, clock, name split.
  std::string message_name;  // upper-cased at the help test
  std::string option;
  std::string destination;
  std::string input_path;  // as shown: in_dir + "\" + name + "." + ext
  std::string input_file;  // input_path resolved once in the start directory
  std::int32_t now = 0;
  int utc_day = 0;
  // The start directory's lock, from before the clock is read until
  // "tovrank.dat" has been rewritten: runs on either side of midnight
  // cannot take the same title.
  std::shared_ptr<RawFile> start_lock;
  // The BBS lock file this run holds beside the message; empty when none.
  std::string lock_file;

  // check_message_file: 0 stored, 2 packed by PKZIP.
  std::int16_t compression_type = 0;

  // make_title.
  std::int16_t sequence = 0;
  std::string title;

  // The directory steps. staged_path is as shown; the copy itself is
  // `title` in out_dir.
  std::string staged_path;
  std::string body_name;
  int out_drive = 0;
  std::string saved_out_cwd;  // empty when the output drive does not exist
  int start_drive = 0;
  std::string saved_start_cwd;
  std::string archiver;  // pkzip, found before entering out_dir
  // The staged copy holds the whole message, as `message_identity` had it
  // when it was read.
  bool staged = false;
  FileIdentity message_identity;
  // The staged copy, open from its creation on: a stored body is read
  // through it, never again through a name someone else may swap.
  std::shared_ptr<RawFile> staged_file;
  FileIdentity staged_identity;
  // The message file is one of the run's own work files: nothing is made.
  bool message_is_work_file = false;

  // build_output_file. output_complete: the ".OUT" file is in place, whole.
  // output_ext: "OUT", or "out" for uploaders that take only that.
  std::string output_ext = "OUT";
  std::string output_name;
  bool output_complete = false;
};

}  // namespace tovrank
