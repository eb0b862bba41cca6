/*
 * Sizes a file, loads the part that can hold its header, walks the items and fills a FileReport,
 * which the formatting functions turn into text. The order of steps matters: start_report makes
 * the check entries that pass and fail write to by index, the magic must pass before the items are
 * walked, and the walk must reach an end item before the checksum and length checks have a header
 * length to use. A step that is not reached leaves its check as not checked. The body is read
 * separately, in chunks, by inspect_file and copy_body. Faults in the content go into the report;
 * failed reads and seeks come back as -1.
 */
#include "pfh/pfh_reader.h"

#include <algorithm>

#include "core/common.h"
#include "pfh/pfh.h"

namespace tovrank::pfhinfo {

namespace {

// The body offset item is 16 bits wide, so no header reaches past this.
constexpr long max_header_length = 65535;
// Bodies are streamed through a buffer this large: big enough that a
// large body costs few system calls, small beside the process itself.
constexpr std::size_t chunk_size = 128 * 1024;

// Selects the numbers that describe_value also prints as a UTC date; a new time item has to be
// added here to get one.
bool is_time(std::uint16_t id) {
  return id == pfh_id::create_time || id == pfh_id::last_modified_time ||
         id == pfh_id::upload_time || id == pfh_id::download_time || id == pfh_id::expire_time;
}

std::string hex(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    if (!text.empty()) text += ' ';
    // The cast matters where char is signed: AA would otherwise widen to a negative int and print
    // as FFFFFFAA.
    text += format("%02X", static_cast<unsigned char>(c));
  }
  return text;
}

std::string hex16(std::uint32_t value) { return format("0x%04X", static_cast<unsigned>(value)); }

std::string id_and_name(std::uint16_t id) {
  return format("0x%02X %s", static_cast<unsigned>(id), item_name(id).c_str());
}

// Fills `buffer` unless the file ends first. Bytes read, or -1.
std::int64_t read_fully(RawFile& file, char* buffer, std::size_t size) {
  // A single read may return fewer bytes than asked for, so reading goes on until the buffer is
  // full or a read gives 0. A count below `size` therefore means the end of the file, which
  // read_header relies on to notice a file that shrank.
  std::size_t done = 0;
  while (done < size) {
    const std::int64_t got = file.read(buffer + done, size - done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

// Positions in FileReport::checks. The order must stay that of the names in start_report, or a
// verdict lands under the wrong name.
enum CheckIndex {
  magic_check,
  structure_check,
  header_sum_check,
  offset_check,
  size_check,
  body_sum_check
};

// Writes to an existing entry, so start_report must have run on this report first; on an empty
// list the index would be out of range.
void pass(FileReport& report, CheckIndex which, std::string detail) {
  report.checks[which].verdict = Verdict::pass;
  report.checks[which].detail = std::move(detail);
}

void fail(FileReport& report, CheckIndex which, std::string detail) {
  report.checks[which].verdict = Verdict::fail;
  report.checks[which].detail = std::move(detail);
}

// The first item of `id`, when it has the width the table gives.
const FileItem* find_item(const FileReport& report, std::uint16_t id, std::string& fault) {
  // The result is dereferenced unchecked, so `id` must be in the main table; an item known only to
  // find_optional_pfh_item must not be asked for here.
  const std::uint8_t width = find_pfh_item(id)->width;
  for (const FileItem& item : report.items) {
    if (item.id != id) continue;
    // The first item of the id decides: a wrong width there is a fault even if a later item has
    // the right one. The pointer returned leads into report.items and holds only while that vector
    // is not changed; pass and fail touch only the checks.
    if (item.length == width) return &item;
    fault = format("the %s item at offset %ld has %u bytes, expected %u", item_name(id).c_str(),
                   item.offset, item.length, width);
    return nullptr;
  }
  fault = format("there is no %s item", item_name(id).c_str());
  return nullptr;
}

int check_magic(const std::string& head, FileReport& report) {
  // Kept before it is judged, so that format_details can show the bytes of a file that fails. On a
  // shorter file substr just returns what there is.
  report.magic = head.substr(0, 2);
  if (head.empty()) {
    fail(report, magic_check, "the file is empty: not a PACSAT file");
  } else if (head.size() < 2) {
    fail(report, magic_check, "the file ends at offset 1, inside the magic: not a PACSAT file");
  } else if (static_cast<unsigned char>(head[0]) != pfh_magic[0] ||
             static_cast<unsigned char>(head[1]) != pfh_magic[1]) {
    fail(report, magic_check,
         "offset 0 holds " + hex(report.magic) + ", expected AA 55: not a PACSAT file");
  } else {
    pass(report, magic_check, "AA 55");
    return 0;
  }
  return -1;
}

// Walks the items from the magic to the end item. -1 when they cannot be
// followed to it; a wrong width fails the check but the walk goes on.
int read_items(const std::string& head, FileReport& report) {
  const std::int64_t size = report.file_size;
  std::string fault;
  // A server keeps one of two items of the same id and the uploader may
  // write the file number into the other: no item may stand twice.
  std::vector<bool> seen(65536, false);
  // The first item follows the two magic bytes; check_magic has already made sure that they are
  // there.
  long at = 2;
  for (;;) {
    if (at >= max_header_length) {
      fail(report, structure_check,
           format("no end item in the first %ld bytes, the most a header can hold",
                  max_header_length));
      return -1;
    }
    if (at == size) {
      fail(report, structure_check,
           format("no end item: the items run to the end of the file at offset %ld", at));
      return -1;
    }
    if (at + 3 > size) {
      fail(report, structure_check,
           format("the item at offset %ld is cut off: the file ends at offset %lld, inside its "
                  "id and length",
                  at, static_cast<long long>(size)));
      return -1;
    }
    FileItem item;
    item.offset = at;
    // The head is in range here although it may be shorter than the file: an item starts at 65534
    // at the latest and so ends by 65534 + 3 + 255 = 65792, while read_header loads up to 65793
    // bytes.
    item.id = static_cast<std::uint16_t>(get_le(std::string_view(head).substr(at, 2)));
    item.length = static_cast<std::uint8_t>(head[at + 2]);
    // The claimed length is tested before the value is taken, since substr would quietly return a
    // shorter one.
    if (at + 3 + item.length > size) {
      fail(report, structure_check,
           format("the %s item at offset %ld claims %u value bytes, but the file ends at offset "
                  "%lld",
                  id_and_name(item.id).c_str(), at, item.length, static_cast<long long>(size)));
      return -1;
    }
    item.value = head.substr(at + 3, item.length);
    // Only the first fault of this kind is kept, so the report names the earliest one. The search
    // runs just for a repeated id and must find it, because an id is marked as seen in the same
    // step that stores its item.
    if (fault.empty() && seen[item.id]) {
      const auto first = std::find_if(report.items.begin(), report.items.end(),
                                      [&item](const FileItem& i) { return i.id == item.id; });
      fault = format("the %s item at offset %ld stands twice, first at offset %ld",
                     id_and_name(item.id).c_str(), item.offset, first->offset);
    }
    seen[item.id] = true;
    report.items.push_back(item);
    // Two id bytes and one length byte precede the value: an item at offset 2 with 4 value bytes
    // puts the next one at 2 + 3 + 4 = 9.
    at += 3 + item.length;
    if (item.id == pfh_id::end) {
      // An end item with a value leaves the header's end in doubt, so the walk fails and
      // header_length stays -1, although the item itself is already in the list.
      if (item.length != 0) {
        fail(report, structure_check,
             format("the end item at offset %ld has %u value bytes, expected 0", item.offset,
                    item.length));
        return -1;
      }
      break;
    }
    // An unknown id passes with any length, and a table width of 0 marks an item of variable
    // length; neither can be a width fault.
    const PfhItemDef* def = find_def(item.id);
    if (fault.empty() && def && def->width != 0 && item.length != def->width) {
      fault = format("the %s item at offset %ld has %u bytes, expected %u",
                     id_and_name(item.id).c_str(), item.offset, item.length, def->width);
    }
  }
  // Set even when a width or duplicate fault was found, so the remaining checks still run and
  // report their own results.
  report.header_length = at;
  if (!fault.empty()) {
    fail(report, structure_check, fault);
  } else {
    // The end item is stored last in the list, hence the 1 taken off the count.
    pass(report, structure_check,
         format("%zu items and the end item, header %ld bytes", report.items.size() - 1, at));
  }
  return 0;
}

// Sums a copy of the header in which the checksum's own value bytes are zero, since the stored sum
// cannot include itself. Needs header_length from read_items.
void check_header_sum(const std::string& head, FileReport& report) {
  std::string fault;
  const FileItem* item = find_item(report, pfh_id::header_checksum, fault);
  if (!item) return fail(report, header_sum_check, fault);
  std::string header = head.substr(0, static_cast<std::size_t>(report.header_length));
  // The value starts after the id and length: for an item at offset 40 the bytes cleared are 43
  // and 44.
  const auto value_at = static_cast<std::size_t>(item->offset + 3);
  header[value_at] = header[value_at + 1] = 0;
  const std::uint32_t stored = get_le(item->value);
  const std::uint16_t computed = byte_sum(header);
  if (stored == computed) return pass(report, header_sum_check, hex16(stored));
  fail(report, header_sum_check,
       format("stored %s at offset %zu, computed %s", hex16(stored).c_str(), value_at,
              hex16(computed).c_str()));
}

// The two checks are independent: a missing or wrong body offset does not keep the file size from
// being checked. `fault` is shared, but find_item sets it anew whenever it returns nullptr.
void check_lengths(FileReport& report) {
  std::string fault;
  if (const FileItem* item = find_item(report, pfh_id::body_offset, fault)) {
    const std::uint32_t stored = get_le(item->value);
    if (std::int64_t{stored} == report.header_length) {
      pass(report, offset_check, std::to_string(stored));
    } else {
      fail(report, offset_check,
           format("the item at offset %ld says %u, the header ends at %ld", item->offset,
                  static_cast<unsigned>(stored), report.header_length));
    }
  } else {
    fail(report, offset_check, fault);
  }
  if (const FileItem* item = find_item(report, pfh_id::file_size, fault)) {
    const std::uint32_t stored = get_le(item->value);
    if (std::int64_t{stored} == report.file_size) {
      pass(report, size_check, format("%u bytes", static_cast<unsigned>(stored)));
    } else {
      fail(report, size_check,
           format("the item at offset %ld says %u, the file has %lld bytes", item->offset,
                  static_cast<unsigned>(stored), static_cast<long long>(report.file_size)));
    }
  } else {
    fail(report, size_check, fault);
  }
}

// Streams the body: the one part of the file that is not held in memory.
int check_body_sum(RawFile& file, FileReport& report, std::string& error) {
  std::string fault;
  const FileItem* item = find_item(report, pfh_id::body_checksum, fault);
  // Without a stored sum there is nothing to compare, so the body is not read at all. This is a
  // failed check, not an error, hence 0.
  if (!item) {
    fail(report, body_sum_check, fault);
    return 0;
  }
  if (file.seek(report.header_length, Whence::Start) != report.header_length) {
    error = format("cannot seek to offset %ld", report.header_length);
    return -1;
  }
  std::vector<char> buffer(chunk_size);
  std::uint16_t sum = 0;
  std::int64_t length = 0;
  for (;;) {
    const std::int64_t got = file.read(buffer.data(), buffer.size());
    if (got < 0) {
      error = format("read error at offset %lld",
                     static_cast<long long>(report.header_length + length));
      return -1;
    }
    if (got == 0) break;
    // The running sum is passed back in, so the chunk boundaries do not affect the result.
    sum = byte_sum(std::string_view(buffer.data(), static_cast<std::size_t>(got)), sum);
    length += got;
  }
  // The bytes counted must add up to the size measured at the start. If the file grew or shrank in
  // between, the sum belongs to another body, so this is an error and the check stays not checked.
  if (report.header_length + length != report.file_size) {
    error = "the file changed while it was read";
    return -1;
  }
  const std::uint32_t stored = get_le(item->value);
  if (stored == sum) {
    pass(report, body_sum_check,
         format("%s over %lld bytes", hex16(stored).c_str(), static_cast<long long>(length)));
  } else {
    fail(report, body_sum_check,
         format("stored %s, computed %s over the %lld body bytes from offset %ld",
                hex16(stored).c_str(), hex16(sum).c_str(), static_cast<long long>(length),
                report.header_length));
  }
  return 0;
}

}  // namespace

// The main table comes first, so its entry wins if both tables know the id. Callers must handle
// nullptr.
const PfhItemDef* find_def(std::uint16_t id) {
  if (const PfhItemDef* def = find_pfh_item(id)) return def;
  return find_optional_pfh_item(id);
}

std::string verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::pass:
      return "pass";
    case Verdict::fail:
      return "fail";
    case Verdict::not_checked:
      break;
  }
  return "not checked";
}

bool FileReport::passed() const {
  // all_of is true for an empty list, so a report that was never started needs the first test to
  // count as not passed. A check that was not run counts against the file too: a report from
  // inspect_header never passes.
  return !checks.empty() && std::all_of(checks.begin(), checks.end(),
                                        [](const Check& c) { return c.verdict == Verdict::pass; });
}

namespace {

void start_report(FileReport& report) {
  // Clears whatever an earlier file left in the report, including its items and header length.
  report = FileReport{};
  for (const char* name : {"magic", "item structure", "header checksum", "body offset", "file size",
                           "body checksum"}) {
    report.checks.push_back(Check{name, Verdict::not_checked, {}});
  }
}

// inspect_header's steps: 0 read whole, 1 stopped at a fault of the magic
// or the items, -1 unreadable.
int read_header(RawFile& file, FileReport& report, std::string& error) {
  start_report(report);
  // The size comes from seeking to the end; the second seek goes back so that the header is read
  // from the first byte.
  const std::int64_t size = file.seek(0, Whence::End);
  if (size < 0 || file.seek(0, Whence::Start) != 0) {
    error = "cannot find the file's size";
    return -1;
  }
  report.file_size = size;
  // Every item that starts inside the largest possible header.
  std::string head(
      static_cast<std::size_t>(std::min<std::int64_t>(size, max_header_length + 3 + 255)), '\0');
  const std::int64_t got = read_fully(file, head.data(), head.size());
  if (got < 0) {
    error = "read error in the header";
    return -1;
  }
  // Fewer bytes than the size just measured promised: the file was cut in the meantime.
  if (static_cast<std::size_t>(got) != head.size()) {
    error = "the file changed while it was read";
    return -1;
  }
  // The order is needed: read_items counts on a checked magic, and the checks below on a
  // header_length that only a finished walk sets.
  if (check_magic(head, report) != 0 || read_items(head, report) != 0) return 1;
  check_header_sum(head, report);
  check_lengths(report);
  return 0;
}

}  // namespace

int inspect_header(std::string_view header, FileReport& report) {
  start_report(report);
  report.file_size = static_cast<std::int64_t>(header.size());
  const std::string head(header);
  // A result of 0 means only that the end item was reached. A wrong width or a duplicate item
  // still gives 0, so the caller must look at the item structure check as well.
  if (check_magic(head, report) != 0 || read_items(head, report) != 0) return -1;
  return 0;
}

int inspect_header(RawFile& file, FileReport& report, std::string& error) {
  // Turns the 1 of a faulty header into 0, because the report already tells of the fault.
  return read_header(file, report, error) < 0 ? -1 : 0;
}

int inspect_file(RawFile& file, FileReport& report, std::string& error) {
  const int header = read_header(file, report, error);
  // After a faulty magic or item walk there is no known start of the body, so its sum is left not
  // checked.
  if (header != 0) return header < 0 ? -1 : 0;
  return check_body_sum(file, report, error);
}

std::string item_name(std::uint16_t id) {
  if (id == pfh_id::end) return "end of header";
  const PfhItemDef* def = find_def(id);
  return def ? std::string(def->name) : "unknown item";
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Compared as unsigned, so that bytes from 0x80 up count as above 0x7E and print as two
    // digits, E9 as \xE9. Backslash and quote are escaped first, which keeps the quoted text
    // unambiguous.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte > 0x7E) {
      out += format("\\x%02X", byte);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// An unsigned 32-bit count cannot be negative, so the divisions need no correction for dates
// before 1970; the last time it can hold is 2106-02-07 06:28:15.
std::string utc_text(std::uint32_t seconds) {
  // Days to a civil date in the proleptic Gregorian calendar (H. Hinnant).
  const long days = static_cast<long>(seconds / 86400) + 719468;
  // Years are counted from 1 March, which puts the leap day last. For 740000000 seconds, days is
  // 8564 + 719468 = 728032, era 4, doe 143644, yoe 393, doy 104 and mp 3, which gives day 13,
  // month 6 and year 393 + 1600 = 1993.
  const long era = days / 146097;
  const long doe = days - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const long day = doy - (153 * mp + 2) / 5 + 1;
  const long month = mp < 10 ? mp + 3 : mp - 9;
  // January and February end the March-based year, so they belong to the next calendar year.
  const long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  // For the same 740000000 the rest is 70400 seconds, which is 19:33:20.
  const unsigned rest = seconds % 86400;
  return format("%04ld-%02ld-%02ld %02u:%02u:%02u UTC", year, month, day, rest / 3600,
                rest / 60 % 60, rest % 60);
}

std::string describe_value(const FileItem& item) {
  if (item.id == pfh_id::end) return "";
  const PfhItemDef* def = find_def(item.id);
  if (!def) {
    return item.value.empty() ? "0 bytes"
                              : format("%u bytes: %s", item.length, hex(item.value).c_str());
  }
  // A value of the wrong width is shown as raw bytes and never decoded, so the code below sees
  // only values of the expected size.
  if (def->width != 0 && item.length != def->width) {
    return format("%u bytes, expected %u: %s", item.length, def->width, hex(item.value).c_str());
  }
  if (def->kind == PfhKind::VariableText) return quote(item.value);
  if (def->kind == PfhKind::FixedText) {
    // A field of blanks only is shown as a count, as a quoted run of spaces would be hard to read.
    if (item.value.find_first_not_of(' ') == std::string::npos) {
      return format("%u blanks", item.length);
    }
    return quote(item.value);
  }
  const std::uint32_t value = get_le(item.value);
  std::string text = std::to_string(value);
  if (item.id == pfh_id::body_checksum || item.id == pfh_id::header_checksum) {
    text += " (" + hex16(value) + ")";
  } else if (is_time(item.id)) {
    // Zero is taken as no time given; converted, it would read as 1970-01-01.
    text += value == 0 ? " (not set)" : " (" + utc_text(value) + ")";
  } else if (item.id == pfh_id::compression_type) {
    static const char* const names[] = {"none", "PKARC", "PKZIP", "GZIP"};
    // The bound is tested before the table is indexed: 3 gives GZIP, 4 gives "unknown".
    text += value < std::size(names) ? format(" (%s)", names[value]) : " (unknown)";
  } else if (item.id == 0x20 && value >= 0x21 && value <= 0x7E) {
    // Reached only for visible ASCII, so 65 prints as 65 ('A') while a blank or control byte stays
    // a plain number.
    text += format(" ('%c')", static_cast<char>(value));
  }
  return text;
}

std::string format_details(std::string_view name, const FileReport& report) {
  // A string_view need not end in a zero byte, which %s requires, hence the copy.
  const std::string file(name);
  std::string text =
      format("%s: %lld bytes\n", file.c_str(), static_cast<long long>(report.file_size));
  if (!report.magic.empty()) {
    text += format("  %6d  %-30s %s\n", 0, "start of header", hex(report.magic).c_str());
  }
  for (const FileItem& item : report.items) {
    const std::string value = describe_value(item);
    // An empty value, as the end item has, would leave the name's padding at the end of the line,
    // so blanks are trimmed. Blanks inside a text value survive, because its closing quote comes
    // after them.
    text += format("  %6ld  %-30s %s", item.offset, id_and_name(item.id).c_str(), value.c_str());
    while (text.back() == ' ') text.pop_back();
    text += '\n';
  }
  for (const Check& check : report.checks) {
    // A pass reads "magic: pass, AA 55", a failure has a colon before its detail, and a check that
    // was not run has no detail and ends after its verdict.
    text += format("  %s: %s", check.name.c_str(), verdict_name(check.verdict).c_str());
    if (!check.detail.empty())
      text += (check.verdict == Verdict::fail ? ": " : ", ") + check.detail;
    text += '\n';
  }
  return text;
}

std::vector<std::string> failed_list(const FileReport& report, bool warned) {
  std::vector<std::string> failed;
  for (const Check& check : report.checks) {
    // Checks that were not run are left out: a file with a wrong magic lists only "magic", though
    // the checks after it were never reached.
    if (check.verdict == Verdict::fail) failed.push_back(check.name);
  }
  if (warned) failed.emplace_back("warnings");
  return failed;
}

std::string format_verdict(std::string_view name, const FileReport& report, bool warned) {
  const std::string file(name);
  // With `warned` set, a file that passes each check still gives "NAME: FAIL (warnings)".
  if (report.passed() && !warned) return file + ": PASS\n";
  std::string failed;
  for (const std::string& what : failed_list(report, warned)) {
    failed += (failed.empty() ? "" : ", ") + what;
  }
  return file + ": FAIL (" + failed + ")\n";
}

std::string format_report(std::string_view name, const FileReport& report) {
  return format_details(name, report) + format_verdict(name, report, false);
}

// `header_length` must come from a report whose items were read to an end item. The count is not
// compared with the file size, as check_body_sum does, and after a failure the chunks already
// written remain in `out`.
std::int64_t copy_body(RawFile& file, long header_length, RawFile& out) {
  if (file.seek(header_length, Whence::Start) != header_length) return -1;
  std::vector<char> buffer(chunk_size);
  std::int64_t copied = 0;
  for (;;) {
    const std::int64_t got = file.read(buffer.data(), buffer.size());
    if (got == 0) return copied;
    // The read error is tested first, so a negative count is never cast to a huge size for the
    // write. A short write counts as a failure as well.
    if (got < 0 || out.write(buffer.data(), static_cast<std::size_t>(got)) != got) return -1;
    copied += got;
  }
}

}  // namespace tovrank::pfhinfo
