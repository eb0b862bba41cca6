// Delivery into the BBS's import file (LinFBB's mail.in, or the file a
// BBS is set to import from), as the BBS reads it: whole messages only,
// under the BBS's lock file protocol. The new import file (what it held,
// then the new messages) is written in full under a temporary name in its
// directory and renamed over it in one step, so the BBS never reads a
// message cut; the state records the delivery before the rename shows it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inbound/import_state.h"
#include "platform/platform.h"

namespace tovrank::inbound {

inline constexpr const char* kDefaultImportFile = "mail.in";
// Our temporary name beside the import file: a dot first and no ".in",
// so that no BBS takes it.
inline constexpr const char* kTemporaryName = ".tovrank-import.tmp";

struct ImportTarget {
  std::string dir;  // host path
  std::string file = kDefaultImportFile;

  std::string path() const;
  // The BBS's lock file of the import file as we make it: its base name
  // and "LCK", in the case of the file's own extension.
  std::string lock_path() const;
  std::string temporary_path() const;
};

enum class Delivered { done, later, failed };

// Appends `bytes` (whole messages) to the import file, recorded under
// `key`. `later`: the BBS holds its lock file (or changed the import file
// meanwhile), nothing is made; `failed`: `why` says what went wrong, and
// nothing is shown to the BBS.
Delivered deliver(Platform& os, ImportState& state, const ImportTarget& target,
                  const ImportKey& key, std::string_view bytes, std::string& why);

// After a crash: each delivery the state holds as begun is finished as it
// stands (imported where the rename was made, else undone), and our lock
// file and temporary file are removed. One note per delivery; 0, or -1
// when the state could not be written.
int recover(Platform& os, ImportState& state, const ImportTarget& target,
            std::vector<std::string>& notes);

}  // namespace tovrank::inbound
