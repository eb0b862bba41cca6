/*
 * Sends files through a TNC, in one pass or when a wanted callsign is heard, and turns the outcome
 * into an exit code. upload_main builds one Uploader and hands it to the check, the watch or the
 * single pass; its outbox list, log and failed flag are the state they share. Both upload modes
 * open their outbox first and connect second, and open_tnc must have registered the callsign
 * before a Session runs on that TNC. On a caught signal the single pass returns 128 plus its
 * number, the watch 0.
 */
#include "tovrank-upload/upload.h"

#include <algorithm>
#include <memory>

#include "core/common.h"
#include "platform/dos_path.h"
#include "tovrank-upload/check.h"
#include "tovrank-upload/options.h"
#include "tovrank-upload/report.h"
#include "uplink/outbox.h"
#include "uplink/session.h"
#include "uplink/state_dir.h"
#include "uplink/tnc.h"

#ifndef TOVRANK_UPLOAD_VERSION
#define TOVRANK_UPLOAD_VERSION "unknown"
#endif

namespace tovrank::upload {

namespace {

using uplink::Priority;

// The files named on the command line, each in its own directory's outbox.
int named_jobs(Uploader& up, std::vector<uplink::UploadJob>& jobs) {
  for (const std::string& file : up.options.files) {
    const std::string path = up.os.absolute_path(file);
    // A view into path, so path must stay alive and unchanged. Cutting off its length leaves the
    // directory with its separator: "/data/out/A.out" is 15 characters, less 5 gives "/data/out/".
    const std::string_view leaf = leaf_name(path);
    const std::string dir = path.substr(0, path.size() - leaf.size());
    int code = 0;
    uplink::Outbox* const outbox = outbox_for(up, dir.empty() ? "." : dir, code);
    if (outbox == nullptr) return code;
    uplink::UploadJob job;
    // A file that cannot be taken does not stop the others; the flag turns a final 0 into 1.
    if (outbox->take(std::string(leaf), job)) {
      jobs.push_back(job);
    } else {
      up.failed = true;
    }
  }
  return 0;
}

// Files that would only be held give no reason to connect; `tell` logs
// each, once a run.
std::vector<uplink::UploadJob> worth_sending(const Uploader& up,
                                             std::vector<uplink::UploadJob> jobs, bool tell) {
  std::erase_if(jobs, [&up, tell](const uplink::UploadJob& job) {
    const std::string held = job.outbox->held_reason(job, up.options.satellite);
    if (!held.empty() && tell)
      up.log(Priority::warning, uplink::shown(job.name) + " held: " + held);
    return !held.empty();
  });
  return jobs;
}

uplink::SessionConfig session_config(const UploadOptions& options) {
  uplink::SessionConfig config;
  config.mycall = options.mycall;
  config.satellite = options.satellite;
  // The channel must already lie in 0 to 255: the cast would make 256 port 0.
  config.port = static_cast<std::uint8_t>(options.channel);
  config.paclen = options.paclen;
  config.window = options.window;
  config.timeout_seconds = options.timeout;
  config.resend = options.resend;
  return config;
}

bool mark_pending(const Uploader& up) {
  return std::any_of(up.outboxes.begin(), up.outboxes.end(),
                     [](const auto& outbox) { return outbox->mark_pending(); });
}

int upload_now(Uploader& up) {
  std::vector<uplink::UploadJob> jobs;
  if (up.options.outbox.empty()) {
    if (const int code = named_jobs(up, jobs)) return code;
  } else {
    int code = 0;
    uplink::Outbox* const outbox = outbox_for(up, up.os.absolute_path(up.options.outbox), code);
    if (outbox == nullptr) return code;
    jobs = outbox->scan();
  }
  // Looked at before the list is judged, so an interrupted scan ends as 130 for SIGINT (2), not as
  // "nothing to send".
  if (up.os.pending_signal() != 0) return 128 + up.os.pending_signal();
  const std::size_t named = jobs.size();
  jobs = worth_sending(up, jobs, true);
  // Held files count as a failure though the rest still go out: 3 jobs with 1 held sends 2 and
  // returns 1.
  if (jobs.size() != named) up.failed = true;
  if (jobs.empty()) {
    up.log(Priority::info, "nothing to send");
    return up.failed || mark_pending(up) ? 1 : 0;
  }
  std::unique_ptr<uplink::Link> link;
  std::unique_ptr<uplink::Tnc> tnc;
  const int opened = open_tnc(up, link, tnc, false);
  if (opened == -2) return 128 + up.os.pending_signal();
  if (opened != 0) return 1;
  uplink::Session session(up.os, *tnc, session_config(up.options), up.log);
  const uplink::SessionResult result = session.run(jobs);
  if (result.signal != 0) return 128 + result.signal;
  // Matched by path, not by name, because files named from two directories may have the same leaf
  // name.
  const bool all = std::all_of(jobs.begin(), jobs.end(), [&result](const uplink::UploadJob& job) {
    return result.uploaded.count(job.outbox->path_of(job.name)) != 0;
  });
  return all && !up.failed && !mark_pending(up) ? 0 : 1;
}

// Sleeps `seconds`, or less when files are finished in the outbox. False on
// a signal.
bool pause(Uploader& up, DirWatch& watch, int seconds) {
  // Why the wait ended does not matter here; the callers look for work again either way.
  watch.wait(seconds * 1000);
  return up.os.pending_signal() == 0;
}

// Until a signal: wait for the satellite, upload, wait again. A lost TNC
// is reached again at the interval; a link that did not end cleanly is
// followed by a fresh AGW connection, since the TNC may go on counting its
// frames for the next link of the old one.
int watch_outbox(Uploader& up) {
  // Each turn of the outer loop is one TNC connection, each turn of the inner loop one wait for a
  // callsign. A break inside leads to a pause and a new connection, a continue keeps the present
  // one.
  int code = 0;
  uplink::Outbox* const outbox = outbox_for(up, up.os.absolute_path(up.options.outbox), code);
  if (outbox == nullptr) return code;
  std::unique_ptr<DirWatch> watch = up.os.watch_dir(outbox->dir());
  if (!watch) {
    up.log(Priority::error, "cannot watch " + outbox->dir() + ": " + up.os.last_error());
    return 1;
  }
  std::vector<std::string> calls = {up.options.satellite};
  if (!up.options.broadcast.empty()) calls.push_back(up.options.broadcast);
  const std::string waited = "waiting for " + up.options.satellite +
                             (up.options.broadcast.empty() ? "" : " or " + up.options.broadcast);
  // Set by the first failed attempt and cleared by a success, so an outage announces its retries
  // once and later attempts run quiet.
  bool unreachable = false;
  while (up.os.pending_signal() == 0) {
    std::unique_ptr<uplink::Link> link;
    std::unique_ptr<uplink::Tnc> tnc;
    const int opened = open_tnc(up, link, tnc, unreachable);
    if (opened == -2) break;
    if (opened != 0) {
      if (!unreachable)
        up.log(Priority::warning, format("trying the TNC again every %d s", up.options.interval));
      unreachable = true;
      if (!pause(up, *watch, up.options.interval)) break;
      continue;
    }
    unreachable = false;
    bool monitoring = false;
    bool fresh = false;  // the next link wants a new AGW connection
    while (!fresh) {
      // The same frame switches monitoring on and off, so this flag must follow the TNC's state:
      // sending it again while monitoring is on would stop the frames wait_heard needs.
      if (!monitoring) {
        if (tnc->send(uplink::agw_frame(uplink::agw_kind::monitor)) != 0) break;
        monitoring = true;
        up.log(Priority::info, waited);
      }
      std::string heard;
      const int got = uplink::wait_heard(*tnc, calls, up.options.interval * 1000, heard);
      if (got == -2) return 0;
      if (got == -1) {
        up.log(Priority::warning, "TNC connection lost: " + tnc->error());
        break;
      }
      // No pause here: the wait itself has already lasted up to the interval, and monitoring stays
      // on.
      if (got == 0) continue;
      // The outbox is read only now, so files added during the wait are included. Held ones are
      // dropped unlogged, or each time the satellite is heard would repeat them.
      const std::vector<uplink::UploadJob> jobs = worth_sending(up, outbox->scan(), false);
      if (up.os.pending_signal() != 0) return 0;
      if (jobs.empty()) continue;
      up.log(Priority::info, "heard " + uplink::shown(heard));
      // Switches monitoring off, so that monitored traffic does not mix with the session's frames;
      // the next turn switches it on again.
      if (tnc->send(uplink::agw_frame(uplink::agw_kind::monitor)) != 0) break;
      monitoring = false;
      uplink::Session session(up.os, *tnc, session_config(up.options), up.log);
      const uplink::SessionResult result = session.run(jobs);
      if (result.signal != 0) return 0;
      if (result.tnc_lost) break;
      if (!result.clean) {
        up.log(Priority::info, "a fresh TNC connection for the next link");
        fresh = true;
      }
      if (!pause(up, *watch, up.options.interval)) return 0;
    }
    // The pause has already been made inside the loop; without this the reconnection would wait
    // twice, up to 60 s at the default interval of 30.
    if (fresh) continue;
    if (!pause(up, *watch, up.options.interval)) break;
  }
  return 0;
}

bool placeholder_call(const std::string& call) {
  // Without a '-' find gives npos and substr keeps the whole call, so "N0CALL" and "N0CALL-7" both
  // match.
  return call.substr(0, call.find('-')) == "N0CALL";
}

}  // namespace

std::string Uploader::tnc_name() const {
  return options.host + ":" + std::to_string(options.tcp_port);
}

uplink::Outbox* outbox_for(Uploader& up, const std::string& dir, int& code) {
  // Several named files of one directory share the outbox opened for the first.
  for (const auto& outbox : up.outboxes) {
    if (outbox->dir() == dir) return outbox.get();
  }
  std::string state_dir;
  std::string error;
  if (uplink::open_state_dir(up.os, up.root, dir, state_dir, error) != 0) {
    up.log(Priority::error, error);
    code = 1;
    return nullptr;
  }
  uplink::OutboxConfig config;
  config.state_dir = state_dir;
  // `server` takes the satellite's callsign; the --server option, the kind of server, goes into
  // server_type.
  config.server = up.options.satellite;
  config.server_type = up.options.server;
  config.settle_seconds = up.options.settle;
  config.any_case = up.options.any_case;
  config.force = up.options.force;
  config.resend = up.options.resend;
  auto outbox = std::make_unique<uplink::Outbox>(up.os, dir, config, up.log);
  const int opened = outbox->open(error);
  if (opened != 0) {
    up.log(Priority::error, error);
    // A 1 from open becomes exit code 2, the outbox held by another uploader; other faults become
    // 1.
    code = opened == 1 ? 2 : 1;
    return nullptr;
  }
  // Only an outbox that opened gets into the list. Jobs keep raw pointers to it, which stay valid
  // as the vector grows because only the unique_ptrs move.
  up.outboxes.push_back(std::move(outbox));
  return up.outboxes.back().get();
}

int open_tnc(Uploader& up, std::unique_ptr<uplink::Link>& link, std::unique_ptr<uplink::Tnc>& tnc,
             bool quiet, std::string* version_line) {
  std::string error;
  const auto fail = [&up, quiet, version_line](const std::string& text) {
    if (version_line != nullptr) {
      *version_line = text;
    } else if (!quiet) {
      up.log(Priority::error, text);
    }
  };
  link = up.connector.connect(up.options.host, up.options.tcp_port, error);
  if (!link) {
    // A signal can also leave the link null; that is an interruption, so it is not reported as an
    // unreachable TNC.
    if (up.os.pending_signal() != 0) return -2;
    fail("TNC " + up.tnc_name() + " unreachable: " + error);
    return 1;
  }
  Platform& os = up.os;
  // The clock can be called after this function returns, so it refers to the Platform itself and
  // to nothing local.
  tnc = std::make_unique<uplink::Tnc>(*link, [&os] { return os.steady_ms(); });
  std::string version;
  std::string ports;
  const int asked = uplink::ask_version(*tnc, up.timeout_ms(), version, ports);
  if (asked == -2) return -2;
  if (asked != 1) {
    fail(asked == 0 ? format("TNC at %s gave no version within %d s", up.tnc_name().c_str(),
                             up.options.timeout)
                    : "TNC " + up.tnc_name() + " lost: " + tnc->error());
    return 1;
  }
  const std::string line = "TNC " + up.tnc_name() + ": AGW version " + version +
                           ", ports: " + (ports.empty() ? "none named" : ports);
  if (version_line != nullptr) {
    *version_line = line;
  } else {
    up.log(Priority::info, line);
  }
  const int registered = uplink::register_call(*tnc, up.options.mycall, up.timeout_ms());
  if (registered == -2) return -2;
  if (registered != 1) {
    // Does not go through fail: a callsign not registered is logged even when `quiet`. With
    // version_line it replaces the version line stored above.
    const std::string text = "TNC " + up.tnc_name() + " did not register " + up.options.mycall +
                             (registered == -1 ? ": " + tnc->error() : "");
    if (version_line != nullptr) {
      *version_line = text;
    } else {
      up.log(Priority::error, text);
    }
    return 3;
  }
  return 0;
}

int upload_main(Platform& os, uplink::Connector& connector, const std::vector<std::string>& args) {
  UploadOptions options;
  const std::string fault = parse_options(args, options);
  if (!fault.empty()) {
    os.err("tovrank-upload: " + fault + "\n" + kUsage);
    return 2;
  }
  if (options.help) {
    os.out(kHelp);
    return 0;
  }
  if (options.version) {
    os.out(std::string("tovrank-upload ") + TOVRANK_UPLOAD_VERSION + "\n");
    return 0;
  }
  // Comes after --help and --version, so both still work with the placeholder set.
  if (placeholder_call(options.mycall)) {
    os.err(
        "tovrank-upload: --mycall N0CALL is the package's placeholder: put the station's own "
        "callsign in TOVRANK_UPLOAD_OPTIONS (systemctl edit tovrank-upload, the line "
        "Environment=\"TOVRANK_UPLOAD_OPTIONS=--mycall ...\")\n");
    return 2;
  }
  os.catch_signals();
  const bool journal = !os.environment("JOURNAL_STREAM").empty();
  Uploader up{os, connector, options, uplink::state_root(os, options.state_dir), {}, {}, false};
  // Outboxes and sessions are given this function, so `journal` is captured by value and only the
  // Platform by reference.
  up.log = [&os, journal](Priority priority, const std::string& text) {
    os.out(log_line(os.utc_time(os.now()), priority, text, journal));
    // err() flushes standard output: a line at a time reaches the journal.
    os.err("");
  };
  if (options.check) return run_check(up);
  return options.watch ? watch_outbox(up) : upload_now(up);
}

}  // namespace tovrank::upload
