// The message file's name as the command line gives it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovrank {

// A message file name longer than this is refused.
inline constexpr std::size_t kMessageNameLength = 39;

// The base name is the name up to the end of its first run of characters
// other than "." (leading dots stay in it); the extension is the next such
// run, empty when there is none. Anything after it is ignored.
void split_message_name(std::string_view name, std::string& base, std::string& ext);

}  // namespace tovrank
