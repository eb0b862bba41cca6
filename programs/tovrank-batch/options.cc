/*
 * Turns the command line into a BatchOptions and holds the fixed texts for usage, version and
 * help. parse_options walks the arguments once and looks each up in kRules; the rule found either
 * sets a bool member or hands the next argument to a setter that checks and stores it. A fault
 * travels back as text, with an empty string for success, and the first one ends the parse. Rules
 * about pairs of options are checked only after the walk, so the order of arguments doesn't matter
 * to them.
 */
#include "tovrank-batch/options.h"

#include <charconv>
#include <cstddef>
#include <string_view>
#include <system_error>

namespace tovrank::batch {

// The extern declarations in options.h give these constants external linkage; a const at namespace
// scope would otherwise be local to this file. kHelp opens with the same three lines, so change
// both together.
const char* const kUsage =
    "Usage: tovrank-batch [--watch] [--interval SECONDS] [--settle SECONDS] [--keep]\n"
    "                     [--server NAME] [--verbose]\n"
    "       tovrank-batch --check [--json] [--keep] [--server NAME]\n";

// TOVRANK_VERSION has to expand to a string literal, since the compiler joins it to its
// neighbours.
const char* const kVersionLine = "tovrank-batch " TOVRANK_VERSION "\n";

// The defaults quoted here (60 and 2 seconds) repeat the initialisers in BatchOptions, and the
// ranges are told only by the setters' messages.
const char* const kHelp =
    "Usage: tovrank-batch [--watch] [--interval SECONDS] [--settle SECONDS] [--keep]\n"
    "                     [--server NAME] [--verbose]\n"
    "       tovrank-batch --check [--json] [--keep] [--server NAME]\n"
    "\n"
    "Converts every *.IN message of the configured in_dir with the tovrank beside\n"
    "this program, oldest first. Start it in the station directory (tovrank.cfg).\n"
    "A file is taken once it has been quiet for the settle time and holds a whole\n"
    "message (a header line and its /EX line); links and names that are not plain\n"
    "DOS names are left.\n"
    "\n"
    "  --watch             after the first pass, wait for files written or moved\n"
    "                      into in_dir and convert them; on SIGTERM, SIGINT or\n"
    "                      SIGHUP pass the signal on to the running tovrank, which\n"
    "                      stops its run and keeps the message, then stop\n"
    "  --interval SECONDS  with --watch, a full pass at least this often (60)\n"
    "  --settle SECONDS    a file must stay unchanged this long before it is\n"
    "                      taken (2; 0 takes it at once)\n"
    "  --keep              leave converted messages in in_dir (no /k); they are\n"
    "                      remembered in tovrank-batch.state, across starts\n"
    "  --server NAME       the station's server (pi_pacsat or pacsatsw; else\n"
    "                      $TOVRANK_SERVER; else every known one): each output\n"
    "                      is checked as pfhinfo --server NAME does, its\n"
    "                      warnings logged, and a message whose upload its\n"
    "                      rules refuse stays in in_dir, not converted again\n"
    "                      until it changes\n"
    "  --verbose           show tovrank's own console after each log line\n"
    "  --check             convert nothing: look the station over as the user\n"
    "                      running it (tovrank.cfg, drives and directories as\n"
    "                      host paths, in_dir listed and written, out_dir written\n"
    "                      and renamed in, tovrank.dat, callsign, validity, the\n"
    "                      header's length, the output's extension, today's\n"
    "                      number, what waits); one line per check: ok, warning\n"
    "                      or error; exit code 0 all ok, 1 a warning, 2 an error\n"
    "  --json              with --check, the same as one line of JSON\n"
    "  -h, --help          this help\n"
    "  --version           the program's name and version\n"
    "\n"
    "One line per message on standard output, time in UTC:\n"
    "  TIME NAME converted OUTPUT SIZE bytes stored|packed [warning: TEXT]...\n"
    "  TIME NAME not-valid kept\n"
    "  TIME NAME locked LOCKFILE left\n"
    "  TIME NAME changed, left: REASON\n"
    "  TIME NAME no free title, left: REASON\n"
    "  TIME NAME lock held by another process, left: REASON\n"
    "  TIME NAME cannot be removed, left: REASON, HOST PATH and the fix\n"
    "  TIME NAME too large for SERVER (N bytes, limit L), kept\n"
    "  TIME NAME stopped exit CODE kept\n"
    "  TIME NAME failed exit CODE kept: REASON\n"
    "  TIME NAME link, kept\n"
    "  TIME NAME unusable name, kept\n"
    "  TIME NAME no message yet, kept\n"
    "  TIME NAME still being written, kept\n"
    "e.g. 2026-12-23T10:49:25Z Q9ABC.IN converted FF2301T1.OUT 183 bytes stored\n"
    "Control bytes, DEL and bytes that are not UTF-8 are shown as \\xNN.\n"
    "\n"
    "With $JOURNAL_STREAM naming standard output, each line starts with its\n"
    "syslog priority: <3> error, <4> warning, <6> info.\n"
    "\n"
    "Exit codes: 0 done (or stopped by a signal), 1 a message failed or could not\n"
    "be removed, or in_dir cannot be read, 2 usage or another tovrank-batch runs in\n"
    "this directory.\n"
    "A start line and a stop line on standard error tell the directories (host\n"
    "paths), the callsign and whether it watches.\n";

namespace {

// One day in seconds. The message in set_interval spells the bound out, so it must change with
// this value.
constexpr int kMaxInterval = 86400;
// Also spelled out in set_settle's message. The cap keeps the settle time in milliseconds,
// computed in pass.cc as an int product, well in range: 3600 * 1000 is 3600000.
constexpr int kMaxSettle = 3600;

// Sets its option from the next argument; "" or what is wrong with it.
using Apply = std::string (*)(BatchOptions&, const std::string& value);

// An option either sets a flag or takes a value.
struct OptionRule {
  std::string_view name;
  // Exactly one of flag and apply is non-null in each rule; parse_options tests flag first and
  // calls apply without a test of its own.
  bool BatchOptions::*flag;
  Apply apply;
};

std::string set_interval(BatchOptions& options, const std::string& value) {
  int seconds = 0;
  const char* const end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, seconds);
  // The whole text must be a number: "60s" stops at the "s", so stop != end; "" and "+5" are
  // invalid to from_chars; a number too big for int sets error and leaves seconds at 0. The option
  // is written only after all tests pass.
  if (error != std::errc() || stop != end || seconds < 1 || seconds > kMaxInterval)
    return "--interval takes 1 to 86400 seconds, not \"" + value + "\"";
  options.interval = seconds;
  return {};
}

std::string set_settle(BatchOptions& options, const std::string& value) {
  int seconds = 0;
  const char* const end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, seconds);
  // Unlike the interval, 0 is allowed: quiet() in pass.cc then takes a file without waiting.
  if (error != std::errc() || stop != end || seconds < 0 || seconds > kMaxSettle)
    return "--settle takes 0 to 3600 seconds, not \"" + value + "\"";
  options.settle = seconds;
  return {};
}

