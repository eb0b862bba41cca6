/*
 * Turns the argument list into a DownloadOptions in one walk from left to right, and holds the
 * usage and help texts. Small setters check one value each, write the field only when the value
 * passes, and return the fault as text, with "" for success. The walk puts the option's name
 * before that text and stops at the first fault. Rules that join several options run after the
 * walk, so they hold whatever the order of the arguments.
 */
#include "tovrank-download/options.h"

#include <charconv>
#include <string_view>
#include <system_error>

#include "core/common.h"
#include "core/station_log.h"

namespace tovrank::download {

const char* const kUsage =
    "Usage: tovrank-download --mycall CALL --satellite CALL --broadcast CALL\n"
    "                        --download-dir DIR [OPTIONS]\n";

const char* const kHelp =
    "Usage: tovrank-download --mycall CALL --satellite CALL --broadcast CALL\n"
    "                        --download-dir DIR [OPTIONS]\n"
    "\n"
    "Receives the PACSAT satellite's directory and file broadcasts through the AGW\n"
    "port of the station's TNC program (direwolf, QtSoundModem, AGWPE, LinBPQ),\n"
    "asks for what is missing, and stores each complete file as NNNN.act.\n"
    "\n"
    "  --mycall CALL         our callsign\n"
    "  --satellite CALL      the server's BBS callsign\n"
    "  --broadcast CALL      its broadcast callsign, which sends the broadcasts\n"
    "  --download-dir DIR    where complete files go, NNNN.act (NNNN-2.act when a\n"
    "                        different file of that number is there)\n"
    "  --want mine|all       mine: files to --mycall or an --also call (mine)\n"
    "  --also CALL...        more destinations that are ours\n"
    "  --want-keywords WORD...  also files whose keywords hold one of the words\n"
    "  --max-size BYTES      never a file larger than this (153600)\n"
    "  --timeout SECONDS     without --watch, the longest run, 1 to 86400 (900)\n"
    "  --watch               run until SIGTERM, SIGINT or SIGHUP, pass after pass\n"
    "  --interval SECONDS    with --watch, the pause before the TNC is tried\n"
    "                        again, 1 to 3600 (30)\n"
    "  --check               report the TNC, the directories and what is missing\n"
    "  --list                the directory as known: number, source, destination,\n"
    "                        size, held, title\n"
    "  --json                with --check or --list, the report as JSON\n"
    "  --state-dir DIR       the state ($STATE_DIRECTORY, else $XDG_STATE_HOME or\n"
    "                        ~/.local/state, /tovrank-download)\n"
    "  --host HOST           the TNC program's host (127.0.0.1)\n"
    "  --port PORT           its AGW port (8000)\n"
    "  --channel N           its radio port, 0 the first (0)\n"
    "  -h, --help            show this text\n"
    "  --version             show the version\n"
    "\n"
    "One line per event on standard output, time in UTC. Partial files wait in\n"
    "the state directory and resume at the next pass.\n"
    "\n"
    "Exit codes: 0 every wanted file stored (with --watch: stopped by a signal;\n"
    "--check: all is usable), 1 not every wanted file stored or the TNC not\n"
    "reached, 2 usage or another tovrank-download on the state directory, 128+N\n"
    "stopped by signal N.\n";

namespace {

// The whole value must be one number: "30s" stops at the s and is refused, as are "", "+5" and a
// number too large for long long. `out` keeps its old value on failure.
bool parse_number(const std::string& value, long long least, long long most, long long& out) {
  long long number = 0;
  const char* const end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, number);
  if (error != std::errc() || stop != end || number < least || number > most) return false;
  out = number;
  return true;
}

// Begins with a verb because parse_options puts the option's name before it.
std::string callsign_fault(const std::string& value) {
  return "takes a callsign (1 to 6 letters and digits, -SSID 0 to 15), not \"" + value + "\"";
}

// Stores the call in one form, so that "n0call-0" and "N0CALL" end up equal. "N0CALL-10" keeps its
// SSID, since it ends in "10" and not in "-0".
std::string set_call(std::string& field, const std::string& value) {
  if (!is_callsign(value)) return callsign_fault(value);
  field = value;
  upper_case(field);
  // The servers and direwolf name SSID 0 without "-0".
  if (field.ends_with("-0")) field.resize(field.size() - 2);
  return {};
}

// The bounds must fit the type of the field, as the cast checks nothing. The callers keep to this:
// max_size, for one, takes at most 0xFFFFFF in 32 bits.
template <typename Int>
std::string set_number(Int& field, const std::string& value, long long least, long long most) {
  long long number = 0;
  if (!parse_number(value, least, most, number))
    return format("takes %lld to %lld, not \"%s\"", least, most, value.c_str());
  field = static_cast<Int>(number);
  return {};
}

// "" is refused because an empty field later stands for an option that was not given, as in
// check_combination.
std::string set_text(std::string& field, const std::string& value) {
  if (value.empty()) return "takes a value, not \"\"";
  field = value;
  return {};
}

// The early returns set what each mode needs: --list needs none of these options, --check only
// --mycall and --download-dir, a download all four. The --json test can stand last because both
// modes that allow it have returned by then.
std::string check_combination(const DownloadOptions& options) {
  if (options.list) return {};
  if (options.mycall.empty()) return "--mycall is required";
  if (options.download_dir.empty()) return "--download-dir is required";
  if (options.check) return {};
  if (options.satellite.empty()) return "--satellite is required";
  if (options.broadcast.empty()) return "--broadcast is required";
  if (options.json) return "--json needs --check or --list";
  return {};
}

}  // namespace

