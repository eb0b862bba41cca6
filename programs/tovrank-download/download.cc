/*
 * Receives broadcast files through a TNC: a Station holds the directory and files, a Client
 * chooses what to request. download_main reads the options, checks the state directory and takes
 * the lock, then lists, checks, makes one timed pass (once) or listens until a signal (watch).
 * Both passes connect with open_tnc, ask for raw frames and hand over to listen, which feeds
 * frames to the client and sends its requests. A Run carries platform, options, log and paths
 * through all of them. The lock comes before the station is loaded, and the work directory before
 * a pass starts.
 */
#include "tovrank-download/download.h"

#include <memory>

#include "core/common.h"
#include "downlink/client.h"
#include "downlink/station.h"
#include "platform/dos_path.h"
#include "tovrank-download/options.h"
#include "tovrank-download/report.h"
#include "uplink/tnc.h"

#ifndef TOVRANK_DOWNLOAD_VERSION
// Stands in when the build does not define the version.
#define TOVRANK_DOWNLOAD_VERSION "unknown"
#endif

namespace tovrank::download {

namespace {

using downlink::Priority;

constexpr int kSaveEvery = 10;  // seconds between state saves while frames come
// It also bounds how late listen notices its deadline or a due request.
constexpr int kWaitMs = 500;    // the longest wait for a frame between checks

// Holds the platform and the connector by reference, so both must outlive it; the options are a
// copy. download_main fills in the log and the two directories before it hands the Run on.
struct Run {
  Platform& os;
  uplink::Connector& connector;
  DownloadOptions options;
  downlink::Log log;
  std::string state_dir;
  std::string download_dir;