std::string set_server(BatchOptions& options, const std::string& value) {
  // The match is exact, case included. An empty value is refused too, so an empty options.server
  // still means that no server was given.
  if (value != "pi_pacsat" && value != "pacsatsw")
    return "--server takes pi_pacsat or pacsatsw, not \"" + value + "\"";
  options.server = value;
  return {};
}

// Adding a plain flag takes only a BatchOptions member and a row here. "-h" and "--help" share one
// member.
const OptionRule kRules[] = {
    {"--watch", &BatchOptions::watch, nullptr},
    {"--interval", nullptr, set_interval},
    {"--settle", nullptr, set_settle},
    {"--keep", &BatchOptions::keep, nullptr},
    {"--server", nullptr, set_server},
    {"--verbose", &BatchOptions::verbose, nullptr},
    {"--check", &BatchOptions::check, nullptr},
    {"--json", &BatchOptions::json, nullptr},
    {"--help", &BatchOptions::help, nullptr},
    {"-h", &BatchOptions::help, nullptr},
    {"--version", &BatchOptions::version, nullptr},
};

// Names match whole, so neither "--interval=5" nor a shortened "--int" is found. The pointer
// returned leads into the static table and stays valid.
const OptionRule* find_rule(std::string_view name) {
  for (const OptionRule& rule : kRules) {
    if (rule.name == name) return &rule;
  }
  return nullptr;
}

}  // namespace

std::string parse_options(const std::vector<std::string>& args, BatchOptions& options) {
  // Starts from the defaults, whatever the caller passed in. After a fault, the options read
  // before it remain set.
  options = BatchOptions{};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const OptionRule* const rule = find_rule(args[i]);
    if (rule == nullptr) return "unknown argument \"" + args[i] + "\"";
    if (rule->flag != nullptr) {
      // The arrow binds tighter than .*, so this reads options.*(rule->flag).
      options.*rule->flag = true;
      continue;
    }
    // Must come before the ++i below, which would otherwise read past the end when the option is
    // the last argument.
    if (i + 1 == args.size()) return args[i] + " needs a value";
    // The value is taken whatever it looks like: in "--server --keep", set_server gets "--keep"
    // and refuses it. A repeated option overwrites the earlier value.
    const std::string fault = rule->apply(options, args[++i]);
    if (!fault.empty()) return fault;
  }
  // Tested after the loop so that "--json --check" passes as well as "--check --json".
  if (options.json && !options.check) return "--json goes with --check";
  if (options.check && options.watch) return "--check converts nothing: no --watch with it";
  return {};
}

}  // namespace tovrank::batch
