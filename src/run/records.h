// The two records of a run: the settings of "tovrank.cfg" and the values of
// one run. Each field has one writer, named beside it.
#pragma once

#include <cstdint>
#include <string>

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

  // check_message_file: 0 stored, 2 packed by PKZIP.
  std::int16_t compression_type = 0;

  // make_title.
  std::int16_t sequence = 0;
  std::string title;

  // The directory steps.
  std::string staged_path;
  std::string body_name;
  int out_drive = 0;
  std::string saved_out_cwd;  // empty when the output drive does not exist
  int start_drive = 0;
  std::string saved_start_cwd;

  // build_output_file. output_complete: the ".OUT" file is in place, whole.
  std::string output_name;
  bool output_complete = false;
};

}  // namespace tovrank
