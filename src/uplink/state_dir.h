// Where the uploader keeps its lock, its state and its work copies: a
// directory of its user's alone, never a fixed name in an outbox that
// others may write. One subdirectory per outbox, named by the outbox's
// device and inode.
#pragma once

#include <string>

#include "platform/platform.h"

namespace tovrank::uplink {

struct StateRoot {
  std::string path;  // host path, made when missing
  std::string from;  // "--state-dir", "$STATE_DIRECTORY", "$XDG_STATE_HOME", "$HOME"
};

// --state-dir when given; else $STATE_DIRECTORY (its first entry: systemd's
// StateDirectory=); else $XDG_STATE_HOME/tovrank-upload; else
// ~/.local/state/tovrank-upload. Empty path when none can be had.
StateRoot state_root(Platform& os, const std::string& option);

// The state directory of the outbox `outbox_dir`: made where missing (0700),
// and refused unless the root is this user's and open to no other writer,
// and the directory itself this user's alone. 0 with `dir` set, or -1 with
// `error` set.
int open_state_dir(Platform& os, const StateRoot& root, const std::string& outbox_dir,
                   std::string& dir, std::string& error);

}  // namespace tovrank::uplink
