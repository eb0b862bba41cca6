// What tovrank-batch remembers from one start to the next: the messages
// that stay in in_dir and are not converted again until they change (kept
// with --keep, or refused by the server's rules). One file in the station
// directory, rewritten under a temporary name, synced and renamed; each
// new entry is appended and synced, so the cost of an entry does not grow
// with the number of entries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"

namespace tovrank::batch {

inline constexpr const char* kMemoryFile = "tovrank-batch.state";

// Why a message is not converted again until it changes.
enum class Kept { converted, refused };

struct MemoryEntry {
  Kept kept = Kept::converted;
  FileIdentity identity;
  // converted: the upload it became; refused: why, as the log line says
  // it ("too large for pi_pacsat (646707 bytes, limit 153600)").
  std::string detail;
};

// "converted DEVICE INODE SIZE MTIME_NS DETAIL_LENGTH DETAIL NAME\n".
std::string memory_line(const std::string& name, const MemoryEntry& entry);
// false for a line that is not one memory_line makes.
bool parse_memory_line(std::string_view line, std::string& name, MemoryEntry& entry);

class Memory {
 public:
  // Reads kMemoryFile in the current directory, if there is one; a later
  // line of a name takes the place of an earlier one. 0, or -1 with
  // `error` saying why (the file is there but cannot be read as ours;
  // with `mode` ReadNoLink, another user's file may be read).
  int load(Platform& os, std::string& error, RawMode mode = RawMode::ReadOwn);

  const std::unordered_map<std::string, MemoryEntry>& entries() const { return entries_; }

  // Adds or replaces the entry of `name`, on disk before it returns. 0 or
  // -1 (os.last_error() says why).
  int remember(Platform& os, const std::string& name, const MemoryEntry& entry);
  // Drops the entry of `name`; on disk at the next flush.
  void forget(const std::string& name);
  // Puts what forget() dropped on disk, and compacts a file that has
  // grown past twice its entries. 0 or -1.
  int flush(Platform& os);

 private:
  int rewrite(Platform& os);
  int append(Platform& os, const std::string& line);

  std::unordered_map<std::string, MemoryEntry> entries_;
  std::unique_ptr<RawFile> file_;  // the file on disk, open for appending
  std::size_t lines_ = 0;          // lines in the file on disk
  bool forgotten_ = false;
};

}  // namespace tovrank::batch
