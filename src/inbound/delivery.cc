#include "inbound/delivery.h"

#include <memory>

#include "core/common.h"
#include "core/message_lock.h"
#include "platform/dos_path.h"

namespace tovrank::inbound {

namespace {

std::string join(const std::string& dir, std::string_view name) {
  return dir + (dir.empty() || dir.back() == '/' ? "" : "/") + std::string(name);
}

bool lower_extension(std::string_view name) {
  const std::string_view base = base_name(name);
  return name.size() > base.size() + 1 && name[base.size() + 1] >= 'a' &&
         name[base.size() + 1] <= 'z';
}

// The BBS's own lock file, any case, as it stands; empty when none.
std::string found_lock(Platform& os, const ImportTarget& target, FileIdentity& id) {
  const std::string upper = join(target.dir, std::string(base_name(target.file)) + ".LCK");
  if (os.file_identity(upper, id) != 0) return {};
  return os.absolute_path(upper);
}

// Takes the lock file: 0 ours (in `lock`), 1 held by another program, -1
// failed.
int take_lock(Platform& os, const ImportTarget& target, Pending& lock, std::string& why) {
  FileIdentity there;
  const std::string found = found_lock(os, target, there);
  if (!found.empty()) {
    if (os.now() - there.modified_ns / 1000000000 < kLockFileLifetime) {
      why = "the import file is locked by " + std::string(leaf_name(found));
      return 1;
    }
    os.remove_file(found);  // stale: its owner is long gone
  }
  lock.lock_path = target.lock_path();
  const std::unique_ptr<RawFile> file = os.open_raw(lock.lock_path, RawMode::CreateExclusive);
  if (!file) {
    if (os.name_exists(lock.lock_path)) {
      why = "the import file is locked by " + std::string(leaf_name(lock.lock_path));
      return 1;
    }
    why = "lock file " + lock.lock_path + " cannot be made: " + os.last_error();
    return -1;
  }
  if (file->identity(lock.lock) != 0 || file->sync() != 0) {
    why = "lock file " + lock.lock_path + ": " + os.last_error();
    file->close();
    os.remove_file(lock.lock_path);
    return -1;
  }
  file->close();
  return 0;
}

// Removes the lock file when it is still the one we made.
void drop_lock(Platform& os, const Pending& lock) {
  FileIdentity now;
  if (os.file_identity(lock.lock_path, now) == 0 && now.same_file(lock.lock))
    os.remove_file(lock.lock_path);
}

// What the import file holds now, then `bytes`, into a new file at the
// temporary name, on stable storage. `before`: the import file as it was
// copied (size -1: there was none).
bool write_new_file(Platform& os, const ImportTarget& target, std::string_view bytes,
                    FileIdentity& before, std::string& why) {
  before = FileIdentity{};
  before.size = -1;
  const std::string temporary = target.temporary_path();
  os.remove_file(temporary);
  const std::unique_ptr<RawFile> out = os.open_raw(temporary, RawMode::CreateExclusive);
  if (!out) {
    why = "temporary file " + temporary + " cannot be made: " + os.last_error();
    return false;
  }
  bool sound = true;
  if (os.name_exists(target.path())) {
    const std::unique_ptr<RawFile> old = os.open_raw(target.path(), RawMode::ReadNoLink);
    sound = old && old->identity(before) == 0 &&
            copy_file_chunks(os, *old, *out, before.size) == before.size;
    if (!sound) why = "import file " + target.path() + " cannot be read: " + os.last_error();
  }
  if (sound && (out->write(bytes.data(), bytes.size()) != static_cast<std::int64_t>(bytes.size()) ||
                out->sync() != 0)) {
    why = "temporary file " + temporary + " cannot be written: " + os.last_error();
    sound = false;
  }
  if (out->close() != 0 && sound) {
    why = "temporary file " + temporary + " cannot be written: " + os.last_error();
    sound = false;
  }
  if (!sound) os.remove_file(temporary);
  return sound;
}

// The import file is as it was copied: the BBS has not taken or grown it.
bool unchanged(Platform& os, const ImportTarget& target, const FileIdentity& before) {
  FileIdentity now;
  const bool there = os.file_identity(target.path(), now) == 0;
  return before.size < 0 ? !there && !os.name_exists(target.path()) : there && now == before;
}

}  // namespace

std::string ImportTarget::path() const { return join(dir, file); }

std::string ImportTarget::lock_path() const {
  return join(dir, std::string(base_name(file)) + (lower_extension(file) ? ".lck" : ".LCK"));
}

std::string ImportTarget::temporary_path() const { return join(dir, kTemporaryName); }

Delivered deliver(Platform& os, ImportState& state, const ImportTarget& target,
                  const ImportKey& key, std::string_view bytes, std::string& why) {
  Pending pending;
  pending.key = key;
  const int locked = take_lock(os, target, pending, why);
  if (locked != 0) return locked == 1 ? Delivered::later : Delivered::failed;
  if (state.begin(pending, why) != 0) {
    drop_lock(os, pending);
    return Delivered::failed;
  }
  FileIdentity before;
  Delivered result = Delivered::failed;
  std::string ignored;
  if (!write_new_file(os, target, bytes, before, why)) {
    state.finish(key, false, ignored);
  } else if (state.mark_ready(key, why) != 0) {
    os.remove_file(target.temporary_path());
    state.finish(key, false, ignored);
  } else if (!unchanged(os, target, before)) {
    why = "the BBS changed the import file meanwhile";
    os.remove_file(target.temporary_path());
    state.finish(key, false, ignored);
    result = Delivered::later;
  } else if (os.rename_file(target.temporary_path(), os.absolute_path(target.path())) != 0) {
    why = "import file " + target.path() + " cannot be replaced: " + os.last_error();
    os.remove_file(target.temporary_path());
    state.finish(key, false, ignored);
  } else {
    // Shown to the BBS: from here on the file counts as imported, also
    // when a later step fails (the next start finishes the record).
    os.sync_dir(target.dir);
    result = state.finish(key, true, why) == 0 ? Delivered::done : Delivered::failed;
    if (result == Delivered::failed) why = "imported, but " + why;
  }
  drop_lock(os, pending);
  return result;
}

int recover(Platform& os, ImportState& state, const ImportTarget& target,
            std::vector<std::string>& notes) {
  const std::vector<Pending> pending = state.pending();
  for (const Pending& entry : pending) {
    // Our temporary file is made under our lock and goes only by our
    // rename: still there, the rename was never made. It stands beside
    // the lock file, in the import directory of that delivery.
    const std::string_view lock_leaf = leaf_name(entry.lock_path);
    const std::string temporary =
        entry.lock_path.substr(0, entry.lock_path.size() - lock_leaf.size()) + kTemporaryName;
    const bool renamed = entry.stage == Stage::ready && !os.name_exists(temporary);
    if (!renamed) os.remove_file(temporary);
    std::string why;
    if (state.finish(entry.key, renamed, why) != 0) {
      notes.push_back(why);
      return -1;
    }
    drop_lock(os, entry);
    notes.push_back(key_text(entry.key) +
                    (renamed ? ": its import was made before a crash, recorded now"
                             : ": its import was not made before a crash, undone"));
  }
  // A temporary file without a record was left before the record was
  // written; it is removed unless someone holds the BBS lock now.
  FileIdentity lock;
  if (state.pending().empty() && os.name_exists(target.temporary_path()) &&
      (found_lock(os, target, lock).empty() ||
       os.now() - lock.modified_ns / 1000000000 >= kLockFileLifetime))
    os.remove_file(target.temporary_path());
  return 0;
}

}  // namespace tovrank::inbound
