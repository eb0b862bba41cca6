/*
 * Keeps the upload records as lines of text in one file that is replaced whole. encode_records and
 * decode_line must agree on the order of the fields, which are told apart by their place alone.
 * write_state fills a temporary file and renames it, so a reader finds the old records or the new
 * ones, not a mixture. find_record and drop_record work on the vector in memory, and what they
 * change lasts only once write_state has run.
 */
#include "uplink/upload_state.h"

#include <algorithm>
#include <charconv>
#include <memory>

namespace tovrank::uplink {

namespace {

// A file with another first line is refused whole, so lines of a different layout are not read as
// records.
constexpr std::string_view kFirstLine = "tovrank-upload state 1";

// The next blank-separated number of `line`, taken off its front.
template <typename Number>
bool take(std::string_view& line, Number& value) {
  const char* const end = line.data() + line.size();
  const auto [stop, fault] = std::from_chars(line.data(), end, value);
  // The blank after the number is required and taken off too: "12 345 a" gives 12 and leaves "345
  // a". A number too big for its type fails, such as 4294967296 for a 32-bit field, and so does a
  // second blank in a row.
  if (fault != std::errc() || stop == end || *stop != ' ') return false;
  line.remove_prefix(static_cast<std::size_t>(stop - line.data()) + 1);
  return true;
}

bool decode_line(std::string_view line, UploadRecord& record) {
  int unsure = 0;
  // The name comes last because it may hold blanks: all that is left after eight numbers is the
  // name, and it must not be empty. On false the record may be half filled, and the caller drops
  // it.
  if (!take(line, record.file_number) || !take(line, record.length) ||
      !take(line, record.confirmed) || !take(line, unsure) || !take(line, record.identity.device) ||
      !take(line, record.identity.inode) || !take(line, record.identity.size) ||
      !take(line, record.identity.modified_ns) || line.empty())
    return false;
  record.unsure = unsure != 0;
  record.name = std::string(line);
  return true;
}

}  // namespace

std::string encode_records(const std::vector<UploadRecord>& records) {
  std::string text = std::string(kFirstLine) + "\n";
  for (const UploadRecord& r : records) {
    // The newline ends a record, so a name must not contain one.
    text += std::to_string(r.file_number) + " " + std::to_string(r.length) + " " +
            std::to_string(r.confirmed) + " " + (r.unsure ? "1" : "0") + " " +
            std::to_string(r.identity.device) + " " + std::to_string(r.identity.inode) + " " +
            std::to_string(r.identity.size) + " " + std::to_string(r.identity.modified_ns) + " " +
            r.name + "\n";
  }
  return text;
}

bool decode_records(std::string_view text, std::vector<UploadRecord>& records) {
  records.clear();
  std::size_t end = text.find('\n');
  // Without any newline, end is npos and the whole text is compared; a lone first line is then a
  // valid file with no records.
  if (text.substr(0, end) != kFirstLine) return false;
  while (end != std::string_view::npos) {
    const std::size_t start = end + 1;
    end = text.find('\n', start);
    if (end == std::string_view::npos) break;  // a line without its end is not whole
    UploadRecord record;
    if (decode_line(text.substr(start, end - start), record)) records.push_back(record);
  }
  return true;
}

int read_state(Platform& os, const std::string& path, std::vector<UploadRecord>& records,
               std::string& error) {
  records.clear();
  FileIdentity there;
  // A failure here is taken as no file yet, which is no error and leaves records empty.
  if (os.file_identity(path, there) != 0) return 0;
  std::unique_ptr<RawFile> file = os.open_raw(path, RawMode::ReadOwn);
  if (!file) {
    error = path + ": " + os.last_error();
    return -1;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const std::int64_t n = file->read(buffer, sizeof buffer);
    if (n < 0) {
      error = path + ": " + os.last_error();
      return -1;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // An empty file fails here as well, since its first line does not match.
  if (!decode_records(text, records)) {
    error = path + ": not a state file of tovrank-upload";
    return -1;
  }
  return 0;
}

int write_state(Platform& os, const std::string& temp, const std::string& path,
                const std::string& dir, const std::vector<UploadRecord>& records,
                std::string& error) {
  // A file left by an interrupted run would make the exclusive creation fail. Usually there is
  // none, so the result is not looked at.
  os.remove_file(temp);
  std::unique_ptr<RawFile> file = os.open_raw(temp, RawMode::CreateExclusive);
  if (!file) {
    error = temp + ": " + os.last_error();
    return -1;
  }
  const std::string text = encode_records(records);
  // The order matters: the bytes must be on the disk before the rename, or a crash could leave the
  // new name on an incomplete file. A short write counts as a failure.
  const bool written =
      file->write(text.data(), text.size()) == static_cast<std::int64_t>(text.size()) &&
      file->sync() == 0 && file->close() == 0;
  if (!written || os.rename_file(temp, path) != 0) {
    // The error text is fetched before the cleanup, whose own calls could replace it.
    error = path + ": " + os.last_error();
    file.reset();
    os.remove_file(temp);
    return -1;
  }
  // The rename itself is an entry in the directory; until that is synced, a crash can bring the
  // old file back.
  if (os.sync_dir(dir) != 0) {
    error = dir + ": " + os.last_error();
    return -1;
  }
  return 0;
}

// The pointer goes into the vector, so adding or dropping records can make it invalid.
UploadRecord* find_record(std::vector<UploadRecord>& records, std::string_view name) {
  for (UploadRecord& record : records) {
    if (record.name == name) return &record;
  }
  return nullptr;
}

void drop_record(std::vector<UploadRecord>& records, std::string_view name) {
  std::erase_if(records, [name](const UploadRecord& record) { return record.name == name; });
}

}  // namespace tovrank::uplink
