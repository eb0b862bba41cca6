// pfhmake's command line: one table of options, each row the option's
// names, value, default and the function that takes its value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrank::pfhmake {

enum class Compress { Never, Always, Auto };

struct MakeOptions {
  std::string file;
  std::string output;  // empty: FILE's name + ".out", here
  std::string source;  // required
  std::string destination = "ALL";
  std::uint32_t file_type = 0;
  std::optional<std::string> title;  // default: FILE's name
  std::string keywords;
  std::optional<std::string> user_name;      // default: FILE's name
  std::optional<std::uint32_t> expire_days;  // default: 30
  std::optional<std::int64_t> expire_at;     // seconds since 1970, UTC
  std::uint32_t priority = 0;
  std::optional<std::string> bid;
  std::optional<char> bbs_type;
  std::optional<std::string> description;
  Compress compress = Compress::Auto;
  std::uint32_t limit = 2000;
  std::string server;  // empty: none
  bool strict = false;
  // Writes what every reader, or PacSatSW's purge, would lose (see
  // server_rules.h) all the same.
  bool force = false;
  bool help = false;
  bool version = false;
};

inline constexpr std::uint32_t kDefaultExpireDays = 30;
inline constexpr std::int64_t kSecondsPerDay = 86400;
// All that a text item's length byte holds.
inline constexpr std::size_t kMaxText = 255;

// Takes `value` into `options`; false with `why` set when it is refused.
using TakeValue = bool (*)(MakeOptions& options, std::string_view value, std::string& why);

struct OptionDef {
  std::string_view name;        // "--source"
  std::string_view short_name;  // "-o", or empty
  std::string_view value;       // "CALL"; empty for an option that takes none
  std::string_view help;
  std::string_view note;  // its default, or "required"; shown in parentheses
  TakeValue take;
};

extern const std::vector<OptionDef> option_table;

struct FileTypeDef {
  std::uint32_t first;
  std::uint32_t last;
  std::string_view name;
};

// The file types a header may name, in ascending order.
extern const std::vector<FileTypeDef> file_type_table;

// Reads the arguments into `options`, with the defaults that depend on
// FILE filled in. 0, or -1 with `why` saying which option or argument is
// refused. With -h or --help anywhere before "--", only `help` is set;
// with --version (and no help), only `version`.
int parse_options(const std::vector<std::string>& args, MakeOptions& options, std::string& why);

// "2027-01-31" (midnight) or "2027-01-31T12:00:00Z", UTC; false when `text`
// is neither form or names no such date or time.
bool parse_utc_date(std::string_view text, std::int64_t& seconds);

// The --help text, from the two tables.
std::string usage_text();

}  // namespace tovrank::pfhmake
