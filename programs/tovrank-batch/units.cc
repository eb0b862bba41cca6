/*
 * Works out a service's environment and command line from its unit files, without asking systemd.
 * read_unit takes the first readable unit file, then lays the drop-ins over it; apply adds each
 * file's settings to what the earlier ones left. Variables are put into ExecStart last, once all
 * files are read, since a drop-in may still change them. Files that cannot be read are passed
 * over.
 */
#include "tovrank-batch/units.h"

#include <algorithm>
#include <cstddef>
#include <memory>

#include "platform/dos_path.h"

namespace tovrank::batch {

namespace {

// The most bytes a file may hold, 1 MiB. It is tested after each piece is added, so the text can
// exceed it by one buffer at most before the read fails.
constexpr std::int64_t kUnitLimit = 1 << 20;

// The text of the file at host path `path`; false when it cannot be read.
bool read_text(Platform& os, const std::string& path, std::string& text) {
  // `text` is complete only when the result is true; after a failure it may hold a part, or still
  // what an earlier file left.
  const std::unique_ptr<RawFile> file = os.open_raw(path, RawMode::Read);
  if (!file) return false;
  text.clear();
  char buffer[8192];
  for (;;) {
    const std::int64_t n = file->read(buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(buffer, static_cast<std::size_t>(n));
    if (static_cast<std::int64_t>(text.size()) > kUnitLimit) return false;
  }
}

std::string_view trimmed(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t\r") + 1 - start);
}

// $NAME and ${NAME} of `word` from `environment`; "$NAME" as a whole word
// becomes its value's words, as systemd splits it.
void expand(const std::string& word, const std::map<std::string, std::string>& environment,
            std::vector<std::string>& words) {
  // A name that is not set counts as empty.
  const auto value_of = [&environment](const std::string& name) {
    const auto it = environment.find(name);
    return it == environment.end() ? std::string() : it->second;
  };
  // With A set to "x y", the word "$A" adds the two words x and y, and an empty A adds none.
  // "${A}" below adds exactly one word, "x y", even when it is empty.
  if (word.size() > 1 && word[0] == '$' && word[1] != '{') {
    for (const std::string& part : unit_words(value_of(word.substr(1)))) words.push_back(part);
    return;
  }
  std::string out;
  for (std::size_t at = 0; at < word.size(); ++at) {
    const std::size_t close = word.find('}', at);
    if (word.compare(at, 2, "${") == 0 && close != std::string::npos) {
      out += value_of(word.substr(at + 2, close - at - 2));
      // Goes on behind the brace, so the value put in is not searched for names again. A "${"
      // without a closing brace is copied as it stands.
      at = close;
    } else {
      out += word[at];
    }
  }
  words.push_back(out);
}

// Writes over what earlier calls left, so the order of the calls decides which value wins. Lines
// outside [Service], also those before the first section header, have no effect.
void apply(std::string_view text, UnitSettings& settings, std::string& exec_start) {
  bool service = false;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = trimmed(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      service = line == "[Service]";
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!service || equals == std::string_view::npos) continue;
    const std::string_view key = trimmed(line.substr(0, equals));
    const std::string_view value = trimmed(line.substr(equals + 1));
    if (key == "Environment") {
      // unit_words has taken the quotes off by now: "A=1 2" in quotes, then B=3, sets A to "1 2"
      // and B to "3". The first "=" splits, so a value may hold others; a word without one is
      // dropped.
      for (const std::string& pair : unit_words(value)) {
        const std::size_t at = pair.find('=');
        if (at != std::string::npos) settings.environment[pair.substr(0, at)] = pair.substr(at + 1);
      }
    } else if (key == "ExecStart") {
      // An empty ExecStart= clears the one before, as a drop-in does.
      exec_start = std::string(value);
    }
  }
}

}  // namespace

std::vector<std::string> unit_dirs(const std::string& program_dir) {
  std::string dir = program_dir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir == "/usr/bin" || dir == "/usr/local/bin" || dir == "/bin") {
    return {"/etc/systemd/system", "/run/systemd/system", "/usr/local/lib/systemd/system",
            "/lib/systemd/system", "/usr/lib/systemd/system"};
  }
  // "/opt/x/bin" gives "/opt/x". "/sbin" leaves nothing before its slash, so the root stands in
  // for it below.
  const std::string prefix = dir.substr(0, dir.rfind('/'));
  return {join_host_path(prefix.empty() ? "/" : prefix, "etc/systemd/system"),
          join_host_path(prefix.empty() ? "/" : prefix, "lib/systemd/system")};
}

UnitSettings read_unit(Platform& os, const std::vector<std::string>& dirs,
                       const std::string& unit) {
  UnitSettings settings;
  std::string exec_start;
  std::string text;
  for (const std::string& dir : dirs) {
    const std::string path = join_host_path(dir, unit);
    if (!read_text(os, path, text)) continue;
    settings.found = true;
    settings.files.push_back(path);
    apply(text, settings, exec_start);
    break;
  }
  // Drop-ins alone do not make a service: without a unit file they are not read.
  if (!settings.found) return settings;
  // Drop-ins of every directory, by file name; a name in an earlier
  // directory hides the same name in a later one.
  std::map<std::string, std::string> drop_ins;
  // Walked from the last directory to the first, so that the entry of an earlier directory
  // overwrites that of a later one. The map then gives the names in byte order, 10-a.conf before
  // 20-b.conf, whichever directory holds them.
  for (auto dir = dirs.rbegin(); dir != dirs.rend(); ++dir) {
    const std::string drop_dir = join_host_path(*dir, unit + ".d");
    std::vector<DirFile> files;
    if (os.list_dir(drop_dir, files) != 0) continue;
    for (const DirFile& file : files) {
      // Longer than 5, so that a file named just ".conf" does not count.
      if (file.name.size() > 5 && file.name.ends_with(".conf"))
        drop_ins[file.name] = join_host_path(drop_dir, file.name);
    }
  }
  for (const auto& [name, path] : drop_ins) {
    if (!read_text(os, path, text)) continue;
    settings.files.push_back(path);
    apply(text, settings, exec_start);
  }
  for (const std::string& word : unit_words(exec_start)) {
    expand(word, settings.environment, settings.exec_start);
  }
  return settings;
}

std::vector<std::string> unit_words(std::string_view value) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  // `any` tells a word that has begun from none at all, so a pair of quotes with nothing inside
  // gives an empty word, while a run of blanks gives none. Quotes may open or close inside a word:
  // a "b c"d gives a and b cd. A quote left open keeps the rest together.
  bool any = false;
  for (const char c : value) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

std::string option_value(const std::vector<std::string>& words, std::string_view option) {
  std::string value;
  // Stops one word short of the end, so words[i + 1] exists; an option that comes last has no
  // value and changes nothing.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == option) value = words[i + 1];
  }
  return value;
}

}  // namespace tovrank::batch