// `options` starts from its defaults on each call. After a fault it holds whatever was read before
// the fault, so use it only when the result is "".
std::string parse_options(const std::vector<std::string>& args, DownloadOptions& options) {
  options = DownloadOptions{};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Options of one word.
    bool DownloadOptions::*flag = nullptr;
    // Each flag option names the bool it sets through a member pointer; one shared step below then
    // sets it and goes on to the next argument.
    if (arg == "--watch") flag = &DownloadOptions::watch;
    if (arg == "--check") flag = &DownloadOptions::check;
    if (arg == "--list") flag = &DownloadOptions::list;
    if (arg == "--json") flag = &DownloadOptions::json;
    if (arg == "-h" || arg == "--help") flag = &DownloadOptions::help;
    if (arg == "--version") flag = &DownloadOptions::version;
    if (flag != nullptr) {
      options.*flag = true;
      continue;
    }
    // Options of one or more values, up to the next option.
    if (arg == "--also" || arg == "--want-keywords") {
      std::size_t taken = 0;
      // Takes arguments until one begins with "-". In "--also A B --watch" it takes A and B, and
      // the outer loop goes on at --watch. An empty argument does not end the list: it is taken
      // and refused as a value.
      while (i + 1 < args.size() && !args[i + 1].starts_with("-")) {
        const std::string& value = args[++i];
        ++taken;
        if (arg == "--also") {
          std::string call;
          const std::string fault = set_call(call, value);
          if (!fault.empty()) return arg + " " + fault;
          options.also.push_back(call);
        } else {
          if (value.empty()) return arg + " takes words, not \"\"";
          options.keywords.push_back(value);
        }
      }
      if (taken == 0) return arg + " needs a value";
      continue;
    }
    // The table settles that an option takes a value before the next argument is read. A new name
    // needs an entry here and a setter line below; without the setter its value would be taken and
    // silently dropped.
    static const char* const kValued[] = {
        "--mycall", "--satellite", "--broadcast", "--download-dir", "--state-dir", "--host",
        "--port",   "--channel",   "--want",      "--max-size",     "--timeout",   "--interval"};
    bool valued = false;
    for (const char* name : kValued) valued = valued || arg == name;
    if (!valued) return "unknown option \"" + arg + "\"";
    if (i + 1 == args.size()) return arg + " needs a value";
    // The next argument is the value even when it begins with "-", so "--port --watch" is reported
    // as a bad port and --watch is not set.
    const std::string& value = args[++i];
    std::string fault;
    if (arg == "--mycall") fault = set_call(options.mycall, value);
    if (arg == "--satellite") fault = set_call(options.satellite, value);
    if (arg == "--broadcast") fault = set_call(options.broadcast, value);
    if (arg == "--download-dir") fault = set_text(options.download_dir, value);
    if (arg == "--state-dir") fault = set_text(options.state_dir, value);
    if (arg == "--host") fault = set_text(options.host, value);
    if (arg == "--port") fault = set_number(options.tcp_port, value, 1, 65535);
    if (arg == "--channel") fault = set_number(options.channel, value, 0, 255);
    if (arg == "--max-size") fault = set_number(options.max_size, value, 1, 0xFFFFFF);
    if (arg == "--timeout") fault = set_number(options.timeout, value, 1, 86400);
    if (arg == "--interval") fault = set_number(options.interval, value, 1, 3600);
    if (arg == "--want") {
      if (value == "all") {
        options.want_all = true;
      } else if (value != "mine") {
        fault = "takes mine or all, not \"" + value + "\"";
      }
    }
    if (!fault.empty()) return arg + " " + fault;
  }
  // Help and version need no other option, so they return before the required ones are tested. A
  // fault in the walk still comes first: "--help --bogus" reports the unknown option.
  if (options.help || options.version) return {};
  if (options.check && options.list) return "--check and --list together";
  if (options.watch && (options.check || options.list)) return "--watch with --check or --list";
  return check_combination(options);
}

}  // namespace tovrank::download
