// pfhinfo with and without --server and --strict on files just under, at
// and just over each limit of the readers: the plain report with the
// warning and then the note lines added under the checks, and the exit code the
// file then gives. Every line stands for something a peer does to such a
// file; where it does nothing, no line.
#include "pfh/server_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/utc_date.h"
#include "pfh/pfh_reader.h"
#include "platform/fake_platform.h"
#include "upload_files.h"

namespace tovrank::pfhinfo {
namespace {

using test::upload_file;
using test::upload_file_of_size;

// The worked example's create time. It is also the clock of a case that sets none, so in those
// cases an expire time measured from creation and from the upload gives the same number of
// seconds.
constexpr std::uint32_t kCreate = 740000000;
// This is 2^31 + 432000 = 2147915648, the number the messages quote. Expiry exactly this long
// after the reference time is still accepted; one second more is not. The type is 64 bits wide
// because the value does not fit a signed 32-bit integer.
constexpr std::int64_t kAgeLimit = 2147483648 + 432000;

using Change = std::function<void(PfhHeader&)>;

std::string text_of(std::size_t length) { return std::string(length, 'T'); }

Change set_text(std::uint16_t id, std::size_t length) {
  // Id and length are captured by value, since the returned function runs after this call has
  // ended. Ids that find_pfh_item knows are set in place, others are added as new items, so the
  // same helper serves both sorts.
  return [id, length](PfhHeader& h) {
    if (find_pfh_item(id)) {
      h.set_text(id, text_of(length));
    } else {
      h.add_text(id, text_of(length));
    }
  };
}

Change set_expire(std::uint32_t expire) {
  // The parameter has 32 bits like the stored item. Sums such as kCreate + kAgeLimit are computed
  // in 64 bits and come to 2887915648, which still fits.
  return [expire](PfhHeader& h) { h.set_number(pfh_id::expire_time, expire); };
}

// The worked example's header is 179 bytes; long texts bring it to `length`
// (at least 920).
Change header_of(std::uint32_t length) {
  // Three texts filled to 255 characters add 244 for the title, 247 for the keywords and 250 for
  // the destination: 179 + 741 = 920. The user file name, 11 characters at that point, makes up
  // the rest, so 1024 needs a name of 115. A value holds at most 255 bytes, which puts the upper
  // end at 1164.
  return [length](PfhHeader& h) {
    h.set_text(pfh_id::title, text_of(255));
    h.set_text(pfh_id::keywords, text_of(255));
    h.set_text(pfh_id::destination, text_of(255));
    h.set_text(pfh_id::user_file_name, text_of(11 + length - 920));
  };
}

// The user file name's length sets the header's, from 168 bytes up.
Change short_header_of(std::uint32_t length) {
  // Without the 11 characters of its user file name the example's header has 179 - 11 = 168 bytes.
  // For 182 the name gets 14 characters. The subtraction is unsigned, so a length below 168 would
  // wrap to a huge number.
  return set_text(pfh_id::user_file_name, length - 168);
}

// This warning names no single server and is expected even without --server. It starts above 1024,
// so 1024 gives nothing and 1025 is the first length to be reported.
std::string big_header(std::int64_t length) {
  return "warning: PacSatSW's buffers hold 1024 header bytes, Falcon cannot read a header over "
         "1025: this header has " +
         std::to_string(length);
}

// Falcon holds such a header whole from either server's frames: a note.
std::string frame_note(const char* server) {
  return std::string("note: ") + server +
         " sends a header of exactly 182 bytes in one directory frame without its end flag; "
         "Falcon takes that frame as part of a header and holds the whole header all the same";
}

// This note takes over from frame_note one byte later: 181 bytes give neither, 182 gives
// frame_note, and 183 is the first length to give this one.
std::string split_note(const char* server, std::int64_t length) {
  return std::string("note: ") + server +
         " sends a header over 182 bytes in several directory frames (this one has " +
         std::to_string(length) + "); Falcon puts them together again";
}

std::string cut_warning(const char* server, const char* item, int keeps, int has) {
  return std::string("warning: ") + server + "'s own listing and selection see the first " +
         std::to_string(keeps) + " characters of the " + item + ": it has " + std::to_string(has) +
         " (the stored file and its directory frames keep them all)";
}

// The condition includes equality: an expire time equal to the create time already counts. The two
// servers differ just in when the file goes, at a restart or at once.
std::string expire_warning(const char* server, std::uint32_t expire) {
  return std::string("warning: ") + server +
         (std::string(server) == "pi_pacsat" ? " deletes the file when it restarts"
                                             : " deletes the file at once") +
         ": its expire time " + std::to_string(expire) + " is at or before its create time " +
         std::to_string(kCreate);
}

// What each server does to a file that expires within the hour after `at`.
std::string within_note(const std::string& server, std::uint32_t expire, std::uint32_t at) {
  // The caller must pass a time before the expire time, as the difference is unsigned. The hour is
  // inclusive: 3600 seconds left gives this note, 3601 gives none.
  const std::string when = server == "pi_pacsat" ? " deletes the file when it restarts after "
                                                 : " deletes the file at its first directory "
                                                   "maintenance after ";
  return "note: " + server + when + utc_text(expire) + ": it expires within the hour, " +
         std::to_string(expire - at) + " s after " + utc_text(at);
}

// Expired at `at`, before the upload.
std::string expired_warning(const std::string& server, std::uint32_t expire, std::uint32_t at) {
  // From the very second of expiry on, this warning takes the place of within_note, so a file has
  // one or the other and not both.
  const std::string what =
      server == "pi_pacsat" ? " deletes the file when it restarts" : " deletes the file at once";
  return "warning: " + server + what + ": it expires at " + utc_text(expire) +
         ", before it can be uploaded (" + utc_text(at) + ")";
}

// Measured from the create time: pfhmake's refusal.
std::string age_warning(std::int64_t after) {
  // This wording appears when check_rules or forced_refusals gets no time to measure from. With a
  // time, age_at_warning is expected instead, though the limit is the same.
  return "warning: pacsatsw deletes the file at once: its expire time " +
         std::to_string(kCreate + after) + " is " + std::to_string(after) +
         " seconds after its create time 740000000, more than the 2147915648 its 32-bit age "
         "arithmetic holds";
}

// Measured from the upload at `at`: pfhinfo's.
std::string age_at_warning(std::int64_t expire, std::int64_t at, const char* at_utc) {
  // The difference is taken in 64 bits, as it can exceed 2^31. The date is passed in as text, so
  // the expectation does not rest on the program's own formatting.
  return std::string("warning: pacsatsw deletes the file at once when it is uploaded at ") +
         at_utc + ": its expire time " + std::to_string(expire) + " is " +
         std::to_string(expire - at) +
         " seconds later, more than the 2147915648 its 32-bit age arithmetic holds";
}

// pfhinfo's clock in these cases is the create time.
std::string age_warning_now(std::int64_t after) {
  return age_at_warning(kCreate + after, kCreate, "1993-06-13 19:33:20 UTC");
}

// The note starts at 4320001 seconds, since exactly 50 days (50 * 86400 = 4320000) are still
// within the retention. It counts from the time of the upload and not from the create time.
std::string retention_note(std::int64_t left, const char* at_utc = "1993-06-13 19:33:20 UTC") {
  return "note: pi_pacsat deletes an upload about 4320000 seconds (50 days, settable from the "
         "ground) after it arrives, whatever its expire time, unless it restarts first: this file "
         "expires " +
         std::to_string(left) + " seconds after " + at_utc;
}

// The example and the files derived from it carry file number 0 unless a case sets another, so
// nearly every case with a server ends in this note or in the one for pacsatsw. Setting the number
// to 1 removes it.
const std::string number_note =
    "note: pi_pacsat aborts (a double free) on a file uploaded with file number 0 unless the "
    "uploader first writes the server's number into the header, as Falcon does";

const std::string sw_number_note =
    "note: pacsatsw lists a file uploaded with file number 0 under the next free number after "
    "the one its UL_GO_RESP gave (its file on disk keeps the one given) unless the uploader "
    "first writes the server's number into the header, as Falcon does";

// Field order matters, since cases are written as plain aggregates: one that moves the clock has
// to spell out at first, if need be as an empty string. The lines must be complete and in output
// order, because the whole report is compared.
struct Case {
  std::string what;
  std::string server;  // empty: no --server
  std::string file;
  std::vector<std::string> lines;  // warnings and notes, in order
  std::string at = {};             // --at's TIME; empty: no --at
  std::int64_t clock = kCreate;
};

// The header length of an upload_file with its 4-byte body.
std::int64_t header_length_of(const std::string& file) {
  // This holds just for files with the default body of 4 bytes; the cases with a larger body state
  // their numbers directly.
  return static_cast<std::int64_t>(file.size()) - 4;
}

// Each text item is tried at its limit and one character over it, once with the server and once
// without. The limits are the same for both servers, so the server changes just the name in the
// warning and the note on the file number.
void add_text_cases(std::vector<Case>& cases, const char* server) {
  const struct {
    std::uint16_t id;
    const char* name;
    int limit;
  } items[] = {
      {pfh_id::source, "source", 32},
      {pfh_id::destination, "destination", 32},
      {pfh_id::bid, "BID", 32},
      {pfh_id::title, "title", 64},
      {pfh_id::keywords, "keywords", 32},
      {pfh_id::file_description, "file description", 32},
      {pfh_id::user_file_name, "user file name", 32},
  };
  const bool pi = std::string(server) == "pi_pacsat";
  for (const auto& item : items) {
    for (const int length : {item.limit, item.limit + 1}) {
      const std::string file = upload_file(set_text(item.id, length));
      std::vector<std::string> lines;
      if (length > item.limit) lines.push_back(cut_warning(server, item.name, item.limit, length));
      // The split note applies to every file made here. The smallest header is that of a user file
      // name of 32 characters, 179 - 11 + 32 = 200 bytes, already over 182.
      lines.push_back(split_note(server, header_length_of(file)));
      lines.push_back(pi ? number_note : sw_number_note);
      cases.push_back(
          {std::string(item.name) + " of " + std::to_string(length), server, file, lines});
      // Without a server, no reader cuts them.
      cases.push_back({std::string(item.name) + " of " + std::to_string(length), "", file, {}});
    }
  }
}

// The worked example expires two days after its create time.
constexpr std::uint32_t kExpire = kCreate + 2 * 86400;

// The rules that the servers measure from their clock: --at (or the
// clock, without one) just under, at and over each limit.
void add_clock_cases(std::vector<Case>& list) {
  const std::string example = test::worked_example_file();
  for (const std::string server : {"pi_pacsat", "pacsatsw"}) {
    const std::string number = server == "pi_pacsat" ? number_note : sw_number_note;
    // The times step across two limits of a file that expires at 19:33:20 on 15 June: 3601 and
    // 3600 seconds ahead for the hour, then 1, 0 and -1 for the expiry itself. The cases with
    // "now" and with no --at must agree with the ones that give the same moment in full.
    const std::vector<Case> more = {
        {"an hour and a second before it expires",
         server,
         example,
         {number},
         "1993-06-15T18:33:19Z"},
        {"an hour before it expires",
         server,
         example,
         {within_note(server, kExpire, kExpire - 3600), number},
         "1993-06-15T18:33:20Z"},
        {"a second before it expires",
         server,
         example,
         {within_note(server, kExpire, kExpire - 1), number},
         "1993-06-15T19:33:19Z"},
        {"when it expires",
         server,
         example,
         {expired_warning(server, kExpire, kExpire), number},
         "1993-06-15T19:33:20Z"},
        {"a second after it expired",
         server,
         example,
         {expired_warning(server, kExpire, kExpire + 1), number},
         "1993-06-15T19:33:21Z"},
        {"now, a second after it expired",
         server,
         example,
         {expired_warning(server, kExpire, kExpire + 1), number},
         "now",
         kExpire + 1},
        {"without --at, the clock when it expires",
         server,
         example,
         {expired_warning(server, kExpire, kExpire), number},
         "",
         kExpire},
        {"at midnight before the create time", server, example, {number}, "1993-06-13"},
        // Born expired: that warning alone, not also the one of --at.
        {"expire at create, a day later",
         server,
         upload_file(set_expire(kCreate)),
         {expire_warning(server.c_str(), kCreate), number},
         "1993-06-14T19:33:20Z"},
    };
    list.insert(list.end(), more.begin(), more.end());
  }
  // Without a server, no server's clock.
  list.push_back({"expired, no server", "", example, {}, "1993-06-15T19:33:21Z"});

  // pi_pacsat's 50 days after the upload; PacSatSW keeps the file.
  const std::string fifty_days = upload_file(set_expire(kCreate + 4320000));
  // With --at at the create time, 4320001 seconds remain, one over the 50 days. Moving --at on by
  // a second leaves exactly 4320000 and the note disappears, which shows that the upload time
  // counts. The same file under pacsatsw has no such note.
  const std::string and_a_second = upload_file(set_expire(kCreate + 4320001));
  list.push_back({"expire 50 days after --at",
                  "pi_pacsat",
                  fifty_days,
                  {number_note},
                  "1993-06-13T19:33:20Z"});
  list.push_back({"expire 50 days and a second after --at",
                  "pi_pacsat",
                  and_a_second,
                  {retention_note(4320001), number_note},
                  "1993-06-13T19:33:20Z"});
  list.push_back({"expire 50 days after a later --at",
                  "pi_pacsat",
                  and_a_second,
                  {number_note},
                  "1993-06-13T19:33:21Z"});
  list.push_back({"expire 50 days and a second after --at",
                  "pacsatsw",
                  and_a_second,
                  {sw_number_note},
                  "1993-06-13T19:33:20Z"});

  // PacSatSW's 32-bit age, from --at rather than the create time.
  const std::uint32_t far = kCreate + kAgeLimit + 100;
  const std::string far_file = upload_file(set_expire(far));
  list.push_back({"100 s past the 32-bit age from create, --at create",
                  "pacsatsw",
                  far_file,
                  {age_at_warning(far, kCreate, "1993-06-13 19:33:20 UTC"), sw_number_note},
                  "1993-06-13T19:33:20Z"});
  list.push_back({"--at 99 s later",
                  "pacsatsw",
                  far_file,
                  {age_at_warning(far, kCreate + 99, "1993-06-13 19:34:59 UTC"), sw_number_note},
                  "1993-06-13T19:34:59Z"});
  list.push_back({"--at 100 s later: at the age",
                  "pacsatsw",
                  far_file,
                  {sw_number_note},
                  "1993-06-13T19:35:00Z"});
  // The opposite direction: from the create time this file is exactly at the limit, but an upload
  // one second earlier makes it one second too long.
  list.push_back({"at the age from create, --at a second before create",
                  "pacsatsw",
                  upload_file(set_expire(kCreate + kAgeLimit)),
                  {age_at_warning(kCreate + kAgeLimit, kCreate - 1, "1993-06-13 19:33:19 UTC"),
                   sw_number_note},
                  "1993-06-13T19:33:19Z"});
}

std::vector<Case> cases() {
  const std::string example = test::worked_example_file();
  // The cases come in three groups: no server, pi_pacsat, pacsatsw. Without a server just the
  // header over 1024 bytes is reported, so an expire time at the create time or past the 32-bit
  // age gives no line there. Within a case, warnings come ahead of notes.
  std::vector<Case> list = {
      {"the worked example", "", example, {}},
      {"header of 1024", "", upload_file(header_of(1024)), {}},
      {"header of 1025", "", upload_file(header_of(1025)), {big_header(1025)}},
      {"header of 1100", "", upload_file(header_of(1100)), {big_header(1100)}},
      {"header of 182", "", upload_file(short_header_of(182)), {}},
      {"expire at create", "", upload_file(set_expire(kCreate)), {}},
      {"expire past the 32-bit age", "", upload_file(set_expire(kCreate + kAgeLimit + 1)), {}},

      {"the worked example", "pi_pacsat", example, {number_note}},
      {"file number 1",
       "pi_pacsat",
       upload_file([](PfhHeader& h) { h.set_number(pfh_id::file_number, 1); }),
       {}},
      {"153600 bytes", "pi_pacsat", upload_file_of_size(153600), {number_note}},
      {"153601 bytes",
       "pi_pacsat",
       upload_file_of_size(153601),
       {"warning: pi_pacsat refuses uploads over 153600 bytes: this file has 153601", number_note}},
      {"header of 181", "pi_pacsat", upload_file(short_header_of(181)), {number_note}},
      {"header of 182",
       "pi_pacsat",
       upload_file(short_header_of(182)),
       {frame_note("pi_pacsat"), number_note}},
      {"header of 183",
       "pi_pacsat",
       upload_file(short_header_of(183)),
       {split_note("pi_pacsat", 183), number_note}},
      {"header of 1025",
       "pi_pacsat",
       upload_file(header_of(1025)),
       {big_header(1025), cut_warning("pi_pacsat", "destination", 32, 255),
        cut_warning("pi_pacsat", "title", 64, 255), cut_warning("pi_pacsat", "keywords", 32, 255),
        cut_warning("pi_pacsat", "user file name", 32, 116), split_note("pi_pacsat", 1025),
        number_note}},
      {"expire a second after create",
       "pi_pacsat",
       upload_file(set_expire(kCreate + 1)),
       {within_note("pi_pacsat", kCreate + 1, kCreate), number_note}},
      {"expire at create",
       "pi_pacsat",
       upload_file(set_expire(kCreate)),
       {expire_warning("pi_pacsat", kCreate), number_note}},
      // No 32-bit age rule, but the 50 days' retention.
      {"expire past the 32-bit age",
       "pi_pacsat",
       upload_file(set_expire(kCreate + kAgeLimit + 1)),
       {retention_note(kAgeLimit + 1), number_note}},

      {"the worked example", "pacsatsw", example, {sw_number_note}},
      {"file number 1",
       "pacsatsw",
       upload_file([](PfhHeader& h) { h.set_number(pfh_id::file_number, 1); }),
       {}},
      {"524288 bytes", "pacsatsw", upload_file_of_size(524288), {sw_number_note}},
      {"524289 bytes",
       "pacsatsw",
       upload_file_of_size(524289),
       {"warning: pacsatsw refuses uploads over 524288 bytes: this file has 524289",
        sw_number_note}},
      {"header of 181", "pacsatsw", upload_file(short_header_of(181)), {sw_number_note}},
      {"header of 182",
       "pacsatsw",
       upload_file(short_header_of(182)),
       {frame_note("pacsatsw"), sw_number_note}},
      {"header of 183",
       "pacsatsw",
       upload_file(short_header_of(183)),
       {split_note("pacsatsw", 183), sw_number_note}},
      {"expire a second after create",
       "pacsatsw",
       upload_file(set_expire(kCreate + 1)),
       {within_note("pacsatsw", kCreate + 1, kCreate), sw_number_note}},
      {"expire at create",
       "pacsatsw",
       upload_file(set_expire(kCreate)),
       {expire_warning("pacsatsw", kCreate), sw_number_note}},
      {"expire a second before create",
       "pacsatsw",
       upload_file(set_expire(kCreate - 1)),
       {expire_warning("pacsatsw", kCreate - 1), sw_number_note}},
      // 45000 days' validity: the sum passes 2^32 and wraps to 1980.
      {"expire wrapped",
       "pacsatsw",
       upload_file(set_expire(kCreate + 45000u * 86400u)),
       {expire_warning("pacsatsw", 333032704), sw_number_note}},
      {"expire not set",
       "pacsatsw",
       upload_file(set_expire(0)),
       {expire_warning("pacsatsw", 0), sw_number_note}},
      {"expire at the 32-bit age",
       "pacsatsw",
       upload_file(set_expire(kCreate + kAgeLimit)),
       {sw_number_note}},
      {"expire a second past the 32-bit age",
       "pacsatsw",
       upload_file(set_expire(kCreate + kAgeLimit + 1)),
       {age_warning_now(kAgeLimit + 1), sw_number_note}},
      {"25000 days' validity",
       "pacsatsw",
       upload_file(set_expire(kCreate + 25000u * 86400u)),
       {age_warning_now(std::int64_t{25000} * 86400), sw_number_note}},
      {"every rule at once",
       "pacsatsw",
       upload_file(
           [](PfhHeader& h) {
             // The header grows to 179 + 89 + 35 = 303 bytes, from a title of 100 characters
             // instead of 11 and a source of 40 instead of 5. With a body of 600000 bytes the file
             // has 600303. The expire time of 1 lies before the create time, so the warning for
             // that appears and none about the time left.
             h.set_text(pfh_id::title, text_of(100));
             h.set_text(pfh_id::source, text_of(40));
             h.set_number(pfh_id::expire_time, 1);
           },
           600000),
       {"warning: pacsatsw refuses uploads over 524288 bytes: this file has 600303",
        cut_warning("pacsatsw", "source", 32, 40), cut_warning("pacsatsw", "title", 64, 100),
        expire_warning("pacsatsw", 1), split_note("pacsatsw", 303), sw_number_note}},
  };
  // These append to the same list, so each test that walks cases() covers the text limits and the
  // clock limits as well.
  add_text_cases(list, "pi_pacsat");
  add_text_cases(list, "pacsatsw");
  add_clock_cases(list);
  return list;
}

struct Shown {
  int code;
  std::string out;
  std::string err;
};

// The clock stands at the create time unless a case moves it.
Shown run(const std::string& file, const std::vector<std::string>& args,
          std::int64_t clock = kCreate) {
  // A new platform for each run keeps output and files of one case out of the next. The file is
  // always called F.OUT, the name that the expected verdict lines use.
  FakePlatform os;
  os.clock = clock;
  os.add_file("F.OUT", file);
  const int code = pfhinfo_main(os, args);
  return {code, os.out_text, os.err_text};
}

// `plain` with `lines` added before its last line, and that line replaced
// by `verdict` when one is given.
std::string with_lines(const std::string& plain, const std::vector<std::string>& lines,
                       const std::string& verdict = "") {
  // The report ends in a newline, so the search starts one character before it and finds the
  // newline that ends the line above the verdict. A verdict passed in has to bring its own
  // newline, since it replaces the last line with its newline.
  const std::size_t last = plain.rfind('\n', plain.size() - 2) + 1;
  std::string text = plain.substr(0, last);
  for (const std::string& line : lines) text += line + "\n";
  return text + (verdict.empty() ? plain.substr(last) : verdict);
}

bool any_warning(const std::vector<std::string>& lines) {
  // Severity is read from the expected text itself, so a case needs no separate flag to say
  // whether --strict fails it.
  for (const std::string& line : lines) {
    if (line.starts_with("warning: ")) return true;
  }
  return false;
}

std::vector<std::string> server_args(const Case& c) {
  // An empty server or time leaves the option out altogether. The file name is added by the caller
  // after these, because options are not accepted behind it.
  std::vector<std::string> args;
  if (!c.server.empty()) args = {"--server", c.server};
  if (!c.at.empty()) args.insert(args.end(), {"--at", c.at});
  return args;
}

// The time the case's findings are measured from.
std::int64_t at_of(const Case& c) {
  // With no --at, or with "now", findings are measured from the clock. Otherwise the time is
  // parsed from the case; should the parse fail, the expectation reports it.
  std::int64_t at = c.clock;
  if (!c.at.empty() && c.at != "now") {
    EXPECT_TRUE(parse_utc_date(c.at, at)) << c.at;
  }
  return at;
}

// The report without any finding: the items and checks, then the verdict.
std::string plain_report(const std::string& file) {
  // This goes through inspect_file and format_report directly, bypassing the command line, and so
  // yields the base text that with_lines extends.
  FakePlatform os;
  os.add_file("F.OUT", file);
  std::unique_ptr<RawFile> raw = os.open_raw("F.OUT", RawMode::Read);
  FileReport report;
  std::string error;
  EXPECT_EQ(inspect_file(*raw, report, error), 0);
  return format_report("F.OUT", report);
}

TEST(ServerWarnings, OneLineUnderTheChecksForEachThingAReaderRefusesLosesOrCuts) {
  for (const Case& c : cases()) {
    SCOPED_TRACE((c.server.empty() ? "no server" : c.server) + ": " + c.what);
    const std::string plain = plain_report(c.file);
    // Every file used here has to be sound. A failed check would change the verdict line, and the
    // findings could no longer be told from faults.
    ASSERT_TRUE(plain.ends_with("\nF.OUT: PASS\n")) << plain;

    std::vector<std::string> args = server_args(c);
    args.push_back("F.OUT");
    const Shown shown = run(c.file, args, c.clock);
    EXPECT_EQ(shown.code, 0) << "warnings alone keep the exit code";
    EXPECT_EQ(shown.out, with_lines(plain, c.lines));
    EXPECT_EQ(shown.err, "");

    // The argument list grows from run to run: first the server options and the file, then
    // --strict in front, then --json in front of that. Putting them at the front keeps the file
    // name last.
    args.insert(args.begin(), "--strict");
    const Shown strict = run(c.file, args, c.clock);
    const bool warned = any_warning(c.lines);
    EXPECT_EQ(strict.code, warned ? 1 : 0) << "notes never fail a file";
    // An empty verdict leaves the last line as PASS, so a case with nothing but notes must print
    // the same text with and without --strict.
    EXPECT_EQ(strict.out, with_lines(plain, c.lines, warned ? "F.OUT: FAIL (warnings)\n" : ""));
    EXPECT_EQ(strict.err, "");

    // The same lines in the JSON report, with the time they were measured from.
    args.insert(args.begin(), "--json");
    const Shown json_shown = run(c.file, args, c.clock);
    EXPECT_EQ(json_shown.code, warned ? 1 : 0);
    const nlohmann::json report = nlohmann::json::parse(json_shown.out);
    // The report of a single file is one object and not an array. Its warnings and notes are
    // separate lists, so joining them in this order matches a case's lines just because warnings
    // always stand first there.
    std::vector<std::string> lines;
    for (const auto& finding : report["warnings"])
      lines.push_back("warning: " + finding["text"].get<std::string>());
    for (const auto& finding : report["notes"])
      lines.push_back("note: " + finding["text"].get<std::string>());
    EXPECT_EQ(lines, c.lines);
    // The time is present even when no server was named, and then it is the clock.
    EXPECT_EQ(report["at"], at_of(c));
  }
}

// pfhmake refuses what these rules find, whatever its --server.
TEST(ServerWarnings, ForcedRefusalsAreTheHeaderOver1024AndThe32BitAge) {
  const struct {
    const char* what;
    std::string file;
    std::vector<std::string> texts;
  } refusal_cases[] = {
      {"the worked example", test::worked_example_file(), {}},
      {"header of 1024", upload_file(header_of(1024)), {}},
      {"header of 1025", upload_file(header_of(1025)), {big_header(1025).substr(9)}},
      {"expire at create", upload_file(set_expire(kCreate)), {}},
      {"expire at the 32-bit age", upload_file(set_expire(kCreate + kAgeLimit)), {}},
      {"expire past it",
       upload_file(set_expire(kCreate + kAgeLimit + 1)),
       {age_warning(kAgeLimit + 1).substr(9)}},
  };
  for (const auto& c : refusal_cases) {
    SCOPED_TRACE(c.what);
    FileReport report;
    // inspect_header wants the header alone, so the 4 body bytes are cut off. The texts in a
    // finding carry no severity prefix, hence the substr(9) in the expectations, which drops
    // "warning: ".
    ASSERT_EQ(inspect_header(c.file.substr(0, c.file.size() - 4), report), 0);
    std::vector<std::string> texts;
    for (const Finding& finding : forced_refusals(report)) texts.push_back(finding.text);
    EXPECT_EQ(texts, c.texts);
  }
}

// What another program (the uploader) asks of the rules at its own clock.
TEST(ServerWarnings, UploadRefusalsAreEveryReadersWarningsAndTheExpiryAt) {
  // The uploader passes its own time. Each text is put together with the server's name, so that
  // two refusals for the same reason stay distinguishable, and a note among them would fail the
  // severity check.
  const auto refusals = [](const std::string& file, std::int64_t at) {
    FileReport report;
    EXPECT_EQ(inspect_header(file.substr(0, file.size() - 4), report), 0);
    std::vector<std::string> texts;
    for (const Finding& finding : upload_refusals(report, at)) {
      EXPECT_EQ(finding.severity, Severity::warning);
      texts.push_back(finding.server + ": " + finding.text);
    }
    return texts;
  };
  const std::string example = test::worked_example_file();
  const std::string expired_pi = expired_warning("pi_pacsat", kExpire, kExpire).substr(9);
  const std::string expired_sw = expired_warning("pacsatsw", kExpire, kExpire).substr(9);
  // In the last case the file was born expired, yet the expected text is the one measured from the
  // given time. check_rules prefers the other wording for such a file, as the clock cases above
  // show.
  const struct {
    const char* what;
    std::string file;
    std::int64_t at;
    std::vector<std::string> texts;
  } refusal_cases[] = {
      {"a second before it expires", example, kExpire - 1, {}},
      {"when it expires",
       example,
       kExpire,
       {"pi_pacsat: " + expired_pi, "pacsatsw: " + expired_sw}},
      // Notes and one server's warnings are for the operator, not refusals.
      {"long texts, a split header and 50 days' retention",
       upload_file([](PfhHeader& h) {
         h.set_text(pfh_id::title, text_of(100));
         h.set_number(pfh_id::expire_time, kCreate + 4320001);
       }),
       kCreate,
       {}},
      {"header of 1024", upload_file(header_of(1024)), kCreate, {}},
      {"header of 1025",
       upload_file(header_of(1025)),
       kCreate,
       {"every reader: " + big_header(1025).substr(9)}},
      // Born expired is expired at any later time.
      {"expire at create, an hour later",
       upload_file(set_expire(kCreate)),
       kCreate + 3600,
       {"pi_pacsat: " + expired_warning("pi_pacsat", kCreate, kCreate + 3600).substr(9),
        "pacsatsw: " + expired_warning("pacsatsw", kCreate, kCreate + 3600).substr(9)}},
  };
  for (const auto& c : refusal_cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refusals(c.file, c.at), c.texts);
  }

