/*
 * Opens text streams over the derived class's open_raw, and cleans up before the process ends.
 * remove_at_exit and keep_at_exit edit two lists; exit and end_on_signal pass them through
 * remove_exit_files, then call end_process. That pass empties both lists, so running it again
 * removes nothing twice.
 */
#include "platform/platform.h"

#include <cstdlib>

#include "platform/text_stream.h"

namespace tovrank {

std::unique_ptr<TextStream> Platform::open_text(std::string_view path, TextMode mode) {
  RawMode raw = RawMode::Read;
  switch (mode) {
    case TextMode::Read:
      raw = RawMode::Read;
      break;
    case TextMode::Update:
      raw = RawMode::Update;
      break;
    case TextMode::Create:
      // Create truncates an existing file; the update modes keep its bytes.
      raw = RawMode::Replace;
      break;
    case TextMode::UpdateOrCreate:
      raw = RawMode::UpdateOrCreate;
      break;
    case TextMode::UpdateOrCreatePrivate:
      raw = RawMode::UpdateOrCreatePrivate;
      break;
  }
  std::unique_ptr<RawFile> file = open_raw(path, raw);
  if (!file) return nullptr;
  return std::make_unique<TextStream>(std::move(file));
}

void Platform::exit(int code) {
  remove_exit_files(false);
  end_process(code);
  std::abort();  // end_process does not return
}

void Platform::end_on_signal(int signal) {
  remove_exit_files(true);
  // SIGINT, number 2, gives exit code 130.
  end_process(128 + signal);
  std::abort();
}

void Platform::end_if_signalled() {
  if (const int signal = pending_signal()) end_on_signal(signal);
}

void Platform::remove_at_exit(std::string_view path, Exit when) {
  // Resolved now, so a later change_dir cannot point the removal at another file.
  exit_files_.push_back({std::string(path), absolute_path(path), when});
}

void Platform::keep_at_exit(std::string_view path) {
  // By the text given: the file may be gone, and finding a name that is not
  // there without regard to case reads its whole directory.
  std::erase_if(exit_files_, [path](const ExitFile& entry) { return entry.given == path; });
}

void Platform::remove_at_exit(std::shared_ptr<WorkDir> dir) {
  exit_dirs_.push_back(std::move(dir));
}

void Platform::keep_at_exit(const std::shared_ptr<WorkDir>& dir) { std::erase(exit_dirs_, dir); }

void Platform::remove_exit_files(bool signalled) {
  for (auto it = exit_dirs_.rbegin(); it != exit_dirs_.rend(); ++it) (*it)->remove_all();
  exit_dirs_.clear();
  // Newest first: a file registered after its directory goes before it, leaving the directory
  // empty for remove_dir.
  for (auto it = exit_files_.rbegin(); it != exit_files_.rend(); ++it) {
    if (signalled || it->when == Exit::Always) {
      if (remove_file(it->name) != 0) remove_dir(it->name);
    }
  }
  exit_files_.clear();
}

void report_system_error(Platform& os, std::string_view label) {
  // Fetched before err() writes, since that output could itself change the last error.
  const std::string text = os.last_error();
  os.err(std::string(label) + ": " + text + "\n");
}

}  // namespace tovrank
