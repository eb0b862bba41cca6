/*
 * Splits a message name at its runs of dots: "A..B.C" gives base "A" and extension "B", and ".C"
 * is dropped.
 */
#include "core/message_name.h"

#include "platform/dos_path.h"

namespace tovrank {

void split_message_name(std::string_view name, std::string& base, std::string& ext) {
  base.assign(base_name(name));
  const std::size_t start = name.find_first_not_of('.', base.size());
  ext.clear();
  if (start != std::string_view::npos)
    ext.assign(name.substr(start, name.find('.', start) - start));
}

}  // namespace tovrank