  std::string tnc_name() const { return options.host + ":" + std::to_string(options.tcp_port); }
};

// Makes `path` and the directories above it that are missing, for their
// owner alone. 0, or -1 with `error` set.
int make_dirs(Platform& os, const std::string& path, std::string& error) {
  // Recursion makes the parents first: for "/a/b/c" with only "/a" there, it makes "/a/b" and then
  // "/a/b/c". Whatever already stands at `path` is accepted here, directory or not; usable_dir
  // asks further. An empty parent, or one equal to the path, ends the recursion.
  FileIdentity there;
  if (os.file_identity(path, there) == 0) return 0;
  const std::string_view leaf = leaf_name(path);
  std::string parent = path.substr(0, path.size() - leaf.size());
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  if (!parent.empty() && parent != path && make_dirs(os, parent, error) != 0) return -1;
  // A failed call is no fault if the path exists by now, as when another process made it in
  // between.
  if (os.make_private_dir(path) != 0 && os.file_identity(path, there) != 0) {
    error = "cannot make " + path + ": " + os.last_error();
    return -1;
  }
  return 0;
}

// make_dirs is content with anything that exists, so the right to use the directory is asked for
// separately. On failure `error` names the path and the system's reason.
int usable_dir(Platform& os, const std::string& path, std::string& error) {
  if (make_dirs(os, path, error) != 0) return -1;
  if (os.may_use_dir(path, true) != 0) {
    error = path + ": " + os.last_error();
    return -1;
  }
  return 0;
}

// The passes, the list and the check all build their choice here, so they agree on what is wanted.
// Our own callsign goes first and is left out when none is set.
downlink::Want want_of(const DownloadOptions& options) {
  downlink::Want want;
  want.all = options.want_all;
  if (!options.mycall.empty()) want.calls.push_back(options.mycall);
  for (const std::string& call : options.also) want.calls.push_back(call);
  want.keywords = options.keywords;
  want.max_size = options.max_size;
  return want;
}

downlink::ClientConfig client_config(const DownloadOptions& options) {
  downlink::ClientConfig config;
  config.mycall = options.mycall;
  config.satellite = options.satellite;
  config.broadcast = options.broadcast;
  config.want = want_of(options);
  config.watch = options.watch;
  return config;
}

// Connects, logs the TNC's version, registers our callsign and turns raw
// monitoring on. 0, 1 (logged unless `quiet`), or -2 on a signal.
int open_tnc(Run& run, std::unique_ptr<uplink::Link>& link, std::unique_ptr<uplink::Tnc>& tnc,
             bool quiet, std::string* version_line = nullptr) {
  std::string error;
  // `link` and `tnc` belong to the caller. The Tnc is built on *link, so a caller must declare
  // `link` first; then `tnc` is destroyed before it.
  link = run.connector.connect(run.options.host, run.options.tcp_port, error);
  if (!link) {
    if (!quiet) run.log(Priority::error, "TNC " + run.tnc_name() + " unreachable: " + error);
    if (version_line != nullptr) *version_line = "unreachable: " + error;
    // A signal can be what ended the attempt, so it is asked for before the failure counts as an
    // ordinary one.
    return run.os.pending_signal() != 0 ? -2 : 1;
  }
  Platform& os = run.os;
  tnc = std::make_unique<uplink::Tnc>(*link, [&os] { return os.steady_ms(); });
  std::string version;
  std::string ports;
  // The message below says "10 s" in words, so the two must be changed together.
  const int timeout_ms = 10000;
  const int asked = uplink::ask_version(*tnc, timeout_ms, version, ports);
  if (asked == -2) return -2;
  // 1 is an answer and 0 a timeout; what remains after -2 is a lost connection, and tnc->error()
  // tells its reason.
  if (asked != 1) {
    const std::string fault = asked == 0 ? "gave no version within 10 s" : "lost: " + tnc->error();
    run.log(Priority::error, "TNC " + run.tnc_name() + " " + fault);
    if (version_line != nullptr) *version_line = fault;
    return 1;
  }
  const std::string line =
      "AGW version " + version + ", ports: " + (ports.empty() ? std::string("none named") : ports);
  if (version_line != nullptr) *version_line = line;
  if (!quiet) run.log(Priority::info, "TNC " + run.tnc_name() + ": " + line);
  // Without a callsign there is nothing to register, and the TNC is ready as it is.
  if (run.options.mycall.empty()) return 0;
  // Same codes as for the version: -2 for a signal, 1 for success. Only -1 has an error text to
  // add, so another failure is logged without one.
  const int registered = uplink::register_call(*tnc, run.options.mycall, timeout_ms);
  if (registered == -2) return -2;
  if (registered != 1) {
    run.log(Priority::error, "TNC " + run.tnc_name() + " did not register " + run.options.mycall +
                                 (registered == -1 ? ": " + tnc->error() : ""));
    return 1;
  }
  return 0;
}

// `work` may be null, as it is for the list and the check. `code` is written on failure alone, so
// callers set it to 0 first and read it when the result is null.
std::unique_ptr<downlink::Station> open_station(Run& run, std::shared_ptr<WorkDir> work,
                                                int& code) {
  auto station = std::make_unique<downlink::Station>(run.os, run.state_dir, run.download_dir,
                                                     std::move(work), run.log);
  std::string error;
  if (station->load(error) != 0) {
    run.log(Priority::error, error);
    code = 1;
    return nullptr;
  }
  return station;
}

// Frames until the client is finished (once), the deadline, a signal or
// the TNC lost. -2 on a signal, -1 TNC lost, 0 otherwise.
int listen(Run& run, uplink::Tnc& tnc, downlink::Station& station, downlink::Client& client,
           std::int64_t deadline) {
  // Times from os.now() are in seconds here, as are the deadline and kSaveEvery; the wait for a
  // frame is in milliseconds.
  std::int64_t saved_at = run.os.now();
  for (;;) {
    // In watch mode a finished client goes on listening, since new files may be announced later.
    if (!run.options.watch && client.finished()) return 0;
    const std::int64_t now = run.os.now();
    // A deadline of 0 means none. It is tested before a request is sent, so nothing goes out once
    // the time is over.
    if (deadline != 0 && now >= deadline) return 0;
    downlink::UiFrame request;
    // At most one request goes out per round, and then the loop turns to incoming frames again.
    if (client.due(now, request)) {
      // A raw frame, as pi_pacsat sends its own: direwolf takes the data of
      // an unproto ('M') frame as text, cut at the first NUL, with PID 0xF0.
      uplink::AgwFrame frame = uplink::agw_frame('K', request.from, request.to,
                                                 static_cast<std::uint8_t>(run.options.channel));
      frame.pid = request.pid;
      frame.data = downlink::encode_raw_ui(request);
      if (tnc.send(frame) != 0) return -1;
    }
    // Reached in rounds without a frame too, because the wait below ends after kWaitMs. A process
    // that is killed loses about ten seconds of unsaved state rather than the whole pass; the
    // callers save once more when listen returns.
    if (now - saved_at >= kSaveEvery) {
      station.save();
      saved_at = now;
    }
    uplink::AgwFrame frame;
    const int got = tnc.next(frame, kWaitMs);
    if (got == -2) return -2;
    if (got == -1) return -1;
    // 0 means that no frame came in time. Kinds other than 'K' carry no raw frame and are skipped,
    // so the loop starts again with its checks.
    if (got == 0 || frame.kind != 'K') continue;
    downlink::UiFrame ui;
    // The time is taken anew, since the wait may have used up to half a second since `now`. Data
    // that does not decode is dropped.
    if (downlink::decode_raw_ui(frame.data, ui)) client.heard(ui, run.os.now());
  }
}

// Logged as info only when nothing is missing and the directory is complete. With 0 files missing
// but a directory that has gaps it is a warning that starts with "directory not complete; ", as
// files not yet known cannot be counted.
void log_summary(Run& run, const downlink::Client& client) {
  const downlink::Counters& c = client.counters();
  const std::vector<const downlink::DirEntry*> missing = client.missing();
  const bool whole = client.directory_current();
  run.log(missing.empty() && whole ? Priority::info : Priority::warning,
          format("%s%zu wanted files missing; heard %ld directory and %ld file frames, %ld bad "
                 "frames dropped; %ld requests",
                 whole ? "" : "directory not complete; ", missing.size(), c.dir_frames,
                 c.file_frames, c.bad_frames, c.requests));
}

// make_work_dir is given no path, so the process enters the download directory first. From then on
// relative paths start there, which is why download_main makes the directories given as options
// absolute beforehand. Null after a logged error.
std::shared_ptr<WorkDir> work_dir_in(Run& run) {
  if (run.os.change_dir(run.download_dir) != 0) {
    run.log(Priority::error, "cannot enter " + run.download_dir + ": " + run.os.last_error());
    return nullptr;
  }
  std::shared_ptr<WorkDir> work = run.os.make_work_dir("tovrank-download");
  if (!work)
    run.log(Priority::error,
            "cannot make a work directory in " + run.download_dir + ": " + run.os.last_error());
  return work;
}

// One pass with a time limit. The result is the exit code: 0 for a complete pass, 1 for a failure
// or an incomplete one, and 128 plus the signal number when a signal ended it, so 130 for SIGINT.
int once(Run& run, downlink::Station& station) {
  downlink::Client client(client_config(run.options), station, run.log);
  std::unique_ptr<uplink::Link> link;
  std::unique_ptr<uplink::Tnc> tnc;
  const int opened = open_tnc(run, link, tnc, false);
  if (opened == -2) return 128 + run.os.pending_signal();
  if (opened != 0) return 1;
  // 'k' asks the TNC for raw frames. It has to go out before listen, which takes in no other kind.
  if (tnc->send(uplink::agw_frame('k')) != 0) {
    run.log(Priority::error, "TNC connection lost: " + tnc->error());
    return 1;
  }
  run.log(Priority::info, "listening for " + run.options.broadcast);
  const int heard = listen(run, *tnc, station, client, run.os.now() + run.options.timeout);
  // Saved before the result is looked at, so a signal or a lost connection keeps what was heard.
  station.save();
  if (heard == -2) return 128 + run.os.pending_signal();
  if (heard == -1) run.log(Priority::error, "TNC connection lost: " + tnc->error());
  log_summary(run, client);
  // An empty directory cannot be told from one whose frames never come
  // through: it is not a complete pass.
  const bool known = !station.directory().entries().empty();
  if (heard == 0 && client.complete() && !known)
    run.log(Priority::warning,
            "no header heard: the directory is empty, or its frames do not come through");
  return heard == 0 && client.complete() && known ? 0 : 1;
}

// Connects again and again until a signal comes, which is the normal end here and gives 0. The
// client is made outside the loop, so its counters and what it knows outlast a lost connection.
int watch(Run& run, downlink::Station& station) {
  downlink::Client client(client_config(run.options), station, run.log);
  // True once a failed attempt has been logged. It is passed as `quiet`, so a TNC that stays away
  // does not fill the log with the same line at each attempt.
  bool unreachable = false;
  while (run.os.pending_signal() == 0) {
    std::unique_ptr<uplink::Link> link;
    std::unique_ptr<uplink::Tnc> tnc;
    const int opened = open_tnc(run, link, tnc, unreachable);
    if (opened == -2) break;
    if (opened == 0 && tnc->send(uplink::agw_frame('k')) == 0) {
      unreachable = false;
      run.log(Priority::info, "listening for " + run.options.broadcast);
      const int heard = listen(run, *tnc, station, client, 0);
      station.save();
      if (heard == -2) break;
      // Without a deadline and in watch mode listen returns only for a signal or a lost
      // connection, and the signal has been dealt with above.
      run.log(Priority::warning, "TNC connection lost: " + tnc->error());
    } else if (!unreachable) {
      run.log(Priority::warning, format("trying the TNC again every %d s", run.options.interval));
      unreachable = true;
    }
    // Waits in steps of 100 ms so that a signal is noticed quickly: an interval of 30 makes 300
    // steps, or 30 seconds.
    for (int waited = 0; waited < run.options.interval * 10 && run.os.pending_signal() == 0;
         ++waited)
      run.os.sleep_ms(100);
  }
  station.save();
  return 0;
}

// Prints a report in place of log lines. A null `station` marks the state directory as faulty and
// skips the file counts; an empty `dir_fault` marks the download directory as good. The exit code
// is 0 only when report.ok() holds.
int check(Run& run, downlink::Station* station, std::string_view dir_fault) {
  CheckReport report;
  std::unique_ptr<uplink::Link> link;
  std::unique_ptr<uplink::Tnc> tnc;
  std::string version;
  const int opened = open_tnc(run, link, tnc, true, &version);
  if (opened == -2) return 128 + run.os.pending_signal();
  report.items.push_back({"TNC " + run.tnc_name(), opened == 0, version});
  report.items.push_back(
      {"download directory " + run.download_dir, dir_fault.empty(), std::string(dir_fault)});
  report.items.push_back({"state directory " + run.state_dir, station != nullptr, ""});
  if (station != nullptr) {
    const downlink::Want want = want_of(run.options);
    for (const auto& [id, entry] : station->directory().entries()) {
      ++report.known;
      if (!downlink::wanted(want, entry.summary)) continue;
      ++report.wanted;
      // Each wanted entry adds to at most one of the three counts: with 4 wanted, of which one is
      // held, one partial and one refused, the fourth shows in `wanted` alone. Refused entries add
      // no missing bytes, as they have been given up.
      const downlink::Holding held = station->holding(entry);
      if (held == downlink::Holding::have) ++report.stored;
      if (held == downlink::Holding::partial) ++report.partial;
      if (held == downlink::Holding::refused) ++report.given_up;
      if (held != downlink::Holding::refused) report.missing_bytes += station->missing_bytes(entry);
    }
  }
  run.os.out(run.options.json ? check_json(report) : check_text(report));
  return report.ok() ? 0 : 1;
}

}  // namespace

// The first source that is set wins: the option, systemd's STATE_DIRECTORY, XDG_STATE_HOME, then
// HOME. An empty result means that none was usable, and download_main stops with 2.
std::string state_dir_for(Platform& os, const std::string& chosen) {
  if (!chosen.empty()) return os.absolute_path(chosen);
  std::string systemd = os.environment("STATE_DIRECTORY");
  // systemd joins several directories with colons, and the first is taken: "/var/lib/a:/var/lib/b"
  // gives "/var/lib/a". Without a colon the value stays whole.
  systemd = systemd.substr(0, systemd.find(':'));
  if (!systemd.empty()) return os.absolute_path(systemd);
  const std::string xdg = os.environment("XDG_STATE_HOME");
  // The XDG rules have a relative path ignored, so the search then goes on to HOME.
  if (!xdg.empty() && xdg.front() == '/') return join_host_path(xdg, "tovrank-download");
  const std::string home = os.environment("HOME");
  if (home.empty()) return {};
  return join_host_path(join_host_path(home, ".local/state"), "tovrank-download");
}

int download_main(Platform& os, uplink::Connector& connector,
                  const std::vector<std::string>& args) {
  DownloadOptions options;
  const std::string fault = parse_options(args, options);
  if (!fault.empty()) {
    os.err("tovrank-download: " + fault + "\n" + kUsage);
    return 2;
  }
  if (options.help) {
    os.out(kHelp);
    return 0;
  }
  if (options.version) {
    os.out(std::string("tovrank-download ") + TOVRANK_DOWNLOAD_VERSION + "\n");
    return 0;
  }
  // Set up before the first connection, since the waits and loops further on ask pending_signal
  // whether to stop.
  os.catch_signals();
  // systemd sets JOURNAL_STREAM when it connects a service's output to the journal.
  const bool journal = !os.environment("JOURNAL_STREAM").empty();
  Run run{os, connector, options, {}, {}, {}};
  run.log = [&os, journal](Priority priority, const std::string& text) {
    os.out(log_line(os.utc_time(os.now()), priority, text, journal));
    os.err("");  // flushes standard output: a line at a time reaches the journal
  };
  run.state_dir = state_dir_for(os, options.state_dir);
  if (run.state_dir.empty()) {
    os.err("tovrank-download: no state directory: give --state-dir, or set HOME\n");
    return 2;
  }
  if (!options.download_dir.empty()) run.download_dir = os.absolute_path(options.download_dir);

  std::string error;
  if (usable_dir(os, run.state_dir, error) == 0) {
    // Whoever else may write in it could put a link where a part file goes.
    bool ours = false;
    unsigned mode = 0;
    // 022 masks the write bits of group and others: 0755 leaves 0 and passes, 0775 leaves 020 and
    // is refused. `error` stays empty only when owner and mode are both right, and the test after
    // this block relies on that.
    if (os.dir_owner_and_mode(run.state_dir, ours, mode) != 0) {
      error = run.state_dir + ": " + os.last_error();
    } else if (!ours || (mode & 022) != 0) {
      error = format(
          "%s must belong to user %s and be writable by nobody else (it is %smode "
          "%04o): chmod 700 it",
          run.state_dir.c_str(), os.user_name().c_str(), ours ? "" : "another user's, ", mode);
    }
  }
  if (!error.empty()) {
    if (options.check) return check(run, nullptr, {});
    run.log(Priority::error, "state directory: " + error);
    return 1;
  }
  // Declared ahead of the station and held until the function returns, so the station is loaded,
  // used and destroyed within the life of `lock`.
  std::unique_ptr<RawFile> lock;
  LockOwner owner;
  const std::string lock_path = join_host_path(run.state_dir, "lock");
  const int locked = os.try_lock_file(lock_path, lock, owner);
  // 1 means that another process holds the lock. The list and the check go on without it, as
  // neither saves the station here.
  if (locked == 1 && !options.list && !options.check) {
    run.log(Priority::error, "another tovrank-download uses " + run.state_dir);
    return 2;
  }
  if (locked != 0 && locked != 1) {
    // 2 is a lock file that belongs to another user, who is named; other codes are told by the
    // system's last error.
    run.log(Priority::error,
            lock_path + ": " + (locked == 2 ? "belongs to " + owner.file_owner : os.last_error()));
    return 1;
  }

  if (options.list) {
    int code = 0;
    std::unique_ptr<downlink::Station> station = open_station(run, nullptr, code);
    if (!station) return code;
    const downlink::Want want = want_of(options);
    const std::vector<ListRow> rows =
        list_rows(*station, options.mycall.empty() && !options.want_all ? nullptr : &want);
    os.out(options.json ? list_json(rows) : list_text(rows));
    return 0;
  }
  std::string dir_fault;
  // For a check the fault does not end the run but goes into its report through `dir_fault`.
  if (usable_dir(os, run.download_dir, dir_fault) != 0 && !options.check) {
    run.log(Priority::error, "download directory: " + dir_fault);
    return 1;
  }
  if (options.check) {
    int code = 0;
    std::unique_ptr<downlink::Station> station = open_station(run, nullptr, code);
    return check(run, station.get(), dir_fault);
  }
  // Made only now, since the list and the check need no work directory and should not change the
  // current one.
  std::shared_ptr<WorkDir> work = work_dir_in(run);
  if (!work) return 1;
  int code = 0;
  // `work` is passed as a copy of the shared pointer, so it is still at hand below for remove_all.
  std::unique_ptr<downlink::Station> station = open_station(run, work, code);
  if (!station) return code;
  const int result = options.watch ? watch(run, *station) : once(run, *station);
  // The station shares the work directory, so it is let go before the directory's contents are
  // removed.
  station.reset();
  work->remove_all();
  return result;
}

}  // namespace tovrank::download
