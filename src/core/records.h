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

  // check_message_file: 0 stored, 2 packed by PKZIP. The message file is
  // opened once, there, and every later step reads it through that open
  // file: the check's bytes (message_size of them) are the message, and
  // message_identity is the file as the check left it.
  std::int16_t compression_type = 0;
  std::shared_ptr<RawFile> message_file;
  std::int64_t message_size = 0;
  FileIdentity message_identity;

  // make_title. output_target: the output's name in out_dir as it stands
  // there (an expired upload of another case is replaced under its own
  // name); target_taken: something stands there to be replaced.
  std::int16_t sequence = 0;
  std::string title;
  std::string output_target;
  bool target_taken = false;

  // The directory steps. staged_path is as shown; the copy itself is
  // `title` in the run's work directory, and only a packed run makes one.
  std::string staged_path;
  std::string body_name;
  int out_drive = 0;
  std::string saved_out_cwd;  // empty when the output drive does not exist
  int start_drive = 0;
  std::string saved_start_cwd;
  std::string archiver;  // pkzip, found before entering out_dir
  // The work directory in out_dir that holds every work file of the run.
  std::shared_ptr<WorkDir> work_dir;
  // The body can be read whole: the message file (stored) or the staged
  // copy packed into the archive (packed).
  bool staged = false;
  // The message file is the run's own output name: nothing is made.
  bool message_is_work_file = false;

  // build_output_file. output_complete: the ".OUT" file is in place, whole.
  // output_ext: "OUT", or "out" for uploaders that take only that.
  std::string output_ext = "OUT";
  std::string output_name;
  bool output_complete = false;
  FileIdentity output_identity;  // the output as it went into place
};

}  // namespace tovrank
