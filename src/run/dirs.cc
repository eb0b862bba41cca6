#include "run/dirs.h"

#include <memory>
#include <string>

#include "pfh/output_file.h"
#include "platform/dos_path.h"
#include "core/common.h"

namespace tovrank {

namespace {

// A staged copy that is not the whole message must not become a body.
void discard_staged_copy(Platform& os, RawFile& staged, const std::string& name) {
  staged.close();
  os.remove_file(name);
}

// Making the work files would replace or truncate the message itself when
// it is one of them (in_dir and out_dir the same, and a name that meets).
bool message_is_work_file(Platform& os, const RunState& state) {
  // Only where the message lies in out_dir itself: a link elsewhere to it
  // is replaced, not written through.
  const std::string_view leaf = leaf_name(state.input_file);
  const std::string dir = state.input_file.substr(0, state.input_file.size() - leaf.size());
  FileIdentity here;
  FileIdentity there;
  if (dir.empty() || os.file_identity(".", here) != 0 || os.file_identity(dir, there) != 0 ||
      !here.same_file(there)) {
    return false;
  }
  FileIdentity message;
  if (os.file_identity(state.input_file, message) != 0) return false;
  const std::string output = output_file_name(state.title, state.output_ext);
  const std::string names[] = {state.title, std::string(base_name(state.title)) + ".ZIP", output,
                               temporary_output_name(output)};
  for (const std::string& name : names) {
    FileIdentity work;
    if (os.file_identity(name, work) == 0 && work.same_file(message)) return true;
  }
  return false;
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
  state.message_is_work_file = message_is_work_file(os, state);
  if (state.message_is_work_file) return;

  // Made new: whatever stands at the name (an older copy, a link someone
  // planted) goes first, and the copy is created without following a link.
  os.remove_file(state.title);
  const std::shared_ptr<RawFile> staged = os.open_raw(state.title, RawMode::CreateExclusive);
  if (!staged) return;  // no body: the later steps make no output
  os.remove_at_exit(state.title, Platform::Exit::OnSignal);

  std::unique_ptr<RawFile> message;
  // A message file that has gone has its message printed already.
  if (open_binary_file(os, state.input_file, message, state.input_path) != 0) {
    discard_staged_copy(os, *staged, state.title);
    return;
  }
  // What "/k" will find again before it removes the message.
  if (message->identity(state.message_identity) != 0 ||
      copy_file_chunks(os, *message, *staged) < 0 || staged->identity(state.staged_identity) != 0) {
    report_system_error(os, state.staged_path);
    discard_staged_copy(os, *staged, state.title);
    return;
  }
  state.staged = true;
  state.staged_file = staged;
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

  // Only an archive made by this start may become the body.
  os.remove_file(state.body_name);
  os.remove_at_exit(state.body_name, Platform::Exit::OnSignal);
  const int status = os.run_program(state.archiver, {"pkzip", base, state.title});
  os.end_if_signalled();
  if (status == -1) {
    report_system_error(os, "exec error");
    fatal_error(os);
  }
  // The archiver reads the staged copy by its name: had someone swapped it
  // meanwhile, the archive would hold their file.
  FileIdentity now;
  if (status != 0 || os.file_identity(state.title, now) != 0 ||
      !now.same_file(state.staged_identity)) {
    os.remove_file(state.body_name);
  }
}

void remove_work_files(Platform& os, RunState& state) {
  if (state.compression_type == 2 && !state.message_is_work_file) {
    os.remove_file(state.body_name);
    os.keep_at_exit(state.body_name);
  }

  upper_case(state.option);
  // The message goes only once its output file is safely in place, and only
  // when it is still the file that was staged: a BBS may have added to it.
  if (state.option == "/K" && state.output_complete) {
    FileIdentity now;
    if (os.file_identity(state.input_file, now) == 0 && now != state.message_identity) {
      os.out("\n" + state.input_path + " changed during the run, kept\n");
    } else if (os.remove_file(state.input_file) == 0) {
      os.out("\nRemoved " + state.input_path + "\n");
    } else {
      report_system_error(os, "remove");
    }
  }

  if (state.staged_file) state.staged_file->close();
  if (state.message_is_work_file) return;
  if (os.remove_file(state.title) != 0) report_system_error(os, "remove");
  os.keep_at_exit(state.title);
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
