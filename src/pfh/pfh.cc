/*
 * Turns a PfhHeader into file bytes and puts them in front of a body. A header starts with
 * reset_header, is filled through the set and add methods, and is encoded by merging the fixed
 * table with the optional items in ascending id order. header_length and encode_header must agree
 * to the byte, because the place of the body rests on that length. Of the two writers, one sums
 * the header by reading it back from the file; the other sums the body while copying and writes
 * the header last.
 */
#include "pfh/pfh.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/common.h"

namespace tovrank {

namespace {

// Bodies are streamed through a buffer this large: big enough that a
// large body costs few system calls, small beside the process itself.
constexpr std::size_t chunk_size = 128 * 1024;

std::size_t index_of(std::uint16_t id) {
  for (std::size_t i = 0; i < pfh_items.size(); ++i) {
    if (pfh_items[i].id == id) return i;
  }
  std::abort();  // not an item of the header: a programming error
}

// Appends exactly `width` characters: a longer text is cut, a shorter one is filled with blanks,
// so the bytes written match the length byte before them.
void put_text(std::string& out, const std::string& text, std::size_t width) {
  const std::size_t n = std::min(text.size(), width);
  out.append(text, 0, n);
  out.append(width - n, ' ');
}

std::uint16_t text_length(std::string_view value) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(value.size(), 255));
}

// Value bytes of `it` as written: a variable text has its length byte's count.
std::size_t value_width(const PfhItemDef& def, const PfhItem& it) {
  // The mask matches the one in put_item, so the count of characters and the length byte cannot
  // disagree. Numbers and fixed texts go by the table's width.
  return def.kind == PfhKind::VariableText ? static_cast<std::size_t>(it.length & 0xFF) : def.width;
}

void put_item(std::string& out, const PfhItemDef& def, const PfhItem& it) {
  put_le(out, it.id, 2);
  put_le(out, it.length & 0xFF, 1);
  if (def.kind == PfhKind::Number) {
    // std::get throws if the item holds a text here. A value too big for the width loses its high
    // bytes: 0x102 in a one-byte item is written as 02.
    put_le(out, std::get<std::uint32_t>(it.value), def.width);
  } else {
    put_text(out, std::get<std::string>(it.value), value_width(def, it));
  }
}

// The optional item of `id`, added in its place when there is none.
PfhItem& optional_item(std::vector<PfhItem>& items, std::uint16_t id) {
  if (!find_optional_pfh_item(id)) std::abort();  // not an optional item: a programming error
  auto at = items.begin();
  while (at != items.end() && at->id < id) ++at;
  // The scan stopped at the first id not below this one, so inserting here keeps the ids
  // ascending, as encode_header needs. A later insert can move the items, so the reference is for
  // use at once.
  if (at == items.end() || at->id != id) at = items.insert(at, PfhItem{id, 0, {}});
  return *at;
}

}  // namespace

const PfhItemDef* find_pfh_item(std::uint16_t id) {
  for (const PfhItemDef& def : pfh_items) {
    if (def.id == id) return &def;
  }
  return nullptr;
}

const PfhItemDef* find_optional_pfh_item(std::uint16_t id) {
  for (const PfhItemDef& def : pfh_optional_items) {
    if (def.id == id) return &def;
  }
  return nullptr;
}

PfhItem& PfhHeader::item(std::uint16_t id) { return items[index_of(id)]; }
const PfhItem& PfhHeader::item(std::uint16_t id) const { return items[index_of(id)]; }

std::uint32_t PfhHeader::number(std::uint16_t id) const {
  return std::get<std::uint32_t>(item(id).value);
}

const std::string& PfhHeader::text(std::uint16_t id) const {
  return std::get<std::string>(item(id).value);
}

// Only the value changes; id and length stay as reset_header left them, which is why the reset has
// to come first.
void PfhHeader::set_number(std::uint16_t id, std::uint32_t value) { item(id).value = value; }

