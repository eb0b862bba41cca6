#include "run/dirs.h"

#include <memory>
#include <string>

#include "core/common.h"
#include "pfh/output_file.h"
#include "platform/dos_path.h"

namespace tovrank {

namespace {

// Renaming the output into place would replace the message itself when it
// lies in out_dir under the output's name.
bool message_is_output(Platform& os, const RunState& state) {
  FileIdentity there;
  return state.target_taken && os.file_identity(state.output_target, there) == 0 &&
         there.same_file(state.message_identity);
}

// Takes the output back out of out_dir: it must not stay there for a
// message that is kept for a later run. Only our own file goes.
void withdraw_output(Platform& os, RunState& state) {
  FileIdentity there;
  if (os.file_identity(state.output_target, there) == 0 && there.same_file(state.output_identity)) {
    os.remove_file(state.output_target);
    os.sync_dir(".");
  }
  state.output_complete = false;
}

}  // namespace

void save_output_drive(Platform& os, ExportConfig& config, RunState& state) {
  upper_case(config.out_dir);
  state.out_drive = static_cast<unsigned char>(config.out_dir.c_str()[0]) - 64;
  if (os.current_dir(state.out_drive, state.saved_out_cwd) != 0) state.saved_out_cwd.clear();
}

std::string output_dir_path(Platform& os, const ExportConfig& config, const RunState& state) {
  const DosPath dos = split_dos_path(config.out_dir);
  const bool from_drive = dos.drive == 0 && !dos.rooted && !state.saved_out_cwd.empty() &&
                          state.out_drive != os.current_drive();
  if (!from_drive) return config.out_dir;
  return join_host_path(state.saved_out_cwd, config.out_dir);
}

void enter_output_dir(Platform& os, const ExportConfig& config, RunState& state) {
  state.staged_path = config.out_dir + "\\" + state.title;
  state.start_drive = os.current_drive();
  if (os.current_dir(state.start_drive, state.saved_start_cwd) != 0) {
    state.saved_start_cwd.clear();
  }
  // Looked up while the run is still outside out_dir, which others may write.
  if (state.compression_type == 2) state.archiver = os.find_program("pkzip");
  if (state.start_drive != state.out_drive) os.select_drive(state.out_drive);
  if (os.change_dir(config.out_dir) != 0) {
    report_system_error(os, "chdir()");
    fatal_error(os);
  }
}

void stage_message(Platform& os, RunState& state) {
  state.staged = false;
  state.message_is_work_file = message_is_output(os, state);
  if (state.message_is_work_file) return;

  // Every work file goes into a directory of the run's own, which nobody
  // else can enter; without it there is no body and no output.
  state.work_dir = os.make_work_dir(base_name(state.title));
  if (!state.work_dir) return;
  // A stored body is read straight from the message's open file.
  if (state.compression_type != 2) {
    state.staged = true;
    return;
  }
  const std::unique_ptr<RawFile> staged =
      state.work_dir->open_raw(state.title, RawMode::CreateExclusive);
  if (!staged) return;
  // Exactly the bytes the check read: what a BBS added since is not this
  // run's.
  const bool copied = state.message_file->seek(0, Whence::Start) == 0 &&
                      copy_file_chunks(os, *state.message_file, *staged, state.message_size) ==
                          state.message_size &&
                      staged->close() == 0;
  if (!copied) {
    report_system_error(os, state.staged_path);
    state.work_dir->remove_file(state.title);
    return;
  }
  state.staged = true;
}

void compress_body(Platform& os, RunState& state) {
  if (state.compression_type != 2) {
    state.body_name = state.title;
    return;
  }
  const std::string base(base_name(state.title));
  state.body_name = base + ".ZIP";
  os.out("\nExecuting shell: pkzip " + base + " " + state.title + "\n");
  // Without a whole staged copy there is nothing to pack.
  if (!state.staged) return;

  // Inside the work directory, where the names it is given are ours alone.
  const int status = state.work_dir->run_program(state.archiver, {"pkzip", base, state.title});
  os.end_if_signalled();
  if (status == -1) {
    report_system_error(os, "exec error");
    fatal_error(os);
  }
  // Only an archive made by a successful start may become the body.
  if (status != 0) state.work_dir->remove_file(state.body_name);
}

void remove_work_files(Platform& os, RunState& state) {
  if (state.work_dir) {
    state.work_dir->remove_all();
    os.keep_at_exit(state.work_dir);
  }

  upper_case(state.option);
  // The message goes only once its output file is safely in place, and only
  // when it is still the file that was checked: a BBS may have added to it,
  // and what it added must not go up twice.
  if (state.option == "/K" && state.output_complete) {
    FileIdentity now;
    if (os.file_identity(state.input_file, now) == 0 && now != state.message_identity) {
      withdraw_output(os, state);
      os.out("\n" + state.input_path + " changed during the run, left for a later run\n");
    } else if (os.remove_file(state.input_file) == 0) {
      os.out("\nRemoved " + state.input_path + "\n");
    } else {
      report_system_error(os, "remove");
      // A message that stays would go up again with the next run.
      if (os.name_exists(state.input_file)) {
        withdraw_output(os, state);
        os.out("\n" + state.input_path + " cannot be removed, left for a later run\n");
      }
    }
  }
  if (state.message_file) state.message_file->close();
}

void restore_directories(Platform& os, RunState& state) {
  // The output drive's own directory is put back while that drive is still
  // current: the saved text is a host path, which names no drive of its own.
  if (!state.saved_out_cwd.empty()) os.change_dir(state.saved_out_cwd);
  if (state.start_drive != state.out_drive) os.select_drive(state.start_drive);
  if (os.change_dir(state.saved_start_cwd) != 0) {
    report_system_error(os, "old_dir");
    fatal_error(os);
  }
}

}  // namespace tovrank
