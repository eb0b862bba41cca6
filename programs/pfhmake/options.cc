/*
 * Reads pfhmake's command line into MakeOptions and writes the usage text, both from the same
 * option_table. parse_options looks for help and version first, then walks the arguments, giving
 * each to take_option or take_file, and ends with the checks and defaults of finish_options. An
 * option's take function stores its value, or returns false with a reason; take_option puts the
 * option's name before that reason, and the caller gets -1 with the message in `why`.
 */
#include "pfhmake/options.h"

#include <algorithm>
#include <cstdint>

#include "core/common.h"
#include "core/utc_date.h"
#include "pfh/server_rules.h"

namespace tovrank::pfhmake {

namespace {

// Digits only: no sign, no blank, no base prefix.
bool parse_number(std::string_view text, std::uint64_t most, std::uint64_t& value) {
  // Without this test an empty text would pass as 0, since the loop would not run.
  if (text.empty()) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so value is never above `most` when it is multiplied and cannot
    // overflow with the 32-bit limits used here. With most 255, "256" goes 2, 25, 256 and is
    // refused. Leading zeros are accepted.
    if (value > most) return false;
  }
  return true;
}

// For the take functions, which return bool; fail below does the same for the functions that
// return 0 or -1.
bool refuse(std::string& why, std::string text) {
  why = std::move(text);
  return false;
}

// The member pointer is a template argument, so each field gets a plain function that fits the
// table's take column. A repeated option overwrites the earlier value.
template <auto Field>
bool take_text(MakeOptions& options, std::string_view value, std::string& why) {
  if (value.size() > kMaxText) return refuse(why, format("longer than %zu characters", kMaxText));
  options.*Field = std::string(value);
  return true;
}

// Most is a 32-bit value and parse_number accepts nothing above it, so the cast to 32 bits loses
// nothing.
template <auto Field, std::uint32_t Most>
bool take_number(MakeOptions& options, std::string_view value, std::string& why) {
  std::uint64_t number = 0;
  if (!parse_number(value, Most, number)) {
    // The length goes with the pointer because a string_view need not end in a null character.
    return refuse(why,
                  format("\"%.*s\" is not a number from 0 to %u", static_cast<int>(value.size()),
                         value.data(), static_cast<unsigned>(Most)));
  }
  options.*Field = static_cast<std::uint32_t>(number);
  return true;
}

// The uploader item has room for six characters before the SSID.
bool take_source(MakeOptions& options, std::string_view value, std::string& why) {
  // With no "-", find gives npos and the whole value is the call. "NOCALL-12" is measured as
  // "NOCALL", six characters, and passes; "-12" has an empty call and is refused. The value is
  // stored with its SSID.
  const std::string_view call = value.substr(0, value.find('-'));
  if (call.empty()) return refuse(why, "no callsign given");
  if (call.size() > 6) return refuse(why, "callsign longer than 6 characters before its SSID");
  return take_text<&MakeOptions::source>(options, value, why);
}

bool known_file_type(std::uint64_t type) {
  // Both ends of a range belong to it: 4 is found in the row 3 to 5.
  return std::any_of(
      file_type_table.begin(), file_type_table.end(),
      [type](const FileTypeDef& def) { return type >= def.first && type <= def.last; });
}

bool take_type(MakeOptions& options, std::string_view value, std::string& why) {
  std::uint64_t type = 0;
  // The limit of 255 alone is not enough: 11 parses but is in no row of file_type_table. The
  // message spells out the accepted numbers, so a new row there needs a change here too.
  if (!parse_number(value, 255, type) || !known_file_type(type)) {
    return refuse(why, format("\"%.*s\" is not a file type (0 to 10, or 255)",
                              static_cast<int>(value.size()), value.data()));
  }
  options.file_type = static_cast<std::uint32_t>(type);
  return true;
}

bool take_bbs_type(MakeOptions& options, std::string_view value, std::string& why) {
  // Refuses an empty value as well, so value[0] exists below.
  if (value.size() != 1) return refuse(why, "one character expected");
  options.bbs_type = value[0];
  return true;
}

bool take_expire_at(MakeOptions& options, std::string_view value, std::string& why) {
  std::int64_t seconds = 0;
  if (!parse_utc_date(value, seconds)) {
    return refuse(why, format("\"%.*s\" is not a date YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ",
                              static_cast<int>(value.size()), value.data()));
  }
  options.expire_at = seconds;
  return true;
}

struct CompressName {
  std::string_view name;
  Compress compress;
};

constexpr CompressName compress_names[] = {
    {"never", Compress::Never}, {"always", Compress::Always}, {"auto", Compress::Auto}};

bool take_compress(MakeOptions& options, std::string_view value, std::string& why) {
  // The match is exact and regards case: "Auto" is refused.
  for (const CompressName& entry : compress_names) {
    if (entry.name == value) {
      options.compress = entry.compress;
      return true;
    }
  }
  return refuse(why, format("\"%.*s\" is not never, always or auto", static_cast<int>(value.size()),
                            value.data()));
}

bool take_server(MakeOptions& options, std::string_view value, std::string& why) {
  // is_server decides which names are accepted, but the message and the option's note in
  // option_table spell them out and must follow it.
  if (!pfhinfo::is_server(value)) {
    return refuse(why, format("\"%.*s\" is not pi_pacsat or pacsatsw",
                              static_cast<int>(value.size()), value.data()));
  }
  options.server = value;
  return true;
}

// The value is ignored here and in the other flags: option_value has already refused one for an
// option whose value column is empty. The parameters are there to fit the take column.
bool take_strict(MakeOptions& options, std::string_view, std::string&) {
  options.strict = true;
  return true;
}

bool take_force(MakeOptions& options, std::string_view, std::string&) {
  options.force = true;
  return true;
}

bool take_help(MakeOptions& options, std::string_view, std::string&) {
  options.help = true;
  return true;
}

bool take_version(MakeOptions& options, std::string_view, std::string&) {
  options.version = true;
  return true;
}

const OptionDef* find_option(std::string_view name) {
  for (const OptionDef& def : option_table) {
    // Names must match in full; abbreviations are not looked for. An empty short_name means there
    // is none and is not compared.
    if (def.name == name || (!def.short_name.empty() && def.short_name == name)) return &def;
  }
  return nullptr;
}

int fail(std::string& why, std::string text) {
  why = std::move(text);
  return -1;
}

// The value of args[i]'s option: after its "=", else the next argument.
int option_value(const std::vector<std::string>& args, std::size_t& i, const OptionDef& def,
                 std::string_view name, std::string_view& value) {
  const std::string_view arg = args[i];
  // The argument is longer than the name only when take_option cut it at "=". For "--type=5" the
  // name has 6 characters and the value starts at 7. "--type=" gives an empty value, which is left
  // to the take function to judge.
  if (arg.size() > name.size()) {
    value = arg.substr(name.size() + 1);
    return def.value.empty() ? -1 : 0;
  }
  if (def.value.empty()) return 0;
  if (i + 1 == args.size()) return -1;
  // Moves the caller's index too, so the value is not read again as an argument. It is taken
  // whatever it looks like: a title may start with "-".
  value = args[++i];
  return 0;
}

int take_option(const std::vector<std::string>& args, std::size_t& i, MakeOptions& options,
                std::string& why) {
  const std::string_view arg = args[i];
  // Only long options are cut at "="; "-o=F" is looked up whole and is unknown.
  const std::string name(arg.substr(0, arg.starts_with("--") ? arg.find('=') : arg.npos));
  const OptionDef* def = find_option(name);
  if (!def) return fail(why, "unknown option " + name);
  std::string_view value;
  if (option_value(args, i, *def, name, value) != 0) {
    // option_value fails in two ways only, a value given to a flag or a value missing, and the
    // value column tells which it was.
    return fail(why, def->value.empty() ? name + " takes no value"
                                        : name + " needs a value " + std::string(def->value));
  }
  std::string reason;
  if (!def->take(options, value, reason)) return fail(why, name + ": " + reason);
  return 0;
}

int take_file(const std::string& arg, MakeOptions& options, std::string& why) {
  if (!options.file.empty()) return fail(why, "one FILE only: " + options.file + " and " + arg);
  // An empty options.file stands for "no FILE yet" in the test above and in finish_options, so an
  // empty name must not be stored.
  if (arg.empty()) return fail(why, "FILE is an empty name");
  options.file = arg;
  return 0;
}

// Help and the version are shown whatever else the arguments hold.
bool asks_for(const std::vector<std::string>& args, std::string_view name,
              std::string_view short_name = {}) {
  // Looks at each argument without knowing which are values, so "--title --help" shows the help.
  // After "--" the same word is a file name.
  for (const std::string& arg : args) {
    if (arg == "--") return false;
    if (arg == name || (!short_name.empty() && arg == short_name)) return true;
  }
  return false;
}

// What no single option can check, then the defaults that come from FILE.
int finish_options(MakeOptions& options, std::string& why) {
  if (options.file.empty()) return fail(why, "no FILE given");
  if (options.source.empty()) return fail(why, "--source CALL is required");
  if (options.file_type == 255 && !options.description) {
    return fail(why, "--type 255 needs a --description of the file");
  }
  // expire_days must stay unset until --expire is given: a default filled in before this test
  // would make it refuse each --expire-at.
  if (options.expire_days && options.expire_at) {
    return fail(why, "--expire and --expire-at: give one of them");
  }
  const std::string name(leaf_name(options.file));
  // Defaults go in only where the option was not given. For FILE "notes.txt" the output is
  // "notes.txt.out", and the title and user name are "notes.txt".
  if (options.output.empty()) options.output = name + ".out";
  if (!options.title) options.title = name;
  if (!options.user_name) options.user_name = name;
  return 0;
}

// One line per option; a note that would run past column 80 goes below.
std::string option_line(const OptionDef& def) {
  // Four blanks take the place of "-o, ", so the long names line up.
  std::string names = def.short_name.empty() ? "    " : std::string(def.short_name) + ", ";
  names += std::string(def.name) + (def.value.empty() ? "" : " " + std::string(def.value));
  std::string line =
      format("  %-22s  %.*s", names.c_str(), static_cast<int>(def.help.size()), def.help.data());
  if (def.note.empty()) return line + "\n";
  const std::string note = "(" + std::string(def.note) + ")";
  // 26 is where the help text starts: 2 blanks, 22 for the names, 2 blanks. The note of --source
  // ends at 26 + 40 + 1 + 10 = 77 and stays on the line; that of --user-name would end at 93 and
  // goes below.
  if (line.size() + 1 + note.size() > 80) return line + "\n" + std::string(26, ' ') + note + "\n";
  return line + " " + note + "\n";
}

}  // namespace

