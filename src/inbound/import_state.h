// What tovrank-import has put into the BBS, kept in its private state
// directory so that no file is imported twice: one record per file, by the
// server's callsign, the file number, the upload time and the body
// checksum. A delivery under way is recorded before the BBS can see it,
// so that the next start can tell, after a crash, whether it was made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tovrank::inbound {

struct ImportKey {
  std::string server;  // "-" where none is known
  std::uint32_t number = 0;
  std::uint32_t upload_time = 0;
  std::uint16_t body_sum = 0;

  bool operator==(const ImportKey&) const = default;
};

// "Q9SAT-12 file 1a2 uploaded 2027-01-02 16:00:00 UTC".
std::string key_text(const ImportKey& key);

// A delivery begun: `prepared` once the BBS lock is ours, `ready` once the
// new import file is written in full under its temporary name (the rename
// that shows it comes next).
enum class Stage { prepared, ready };

struct Pending {
  ImportKey key;
  Stage stage = Stage::prepared;
  FileIdentity lock;      // the BBS lock file we made
  std::string lock_path;  // host path
};

inline constexpr const char* kStateLockName = "lock";
inline constexpr const char* kStateFileName = "imported";

class ImportState {
 public:
  explicit ImportState(Platform& os) : os_(os) {}

  // The state directory `dir` (made 0700 where missing), locked for this
  // process, its records read. 0; 1 when another tovrank-import holds it;
  // -1 with `error` set (a state file that cannot be read is never
  // replaced: the records in it keep files from being imported twice).
  int open(const std::string& dir, std::string& error);
  // Only reads the records, for a look at the state beside a running
  // importer: no lock, nothing made; a missing directory holds none.
  int read_only(const std::string& dir, std::string& error);
  const std::string& dir() const { return dir_; }

  bool imported(const ImportKey& key) const;
  std::size_t count() const { return imported_.size(); }
  const std::vector<Pending>& pending() const { return pending_; }

  // Each change is on stable storage when it returns 0 (-1 with `error`).
  int begin(const Pending& pending, std::string& error);
  int mark_ready(const ImportKey& key, std::string& error);
  int finish(const ImportKey& key, bool imported, std::string& error);

 private:
  int save(std::string& error);

  Platform& os_;
  std::string dir_;
  std::unique_ptr<RawFile> lock_;
  std::vector<ImportKey> imported_;
  std::vector<Pending> pending_;
};

// Reads the lines of a state file. False with `error` naming the line.
bool parse_state(const std::string& text, std::vector<ImportKey>& imported,
                 std::vector<Pending>& pending, std::string& error);
std::string state_text(const std::vector<ImportKey>& imported, const std::vector<Pending>& pending);

}  // namespace tovrank::inbound