void PfhHeader::set_text(std::uint16_t id, std::string_view value) {
  PfhItem& it = item(id);
  it.value = std::string(value);
  // The value keeps its full text and only the count is capped: 300 characters give length 255,
  // and put_text drops the last 45 on writing.
  if (pfh_items[index_of(id)].kind == PfhKind::VariableText) it.length = text_length(value);
}

void PfhHeader::add_number(std::uint16_t id, std::uint32_t value) {
  PfhItem& it = optional_item(optional_items, id);
  it.length = find_optional_pfh_item(id)->width;
  it.value = value;
}

void PfhHeader::add_text(std::uint16_t id, std::string_view value) {
  PfhItem& it = optional_item(optional_items, id);
  // Every optional text is a variable one.
  if (find_optional_pfh_item(id)->kind != PfhKind::VariableText) std::abort();
  it.length = text_length(value);
  it.value = std::string(value);
}

// Needed before the setters and the encoder: a fresh PfhItem has id 0, the id of the end item, and
// holds a number even where the table wants a text.
void reset_header(PfhHeader& header) {
  header.magic = pfh_magic;
  for (std::size_t i = 0; i < pfh_items.size(); ++i) {
    const PfhItemDef& def = pfh_items[i];
    PfhItem& it = header.items[i];
    it.id = def.id;
    it.length = def.width;
    if (def.kind == PfhKind::Number) {
      it.value = std::uint32_t{0};
    } else {
      it.value = std::string(def.width, ' ');
    }
  }
  header.optional_items.clear();
}

void put_le(std::string& out, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) {
    out.push_back(static_cast<char>(value & 0xFF));
    value >>= 8;
  }
}

std::uint32_t get_le(std::string_view bytes) {
  std::uint32_t value = 0;
  const std::size_t n = std::min<std::size_t>(bytes.size(), 4);
  // Starts at the last byte, the most significant: 34 12 gives 0x12, then 0x1234. Bytes past the
  // fourth are ignored, and empty input gives 0.
  for (std::size_t i = n; i-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  }
  return value;
}

std::uint32_t header_length(const PfhHeader& header) {
  std::uint32_t length = pfh_fixed_length;
  for (std::size_t i = 0; i < pfh_items.size(); ++i) {
    if (pfh_items[i].kind == PfhKind::VariableText) length += header.items[i].length & 0xFF;
  }
  for (const PfhItem& it : header.optional_items) {
    // The 3 is the id and length bytes, which pfh_fixed_length already covers for the fixed table:
    // a BID of 5 characters adds 8.
    length += 3 + value_width(*find_optional_pfh_item(it.id), it);
  }
  return length;
}

std::string encode_header(const PfhHeader& header) {
  std::string out(header.magic.begin(), header.magic.end());
  auto optional = header.optional_items.begin();
  // Writes the waiting optional items with ids below `id`. The iterator only moves forward, so
  // 0x20 and 0x21 land before the title 0x22, and 0x24 and 0x25 between keywords and user file
  // name.
  const auto put_optional_before = [&](std::uint32_t id) {
    for (; optional != header.optional_items.end() && optional->id < id; ++optional) {
      put_item(out, *find_optional_pfh_item(optional->id), *optional);
    }
  };
  for (std::size_t i = 0; i < pfh_items.size(); ++i) {
    put_optional_before(pfh_items[i].id);
    put_item(out, pfh_items[i], header.items[i]);
  }
  put_optional_before(0x10000);  // the rest, beyond every 16-bit id
  put_le(out, pfh_id::end, 2);
  put_le(out, 0, 1);
  return out;
}

std::uint16_t byte_sum(std::string_view bytes, std::uint16_t sum) {
  // The cast counts a byte 0xFF as 255 even where char is signed. The sum wraps at 16 bits, so
  // 0xFFFF plus 2 gives 1, and summing in chunks gives the same result as in one go.
  for (const char c : bytes) sum = static_cast<std::uint16_t>(sum + static_cast<unsigned char>(c));
  return sum;
}

std::string ax25_address(std::string_view callsign) {
  // Without a "-" the whole callsign is taken. A result longer than six is not cut here but by
  // put_text, at the item's width.
  std::string address(callsign.substr(0, callsign.find('-')));
  while (address.size() < 6) address += ' ';
  return address;
}