// Rows are printed in this order. An empty value column makes the option a flag, for the parser
// and the usage text alike. The defaults in the notes are only text, so a changed default must be
// changed here as well. Names with their value fit the 22 columns of option_line; "--description
// TEXT" with its four blanks fills them exactly.
const std::vector<OptionDef> option_table = {
    {"--output", "-o", "OUT", "upload file to write", "default: FILE's name + \".out\"",
     take_text<&MakeOptions::output>},
    {"--source", "", "CALL", "source callsign, also the AX.25 uploader", "required", take_source},
    {"--dest", "", "CALL", "destination", "default: ALL", take_text<&MakeOptions::destination>},
    {"--type", "", "N", "file type, see below", "default: 0", take_type},
    {"--title", "", "TEXT", "title", "default: FILE's name", take_text<&MakeOptions::title>},
    {"--keywords", "", "TEXT", "keywords", "default: none", take_text<&MakeOptions::keywords>},
    {"--user-name", "", "NAME", "user file name, also the name in the archive",
     "default: FILE's name", take_text<&MakeOptions::user_name>},
    {"--expire", "", "DAYS", "expire time, DAYS after the create time", "default: 30",
     take_number<&MakeOptions::expire_days, 0xFFFFFFFFu>},
    {"--expire-at", "", "DATE", "expire at DATE, UTC: YYYY-MM-DD[THH:MM:SSZ]",
     "instead of --expire", take_expire_at},
    {"--priority", "", "N", "priority, 0 to 255", "default: 0",
     take_number<&MakeOptions::priority, 255>},
    {"--bid", "", "TEXT", "bulletin id item", "default: none", take_text<&MakeOptions::bid>},
    {"--bbs-type", "", "C", "BBS message type item, one character", "default: none", take_bbs_type},
    {"--description", "", "TEXT", "file description item", "default: none",
     take_text<&MakeOptions::description>},
    {"--compress", "", "WHEN", "pack with pkzip: never, always or auto", "default: auto",
     take_compress},
    {"--limit", "", "BYTES", "auto packs a FILE larger than BYTES", "default: 2000",
     take_number<&MakeOptions::limit, 0xFFFFFFFFu>},
    {"--server", "", "NAME", "also warn of what server NAME would refuse or change",
     "pi_pacsat or pacsatsw", take_server},
    {"--strict", "", "", "write nothing when a warning is given", "", take_strict},
    {"--force", "", "", "write what no reader would take (see below)", "", take_force},
    {"--help", "-h", "", "show this text and exit", "", take_help},
    {"--version", "", "", "show the version and exit", "", take_version},
};

