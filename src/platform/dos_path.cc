/*
 * Works on the bytes of a path in one pass from left to right, and folds case by ASCII arithmetic
 * alone, so no locale changes a result. split_dos_path hands on "." and ".." as ordinary names;
 * resolving them is left to its caller.
 */
#include "platform/dos_path.h"

namespace tovrank {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper_ascii(c);
  return out;
}

// "c:\a\\b/" gives drive 3, rooted, names "a" and "b"; "C:X" gives drive 3, not rooted, name "X".
DosPath split_dos_path(std::string_view path) {
  DosPath result;
  if (path.size() >= 2 && path[1] == ':' && drive_number(path[0]) != 0) {
    result.drive = drive_number(path[0]);
    path.remove_prefix(2);
  }
  result.rooted = !path.empty() && is_separator(path[0]);
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    if (end > start) result.names.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

int drive_number(char letter) {
  if (letter >= 'A' && letter <= 'Z') return letter - 'A' + 1;
  if (letter >= 'a' && letter <= 'z') return letter - 'a' + 1;
  return 0;
}

char drive_letter(int drive) {
  return drive >= 1 && drive <= 26 ? static_cast<char>('A' + drive - 1) : '\0';
}

std::string drive_variable(int drive) {
  // Expects 1 to 26: for other numbers drive_letter's '\0' would become the last character of the
  // string.
  return std::string("TOVRANK_DRIVE_") + drive_letter(drive);
}

std::string_view base_name(std::string_view name) {
  const std::size_t start = name.find_first_not_of('.');
  if (start == std::string_view::npos) return name;
  // When no "." is left, find gives npos and substr keeps the whole name. ".a.b" gives ".a".
  return name.substr(0, name.find('.', start));
}

std::string_view without_trailing_dot(std::string_view name) {
  if (name.size() >= 2 && name.back() == '.' && name[name.size() - 2] != '.') {
    name.remove_suffix(1);
  }
  return name;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

std::string pick_name(std::string_view name, const std::vector<std::string>& entries) {
  const std::string* best = nullptr;
  for (const std::string& entry : entries) {
    if (entry == name) return entry;
    // The search goes on after a match by case, as the exact name may still come; keeping the
    // smallest makes the order of entries irrelevant.
    if (equal_ignoring_case(entry, name) && (best == nullptr || entry < *best)) best = &entry;
  }
  return best != nullptr ? *best : std::string();
}

std::string join_host_path(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

}  // namespace tovrank
