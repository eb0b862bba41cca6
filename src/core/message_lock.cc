#include "core/message_lock.h"

#include <string>

#include "core/common.h"
#include "platform/dos_path.h"

namespace tovrank {

namespace {

// Our own lock file takes the message file's name as it is on disk, its
// extension replaced by "LCK" in the case of the message's own.
std::string own_lock_file(const RunState& state) {
  const std::string_view message = leaf_name(state.input_file);
  const std::string_view dir =
      std::string_view(state.input_file).substr(0, state.input_file.size() - message.size());
  const std::string_view base = base_name(message);
  const bool lower = message.size() > base.size() + 1 && message[base.size() + 1] >= 'a' &&
                     message[base.size() + 1] <= 'z';
  return std::string(dir) + std::string(base) + (lower ? ".lck" : ".LCK");
}

[[noreturn]] void leave_locked(Platform& os, const RunState& state, std::string_view lock) {
  os.out(format("\n%s is locked by %s, left for a later run\n", state.input_path.c_str(),
                std::string(leaf_name(lock)).c_str()));
  os.exit(1);
}

}  // namespace

void take_message_lock(Platform& os, const ExportConfig& config, RunState& state) {
  // Found without regard to case, as the BBS may write it in either.
  const std::string lock = config.in_dir + "\\" + state.destination + ".LCK";
  FileIdentity stale;
  if (os.file_identity(lock, stale) == 0) {
    const std::string found = os.absolute_path(lock);
    const std::int64_t age = os.now() - stale.modified_ns / 1000000000;
    if (age < kLockFileLifetime) leave_locked(os, state, found);
    os.remove_file(found);  // stale: its owner is long gone
  }
  const std::string own = own_lock_file(state);
  if (os.open_raw(own, RawMode::CreateExclusive)) {
    state.lock_file = own;
    os.remove_at_exit(own, Platform::Exit::Always);
    return;
  }
  // A new lock file means someone took it in the meantime; else the
  // directory takes no files (the stale one may still stand there).
  FileIdentity now;
  if (os.file_identity(own, now) == 0 && now != stale) leave_locked(os, state, own);
}

void release_message_lock(Platform& os, RunState& state) {
  if (state.lock_file.empty()) return;
  os.remove_file(state.lock_file);
  os.keep_at_exit(state.lock_file);
  state.lock_file.clear();
}

}  // namespace tovrank
