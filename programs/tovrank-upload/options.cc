/*
 * Turns the command line into an UploadOptions. apply_option_rules looks options up in kRules,
 * where a row leads to a bool member or to a setter, and the setters share a few helpers for
 * numbers, callsigns and plain text. What depends on several options at once is left to
 * check_combination, which runs after all of them are stored. An empty string means success
 * throughout; any other string is the fault, and parse_options returns the first one it gets.
 */
#include "tovrank-upload/options.h"

#include <charconv>
#include <cstddef>
#include <string_view>
#include <system_error>

#include "core/common.h"
#include "core/option_rules.h"
#include "core/station_log.h"
#include "pfh/server_rules.h"

namespace tovrank::upload {

// The same synopsis opens kHelp; keep the two alike.
const char* const kUsage =
    "Usage: tovrank-upload --mycall CALL --satellite CALL [OPTIONS] FILE...\n"
    "       tovrank-upload --mycall CALL --satellite CALL [OPTIONS] --outbox DIR [--watch]\n"
    "       tovrank-upload --mycall CALL --satellite CALL [OPTIONS] --outbox DIR --check "
    "[--json]\n";

// The ranges given here for --settle, --paclen, --window, --timeout and --interval repeat the
// limits in kRules and set_paclen, and nothing ties them together: a changed limit has to be
// changed here too.
const char* const kHelp =
    "Usage: tovrank-upload --mycall CALL --satellite CALL [OPTIONS] FILE...\n"
    "       tovrank-upload --mycall CALL --satellite CALL [OPTIONS] --outbox DIR [--watch]\n"
    "       tovrank-upload --mycall CALL --satellite CALL [OPTIONS] --outbox DIR --check "
    "[--json]\n"
    "\n"
    "Uploads PACSAT upload files to the satellite's server with FTL0, through the\n"
    "AGW port of the station's TNC program (direwolf, QtSoundModem, AGWPE, LinBPQ).\n"
    "\n"
    "  --mycall CALL       our callsign, as the server knows it\n"
    "  --satellite CALL    the server's BBS callsign\n"
    "  --broadcast CALL    with --watch, its broadcast callsign: heard as the satellite\n"
    "  --outbox DIR        send the upload files NAME.out of DIR, oldest first\n"
    "  --watch             with --outbox, wait until the satellite is heard, upload\n"
    "                      while the link holds, and wait again; stop on SIGTERM,\n"
    "                      SIGINT or SIGHUP\n"
    "  --check             with --outbox, check the TNC, the state directory and\n"
    "                      what each waiting file would meet, one line per check\n"
    "  --json              with --check, one JSON object instead\n"
    "  --any-case          take NAME.OUT (any case of the extension) as well\n"
    "  --resend            send again a file the server may hold already, or one it\n"
    "                      refused for want of room\n"
    "  --server NAME       the server's kind (pi_pacsat, pacsatsw): files over its\n"
    "                      limits are not sent\n"
    "  --force             send files that no known reader takes whole\n"
    "  --settle SECONDS    a file changed within this is left for a later pass,\n"
    "                      0 to 3600 (2)\n"
    "  --state-dir DIR     where the lock, the state and the work copy live\n"
    "                      ($STATE_DIRECTORY, else $XDG_STATE_HOME/tovrank-upload,\n"
    "                      else ~/.local/state/tovrank-upload)\n"
    "  --host HOST         the TNC program's host (127.0.0.1)\n"
    "  --port PORT         its AGW port (8000)\n"
    "  --channel N         its radio port, 0 the first (0)\n"
    "  --paclen BYTES      bytes of one connected frame, 10 to 2049 (256)\n"
    "  --window FRAMES     frames left queued at the TNC, 1 to 63 (7)\n"
    "  --timeout SECONDS   the longest wait for an answer, 1 to 3600 (60)\n"
    "  --interval SECONDS  with --watch, the pause after a connection and between\n"
    "                      tries to reach the TNC, 1 to 3600 (30)\n"
    "  -h, --help          show this text\n"
    "  --version           show the version\n"
    "\n"
    "One line per event on standard output, time in UTC. The server's file\n"
    "number is written into each file's header before it is sent. NAME.out\n"
    "becomes NAME.YYYYMMDD.ul once the server has it, NAME.YYYYMMDD.err when it\n"
    "is not to be sent (the reason in the log); any other file is kept, and an\n"
    "upload cut off resumes at the next pass (the state directory keeps where\n"
    "it stands).\n"
    "\n"
    "Exit codes: 0 every file uploaded (with --watch: stopped by a signal; with\n"
    "--check: all ok), 1 a file not uploaded or the TNC not reached (--check: a\n"
    "warning), 2 usage, another tovrank-upload in the directory (--check: an\n"
    "error), 128+N stopped by signal N before every file was uploaded.\n";

namespace {

using OptionRule = tovrank::OptionRule<UploadOptions>;

// Reads a whole decimal number within least and most, both included. `out` is written only on
// success, so a refused value leaves the option's default alone. from_chars takes no leading blank
// or plus sign and stops at the first character that is no digit, so " 7", "+7" and "7x" all fail,
// as do an empty value and one that overflows an int.
bool parse_int(const std::string& value, int least, int most, int& out) {
  int number = 0;
  const char* const end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, number);
  if (error != std::errc() || stop != end || number < least || number > most) return false;
  out = number;
  return true;
}

// Member and limits are template arguments, so that each row of kRules gets a plain function of
// its own, and the message quotes the very limits that were tested. With --window 64, parse_int
// finds 64 above 63 and the answer is: takes 1 to 63, not "64".
template <int UploadOptions::*Field, int Least, int Most>
std::string set_int(UploadOptions& options, const std::string& value) {
  if (parse_int(value, Least, Most, options.*Field)) return {};
  return format("takes %d to %d, not \"%s\"", Least, Most, value.c_str());
}

template <std::string UploadOptions::*Field>
std::string set_call(UploadOptions& options, const std::string& value) {
  if (!is_callsign(value))
    return "takes a callsign (1 to 6 letters and digits, -SSID 0 to 15), not \"" + value + "\"";
  // The value is changed in a copy and stored only when finished. "n0call-0" becomes "N0CALL-0"
  // and then loses its last two characters, leaving "N0CALL". The hyphen in the tested ending
  // matters: "N0CALL-10" ends in "10", not "-0", and keeps its SSID.
  std::string call = value;
  upper_case(call);
  // SSID 0 is the callsign alone, as the TNC names it in its frames.
  if (call.ends_with("-0")) call.resize(call.size() - 2);
  options.*Field = call;
  return {};
}

// set_int would apply the same limits; this setter exists for its message, which explains the
// lower one. 10 is accepted and 9 is refused.
std::string set_paclen(UploadOptions& options, const std::string& value) {
  if (parse_int(value, 10, 2049, options.paclen)) return {};
  return "takes 10 to 2049 (UPLOAD_CMD, the longest packet that must go whole in one frame, "
         "is 10 bytes), not \"" +
         value + "\"";
}

std::string set_server(UploadOptions& options, const std::string& value) {
  // The names in the message come from server_names(), so the text follows that list without a
  // change here. The separator is added only once `names` holds something, which keeps a comma
  // from leading the list.
  if (!pfhinfo::is_server(value)) {
    std::string names;
    for (const std::string& name : pfhinfo::server_names())
      names += (names.empty() ? "" : ", ") + name;
    return "takes one of " + names + ", not \"" + value + "\"";
  }
  options.server = value;
  return {};
}

// The member is a function argument here, so this signature does not fit kRules; the three small
// setters below each bind one member to make it fit. Empty text is refused because
// check_combination takes an empty outbox to mean that --outbox was not given.
std::string set_text(std::string UploadOptions::*field, UploadOptions& options,
                     const std::string& value) {
  if (value.empty()) return "takes a value, not \"\"";
  options.*field = value;
  return {};
}

std::string set_outbox(UploadOptions& options, const std::string& value) {
  return set_text(&UploadOptions::outbox, options, value);
}
std::string set_host(UploadOptions& options, const std::string& value) {
  return set_text(&UploadOptions::host, options, value);
}
std::string set_state_dir(UploadOptions& options, const std::string& value) {
  return set_text(&UploadOptions::state_dir, options, value);
}

// A row has either a bool member, for a flag without a value, or a setter, never both. Channel
// starts at 0, as the first radio port is 0, and settle may be 0, while the other numeric options
// start at 1 or more.
const OptionRule kRules[] = {
    {"--mycall", nullptr, set_call<&UploadOptions::mycall>},
    {"--satellite", nullptr, set_call<&UploadOptions::satellite>},
    {"--broadcast", nullptr, set_call<&UploadOptions::broadcast>},
    {"--outbox", nullptr, set_outbox},
    {"--watch", &UploadOptions::watch, nullptr},
    {"--any-case", &UploadOptions::any_case, nullptr},
    {"--resend", &UploadOptions::resend, nullptr},
    {"--force", &UploadOptions::force, nullptr},
    {"--check", &UploadOptions::check, nullptr},
    {"--json", &UploadOptions::json, nullptr},
    {"--server", nullptr, set_server},
    {"--state-dir", nullptr, set_state_dir},
    {"--host", nullptr, set_host},
    {"--port", nullptr, set_int<&UploadOptions::tcp_port, 1, 65535>},
    {"--channel", nullptr, set_int<&UploadOptions::channel, 0, 255>},
    {"--paclen", nullptr, set_paclen},
    {"--window", nullptr, set_int<&UploadOptions::window, 1, 63>},
    {"--timeout", nullptr, set_int<&UploadOptions::timeout, 1, 3600>},
    {"--interval", nullptr, set_int<&UploadOptions::interval, 1, 3600>},
    {"--settle", nullptr, set_int<&UploadOptions::settle, 0, 3600>},
    {"--help", &UploadOptions::help, nullptr},
    {"-h", &UploadOptions::help, nullptr},
    {"--version", &UploadOptions::version, nullptr},
};

// The first fault found is the one reported, so the order of the tests decides which message a
// user with several mistakes sees. Both callsigns are required for a --check run too.
std::string check_combination(const UploadOptions& options) {
  if (options.mycall.empty()) return "--mycall is required";
  if (options.satellite.empty()) return "--satellite is required";
  // Together with the next test this leaves exactly one source of files. The later tests rely on
  // it: once --watch or --check is known to have an outbox, there can be no FILE beside it.
  if (options.outbox.empty() && options.files.empty()) return "no FILE and no --outbox";
  if (!options.outbox.empty() && !options.files.empty()) return "FILE and --outbox together";
  if (options.watch && options.outbox.empty()) return "--watch needs --outbox";
  // --broadcast is accepted with --check as well, so the options of a watching station can be
  // checked without taking it out.
  if (!options.broadcast.empty() && !options.watch && !options.check)
    return "--broadcast needs --watch";
  if (options.check && options.outbox.empty()) return "--check needs --outbox";
  if (options.check && options.watch) return "--check and --watch together";
  if (options.json && !options.check) return "--json needs --check";
  return {};
}

}  // namespace

// The options are reset first, so nothing from an earlier call survives. Faults of single options
// come before --help and --version, and these two come before check_combination, so that asking
// for help does not require --mycall.
std::string parse_options(const std::vector<std::string>& args, UploadOptions& options) {
  options = UploadOptions{};
  const std::string fault = apply_option_rules(args, kRules, options, &UploadOptions::files);
  if (!fault.empty()) return fault;
  if (options.help || options.version) return {};
  return check_combination(options);
}

}  // namespace tovrank::upload
