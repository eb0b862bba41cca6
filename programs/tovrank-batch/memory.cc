/*
 * Keeps a table of messages by name, mirrored in a text file with one line per entry. Loading
 * reads the file whole and then parses it line by line, a later line replacing an earlier one of
 * the same name. The first remember after a load writes the whole table to a new file and keeps
 * that file open; later ones append to it. Dropped entries and superseded lines stay on disk until
 * a flush finds reason to rewrite.
 */
#include "tovrank-batch/memory.h"

#include <charconv>
#include <cstddef>
#include <system_error>

namespace tovrank::batch {

namespace {

constexpr const char* kMemoryTemporary = "tovrank-batch.state.new";
constexpr std::size_t kReadChunk = 65536;
// A file larger than this is no memory of ours.
constexpr std::int64_t kMemoryLimit = std::int64_t{256} << 20;

const char* kept_word(Kept kept) { return kept == Kept::converted ? "converted" : "refused"; }

// The next field of `line` up to a blank, taken off it.
std::string_view next_field(std::string_view& line) {
  // With no blank left, the field is the whole rest and the line becomes empty, so a further call
  // yields an empty field, which parse_number refuses.
  const std::size_t blank = line.find(' ');
  const std::string_view field = line.substr(0, blank);
  line.remove_prefix(blank == std::string_view::npos ? line.size() : blank + 1);
  return field;
}

template <typename Number>
bool parse_number(std::string_view field, Number& value) {
  const char* const end = field.data() + field.size();
  // from_chars skips no blanks and reports overflow; comparing its stop with the end also refuses
  // trailing characters, as in "12x".
  const auto [stop, error] = std::from_chars(field.data(), end, value);
  return !field.empty() && error == std::errc() && stop == end;
}

bool write_all(RawFile& file, const std::string& text) {
  return file.write(text.data(), text.size()) == static_cast<std::int64_t>(text.size());
}

// A name that a line can hold: no line break in it.
bool fits_a_line(std::string_view name) {
  return !name.empty() && name.find_first_of("\r\n") == std::string_view::npos;
}

}  // namespace

std::string memory_line(const std::string& name, const MemoryEntry& entry) {
  const FileIdentity& id = entry.identity;
  // The detail may contain blanks, so its length goes before it: "too large" for msg1 is written
  // as "9 too large msg1".
  return std::string(kept_word(entry.kept)) + " " + std::to_string(id.device) + " " +
         std::to_string(id.inode) + " " + std::to_string(id.size) + " " +
         std::to_string(id.modified_ns) + " " + std::to_string(entry.detail.size()) + " " +
         entry.detail + " " + name + "\n";
}

bool parse_memory_line(std::string_view line, std::string& name, MemoryEntry& entry) {
  const std::string_view kept = next_field(line);
  if (kept == "converted") {
    entry.kept = Kept::converted;
  } else if (kept == "refused") {
    entry.kept = Kept::refused;
  } else {
    return false;
  }
  std::size_t detail_length = 0;
  // The || chain runs left to right, so the fields are taken in the order written. The 2 stands
  // for the blank after the detail and at least one character of name: "too large msg1" has 14
  // characters, and 9 + 2 are needed.
  if (!parse_number(next_field(line), entry.identity.device) ||
      !parse_number(next_field(line), entry.identity.inode) ||
      !parse_number(next_field(line), entry.identity.size) ||
      !parse_number(next_field(line), entry.identity.modified_ns) ||
      !parse_number(next_field(line), detail_length) || line.size() < detail_length + 2 ||
      line[detail_length] != ' ') {
    return false;
  }
  entry.detail = std::string(line.substr(0, detail_length));
  name = std::string(line.substr(detail_length + 1));
  return fits_a_line(name);
}

int Memory::load(Platform& os, std::string& error, RawMode mode) {
  entries_.clear();
  lines_ = 0;
  if (!os.name_exists(kMemoryFile)) return 0;
  // Ours alone: never read through a link, nor from a file of another user.
  const std::unique_ptr<RawFile> file = os.open_raw(kMemoryFile, mode);
  if (!file) {
    error = os.last_error();
    return -1;
  }
  std::string text;
  std::string buffer(kReadChunk, '\0');
  for (;;) {
    const std::int64_t n = file->read(buffer.data(), buffer.size());
    if (n < 0) {
      error = os.last_error();
      return -1;
    }
    if (n == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
    if (static_cast<std::int64_t>(text.size()) > kMemoryLimit) {
      error = "larger than any memory of tovrank-batch";
      return -1;
    }
  }
  std::size_t start = 0;
  while (start < text.size()) {
    // A last line without a line break ends at the end of the text.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string name;
    MemoryEntry entry;
    // A line cut short by a crash is one entry lost: that message is
    // converted again, as without a memory.
    if (parse_memory_line(std::string_view(text).substr(start, end - start), name, entry)) {
      entries_[name] = entry;
    }
    // Unreadable and repeated lines count too, so that flush sees how much of the file is waste.
    ++lines_;
    start = end + 1;
  }
  return 0;
}

int Memory::remember(Platform& os, const std::string& name, const MemoryEntry& entry) {
  // Such a name is held in memory only: rewrite skips it, and the next start does not know it.
  if (!fits_a_line(name)) {
    entries_[name] = entry;
    return 0;
  }
  entries_[name] = entry;
  if (!file_) return rewrite(os);
  if (append(os, memory_line(name, entry)) == 0) return 0;
  // After a failed append the end of the file is uncertain, so the whole table is written anew.
  return rewrite(os);
}

void Memory::forget(const std::string& name) {
  if (entries_.erase(name) != 0) forgotten_ = true;
}

int Memory::flush(Platform& os) {
  // With 10 entries, 84 lines are left alone and 85 cause a rewrite.
  if (!forgotten_ && lines_ <= 2 * entries_.size() + 64) return 0;
  if (entries_.empty() && !file_ && !os.name_exists(kMemoryFile)) {
    forgotten_ = false;
    return 0;
  }
  return rewrite(os);
}

int Memory::append(Platform& os, const std::string& line) {
  if (file_->seek(0, Whence::End) < 0 || !write_all(*file_, line) || file_->sync() != 0) {
    (void)os;
    return -1;
  }
  ++lines_;
  return 0;
}

int Memory::rewrite(Platform& os) {
  // If a later step fails, file_ stays empty and the next remember tries a full rewrite again.
  if (file_) file_->close();
  file_.reset();
  // A temporary name left by a crash is ours to replace.
  os.remove_file(kMemoryTemporary);
  std::unique_ptr<RawFile> file = os.open_raw(kMemoryTemporary, RawMode::CreateExclusive);
  if (!file) return -1;
  std::string text;
  std::size_t lines = 0;
  for (const auto& [name, entry] : entries_) {
    if (!fits_a_line(name)) continue;
    text += memory_line(name, entry);
    ++lines;
  }
  // Synced before the rename, so the final name never passes to contents not yet on disk; until
  // then the old file stays in place.
  if (!write_all(*file, text) || file->sync() != 0 ||
      os.rename_file(kMemoryTemporary, kMemoryFile) != 0) {
    file->close();
    os.remove_file(kMemoryTemporary);
    return -1;
  }
  os.sync_dir(".");
  // The same open file under its new name takes the appends.
  file_ = std::move(file);
  lines_ = lines;
  forgotten_ = false;
  return 0;
}

}  // namespace tovrank::batch
