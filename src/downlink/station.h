// The ground station's side of the broadcasts, on disk: the directory, the
// files under way (their bytes in the state directory), the files stored in
// the download directory, and the state that keeps them across passes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "downlink/directory.h"
#include "downlink/frames.h"
#include "downlink/state.h"
#include "platform/platform.h"
#include "uplink/tnc.h"

namespace tovrank::downlink {

using uplink::Log;
using uplink::Priority;

// Which files a station asks for.
struct Want {
  bool all = false;
  std::vector<std::string> calls;     // --mycall and --also: the destinations that are ours
  std::vector<std::string> keywords;  // --want-keywords
  std::uint32_t max_size = 153600;
};
// Destinations compare without case and SSID ("q0xyz-3" is Q0XYZ's).
bool wanted(const Want& want, const HeaderSummary& header);
bool same_station(std::string_view a, std::string_view b);

// "0a1f": the number as the servers name their files.
std::string file_stem(std::uint32_t file_id);

enum class FileTake {
  ignored,   // a file we do not hold a record for
  part,      // bytes new to us, more to come
  again,     // bytes we had
  complete,  // the last bytes came, the file checked and stored
  bad,       // complete, but a check failed: received again from the start
  failed,    // a write failed (logged)
};

enum class Holding { have, partial, missing, refused };

class Station {
 public:
  // `work`: a private directory made in the download directory, where a
  // file is written before it is moved into place.
  Station(Platform& os, std::string state_dir, std::string download_dir,
          std::shared_ptr<WorkDir> work, Log log);
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Reads the state; one that is not ours is set aside under a new name
  // and logged. 0, or -1 with `error` set.
  int load(std::string& error);
  // Writes it when something changed since the last save. 0 or -1 (logged).
  int save();

  const Directory& directory() const { return directory_; }
  DirTake take(const DirFrame& frame, const DirEntry** entry);
  FileTake take(const FileFrame& frame, std::string* stored);

  // Whether the file has a record (being received) or starts one now.
  PartialFile* partial(std::uint32_t file_id);
  PartialFile& start(const DirEntry& entry);
  void refuse(const DirEntry& entry, int error);
  Holding holding(const DirEntry& entry) const;
  // Bytes still missing of a file (its whole size when it has no record).
  std::uint64_t missing_bytes(const DirEntry& entry) const;
  const std::vector<DoneFile>& done() const { return done_; }

  std::string state_path() const;

 private:
  int write_at(PartialFile& file, std::uint32_t offset, const std::string& data);
  FileTake finish(PartialFile& file, std::string* stored);
  int store(PartialFile& file, std::string& name);
  std::string part_path(const PartialFile& file) const;
  void drop_partial(std::uint32_t file_id);

  Platform& os_;
  std::string state_dir_;
  std::string download_dir_;
  std::shared_ptr<WorkDir> work_;
  Log log_;
  Directory directory_;
  std::map<std::uint32_t, PartialFile> partial_;
  std::vector<DoneFile> done_;
  std::vector<RefusedFile> refused_;
  using Key = std::pair<std::uint32_t, std::uint32_t>;  // file id, upload time
  std::set<Key> done_keys_;
  std::set<Key> refused_keys_;
  std::map<std::uint32_t, int> bad_tries_;  // this run's failed checks, by file
  bool dirty_ = false;
  // The one part file kept open, the one being received.
  std::uint32_t open_id_ = 0;
  std::unique_ptr<RawFile> open_part_;
};

}  // namespace tovrank::downlink
