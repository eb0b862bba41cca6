/*
 * Finds out whether an upload could start now by trying the TNC and the outbox through open_tnc
 * and outbox_for. Each check appends its findings to one shared list and prints nothing itself, so
 * a failed TNC check does not keep the outbox from being looked at. run_check then derives the
 * exit code from the whole list and writes it as text or as one JSON object.
 */
#include "tovrank-upload/check.h"

#include "core/check_report.h"
#include "core/common.h"
#include "tovrank-upload/report.h"

namespace tovrank::upload {

namespace {

using Level = CheckLevel;

void check_tnc(Uploader& up, std::vector<CheckLine>& lines) {
  std::unique_ptr<uplink::Link> link;
  std::unique_ptr<uplink::Tnc> tnc;
  std::string text;
  // Result -2 adds no line, and run_check looks for a pending signal afterwards. With 1 the TNC
  // itself failed; with 3 it was reached but the callsign is the error, so both lines carry the
  // same text.
  const int opened = open_tnc(up, link, tnc, true, &text);
  if (opened == -2) return;
  if (opened == 1) {
    lines.push_back({"tnc", Level::error, text});
    return;
  }
  lines.push_back({"tnc", Level::ok, text});
  if (opened == 3) {
    lines.push_back({"callsign", Level::error, text});
  } else {
    lines.push_back({"callsign", Level::ok, "the TNC registered " + up.options.mycall});
  }
}

void check_outbox(Uploader& up, std::vector<CheckLine>& lines) {
  const std::string dir = up.os.absolute_path(up.options.outbox);
  std::vector<DirFile> files;
  if (up.os.list_dir(dir, files) != 0) {
    lines.push_back({"outbox", Level::error, "cannot read " + dir + ": " + up.os.last_error()});
    return;
  }
  int code = 0;
  std::vector<std::string> logged;
  const uplink::Log keep = up.log;
  // Log messages of outbox_for are caught here to become check lines. The old log must be put back
  // before this function returns, since the lambda refers to the local vector.
  up.log = [&logged](uplink::Priority, const std::string& text) { logged.push_back(text); };
  uplink::Outbox* const outbox = outbox_for(up, dir, code);
  up.log = keep;
  if (outbox == nullptr) {
    const std::string why = logged.empty() ? "cannot be opened" : logged.back();
    // Code 2 is reported as a lock and only warns; any other failure is an error of the state
    // directory.
    lines.push_back({code == 2 ? "lock" : "state", code == 2 ? Level::warning : Level::error, why});
    return;
  }
  lines.push_back({"state", Level::ok,
                   "state directory " + outbox->state_dir() + " (from " + up.root.from +
                       "), no other tovrank-upload uses it"});
  for (const std::string& text : logged) lines.push_back({"state", Level::warning, text});
  const std::vector<uplink::Outbox::Outlook> outlook = outbox->outlook();
  lines.push_back(
      {"outbox", Level::ok, format("%s: %zu upload files", dir.c_str(), outlook.size())});
  for (const uplink::Outbox::Outlook& o : outlook) {
    // An outcome not named here counts as an error.
    const Level level = o.outcome == "sent" || o.outcome == "being written" ? Level::ok
                        : o.outcome == "held"                               ? Level::warning
                                                                            : Level::error;
    std::string text = o.name + ": " + o.outcome;
    if (o.outcome == "sent") text = o.name + ": sent when " + up.options.satellite + " is heard";
    if (o.outcome == "being written") text = o.name + ": being written, judged once quiet";
    if (!o.why.empty()) text += ": " + o.why;
    lines.push_back({"file", level, text});
  }
}

}  // namespace

int run_check(Uploader& up) {
  std::vector<CheckLine> lines;
  lines.push_back({"server", Level::ok,
                   up.options.server.empty()
                       ? "no --server: only what no known reader takes whole is held back"
                       : "--server " + up.options.server +
                             ": its limits are checked before "
                             "connecting"});
  check_tnc(up, lines);
  check_outbox(up, lines);
  // A signal suppresses the report, which may be incomplete: SIGTERM, 15, gives 143.
  if (up.os.pending_signal() != 0) return 128 + up.os.pending_signal();
  const int code = check_exit_code(lines);
  if (up.options.json) {
    up.os.out(check_json("outbox", up.os.absolute_path(up.options.outbox), lines) + "\n");
  } else {
    up.os.out(check_lines_text(lines));
  }
  return code;
}

}  // namespace tovrank::upload
