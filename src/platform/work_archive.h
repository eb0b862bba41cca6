// pkzip syncs every archive it writes, unless the program that starts it
// says in its environment that the archive is a work file of its own: one
// in a private work directory, read once into an output that is synced
// itself, then removed. Syncing that archive and its directory would buy
// nothing a crash could keep.
#pragma once

namespace tovrank {

inline constexpr const char* kWorkArchiveVariable = "PKZIP_WORK_ARCHIVE";

// Sets kWorkArchiveVariable to "1" in this process's environment, which
// every program it starts inherits. 0 or -1.
int mark_archives_as_work_files();

}  // namespace tovrank