// Serves both take_type, as the list of accepted numbers, and usage_text, which prints it in this
// order.
const std::vector<FileTypeDef> file_type_table = {
    {0, 0, "ASCII text"},
    {1, 1, "BBS message body (single message)"},
    {2, 2, "BBS import/export file (multiple messages)"},
    {3, 5, "whole-orbit and CPE data"},
    {6, 6, "MS-DOS .exe"},
    {7, 7, "MS-DOS .com"},
    {8, 8, "Keplerian elements, NASA 2-line"},
    {9, 9, "Keplerian elements, AMSAT format"},
    {10, 10, "compressed simple ASCII text"},
    {255, 255, "escape: --description says what the file is"},
};

int parse_options(const std::vector<std::string>& args, MakeOptions& options, std::string& why) {
  // Clears whatever the caller's object held, so that "given twice" and "not given" are judged on
  // these arguments alone.
  options = MakeOptions{};
  options.help = asks_for(args, "--help", "-h");
  options.version = !options.help && asks_for(args, "--version");
  // Returns before any other check, so neither FILE nor --source is needed; with both asked for,
  // only help is set.
  if (options.help || options.version) return 0;
  bool files_only = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    int taken = 0;
    // Only the first "--" is a marker; a second one is taken as a file name. A lone "-" also goes
    // to take_file, as the next test wants more than one character.
    if (!files_only && arg == "--") {
      files_only = true;
    } else if (!files_only && arg.size() > 1 && arg[0] == '-') {
      taken = take_option(args, i, options, why);
    } else {
      taken = take_file(arg, options, why);
    }
    if (taken != 0) return -1;
  }
  return finish_options(options, why);
}

