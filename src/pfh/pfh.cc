#include "pfh/pfh.h"

#include <algorithm>
#include <cstdlib>

#include "run/common.h"

namespace tovrank {

namespace {

std::size_t index_of(std::uint16_t id) {
  for (std::size_t i = 0; i < pfh_items.size(); ++i) {
    if (pfh_items[i].id == id) return i;
  }
  std::abort();  // not an item of the header: a programming error
}

void put_text(std::string& out, const std::string& text, std::size_t width) {
  const std::size_t n = std::min(text.size(), width);
  out.append(text, 0, n);
  out.append(width - n, ' ');
}

}  // namespace

const PfhItemDef* find_pfh_item(std::uint16_t id) {
  for (const PfhItemDef& def : pfh_items) {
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

void PfhHeader::set_number(std::uint16_t id, std::uint32_t value) { item(id).value = value; }

void PfhHeader::set_text(std::uint16_t id, std::string_view value) {
  PfhItem& it = item(id);
  it.value = std::string(value);
  if (pfh_items[index_of(id)].kind == PfhKind::VariableText) {
    it.length = static_cast<std::uint16_t>(std::min<std::size_t>(value.size(), 255));
  }
}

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
  return length;
}

std::string encode_header(const PfhHeader& header) {
  std::string out(header.magic.begin(), header.magic.end());
  for (std::size_t i = 0; i < pfh_items.size(); ++i) {
    const PfhItemDef& def = pfh_items[i];
    const PfhItem& it = header.items[i];
    put_le(out, it.id, 2);
    put_le(out, it.length & 0xFF, 1);
    if (def.kind == PfhKind::Number) {
      put_le(out, std::get<std::uint32_t>(it.value), def.width);
    } else {
      const std::size_t width =
          def.kind == PfhKind::FixedText ? def.width : static_cast<std::size_t>(it.length & 0xFF);
      put_text(out, std::get<std::string>(it.value), width);
    }
  }
  put_le(out, pfh_id::end, 2);
  put_le(out, 0, 1);
  return out;
}

std::uint16_t byte_sum(std::string_view bytes, std::uint16_t sum) {
  for (const char c : bytes) sum = static_cast<std::uint16_t>(sum + static_cast<unsigned char>(c));
  return sum;
}

int write_header(RawFile& out, const PfhHeader& header) {
  const std::string bytes = encode_header(header);
  if (out.seek(0, Whence::Start) != 0) return -1;
  return out.write(bytes.data(), bytes.size()) == static_cast<std::int64_t>(bytes.size()) ? 0 : -1;
}

}  // namespace tovrank
