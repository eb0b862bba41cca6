// The pure parts of MS-DOS path handling: splitting a path into its drive
// and names, drive letters, the trailing dot, and the choice among names
// that differ only in case. No file system is touched here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovrank {

struct DosPath {
  int drive = 0;                   // 1 = A ... 26 = Z; 0 when the path names no drive
  bool rooted = false;             // a separator follows the drive (or starts the path)
  std::vector<std::string> names;  // as written, empty names left out
};

// Both "\" and "/" separate names; "X:" at the very start names drive X.
DosPath split_dos_path(std::string_view path);

// 'a' and 'A' give 1 ... 'z' and 'Z' give 26; anything else 0.
int drive_number(char letter);
// 1 gives 'A'; a number outside 1 to 26 gives '\0'.
char drive_letter(int drive);
// The environment variable that maps `drive` to a host directory.
std::string drive_variable(int drive);

// `name` up to its first "." that follows a character other than ".": the
// base name of the name split. Leading dots belong to it; a name without
// such a "." is its own base.
std::string_view base_name(std::string_view name);

// "NAME." names "NAME" on MS-DOS; "..", "." and "NAME.." stay as they are.
std::string_view without_trailing_dot(std::string_view name);

bool equal_ignoring_case(std::string_view a, std::string_view b);

// ASCII letters in upper or lower case; every other byte as it is.
char upper_ascii(char c);
char lower_ascii(char c);
std::string upper_ascii(std::string_view text);

// Which of `entries` (the names of a directory, in any order) MS-DOS would
// take for `name`: the exact name when present, else the first in byte order
// that equals it without regard to ASCII case. Empty when none matches.
std::string pick_name(std::string_view name, const std::vector<std::string>& entries);

// dir + "/" + name, without doubling the separator after "/"; an empty
// dir gives name alone.
std::string join_host_path(std::string_view dir, std::string_view name);

}  // namespace tovrank