bool parse_utc_date(std::string_view text, std::int64_t& seconds) {
  // The qualified name is needed: a plain parse_utc_date would find this function and call itself
  // without end.
  return tovrank::parse_utc_date(text, seconds);
}

std::string usage_text() {
  std::string text =
      "usage: pfhmake [options] FILE\n"
      "Writes FILE's PACSAT upload file: the header, then FILE or its PKZIP archive.\n\n";
  for (const OptionDef& def : option_table) text += option_line(def);
  text += "\nFile types (--type):\n";
  for (const FileTypeDef& def : file_type_table) {
    // A row of one number prints as "0", a range as "3 to 5", both set right in eight columns.
    const std::string numbers =
        def.first == def.last ? std::to_string(def.first) : format("%u to %u", def.first, def.last);
    text += format("  %8s  %.*s\n", numbers.c_str(), static_cast<int>(def.name.size()),
                   def.name.data());
  }
  // The limits in this text are written out by hand: the 255 characters must follow kMaxText,
  // which take_text checks.
  return text +
         "\nTexts hold at most 255 characters. --compress auto stores FILE when its\n"
         "archive would not be smaller. OUT is written as OUT.tmp and renamed when whole;\n"
         "pkzip packs a copy of FILE in the directory .OUT.work. On success one line names\n"
         "OUT and its size. Warnings and notes of the readers go to standard error, with\n"
         "the servers' clock at the create time. Without --force, no header over 1024\n"
         "bytes is written (PacSatSW's buffers hold 1024, Falcon reads none over 1025),\n"
         "nor an expire time more than 2147915648 seconds after the create time (PacSatSW\n"
         "deletes such a file at once). Exit code: 0 written;\n"
         "1 writing failed; 2 an option or FILE refused, nothing written.\n";
}

}  // namespace tovrank::pfhmake
