// A PKZIP archive body unpacked in memory: a packed upload holds one file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovrank::inbound {

// The largest file an archive may unpack to: far above any upload a
// server takes, and a bound on what a crafted archive can make us hold.
inline constexpr std::size_t kMaxUnpacked = 16u << 20;

// The one file of `archive` into `content`, checked against its CRC. 0,
// or -1 with `why` saying what is wrong (not an archive, more than one
// file, a method or size we do not take, a damaged entry).
int unpack_single(std::string_view archive, std::string& content, std::string& why);

}  // namespace tovrank::inbound