int write_header(RawFile& out, const PfhHeader& header) {
  const std::string bytes = encode_header(header);
  if (out.seek(0, Whence::Start) != 0) return -1;
  return out.write(bytes.data(), bytes.size()) == static_cast<std::int64_t>(bytes.size()) ? 0 : -1;
}

int sum_file(Platform& os, RawFile& file, std::uint64_t& length, std::uint16_t& sum) {
  std::vector<char> buffer(chunk_size);
  // Both results restart at 0, and after a read error they hold what was counted up to then.
  length = 0;
  sum = 0;
  for (;;) {
    os.end_if_signalled();
    const long got = file.read(buffer.data(), buffer.size());
    if (got == 0) return 0;
    if (got < 0) return -1;
    sum = byte_sum(std::string_view(buffer.data(), static_cast<std::size_t>(got)), sum);
    length += static_cast<std::uint64_t>(got);
  }
}

bool write_header_and_body(Platform& os, RawFile& out, RawFile& body, PfhHeader& header,
                           std::uint64_t body_length) {
  // The body checksum is not worked out here, so it must already be in the header, where it counts
  // towards the header sum.
  header.set_number(pfh_id::header_checksum, 0);
  const std::uint32_t length = header_length(header);
  if (write_header(out, header) != 0 || out.seek(0, Whence::Start) != 0) return false;
  // The header read back and summed, its checksum still 0.
  std::uint64_t got = 0;
  std::uint16_t sum = 0;
  // Reads to the end of `out`, so a file that held more than the new header fails on the length.
  if (sum_file(os, out, got, sum) != 0 || got != length) return false;
  header.set_number(pfh_id::header_checksum, sum);
  if (write_header(out, header) != 0 || body.seek(0, Whence::Start) != 0) return false;
  const long copied = copy_file_chunks(os, body, out);
  if (copied < 0 || static_cast<std::uint64_t>(copied) != body_length) return false;
  const long end = out.seek(0, Whence::End);
  return end >= 0 && static_cast<std::uint64_t>(end) == length + body_length;
}

}  // namespace tovrank

namespace tovrank {

bool write_upload_file(Platform& os, RawFile& out, RawFile& body, PfhHeader& header,
                       std::uint64_t body_length) {
  const std::uint32_t length = header_length(header);
  // Leaves a gap the size of the header, filled at the end once the body sum is known.
  if (out.seek(length, Whence::Start) != static_cast<std::int64_t>(length)) return false;
  // No larger than the body: a small one then needs no mapping of its own
  // (the C library maps 128 KiB and more apart, an mmap and a munmap).
  std::vector<char> buffer(static_cast<std::size_t>(
      std::max<std::uint64_t>(std::min<std::uint64_t>(body_length, chunk_size), 1)));
  std::uint16_t sum = 0;
  for (std::uint64_t left = body_length; left > 0;) {
    os.end_if_signalled();
    // Never asks for more than is left, so bytes of `body` beyond body_length are neither copied
    // nor summed. A short read just takes another round.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    const std::int64_t got = body.read(buffer.data(), want);
    // A body that ends early is not the body the sizes describe.
    if (got <= 0) return false;
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
    if (out.write(chunk.data(), chunk.size()) != got) return false;
    sum = byte_sum(chunk, sum);
    left -= static_cast<std::uint64_t>(got);
  }
  // Has to be set before the header is summed, since its two bytes are part of that sum.
  header.set_number(pfh_id::body_checksum, sum);
  // The header checksum is the sum of the header with that item 0.
  header.set_number(pfh_id::header_checksum, 0);
  header.set_number(pfh_id::header_checksum, byte_sum(encode_header(header)));
  if (write_header(out, header) != 0) return false;
  const std::int64_t end = out.seek(0, Whence::End);
  // The end must fall right after the body; a longer file, such as one with older bytes behind it,
  // is refused.
  return end >= 0 && static_cast<std::uint64_t>(end) == length + body_length;
}

}  // namespace tovrank
