#include "run/dirs.h"

#include <memory>
#include <string>

#include "platform/dos_path.h"
#include "run/common.h"

namespace tovrank {

namespace {

// A staged copy that is not the whole message must not become a body.
void discard_staged_copy(Platform& os, RawFile& staged, const std::string& path) {
  staged.close();
  os.remove_file(path);
}

}  // namespace

void save_output_drive(Platform& os, ExportConfig& config, RunState& state) {
  upper_case(config.out_dir);
  state.out_drive = static_cast<unsigned char>(config.out_dir.c_str()[0]) - 64;
  if (os.current_dir(state.out_drive, state.saved_out_cwd) != 0) state.saved_out_cwd.clear();
}

void enter_output_dir(Platform& os, const ExportConfig& config, RunState& state) {
  state.staged_path = config.out_dir + "\\" + state.title;
  state.start_drive = os.current_drive();
  if (os.current_dir(state.start_drive, state.saved_start_cwd) != 0) {
    state.saved_start_cwd.clear();
  }
  if (state.start_drive != state.out_drive) os.select_drive(state.out_drive);
  if (os.change_dir(config.out_dir) != 0) {
    report_system_error(os, "chdir()");
    fatal_error(os);
  }
}

void stage_message(Platform& os, RunState& state) {
  // Truncated when it exists: an older, longer copy leaves nothing behind.
  const std::unique_ptr<RawFile> staged = os.open_raw(state.staged_path, RawMode::Replace);
  if (!staged) return;  // the missing copy shows in the later steps

  const long copied = copy_file_chunks(os, state.input_file, *staged, state.input_path);
  // A message file that has gone has its message printed already.
  if (copied == kCopyNotOpened) {
    discard_staged_copy(os, *staged, state.staged_path);
    return;
  }
  if (copied < 0 || staged->close() != 0) {
    report_system_error(os, state.staged_path);
    discard_staged_copy(os, *staged, state.staged_path);
  }
}

void compress_body(Platform& os, RunState& state) {
  if (state.compression_type != 2) {
    state.body_name = state.title;
    return;
  }
  const std::string base(base_name(state.title));
  state.body_name = base + ".ZIP";
  os.out("\nExecuting shell: pkzip " + base + " " + state.title + "\n");

  // Only an archive made by this start may become the body.
  os.remove_file(state.body_name);
  const int status = os.run_program({"pkzip", base, state.title});
  if (status == -1) {
    report_system_error(os, "exec error");
    fatal_error(os);
  }
  if (status != 0) os.remove_file(state.body_name);
}

void remove_work_files(Platform& os, RunState& state) {
  if (state.compression_type == 2) os.remove_file(state.body_name);

  upper_case(state.option);
  // The message goes only once its output file is safely in place.
  if (state.option == "/K" && state.output_complete) {
    if (os.remove_file(state.input_file) == 0) {
      os.out("\nRemoved " + state.input_path + "\n");
    } else {
      report_system_error(os, "remove");
    }
  }

  if (os.remove_file(state.staged_path) != 0) report_system_error(os, "remove");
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
