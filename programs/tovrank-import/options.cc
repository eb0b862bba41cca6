/*
 * Turns the argument list into an ImportOptions in two stages. First apply_option_rules works
 * through kRules, which ties an option name either to a bool member or to a setter that tests and
 * stores its value. Then check_combination judges the options against each other, which no single
 * setter can do. Every stage reports the same way, an empty string for success and otherwise the
 * text of the fault, so parse_options hands the first fault straight to its caller.
 */
#include "tovrank-import/options.h"

#include <charconv>
#include <cstddef>
#include <string_view>
#include <system_error>

#include "core/common.h"
#include "core/option_rules.h"
#include "core/station_log.h"

namespace tovrank::import {

// kHelp opens with these same lines, so a change to the synopsis has to be made in both.
const char* const kUsage =
    "Usage: tovrank-import --import-dir DIR (--bbs CALL | --users FILE | --all) [OPTIONS]\n"
    "                      (--download-dir DIR [--watch] | FILE...)\n"
    "       tovrank-import --check [--json] --import-dir DIR ... --download-dir DIR\n";

// The defaults named here (mail.in, crlf, 60) are the initialisers of ImportOptions and have to
// change together with them.
const char* const kHelp =
    "Usage: tovrank-import --import-dir DIR (--bbs CALL | --users FILE | --all) [OPTIONS]\n"
    "                      (--download-dir DIR [--watch] | FILE...)\n"
    "       tovrank-import --check [--json] --import-dir DIR ... --download-dir DIR\n"
    "\n"
    "Imports the mail among downloaded PACSAT files into the BBS: a gateway's\n"
    "upload (BBS export text, unpacked where it is packed) message by message\n"
    "as it is, a file composed at a ground station wrapped as a BBS message.\n"
    "Each file is checked as pfhinfo checks it; none is imported twice.\n"
    "\n"
    "  --download-dir DIR  the PACSAT files of DIR (tovrank-download's NNNN.act)\n"
    "  --import-dir DIR    the BBS's directory of its import file\n"
    "  --import-file NAME  the import file in it (mail.in, as LinFBB reads it)\n"
    "  --bbs CALL          mail to CALL itself and to USER @ CALL\n"
    "  --users FILE        mail to the callsigns of FILE, one a line (# comments)\n"
    "  --all               mail to any destination\n"
    "  --mycall CALL       our callsign: files we uploaded ourselves are skipped\n"
    "  --own               import our own uploads too\n"
    "  --satellite CALL    the server the files came from, kept in the record\n"
    "  --eol crlf|lf       line ends of a wrapped message (crlf)\n"
    "  --state-dir DIR     the record of what was imported ($STATE_DIRECTORY, else\n"
    "                      $XDG_STATE_HOME/tovrank-import, else\n"
    "                      ~/.local/state/tovrank-import)\n"
    "  --watch             with --download-dir, import what arrives until SIGTERM,\n"
    "                      SIGINT or SIGHUP\n"
    "  --interval SECONDS  with --watch, a full pass at least this often (60)\n"
    "  --check             import nothing: look the directories and the state over;\n"
    "                      one line per check: ok, warning or error\n"
    "  --json              with --check, the same as one line of JSON\n"
    "  -h, --help          this help\n"
    "  --version           the program's name and version\n"
    "\n"
    "Callsigns are compared without regard to case and SSID. One line per\n"
    "message on standard output, time in UTC: imported to USER, skipped and why,\n"
    "refused and why (the file is left where it is).\n"
    "\n"
    "Exit codes: 0 every file imported or skipped, 1 a file refused or left for\n"
    "later (the BBS's lock) or a failure, 2 usage or another tovrank-import on\n"
    "the state directory, 128+N stopped by signal N. --check: 0 all ok, 1 a\n"
    "warning, 2 an error.\n";

namespace {

using OptionRule = tovrank::OptionRule<ImportOptions>;

// The member is a template argument, so that each instantiation is a plain function with the
// signature kRules needs. The value is tested before anything is stored, and a refused one leaves
// the option as it was. Once accepted, "n0call-1" is kept as "N0CALL-1"; the SSID stays, even -0.
template <std::string ImportOptions::*Field>
std::string set_call(ImportOptions& options, const std::string& value) {
  if (!is_callsign(value))
    return "takes a callsign (1 to 6 letters and digits, -SSID 0 to 15), not \"" + value + "\"";
  std::string call = value;
  upper_case(call);
  options.*Field = call;
  return {};
}

// An empty value is refused because check_combination reads an empty member as an option not
// given: --import-dir "" would otherwise be reported as a missing --import-dir.
template <std::string ImportOptions::*Field>
std::string set_text(ImportOptions& options, const std::string& value) {
  if (value.empty()) return "takes a value, not \"\"";
  options.*Field = value;
  return {};
}

std::string set_import_file(ImportOptions& options, const std::string& value) {
  // Either kind of slash is refused, so "sub/mail.in" cannot lead out of the import directory, and
  // so is a leading dot, which covers "." and ".." as well as hidden names. Dots further on are
  // fine, as in mail.in.
  if (value.empty() || value.find_first_of("/\\") != std::string::npos || value[0] == '.')
    return "takes a plain file name, not \"" + value + "\"";
  options.import_file = value;
  return {};
}

// The match is exact, so "CRLF" is refused.
std::string set_eol(ImportOptions& options, const std::string& value) {
  if (value == "crlf") {
    options.eol = inbound::Eol::crlf;
  } else if (value == "lf") {
    options.eol = inbound::Eol::lf;
  } else {
    return "takes crlf or lf, not \"" + value + "\"";
  }
  return {};
}

std::string set_interval(ImportOptions& options, const std::string& value) {
  int number = 0;
  const char* const end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, number);
  // from_chars stops at the first character that is no digit, so the whole value counts as read
  // only when stop reaches end: "60s" stops at the "s" and is refused. An empty value or one too
  // large for an int sets error instead.
  if (error != std::errc() || stop != end || number < 1 || number > 3600)
    return "takes 1 to 3600, not \"" + value + "\"";
  options.interval = number;
  return {};
}

// Each row fills one of its last two columns: the bool member for a flag, or the setter for an
// option with a value. The other stays null.
const OptionRule kRules[] = {
    {"--download-dir", nullptr, set_text<&ImportOptions::download_dir>},
    {"--import-dir", nullptr, set_text<&ImportOptions::import_dir>},
    {"--import-file", nullptr, set_import_file},
    {"--bbs", nullptr, set_call<&ImportOptions::bbs>},
    {"--users", nullptr, set_text<&ImportOptions::users_file>},
    {"--all", &ImportOptions::all, nullptr},
    {"--mycall", nullptr, set_call<&ImportOptions::mycall>},
    {"--own", &ImportOptions::own, nullptr},
    {"--satellite", nullptr, set_call<&ImportOptions::satellite>},
    {"--eol", nullptr, set_eol},
    {"--state-dir", nullptr, set_text<&ImportOptions::state_dir>},
    {"--watch", &ImportOptions::watch, nullptr},
    {"--interval", nullptr, set_interval},
    {"--check", &ImportOptions::check, nullptr},
    {"--json", &ImportOptions::json, nullptr},
    {"--help", &ImportOptions::help, nullptr},
    {"-h", &ImportOptions::help, nullptr},
    {"--version", &ImportOptions::version, nullptr},
};

std::string check_combination(const ImportOptions& options) {
  if (options.import_dir.empty()) return "--import-dir is required";
  // One of the three is enough, and giving several together is not a fault here.
  if (options.bbs.empty() && options.users_file.empty() && !options.all)
    return "no mail chosen: give --bbs CALL, --users FILE or --all";
  if (options.json && !options.check) return "--json goes with --check";
  if (options.check && options.watch) return "--check imports nothing: no --watch with it";
  // A check run leaves here, so the rules below on where the files come from bind importing runs
  // only.
  if (options.check) {
    if (!options.files.empty()) return "--check takes no FILE";
    return {};
  }
  // This test and the next leave exactly one source, either a directory or a list of files.
  if (options.download_dir.empty() && options.files.empty()) return "no FILE and no --download-dir";
  if (!options.download_dir.empty() && !options.files.empty())
    return "FILE and --download-dir together";
  if (options.watch && options.download_dir.empty()) return "--watch needs --download-dir";
  return {};
}

}  // namespace

// Starting from a fresh ImportOptions keeps nothing from an earlier call and restores the
// defaults. A fault in a single option is returned before --help is looked at, but --help and
// --version skip check_combination, so that "--help" alone is not answered with "--import-dir is
// required".
std::string parse_options(const std::vector<std::string>& args, ImportOptions& options) {
  options = ImportOptions{};
  const std::string fault = apply_option_rules(args, kRules, options, &ImportOptions::files);
  if (!fault.empty()) return fault;
  if (options.help || options.version) return {};
  return check_combination(options);
}

}  // namespace tovrank::import