  FileReport report;
  ASSERT_EQ(inspect_header(test::worked_example_header(), report), 0);
  // Expiry includes its own second: one second before, the file is still live, and at kExpire it
  // has expired.
  EXPECT_FALSE(expired_at(report, kExpire - 1));
  EXPECT_TRUE(expired_at(report, kExpire));
  EXPECT_EQ(item_number(report, pfh_id::expire_time), std::optional<std::int64_t>(kExpire));
  // The worked example has no BID item, and an absent item gives nullopt and not 0.
  EXPECT_EQ(item_number(report, pfh_id::bid), std::nullopt);
  const std::vector<Finding> expired = check_rules("pacsatsw", report, kExpire + 1);
  // The two findings are the expiry and the note on file number 0, the warning first. The
  // assertion guards the element access that follows.
  ASSERT_EQ(expired.size(), 2u);
  EXPECT_EQ(expired[0].rule, Rule::time_left);
  // The value found is the time left, expire time minus the given time, so it turns negative one
  // second after expiry.
  EXPECT_EQ(expired[0].found, -1);
  EXPECT_FALSE(for_every_reader(expired[0]));
  EXPECT_EQ(rule_name(expired[0].rule), "time left");
}

// Without a time, the rules of the file alone, as before: the 32-bit age
// from the create time and nothing of the servers' clock.
TEST(ServerWarnings, WithoutATimeOnlyTheRulesOfTheFile) {
  // check_rules is called without its third argument here, which leaves out the rules that need
  // the time of an upload.
  const auto texts = [](const std::string& server, const std::string& file) {
    FileReport report;
    EXPECT_EQ(inspect_header(file.substr(0, file.size() - 4), report), 0);
    std::vector<std::string> lines;
    for (const Finding& finding : check_rules(server, report)) {
      lines.push_back(severity_name(finding.severity) + ": " + finding.text);
    }
    return lines;
  };
  EXPECT_EQ(texts("pacsatsw", upload_file(set_expire(kCreate + kAgeLimit + 1))),
            (std::vector<std::string>{age_warning(kAgeLimit + 1), sw_number_note}));
  // One second of life would bring the note on the hour if a time were given, and the file in the
  // next expectation would bring the one on 50 days. Without a time, file number 0 is all that is
  // left.
  EXPECT_EQ(texts("pi_pacsat", upload_file(set_expire(kCreate + 1))),
            std::vector<std::string>{number_note});
  EXPECT_EQ(texts("pi_pacsat", upload_file(set_expire(kCreate + 4320001))),
            std::vector<std::string>{number_note});
}

TEST(ServerWarnings, InspectHeaderReadsTheItemsOfAHeaderInMemory) {
  const std::string header = test::worked_example_header();
  FileReport report;
  ASSERT_EQ(inspect_header(header, report), 0);
  EXPECT_EQ(report.header_length, 179);
  EXPECT_EQ(report.items.size(), 25u);
  // The second check is the item structure, after the magic, as in the printed report.
  EXPECT_EQ(report.checks[1].verdict, Verdict::pass);
  // The end item takes the last three bytes, 176 to 178. Cutting at 178 removes its length byte,
  // so the header is incomplete, and that is an error return here and not a failed check.
  EXPECT_EQ(inspect_header(header.substr(0, 178), report), -1);
  EXPECT_EQ(inspect_header("", report), -1);
}

TEST(ServerWarnings, StrictNamesWarningsAfterTheFailedChecksAndKeepsTheWorstExitCode) {
  // With 153601 bytes, one over pi_pacsat's limit, the file draws a warning, and the changed last
  // byte makes a check fail too, so both kinds of failure meet in one verdict.
  std::string broken = upload_file_of_size(153601);
  broken.back() = 'X';
  FakePlatform os;
  os.clock = kCreate;
  os.add_file("BAD.OUT", broken);
  os.add_file("GOOD.OUT", test::worked_example_file());
  EXPECT_EQ(pfhinfo_main(os, {"--strict", "--server", "pi_pacsat", "GOOD.OUT", "BAD.OUT"}), 1);
  // The body is 153601 - 179 = 153422 letters B. Their sum, 153422 * 66 = 10125852, leaves 33308
  // or 0x821C in 16 bits. X is 22 (0x16) more than B, which gives 0x8232. The verdict names the
  // failed check ahead of the word warnings.
  EXPECT_TRUE(os.out_text.ends_with(
      "  body checksum: fail: stored 0x821C, computed 0x8232 over the 153422 body bytes from "
      "offset 179\n"
      "warning: pi_pacsat refuses uploads over 153600 bytes: this file has 153601\n" +
      number_note + "\nBAD.OUT: FAIL (body checksum, warnings)\n"))
      << os.out_text;
  EXPECT_NE(os.out_text.find("\nGOOD.OUT: PASS\n"), std::string::npos);
  // The good file draws just a note, so the 2 comes from the missing one.
  EXPECT_EQ(pfhinfo_main(os, {"--strict", "--server", "pi_pacsat", "GOOD.OUT", "MISSING"}), 2);
}

TEST(ServerWarnings, BodyOptionTakesTheServerOptions) {
  FakePlatform os;
  os.clock = kCreate;
  os.add_file("F.OUT", upload_file(set_text(pfh_id::title, 65)));
  // The strict verdict does not hold back the extraction: the exit code is 1, yet the body is
  // written and reported after the verdict line.
  EXPECT_EQ(pfhinfo_main(os, {"--server", "pacsatsw", "--strict", "--body", "BODY", "F.OUT"}), 1);
  EXPECT_EQ(os.file("BODY"), "BBBB");
  EXPECT_TRUE(os.out_text.ends_with(cut_warning("pacsatsw", "title", 64, 65) + "\n" +
                                    split_note("pacsatsw", 233) + "\n" + sw_number_note +
                                    "\nF.OUT: FAIL (warnings)\nbody: 4 bytes written to BODY\n"))
      << os.out_text;
}

TEST(ServerWarnings, UsageErrors) {
  // The error is the first line on standard error, and the usage text follows it. The name "every
  // reader", which a finding carries when it holds for all of them, is not accepted as a server.
  // Options behind the file name are unknown, --strict and --at included.
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--server"}, "pfhinfo: --server takes a server: pi_pacsat or pacsatsw\n"},
      {{"--server", "pacsat", "F.OUT"}, "pfhinfo: unknown server pacsat: pi_pacsat or pacsatsw\n"},
      {{"--server", "every reader", "F.OUT"},
       "pfhinfo: unknown server every reader: pi_pacsat or pacsatsw\n"},
      {{"--server", "pi_pacsat", "--server", "pacsatsw", "F.OUT"},
       "pfhinfo: --server given twice\n"},
      {{"--server", "pi_pacsat"}, "pfhinfo: no file given\n"},
      {{"--server", "pi_pacsat", "F.OUT", "--strict"}, "pfhinfo: unknown option --strict\n"},
      {{"--json", "--body", "B", "F.OUT"}, "pfhinfo: --json cannot be used with --body\n"},
      {{"--strict", "--server", "pi_pacsat", "--body", "B"},
       "pfhinfo: --body takes OUT and one FILE\n"},
      {{"--version", "F.OUT"}, "pfhinfo: unknown option --version\n"},
      {{"--at"}, "pfhinfo: --at takes a time: YYYY-MM-DD, YYYY-MM-DDTHH:MM:SSZ (UTC) or now\n"},
      {{"--at", "2027-02-30", "F.OUT"},
       "pfhinfo: --at: \"2027-02-30\" is not a time YYYY-MM-DD, YYYY-MM-DDTHH:MM:SSZ (UTC) or "
       "now\n"},
      // A time without its zone would be read as UTC or as local time alike.
      {{"--at", "2027-01-02T12:00:00", "F.OUT"},
       "pfhinfo: --at: \"2027-01-02T12:00:00\" is not a time YYYY-MM-DD, YYYY-MM-DDTHH:MM:SSZ "
       "(UTC) or now\n"},
      {{"--at", "", "F.OUT"},
       "pfhinfo: --at: \"\" is not a time YYYY-MM-DD, YYYY-MM-DDTHH:MM:SSZ (UTC) or now\n"},
      {{"--at", "now", "--server", "pacsatsw", "--at", "now", "F.OUT"},
       "pfhinfo: --at given twice\n"},
      {{"F.OUT", "--at", "now"}, "pfhinfo: unknown option --at\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Shown result = run(test::worked_example_file(), c.args);
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.out, "");
    // Cutting after the first newline compares the message alone, newline included, so that the
    // usage text can change without touching these cases.
    EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1), c.error);
    EXPECT_NE(result.err.find("\nusage: pfhinfo FILE...  "), std::string::npos);
  }
}

TEST(ServerWarnings, HelpAndVersionAlone) {
  for (const char* help : {"-h", "--help"}) {
    // The list holds no file name, so these options have to work alone; together with a file,
    // --version is refused in the cases above.
    const Shown shown = run("", {help});
    EXPECT_EQ(shown.code, 0);
    EXPECT_EQ(shown.out.rfind("usage: pfhinfo FILE...  ", 0), 0u);
    EXPECT_EQ(shown.err, "");
  }
  const Shown version = run("", {"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "pfhinfo " TOVRANK_VERSION "\n");
}

}  // namespace
}  // namespace tovrank::pfhinfo
