#include "run/run.h"

#include <cstdint>
#include <memory>
#include <new>

#include "core/common.h"
#include "core/config.h"
#include "core/message_lock.h"
#include "message/message_check.h"
#include "pfh/output_file.h"
#include "pfh/pfh.h"
#include "platform/dos_path.h"
#include "run/dirs.h"
#include "run/title.h"

namespace tovrank {

namespace {

constexpr const char* kBanner = "\n\nBBS Export program TovRank for Marlisk PacSat protocol";
constexpr const char* kVersion =
    "\nVersion 2.26 - June 1993 - for amateur packet-radio satellite gateways\n";
constexpr const char* kUsage[] = {
    "\nUsage: TOVRANK [message file name] </k> or /h for Help",
    "\nOption /k to kill input file after processing.\n",
};
// Lines 2 to 11 are a complete "tovrank.cfg". The last line is the loop of
// a DOS batch file, whose variable is written with two percent signs.
constexpr const char* kHelp[] = {
    "\nNeeds a configuration file TOVRANK.CFG like the following example:\n",
    "\nq0xyz              ;marlisk callsign\n",
    "ff                 ;state prefix = first two letters of OUT file name\n",
    "2000               ;bytes length limit for unZIPped files\n",
    "T                  ;letter T for Traffic\n",
    "1                  ;satellite ID i.e. 1 for UO-22\n",
    "2                  ;number of days for message validity\n",
    "0                  ;file priority\n",
    "FRENCH BBS MAIL    ;key words message file\n",
    "c:\\ZRV\\SYSTEM\\FWD ; disk and directory of *.IN  export files\n",
    "c:\\SATELLIT\\UO5   ; disk and directory of *.OUT export files\n",
    "\n\tMessage file name is destination call sign with extention .IN\n",
    "\n\tPKZIP is called if message length is more than specified\n",
    "\tProgram can be called in a DOS batch file like the following:\n",
    "\t\tfor %%e in (*.IN) do TOVRANK.EXE %%e\n",
};

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// From the message check to the end of the run; 255 for a message file
// that is not valid.
int convert_message(Platform& os, ExportConfig& config, RunState& state) {
  if (check_message_file(os, config, state) != 0) {
    os.out("\nMessage file format is not valid\n");
    os.out("It should be a standard BBS EXPORT format\n");
    release_message_lock(os, state);
    return kExitNotValid;
  }
  os.end_if_signalled();
  make_title(os, config, state);
  os.end_if_signalled();
  enter_output_dir(os, config, state);
  stage_message(os, state);
  os.end_if_signalled();
  compress_body(os, state);
  PfhHeader header;
  build_output_file(os, config, state, header);
  // From here the output is in place (or not to be): the run finishes.
  os.out(format("\nOutput file: %s\\%s", config.out_dir.c_str(), state.output_name.c_str()));
  remove_work_files(os, state);
  release_message_lock(os, state);
  restore_directories(os, state);
  // Exit code 0 promises a complete ".OUT" file; the clean-up above runs
  // all the same.
  if (!state.output_complete) fatal_error(os);
  return 0;
}

}  // namespace

std::string date_text(const std::tm& time) {
  const char* const weekday =
      time.tm_wday >= 0 && time.tm_wday < 7 ? kWeekdays[time.tm_wday] : "???";
  const char* const month = time.tm_mon >= 0 && time.tm_mon < 12 ? kMonths[time.tm_mon] : "???";
  // In 64 bits: tm_year + 1900 may not fit an int, nor a Windows long.
  return format("%s %s %02d %02d:%02d:%02d %4lld\n", weekday, month, time.tm_mday, time.tm_hour,
                time.tm_min, time.tm_sec, static_cast<long long>(time.tm_year) + 1900);
}

int choose_output_ext(Platform& os, RunState& state) {
  const std::string ext = os.environment("TOVRANK_OUT_EXT");
  if (ext.empty()) return 0;
  if (ext != "OUT" && ext != "out") {
    os.out(format("\nTOVRANK_OUT_EXT: %s is neither OUT nor out\n", ext.c_str()));
    return 1;
  }
  state.output_ext = ext;
  return 0;
}

void lock_start_dir(Platform& os, RunState& state) {
  // Where the directory cannot be opened the run goes on without the lock,
  // as it always could; a signal while waiting ends the run, and a lock
  // that someone else keeps leaves the message for a later run.
  std::unique_ptr<RawFile> lock;
  const int locked =
      wait_for_lock(os, kLockWaitSeconds, [&os, &lock] { return os.try_lock_dir(".", lock); });
  os.end_if_signalled();
  if (locked == 1) leave_lock_held(os, os.display_path(os.absolute_path(".")));
  state.start_lock = std::move(lock);
}

void show_date(Platform& os, RunState& state) {
  // The clock as a 32-bit time_t of the MS-DOS compiler.
  state.now = static_cast<std::int32_t>(os.now());
  os.out("\nDate: " + date_text(os.local_time(state.now)));
  const std::tm utc = os.utc_time(state.now);
  os.out("UTC : " + date_text(utc));
  state.utc_day = utc.tm_mday;
}

void form_input_path(Platform& os, const ExportConfig& config, RunState& state) {
  std::string ext;
  split_message_name(state.message_name, state.destination, ext);
  state.input_path = config.in_dir + "\\" + state.destination + "." + ext;
  os.out("\nInput file: " + state.input_path);
  // Resolved once, here in the start directory, so that the check, the
  // staging copy and the removal on "/k" all name this same file.
  state.input_file = os.absolute_path(state.input_path);
}

int run(Platform& os, const std::vector<std::string>& args) {
  std::unique_ptr<RunState> state(new (std::nothrow) RunState);
  std::unique_ptr<ExportConfig> config(new (std::nothrow) ExportConfig);
  if (!state || !config) {
    os.out("Not enough memory\n");
    fatal_error(os);
  }
  // A signal ends the run at its next step, its work files removed.
  os.catch_signals();
  if (!args.empty()) state->message_name = args[0];
  if (args.size() >= 2) state->option = args[1];

  os.out(kBanner);
  os.out(kVersion);
  if (args.empty()) {
    for (const char* line : kUsage) os.out(line);
    return 1;
  }
  upper_case(state->message_name);
  if (state->message_name == "/H") {
    for (const char* line : kHelp) os.out(line);
    return 1;
  }
  if (state->message_name.size() > kMessageNameLength) {
    os.out(format("\nMessage file name longer than %d characters\n",
                  static_cast<int>(kMessageNameLength)));
    return 1;
  }

  read_config(os, *config);
  if (choose_output_ext(os, *state) != 0) return 1;
  lock_start_dir(os, *state);
  show_date(os, *state);
  save_output_drive(os, *config, *state);
  form_input_path(os, *config, *state);
  take_message_lock(os, *config, *state);
  return convert_message(os, *config, *state);
}

}  // namespace tovrank
