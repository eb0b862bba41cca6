/*
 * Decides whether an upload file can be sent and makes the bytes that go out. The file's report
 * gives the places of the number and checksum values; numbered_header reads the header, patches
 * both in memory, and the two public writers put it at the start of the copy. Only
 * write_sendable_copy goes on to copy the body.
 */
#include "uplink/upload_file.h"

#include <vector>

#include "core/common.h"
#include "pfh/pfh.h"

namespace tovrank::uplink {

namespace {

constexpr std::size_t kChunk = 8192;

const pfhinfo::FileItem* find_item(const pfhinfo::FileReport& report, std::uint16_t id) {
  for (const pfhinfo::FileItem& item : report.items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

// Where the value of item `id` starts, when it has `width` bytes; 0 if not.
std::size_t value_at(const pfhinfo::FileReport& report, std::uint16_t id, std::uint8_t width) {
  // An item is a two-byte id, a one-byte length and then the value, so an item at offset 2 has its
  // value at 5. A value therefore never starts at 0, which leaves 0 free to mean "not there".
  const pfhinfo::FileItem* item = find_item(report, id);
  if (item == nullptr || item->length != width) return 0;
  return static_cast<std::size_t>(item->offset) + 3;
}

int read_exactly(RawFile& in, char* buffer, std::size_t size) {
  std::size_t got = 0;
  // A read may return fewer bytes than asked for; the end of the file before `size` bytes is a
  // failure.
  while (got < size) {
    const std::int64_t n = in.read(buffer + got, size - got);
    if (n <= 0) return -1;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

int write_all(RawFile& out, const char* bytes, std::size_t size) {
  return out.write(bytes, size) == static_cast<std::int64_t>(size) ? 0 : -1;
}

}  // namespace

std::string unsendable_reason(const pfhinfo::FileReport& report) {
  for (const pfhinfo::Check& check : report.checks) {
    if (check.verdict == pfhinfo::Verdict::pass) continue;
    return check.name + (check.detail.empty() ? " not checked" : ": " + check.detail);
  }
  // An empty list passes the loop above without one failed check, so it is refused here.
  if (report.checks.empty()) return "not read";
  if (value_at(report, pfh_id::file_number, 4) == 0) return "no 4-byte file number item";
  if (value_at(report, pfh_id::header_checksum, 2) == 0) return "no 2-byte header checksum item";
  return {};
}

std::uint16_t header_sum(const std::string& header, std::size_t checksum_at) {
  // The sum cannot include its own stored value, so it is taken over a copy with those two bytes
  // zeroed; the caller's header keeps them.
  std::string zeroed = header;
  zeroed[checksum_at] = '\0';
  zeroed[checksum_at + 1] = '\0';
  return byte_sum(zeroed);
}

namespace {

int numbered_header(RawFile& in, const pfhinfo::FileReport& report, std::uint32_t file_number,
                    std::string& header, std::string& error) {
  const std::size_t number_at = value_at(report, pfh_id::file_number, 4);
  const std::size_t sum_at = value_at(report, pfh_id::header_checksum, 2);
  if (number_at == 0 || sum_at == 0 || report.header_length <= 0) {
    error = "the header has no room for the file number";
    return -1;
  }
  header.assign(static_cast<std::size_t>(report.header_length), '\0');
  // This leaves `in` just behind the header, where write_sendable_copy starts reading the body.
  if (in.seek(0, Whence::Start) != 0 || read_exactly(in, header.data(), header.size()) != 0) {
    error = "cannot read the header again";
    return -1;
  }
  std::string number;
  put_le(number, file_number, 4);
  // The number goes in before the sum is made, because the sum covers it: changing the number from
  // 0 to 5 raises the sum by 5. Both values keep their width, so no other item moves.
  header.replace(number_at, 4, number);
  std::string sum;
  put_le(sum, header_sum(header, sum_at), 2);
  header.replace(sum_at, 2, sum);
  return 0;
}

}  // namespace

int renumber_copy(RawFile& copy, const pfhinfo::FileReport& report, std::uint32_t file_number,
                  std::string& error) {
  std::string header;
  if (numbered_header(copy, report, file_number, header, error) != 0) return -1;
  // Reading the header moved the position, so go back to the start to overwrite it in place.
  if (copy.seek(0, Whence::Start) != 0 || write_all(copy, header.data(), header.size()) != 0) {
    error = "cannot write the work copy";
    return -1;
  }
  return 0;
}

int write_sendable_copy(RawFile& in, const pfhinfo::FileReport& report, std::uint32_t file_number,
                        RawFile& out, std::string& error) {
  std::string header;
  if (numbered_header(in, report, file_number, header, error) != 0) return -1;
  if (out.seek(0, Whence::Start) != 0 || write_all(out, header.data(), header.size()) != 0) {
    error = "cannot write the work copy";
    return -1;
  }
  std::vector<char> buffer(kChunk);
  // Counts from the start of the file, header included: with a 120-byte header and one full chunk
  // read, it is 8312.
  std::int64_t copied = report.header_length;
  for (;;) {
    const std::int64_t n = in.read(buffer.data(), buffer.size());
    if (n < 0) {
      error = format("read error at offset %lld", static_cast<long long>(copied));
      return -1;
    }
    if (n == 0) break;
    if (write_all(out, buffer.data(), static_cast<std::size_t>(n)) != 0) {
      error = "cannot write the work copy";
      return -1;
    }
    copied += n;
  }
  // Catches a file that grew or shrank since the report was made; `out` has been written by then
  // and must not be used.
  if (copied != report.file_size) {
    error = "the file changed while it was read";
    return -1;
  }
  return 0;
}

}  // namespace tovrank::uplink
