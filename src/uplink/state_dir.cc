/*
 * Picks the root directory for the uploader's state, then makes and checks a private subdirectory
 * for one outbox. The choice of root only reads the option and the environment; the disk is first
 * touched when the directory is opened. The root's source travels with its path, so that a refusal
 * can tell the user which setting to change. Ownership and mode are read after creation, so a
 * directory that already stood there gets the same checks as a new one.
 */
#include "uplink/state_dir.h"

#include "core/common.h"
#include "platform/dos_path.h"

namespace tovrank::uplink {

namespace {

constexpr const char* kProgram = "tovrank-upload";

// Makes `path` and every missing directory above it, each for its owner
// alone.
int make_dirs(Platform& os, const std::string& path) {
  // An existing name counts as success whatever it is; the caller's owner and mode checks come
  // later.
  if (path.empty() || os.name_exists(path)) return 0;
  const std::size_t slash = path.find_last_of('/');
  // Parents come first: for "/a/b" the call for "/a" finds its slash at 0 and recurses no further.
  if (slash != std::string::npos && slash > 0 && make_dirs(os, path.substr(0, slash)) != 0)
    return -1;
  if (os.make_private_dir(path) == 0) return 0;
  return os.name_exists(path) ? 0 : -1;  // made meanwhile by another run
}

std::string octal(unsigned mode) { return format("%04o", mode); }

}  // namespace

StateRoot state_root(Platform& os, const std::string& option) {
  if (!option.empty()) return {os.absolute_path(option), "--state-dir"};
  const std::string systemd = os.environment("STATE_DIRECTORY");
  // Without a colon, find gives npos and substr keeps the whole value.
  if (!systemd.empty()) return {systemd.substr(0, systemd.find(':')), "$STATE_DIRECTORY"};
  const std::string xdg = os.environment("XDG_STATE_HOME");
  // A relative value is passed over, and the choice falls to $HOME.
  if (!xdg.empty() && xdg[0] == '/') return {join_host_path(xdg, kProgram), "$XDG_STATE_HOME"};
  const std::string home = os.environment("HOME");
  if (!home.empty() && home[0] == '/')
    return {join_host_path(join_host_path(home, ".local/state"), kProgram), "$HOME"};
  return {};
}

int open_state_dir(Platform& os, const StateRoot& root, const std::string& outbox_dir,
                   std::string& dir, std::string& error) {
  if (root.path.empty()) {
    error =
        "no state directory: neither --state-dir, $STATE_DIRECTORY, $XDG_STATE_HOME nor "
        "$HOME names one";
    return -1;
  }
  if (make_dirs(os, root.path) != 0) {
    error =
        "cannot make the state directory " + root.path + " (" + root.from + "): " + os.last_error();
    return -1;
  }
  bool ours = false;
  unsigned mode = 0;
  if (os.dir_owner_and_mode(root.path, ours, mode) != 0) {
    error = "state directory " + root.path + " (" + root.from + "): " + os.last_error();
    return -1;
  }
  // The root may be readable by others but not writable: 0755 & 022 is 0 and passes, 0775 & 022 is
  // 020 and is refused.
  if (!ours || (mode & 022) != 0) {
    error = "state directory " + root.path + " (" + root.from + ") must belong to user " +
            os.user_name() + " and be writable by nobody else (it is " +
            (ours ? "" : "another user's, ") + "mode " + octal(mode) + "): chmod 700 it";
    return -1;
  }
  FileIdentity outbox;
  if (os.file_identity(outbox_dir, outbox) != 0) {
    error = "cannot look at " + outbox_dir + ": " + os.last_error();
    return -1;
  }
  // Device 2049 and inode 131 give "outbox-2049-131", so two paths to the same directory share one
  // state.
  dir = join_host_path(root.path,
                       format("outbox-%llu-%llu", static_cast<unsigned long long>(outbox.device),
                              static_cast<unsigned long long>(outbox.inode)));
  if (!os.name_exists(dir) && os.make_private_dir(dir) != 0 && !os.name_exists(dir)) {
    error = "cannot make " + dir + ": " + os.last_error();
    return -1;
  }
  if (os.dir_owner_and_mode(dir, ours, mode) != 0) {
    error = dir + ": " + os.last_error();
    return -1;
  }
  // Stricter than for the root: even 0750 is refused here, since 0750 & 077 is 050.
  if (!ours || (mode & 077) != 0) {
    error = dir + " must be user " + os.user_name() + "'s alone (it is " +
            (ours ? "" : "another user's, ") + "mode " + octal(mode) + ")";
    return -1;
  }
  return 0;
}

}  // namespace tovrank::uplink
