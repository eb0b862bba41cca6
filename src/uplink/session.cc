/*
 * Uploads a list of files to one server over one AX.25 link, as a state machine. run() waits for a
 * frame or for deadline_ and passes it to the function for the present state, which sends the next
 * thing and moves on through enter(). After the login, start_next_file() offers a file, the
 * server's go starts pump(), and the answer to DATA_END leads to the next file or to the
 * disconnect. current_ names the job in hand, and job() may be used only while it is inside jobs_.
 * What a later session must know is saved in the outbox before the step that makes it true.
 */
#include "uplink/session.h"

#include <algorithm>
#include <climits>

#include "core/common.h"
#include "pfh/pfh_reader.h"
#include "uplink/upload_file.h"

namespace tovrank::uplink {

namespace {

// How long a full TNC queue rests before we ask again.
constexpr int kRestMs = 250;
// The name of the work copy in the outbox's private work directory.
constexpr const char* kWorkCopy = "upload.send";
// Refusals that point at the link: after this many for one file, the log
// says what to check.
constexpr int kLinkFaultsToExplain = 3;

// For example "ER_NO_ROOM (13)".
std::string code_text(int code) {
  return ftl0_error_name(code) + " (" + std::to_string(code) + ")";
}

// A read may give fewer bytes than asked, so it is repeated. End of file is a failure too: the
// caller asks for bytes that the job's length says are there.
int read_exactly(RawFile& file, char* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const std::int64_t n = file.read(buffer + got, size - got);
    if (n <= 0) return -1;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

Session::Session(Platform& os, Tnc& tnc, const SessionConfig& config, Log log)
    : os_(os), tnc_(tnc), config_(config), log_(std::move(log)) {}

Session::~Session() { close_work_copy(); }

SessionResult Session::run(std::vector<UploadJob> jobs) {
  jobs_ = std::move(jobs);
  current_ = 0;
  result_ = SessionResult{};
  log_(Priority::info,
       "connecting to " + shown(config_.satellite) + " as " + shown(config_.mycall));
  enter(SessionState::connecting);
  // On failure send_frame() has already logged it and set the result, so there is nothing left to
  // do.
  if (!send_frame(to_server(agw_kind::connect))) return result_;
  while (state_ != SessionState::done) {
    const std::int64_t left = deadline_ - os_.steady_ms();
    // Each timeout handler either sets a new deadline or ends the session, so this cannot spin on
    // an old one.
    if (left <= 0) {
      on_timeout();
      continue;
    }
    AgwFrame frame;
    // Cut to INT_MAX because the wait is given as an int.
    const int got = tnc_.next(frame, static_cast<int>(std::min<std::int64_t>(left, INT_MAX)));
    if (got == 1) {
      on_frame(frame);
    } else if (got == 0) {
      on_timeout();
    } else if (got == -1) {
      result_.tnc_lost = true;
      log_(Priority::error, "TNC connection lost: " + tnc_.error() + file_text());
      // Goes straight to done: with the TNC gone, no disconnect could be sent.
      state_ = SessionState::done;
    } else {
      on_signal();
    }
  }
  close_work_copy();
  return result_;
}

// --- Events.

void Session::on_frame(const AgwFrame& frame) {
  // Other links may run through the same TNC; frames that are not between our two callsigns are
  // passed over.
  if (!ours(frame)) return;
  switch (frame.kind) {
    case agw_kind::connect:
      if (state_ == SessionState::connecting) connecting_on_connected();
      return;
    case agw_kind::disconnect:
      // The same frame means three things: the old link is gone and we may connect anew, our own
      // disconnect is confirmed, or the link was lost under us.
      if (state_ == SessionState::reconnecting) return reconnecting_on_disconnected();
      if (state_ == SessionState::disconnecting) return disconnecting_on_disconnected();
      return on_link_down(frame);
    case agw_kind::outstanding:
      // The first count after the login becomes the baseline, and a negative baseline_ means it
      // has not come yet. Later counts steer the sending. A negative answer is taken as 0.
      if (baseline_asked_ && baseline_ < 0) {
        baseline_ = std::max<std::int64_t>(outstanding_count(frame.data), 0);
        if (baseline_ > 0)
          log_(Priority::info, format("the TNC counts %lld frames queued before any was sent: "
                                      "taken as another link's",
                                      static_cast<long long>(baseline_)));
        return;
      }
      if (state_ == SessionState::sending) sending_on_outstanding(frame);
      return;
    case agw_kind::data:
      break;
    default:
      return;
  }
  decoder_.feed(frame.data);
  Ftl0Packet packet;
  // One frame may bring part of a packet or several of them. The state is tested each time because
  // on_packet() may end the session, and what follows must not be acted on then.
  while (state_ != SessionState::done && state_ != SessionState::disconnecting &&
         decoder_.next(packet) == 1)
    on_packet(packet);
}

void Session::on_packet(const Ftl0Packet& packet) {
  const auto type = static_cast<Ftl0Type>(packet.type);
  // Each waiting state accepts only the answers that fit it; anything else breaks out to
  // nonsense() and ends the link. In the states without a case, such as disconnecting, late
  // packets are ignored.
  switch (state_) {
    case SessionState::awaiting_login:
      if (type == Ftl0Type::login_resp) return awaiting_login_on_login(packet);
      break;
    case SessionState::awaiting_go:
      if (type == Ftl0Type::ul_go_resp) return awaiting_go_on_go(packet);
      if (type == Ftl0Type::ul_error_resp) return awaiting_go_on_error(packet);
      break;
    case SessionState::sending:
      if (type == Ftl0Type::ul_nak_resp) return sending_on_nak(packet);
      break;
    case SessionState::awaiting_ack:
      if (type == Ftl0Type::ul_ack_resp) return awaiting_ack_on_ack();
      if (type == Ftl0Type::ul_nak_resp) return awaiting_ack_on_nak(packet);
      break;
    default:
      return;
  }
  nonsense(format("packet type %u with %zu info bytes", static_cast<unsigned>(packet.type),
                  packet.info.size()));
}

void Session::on_timeout() {
  const std::string waited = format(" within %d s", config_.timeout_seconds);
  switch (state_) {
    case SessionState::connecting:
      return connecting_on_timeout();
    case SessionState::awaiting_login:
      return awaiting_login_on_timeout();
    case SessionState::reconnecting:
      // No confirmation of the disconnect is treated like one: we connect again either way.
      return reconnecting_on_disconnected();
    case SessionState::awaiting_go:
      return disconnect("no UL_GO_RESP from the server" + waited + file_text(), Priority::warning);
    case SessionState::sending:
      return sending_on_timeout();
    case SessionState::awaiting_ack:
      return disconnect("no answer to DATA_END from the server" + waited + file_text(),
                        Priority::warning);
    case SessionState::disconnecting:
      log_(Priority::info,
           "disconnected from " + shown(config_.satellite) + " (the TNC did not confirm it)");
      // result_.clean stays false here, unlike after a confirmed disconnect.
      state_ = SessionState::done;
      return;
    case SessionState::done:
      return;
  }
}

void Session::on_link_down(const AgwFrame& frame) {
  // Needs no change to the records: the file number was saved before the first data, and the step
  // data_end before DATA_END, so the next pass can continue or ask. No disconnect is sent, as
  // there is no link to end.
  result_.link_lost = true;
  std::string why = frame.data;
  while (!why.empty() && (why.back() == '\r' || why.back() == '\n')) why.pop_back();
  std::string where;
  if (state_ == SessionState::sending) {
    where = format(" during %s at byte %u of %u, kept: it resumes at the next pass",
                   shown(job().name).c_str(), static_cast<unsigned>(sent_),
                   static_cast<unsigned>(job().length));
  } else if (state_ == SessionState::awaiting_ack) {
    where = " after DATA_END of " + shown(job().name) + ", kept: the next pass asks the server";
  } else if (state_ == SessionState::connecting) {
    where = ": no connection";
  }
  log_(Priority::warning, "link to " + shown(config_.satellite) + " lost" + where +
                              (why.empty() ? "" : " (" + shown(why) + ")"));
  close_work_copy();
  state_ = SessionState::done;
}

// A signal: the link is ended as any other, and the TNC's confirmation
// waited for, so that the next run's link does not take the far end's
// answer to this disconnect as its own.
void Session::on_signal() {
  result_.signal = os_.pending_signal();
  log_(Priority::warning, format("stopping on signal %d", result_.signal) + file_text());
  close_work_copy();
  // When a disconnect is already on its way a second one is not sent. If the send fails,
  // send_frame() has ended the session.
  if (state_ != SessionState::disconnecting && !send_frame(to_server(agw_kind::disconnect))) return;
  const std::int64_t end =
      os_.steady_ms() + std::min(kDisconnectMs, config_.timeout_seconds * 1000);
  // Has its own deadline and loop, because run() would treat the frames that still arrive as part
  // of the upload. Frames other than our disconnect are dropped and the wait goes on with the time
  // left.
  for (;;) {
    const std::int64_t left = end - os_.steady_ms();
    AgwFrame frame;
    // The last argument lets the wait go on although a signal was caught; without it this wait
    // would end at once. Any result but a frame gives up.
    if (left <= 0 || tnc_.next(frame, static_cast<int>(left), true) != 1) break;
    if (ours(frame) && frame.kind == agw_kind::disconnect) {
      result_.clean = true;
      break;
    }
  }
  state_ = SessionState::done;
}

// --- One function per state and event.

void Session::connecting_on_connected() { enter(SessionState::awaiting_login); }

void Session::connecting_on_timeout() {
  disconnect(format("no connection to %s within %d s", shown(config_.satellite).c_str(),
                    config_.timeout_seconds),
             Priority::warning);
}

void Session::awaiting_login_on_login(const Ftl0Packet& packet) {
  LoginResp login;
  // The rest of the login is not used; it only has to be long enough to be one.
  if (!read_login(packet, login))
    return nonsense(format("LOGIN_RESP with %zu info bytes", packet.info.size()));
  result_.logged_in = true;
  log_(Priority::info, "connected to " + shown(config_.satellite) + " as " + shown(config_.mycall));
  // Nothing of ours is queued yet: what the TNC counts now is another
  // link's, and is left out of every later count.
  baseline_asked_ = true;
  if (!send_frame(to_server(agw_kind::outstanding))) return;
  // Does not wait for the count asked for above; on_frame() takes it as the baseline whenever it
  // comes.
  start_next_file();
}

void Session::awaiting_login_on_timeout() {
  // Must match the limit that enter() sets for awaiting_login, so the log tells the true wait.
  // With a timeout of 120 s and kLoginMs shorter, it is kLoginMs that counts.
  const int waited = std::min(kLoginMs, config_.timeout_seconds * 1000) / 1000;
  // Connecting again is tried once in a session; a second silence ends it.
  if (reconnected_) {
    return disconnect(
        format("no LOGIN_RESP from %s within %d s", shown(config_.satellite).c_str(), waited),
        Priority::warning);
  }
  // After a fade the TNC may still hold the old link, on which the server
  // has nothing more to say.
  reconnected_ = true;
  log_(Priority::warning, format("no LOGIN_RESP within %d s: the TNC may hold an old link; "
                                 "disconnecting and connecting again",
                                 waited));
  // The state is entered before the frame is sent, here and elsewhere: a failed send sets the
  // state to done, and a later enter() would undo that.
  enter(SessionState::reconnecting);
  send_frame(to_server(agw_kind::disconnect));
}

void Session::reconnecting_on_disconnected() {
  enter(SessionState::connecting);
  send_frame(to_server(agw_kind::connect));
}

void Session::awaiting_go_on_go(const Ftl0Packet& packet) {
  GoResp go;
  // The answer is checked in full before anything is stored. A wrong number or offset would put
  // our bytes into another file or at the wrong place in this one.
  if (!read_go(packet, go))
    return nonsense(format("UL_GO_RESP with %zu info bytes", packet.info.size()));
  if (go.file_number == 0) return nonsense("UL_GO_RESP with file number 0");
  if (continue_file_ != 0 && go.file_number != continue_file_)
    return nonsense(format("UL_GO_RESP for file %u, asked to continue file %u",
                           static_cast<unsigned>(go.file_number),
                           static_cast<unsigned>(continue_file_)));
  if (continue_file_ == 0 && go.offset != 0)
    return nonsense(format("UL_GO_RESP for a new file at offset %u: a new file starts at 0",
                           static_cast<unsigned>(go.offset)));
  // An offset equal to the length is allowed: the server has all the bytes, and pump() goes
  // straight to DATA_END.
  if (go.offset > job().length)
    return nonsense(format("UL_GO_RESP at offset %u of a %u-byte file",
                           static_cast<unsigned>(go.offset), static_cast<unsigned>(job().length)));
  file_number_ = go.file_number;
  // Saved before any data goes: the number is used up now, and is only
  // ever continued with this server.
  UploadRecord record;
  // Starts from the old record so that its count of link faults is kept.
  if (const UploadRecord* const there = job_record()) record = *there;
  record.name = job().name;
  record.server = config_.satellite;
  record.identity = job().identity;
  record.step = UploadStep::data;
  record.file_number = go.file_number;
  record.length = job().length;
  record.confirmed = go.offset;
  record.since = os_.now();
  job().outbox->set_record(record);
  // Without the saved number a lost link could not be resumed, so no data is sent. The reason is
  // empty because save() has logged it.
  if (job().outbox->save() != 0) return disconnect("", Priority::error);
  log_(Priority::info,
       format("%s go: file %u, offset %u of %u bytes", shown(job().name).c_str(),
              static_cast<unsigned>(go.file_number), static_cast<unsigned>(go.offset),
              static_cast<unsigned>(job().length)));
  std::string error;
  // The work copy was made before the server gave a number, with 0 for a new file. The number has
  // to be in it before the first byte is read for sending.
  if (renumber_copy(*work_, report_, go.file_number, error) != 0)
    return disconnect(shown(job().name) + " " + error + ", kept", Priority::error);
  sent_ = go.offset;
  // Resuming at 500 of 2000 bytes gives 2 tenths, so the next report comes at 30%. The 64-bit
  // product cannot overflow, and an empty file avoids the division by zero.
  progress_tenths_ =
      job().length == 0 ? 10 : static_cast<int>(std::uint64_t{sent_} * 10 / job().length);
  // Begins with a full window without asking the TNC first; once that is used up, pump() asks how
  // many frames are still queued.
  allowance_ = config_.window;
  asked_ = false;
  last_queued_ms_ = os_.steady_ms();
  enter(SessionState::sending);
  pump();
}

// Sorts the refusal by what it says about the file: done already, to be started again at once, to
// be held, or kept for another pass. The branches that start again return early; the others fall
// through to the next file.
void Session::awaiting_go_on_error(const Ftl0Packet& packet) {
  int code = 0;
  if (!read_error_code(packet, code)) return nonsense("UL_ERROR_RESP without its code");
  const UploadJob& j = job();
  const std::string name = shown(j.name);
  const std::string number = std::to_string(continue_file_);
  UploadRecord* const record = job_record();
  if (code == ftl0_error::file_complete && continue_file_ != 0) {
    log_(Priority::info,
         name + " " + code_text(code) + ": the server has file " + number + " whole");
    // An earlier upload had been stored and its acknowledgement did not reach us. The path is
    // counted as uploaded only if the outbox file is still the one that was sent.
    if (j.outbox->acknowledged(j, config_.satellite, continue_file_))
      result_.uploaded.insert(j.outbox->path_of(j.name));
  } else if (code == ftl0_error::bad_continue && continue_file_ != 0 && !started_again_) {
    log_(Priority::warning,
         name + " " + code_text(code) + " for file " + number + ": starting again");
    // Erases the element that `record` points to, so that pointer must not be used after this.
    j.outbox->forget(j.name, config_.satellite);
    j.outbox->save();
    // Allows one fresh start for each file, so that a server that keeps refusing cannot hold us in
    // a loop.
    started_again_ = true;
    return send_upload_cmd(0);
  } else if (code == ftl0_error::no_such_file_number && continue_file_ != 0 && record != nullptr &&
             record->step == UploadStep::data && !started_again_) {
    // DATA_END never went: the server dropped the partial file (its table
    // of uploads under way is small), so nothing of it can be stored.
    log_(Priority::warning, name + " " + code_text(code) + " for file " + number +
                                ": the server dropped the part it had (DATA_END was never "
                                "sent); starting again as a new file");
    record->step = UploadStep::fresh;
    record->file_number = 0;
    j.outbox->save();
    started_again_ = true;
    return send_upload_cmd(0);
  } else if (code == ftl0_error::no_such_file_number && continue_file_ != 0) {
    // This step makes held_reason() keep the file back in later passes, because sending it again
    // might store it twice.
    if (record != nullptr) record->step = UploadStep::unsure;
    j.outbox->save();
    log_(Priority::warning, name + " " + code_text(code) + " for file " + number +
                                ": it may be stored already (DATA_END was sent, its "
                                "UL_ACK_RESP lost); kept, not sent again until --resend");
  } else if (code == ftl0_error::no_room) {
    // Holds the smallest size refused so far. After refusals at 5000 and 3000 bytes it is 3000: a
    // file of 3000 bytes is skipped in this session, one of 2999 is still offered.
    room_below_ = std::min<std::uint64_t>(room_below_, j.length);
    UploadRecord refusal;
    if (record != nullptr) refusal = *record;
    refusal.name = j.name;
    refusal.server = config_.satellite;
    refusal.identity = j.identity;
    refusal.step = UploadStep::no_room;
    // No number is kept, so a later offer begins a new file.
    refusal.file_number = 0;
    refusal.length = j.length;
    refusal.since = os_.now();
    j.outbox->set_record(refusal);
    j.outbox->save();
    log_(Priority::warning,
         format("%s %s for %u bytes, kept: not offered to %s again until it changes, or with "
                "--resend",
                name.c_str(), code_text(code).c_str(), static_cast<unsigned>(j.length),
                shown(config_.satellite).c_str()));
  } else if (code == ftl0_error::ill_formed_cmd) {
    link_fault("UL_ERROR_RESP " + code_text(code));
  } else {
    log_(Priority::warning, name + " " + code_text(code) + ", kept");
  }
  // Moved on only now, since job() and job_record() above depend on current_.
  ++current_;
  start_next_file();
}

void Session::sending_on_outstanding(const AgwFrame& frame) {
  // A count nobody is waiting for, such as a late one, must not open the window a second time.
  if (!asked_) return;
  asked_ = false;
  std::int64_t counted = std::max<std::int64_t>(outstanding_count(frame.data), 0);
  // The count falling below the baseline means that some of the other link's frames have gone, so
  // the baseline follows it down. With baseline 3, count 5 and window 4, 2 frames are ours and 2
  // more may go. At count 1 the baseline becomes 1, none are ours and 4 may go.
  if (baseline_ > counted) baseline_ = counted;
  const std::int64_t queued = counted - std::max<std::int64_t>(baseline_, 0);
  if (queued >= config_.window) {
    // asked_ is false by now, so when this rest ends sending_on_timeout() asks again rather than
    // giving up.
    deadline_ = os_.steady_ms() + kRestMs;  // rests, then asks again
    return;
  }
  allowance_ = config_.window - static_cast<int>(queued);
  pump();
}

void Session::sending_on_nak(const Ftl0Packet& packet) {
  int code = 0;
  if (!read_error_code(packet, code)) return nonsense("UL_NAK_RESP without its code");
  if (code == ftl0_error::bad_header || code == ftl0_error::ill_formed_cmd) {
    // A DATA packet cut by a TNC that splits frames, or the server's
    // uplink closed: nothing about the file.
    close_work_copy();
    // Changed in memory only; link_fault() below copies this record and saves it.
    if (UploadRecord* const record = job_record()) {
      record->step = UploadStep::fresh;
      record->file_number = 0;
    }
    link_fault("UL_NAK_RESP " + code_text(code) + " during DATA");
  } else {
    // A failed body check is final and the file is renamed .err. Other codes keep it for another
    // pass.
    file_failed(code, "during DATA", code == ftl0_error::body_check);
  }
  // The link ends here instead of going on to the next file: data frames of this one may still be
  // queued in the TNC. The reason is already in the log.
  disconnect("", Priority::info);
}

void Session::sending_on_timeout() {
  // The deadline serves two waits. With a question open it means that the TNC did not answer;
  // otherwise it is just the end of a rest.
  if (asked_) {
    return disconnect(
        format("the TNC gave no count of queued frames within %d s%s",
               std::min(config_.timeout_seconds * 1000, kServerIdleMs) / 1000, file_text().c_str()),
        Priority::warning);
  }
  // The server ends a link that brings it nothing for its idle time: a
  // count that never falls is not waited out past it.
  const int most = std::min(config_.timeout_seconds * 1000, kServerIdleMs);
  // Measured from the last frame we queued, not from the last count, so asking again and again
  // does not prolong it.
  if (os_.steady_ms() - last_queued_ms_ >= most) {
    return disconnect(format("%s took no frame for %d s%s", shown(config_.satellite).c_str(),
                             most / 1000, file_text().c_str()),
                      Priority::warning);
  }
  ask_outstanding();
}

void Session::awaiting_ack_on_ack() {
  // Closed before the outbox file is marked; its bytes are not needed any more.
  close_work_copy();
  // False means that the outbox file changed during the upload, so it is not listed as uploaded.
  if (job().outbox->acknowledged(job(), config_.satellite, file_number_))
    result_.uploaded.insert(job().outbox->path_of(job().name));
  ++current_;
  start_next_file();
}

void Session::awaiting_ack_on_nak(const Ftl0Packet& packet) {
  int code = 0;
  if (!read_error_code(packet, code)) return nonsense("UL_NAK_RESP without its code");
  bool about_the_file = code == ftl0_error::body_check;
  if (code == ftl0_error::bad_header || code == ftl0_error::header_check) {
    // Only when our own reader refuses what was sent is it the file's fault.
    pfhinfo::FileReport sent;
    std::string error;
    // Reads the work copy again from its start. If our own reader accepts it, the bytes were right
    // when they left and the damage came on the way. This needs the copy still open, so it is
    // closed only afterwards.
    about_the_file = work_ && work_->seek(0, Whence::Start) == 0 &&
                     pfhinfo::inspect_file(*work_, sent, error) == 0 && !sent.passed();
  }
  // Goes to file_failed() for a fault proven in the file, which is final, and for codes that do
  // not point at the link, such as server_fsys, which keep the file. Header codes with a sound
  // copy and ill_formed_cmd count as link faults.
  if (about_the_file || (code != ftl0_error::bad_header && code != ftl0_error::header_check &&
                         code != ftl0_error::ill_formed_cmd)) {
    file_failed(code, "at DATA_END", about_the_file);
  } else {
    close_work_copy();
    if (UploadRecord* const record = job_record()) {
      record->step = UploadStep::fresh;
      record->file_number = 0;
    }
    link_fault("UL_NAK_RESP " + code_text(code) + " at DATA_END");
  }
  // After DATA_END nothing of this file is still to be sent, so the next one can use the same
  // link.
  ++current_;
  start_next_file();
}

void Session::disconnecting_on_disconnected() {
  log_(Priority::info, "disconnected from " + shown(config_.satellite));
  result_.clean = true;
  state_ = SessionState::done;
}

// --- Actions.

void Session::enter(SessionState state) {
  // Sets the state and its deadline together, so no state runs on the time of the one before. The
  // configured timeout is the upper limit for the login and the disconnects, which have shorter
  // ones of their own; sending starts with just a short rest.
  state_ = state;
  const int timeout = config_.timeout_seconds * 1000;
  int limit = timeout;
  switch (state) {
    case SessionState::awaiting_login:
      limit = std::min(timeout, kLoginMs);
      break;
    case SessionState::reconnecting:
    case SessionState::disconnecting:
      limit = std::min(timeout, kDisconnectMs);
      break;
    case SessionState::sending:
      limit = kRestMs;
      break;
    default:
      break;
  }
  deadline_ = os_.steady_ms() + limit;
}

UploadRecord* Session::job_record() { return job().outbox->record(job().name, config_.satellite); }

// Starts at current_ itself, so a caller that is finished with a file must step past it first.
// Files that cannot be offered now are passed over with a log line, and when none is left the link
// is ended.
void Session::start_next_file() {
  close_work_copy();
  for (; current_ < jobs_.size(); ++current_) {
    const UploadJob& j = job();
    if (const std::string held = j.outbox->held_reason(j, config_.satellite); !held.empty()) {
      log_(Priority::warning, shown(j.name) + " held: " + held);
      continue;
    }
    UploadRecord* record = job_record();
    // A number belongs to the bytes it was begun with. Continuing it with a changed file would
    // join two contents in one, so the record is dropped.
    if (record != nullptr && record->identity != j.identity) {
      if (record->file_number != 0)
        log_(Priority::info,
             format("%s changed since file %u was begun: sent as a new file", shown(j.name).c_str(),
                    static_cast<unsigned>(record->file_number)));
      j.outbox->forget(j.name, config_.satellite);
      j.outbox->save();
      record = nullptr;
    }
    // With --resend: what was held is offered again as a new file.
    if (record != nullptr &&
        (record->step == UploadStep::unsure || record->step == UploadStep::no_room)) {
      record->step = UploadStep::fresh;
      record->file_number = 0;
      j.outbox->save();
    }
    if (j.length >= room_below_) {
      log_(Priority::info, shown(j.name) + " kept: no room for it on the server this pass");
      continue;
    }
    // Both steps mean that the server has given a number. After data_end we ask again in the same
    // way, and the server's error code tells whether it has the file whole.
    const bool continuing = record != nullptr && (record->step == UploadStep::data ||
                                                  record->step == UploadStep::data_end);
    const std::uint32_t number = continuing ? record->file_number : 0;
    std::string error;
    bool changed = false;
    // Made before the command goes, so a file that has changed or no longer passes does not use up
    // a number on the server.
    if (!make_work_copy(number, error, changed)) {
      log_(Priority::warning,
           shown(j.name) + (changed ? " changed since it was looked at: left for the next pass"
                                    : " " + error + ", kept"));
      continue;
    }
    started_again_ = false;
    return send_upload_cmd(number);
  }
  disconnect("", Priority::info);
}

void Session::send_upload_cmd(std::uint32_t continue_file) {
  // Remembered because the answer is judged by it: a go must name this number, and some error
  // codes mean something else when it is 0.
  continue_file_ = continue_file;
  enter(SessionState::awaiting_go);
  send_data(upload_cmd(continue_file, job().length));
}

// The bytes to send, taken now: a file rewritten later is not what goes,
// and one rewritten since it was looked at waits for the next pass.
bool Session::make_work_copy(std::uint32_t file_number, std::string& error, bool& changed) {
  // Returns false in two ways: `changed` set when the file is not the one that was judged, or
  // `error` filled for the rest. In both cases no work copy is left open.
  close_work_copy();
  const std::string path = job().outbox->path_of(job().name);
  std::unique_ptr<RawFile> in = os_.open_raw(path, RawMode::ReadNoLink);
  FileIdentity identity;
  if (!in || in->identity(identity) != 0) {
    error = "cannot be opened: " + os_.last_error();
    return false;
  }
  if (identity != job().identity) {
    changed = true;
    return false;
  }
  // Kept in a member because renumber_copy() needs it again when the server's number arrives.
  report_ = pfhinfo::FileReport{};
  if (pfhinfo::inspect_file(*in, report_, error) != 0) return false;
  if (const std::string why = unsendable_reason(report_); !why.empty()) {
    error = "no longer passes: " + why;
    return false;
  }
  // Remembered for close_work_copy(), which must find the right directory without going through
  // job().
  work_dir_ = &job().outbox->work();
  // Exclusive creation fails when the name is taken, so a copy left behind is removed first.
  work_dir_->remove_file(kWorkCopy);
  work_ = work_dir_->open_raw(kWorkCopy, RawMode::CreateExclusive);
  if (!work_) {
    error = "cannot make its work copy: " + os_.last_error();
    return false;
  }
  if (write_sendable_copy(*in, report_, file_number, *work_, error) != 0) {
    close_work_copy();
    return false;
  }
  // Checked a second time after the copying: a file rewritten in between could have given a mix of
  // old and new bytes.
  if (in->identity(identity) != 0 || identity != job().identity) {
    close_work_copy();
    changed = true;
    return false;
  }
  return true;
}

// Queues data until the allowance is used up or the file is through. It is called again by
// sending_on_outstanding(), and sent_ carries the position from one call to the next.
void Session::pump() {
  std::string chunk;
  while (state_ == SessionState::sending) {
    const std::uint32_t length = job().length;
    if (sent_ >= length) {
      // Saved before it goes: after DATA_END the server may hold the file
      // whole, and "no such file" then means "maybe stored", not "dropped".
      if (UploadRecord* const record = job_record()) {
        record->step = UploadStep::data_end;
        if (job().outbox->save() != 0) return disconnect("", Priority::error);
      }
      // Entered before DATA_END is sent, as a failed send must be able to end the session. An
      // empty file comes here at once, without any data packet.
      enter(SessionState::awaiting_ack);
      send_data(encode_ftl0(Ftl0Type::data_end));
      return;
    }
    // Returns to run(); the TNC's answer brings the next allowance.
    if (allowance_ <= 0) return ask_outstanding();
    // Leaves room for the packet header in the frame: a paclen of 256 gives 254 bytes of the file,
    // so that a whole packet fits into one frame. kFtl0MaxInfo is what the 11 length bits can
    // tell.
    const std::size_t room = std::min<std::size_t>(
        static_cast<std::size_t>(config_.paclen) - kFtl0HeaderLength, kFtl0MaxInfo);
    chunk.resize(std::min<std::size_t>(length - sent_, room));
    if (work_->seek(sent_, Whence::Start) != sent_ ||
        read_exactly(*work_, chunk.data(), chunk.size()) != 0) {
      return disconnect(shown(job().name) + " work copy cannot be read, kept", Priority::error);
    }
    if (!send_data(encode_ftl0(Ftl0Type::data, chunk))) return;
    // Counted only after the send went through, so the log tells the true position when the
    // connection fails.
    sent_ += static_cast<std::uint32_t>(chunk.size());
    --allowance_;
    last_queued_ms_ = os_.steady_ms();
    report_progress();
  }
}

void Session::report_progress() {
  // Called only after bytes were sent, so the length is not 0 here. 1500 of 2000 bytes gives 7 and
  // is logged as 70%; packets within the same tenth log nothing.
  const int tenths = static_cast<int>(std::uint64_t{sent_} * 10 / job().length);
  if (tenths <= progress_tenths_) return;
  progress_tenths_ = tenths;
  log_(Priority::info,
       format("%s %d%% sent, %u of %u bytes", shown(job().name).c_str(), tenths * 10,
              static_cast<unsigned>(sent_), static_cast<unsigned>(job().length)));
}

void Session::ask_outstanding() {
  // Set before the send, as it is what makes the next count welcome and the next timeout an error.
  asked_ = true;
  deadline_ = os_.steady_ms() + std::min(config_.timeout_seconds * 1000, kServerIdleMs);
  send_frame(to_server(agw_kind::outstanding));
}

void Session::nonsense(const std::string& what) {
  // file_text() depends on the state, and is taken before disconnect() changes it.
  disconnect("the server answered nonsense: " + what + file_text(), Priority::warning);
}

// Leaves the records alone, so an upload under way can be continued. An empty reason means that it
// was logged already or that there is nothing to complain about. The session is not over yet:
// run() still waits for the confirmation.
void Session::disconnect(const std::string& why, Priority priority) {
  close_work_copy();
  if (!why.empty()) log_(priority, why);
  enter(SessionState::disconnecting);
  send_frame(to_server(agw_kind::disconnect));
}

void Session::file_failed(int code, const std::string& when, bool final_refusal) {
  close_work_copy();
  const UploadJob& j = job();
  // The outbox drops the records and renames the file .err, so the lines below are for files that
  // get another try.
  if (final_refusal) return j.outbox->refused(j, code_text(code) + " " + when);
  // The server drops what it had; the file goes again as a new one.
  if (UploadRecord* const record = job_record()) {
    record->step = UploadStep::fresh;
    record->file_number = 0;
  }
  j.outbox->save();
  log_(Priority::warning,
       shown(j.name) + " UL_NAK_RESP " + code_text(code) + " " + when + ", kept");
}

// A refusal that points at the link, not the file: the file is kept and
// the refusals counted, and from the third on the log says what to check.
void Session::link_fault(const std::string& what) {
  const UploadJob& j = job();
  UploadRecord record;
  if (const UploadRecord* const there = job_record()) record = *there;
  record.name = j.name;
  record.server = config_.satellite;
  record.identity = j.identity;
  // With a number still in the record, as after a refused request to continue, the step stays and
  // the upload can be continued later. Without one it can only begin anew.
  if (record.file_number == 0) record.step = UploadStep::fresh;
  // Kept in the saved record, so the count goes on from one session to the next.
  ++record.link_faults;
  record.since = os_.now();
  j.outbox->set_record(record);
  j.outbox->save();
  std::string text = shown(j.name) + " " + what + ", kept: a fault of the link, not of the file";
  if (record.link_faults >= kLinkFaultsToExplain) {
    text += format(
        "; %d such refusals: check that --paclen (%d) is at most the TNC's PACLEN, so "
        "that each FTL0 packet goes in one frame, and that the link runs AX.25 2.0",
        record.link_faults, config_.paclen);
  }
  log_(Priority::warning, text);
}

void Session::close_work_copy() {
  // May be called at any time and more than once; without an open copy it does nothing. The file
  // is let go before its name is removed.
  if (!work_) return;
  work_.reset();
  work_dir_->remove_file(kWorkCopy);
}

bool Session::send_frame(const AgwFrame& frame) {
  // On failure the session is already done when this returns false, so callers just return and
  // must not enter another state.
  if (tnc_.send(frame) == 0) return true;
  result_.tnc_lost = true;
  log_(Priority::error, "TNC connection lost: " + tnc_.error() + file_text());
  close_work_copy();
  state_ = SessionState::done;
  return false;
}

bool Session::send_data(const std::string& packet) {
  AgwFrame frame = to_server(agw_kind::data);
  frame.data = packet;
  return send_frame(frame);
}

AgwFrame Session::to_server(char kind) const {
  AgwFrame frame = agw_frame(kind, config_.mycall, config_.satellite, config_.port);
  // Only data frames carry a protocol id, the one for plain data with no layer 3.
  if (kind == agw_kind::data) frame.pid = kPidNoLayer3;
  return frame;
}

bool Session::ours(const AgwFrame& frame) const {
  return between(frame, config_.mycall, config_.satellite);
}

std::string Session::file_text() const {
  // After the last file current_ stands past the end, and job() must not be called then.
  if (current_ >= jobs_.size()) return {};
  if (state_ == SessionState::sending)
    return format("; %s kept at byte %u of %u", shown(job().name).c_str(),
                  static_cast<unsigned>(sent_), static_cast<unsigned>(job().length));
  if (state_ == SessionState::awaiting_go || state_ == SessionState::awaiting_ack)
    return "; " + shown(job().name) + " kept";
  return {};
}

}  // namespace tovrank::uplink
