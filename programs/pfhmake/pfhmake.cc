#include "pfhmake/pfhmake.h"

#include <cstdint>
#include <memory>

#include "core/common.h"
#include "pfh/pfh.h"
#include "pfh/pfh_reader.h"
#include "pfh/server_rules.h"
#include "pfhmake/options.h"
#include "platform/dos_path.h"

namespace tovrank::pfhmake {

namespace {

// The last second, and the largest size, that a 32-bit item holds.
constexpr std::int64_t kLastTime = 0xFFFFFFFF;
constexpr std::uint64_t kLargestFile = 0xFFFFFFFF;
constexpr std::uint32_t kPkzip = 2;  // compression type

// One run: its options, FILE open, and the header as the steps fill it in.
struct Job {
  MakeOptions options;
  std::unique_ptr<RawFile> input;
  FileIdentity input_id;
  bool pack = false;
  // --compress auto packed FILE, and stores it: the archive was not smaller.
  bool archive_not_smaller = false;
  PfhHeader header;
};

int say(Platform& os, int code, const std::string& why) {
  os.err("pfhmake: " + why + "\n");
  return code;
}

// The directory that holds `path`, as the platform names it.
std::string directory_of(std::string_view path) {
  const bool drive = path.size() >= 2 && path[1] == ':';
  const std::size_t cut = path.find_last_of("/\\");
  if (cut == std::string_view::npos) return drive ? std::string(path.substr(0, 2)) : ".";
  const bool root = cut == 0 || (drive && cut == 2);
  return std::string(path.substr(0, root ? cut + 1 : cut));
}

// pkzip stores the user file name as the name of FILE's copy: a name, no
// path, and none that the platform takes for another (a trailing "."
// names the file without it).
bool plain_name(std::string_view name) {
  return !name.empty() && name.back() != '.' &&
         name.find_first_of("/\\:") == std::string_view::npos;
}

// One open file from here on: what is checked is what is read.
int open_input(Platform& os, Job& job) {
  const std::string& file = job.options.file;
  job.input = os.open_raw(file, RawMode::Read);
  if (!job.input || job.input->identity(job.input_id) != 0) {
    return say(os, kExitRefused, file + ": " + os.last_error());
  }
  return 0;
}

// Renaming onto OUT, or clearing a temporary name that an ended run left,
// would destroy FILE were it one of them, through any link or case.
int check_names(Platform& os, Job& job) {
  const std::string& output = job.options.output;
  const std::string names[] = {output, temporary_name(output)};
  for (const std::string& name : names) {
    FileIdentity id;
    if (os.file_identity(name, id) == 0 && id.same_file(job.input_id)) {
      return say(
          os, kExitRefused,
          name + (name == output ? ", the output," : ", the temporary name,") + " is FILE itself");
    }
  }
  if (plain_name(*job.options.user_name)) return 0;
  return say(
      os, kExitRefused,
      "user file name \"" + *job.options.user_name + "\" is not a plain file name (--user-name)");
}

int expire_time(const MakeOptions& options, std::int64_t now, std::int64_t& expire,
                std::string& why) {
  const std::string past =
      " is past " + pfhinfo::utc_text(kLastTime) + ", the last time the header holds";
  if (options.expire_at) {
    expire = *options.expire_at;
    if (expire < now)
      why = "--expire-at: the date is before the create time " + pfhinfo::utc_text(now);
    if (expire > kLastTime) why = "--expire-at: the date" + past;
  } else {
    const std::uint32_t days = options.expire_days.value_or(kDefaultExpireDays);
    expire = now + static_cast<std::int64_t>(days) * kSecondsPerDay;
    if (expire > kLastTime)
      why = format("--expire: %u days after %s", days, pfhinfo::utc_text(now).c_str()) + past;
  }
  return why.empty() ? 0 : -1;
}

// Create and last modified time are the clock, read once.
int set_times(Platform& os, Job& job) {
  const std::int64_t now = os.now();
  if (now < 0 || now > kLastTime) {
    return say(os, kExitFailed,
               format("the clock, %lld, is outside the header's 32-bit time",
                      static_cast<long long>(now)));
  }
  std::int64_t expire = 0;
  std::string why;
  if (expire_time(job.options, now, expire, why) != 0) return say(os, kExitRefused, why);
  job.header.set_number(pfh_id::create_time, static_cast<std::uint32_t>(now));
  job.header.set_number(pfh_id::last_modified_time, static_cast<std::uint32_t>(now));
  job.header.set_number(pfh_id::expire_time, static_cast<std::uint32_t>(expire));
  return 0;
}

void set_texts(PfhHeader& header, const MakeOptions& options) {
  header.set_text(pfh_id::source, options.source);
  header.set_text(pfh_id::ax25_uploader, ax25_address(options.source));
  header.set_text(pfh_id::destination, options.destination);
  header.set_text(pfh_id::title, *options.title);
  header.set_text(pfh_id::keywords, options.keywords);
  header.set_text(pfh_id::user_file_name, *options.user_name);
  if (options.bbs_type) {
    header.add_number(pfh_id::bbs_message_type, static_cast<unsigned char>(*options.bbs_type));
  }
  if (options.bid) header.add_text(pfh_id::bid, *options.bid);
  if (options.description) header.add_text(pfh_id::file_description, *options.description);
}

bool fits(const PfhHeader& header, std::uint64_t body_length) {
  return header_length(header) + body_length <= kLargestFile;
}

// Everything but the body's own items: file size, body offset, checksums.
int fill_header(Platform& os, Job& job) {
  const MakeOptions& options = job.options;
  const auto size = static_cast<std::uint64_t>(job.input_id.size);
  job.pack = options.compress == Compress::Always ||
             (options.compress == Compress::Auto && size > options.limit);
  reset_header(job.header);
  set_texts(job.header, options);
  job.header.set_number(pfh_id::file_type, options.file_type);
  job.header.set_number(pfh_id::priority, options.priority);
  job.header.set_number(pfh_id::compression_type, job.pack ? kPkzip : 0);
  if (!job.pack && !fits(job.header, size)) {
    return say(os, kExitRefused,
               format("%s: %llu bytes, more than the file size item holds", options.file.c_str(),
                      static_cast<unsigned long long>(size)));
  }
  return set_times(os, job);
}

// What no reader would take is refused before anything is made: the
// header's length and its times are known before the body.
int check_header(Platform& os, Job& job) {
  if (job.options.force) return 0;
  pfhinfo::FileReport planned;
  if (pfhinfo::inspect_header(encode_header(job.header), planned) != 0) {
    return say(os, kExitFailed, "the header cannot be read back");
  }
  const std::vector<pfhinfo::Finding> refusals = pfhinfo::forced_refusals(planned);
  if (refusals.empty()) return 0;
  return say(os, kExitRefused,
             "not writing " + job.options.output + ": " + refusals.front().text +
                 " (--force writes it anyway)");
}

// pkzip's archive beside the copy, under a name apart from it.
std::string archive_name(std::string_view user_name) {
  return equal_ignoring_case(user_name, "pack.zip") ? "pack2.zip" : "pack.zip";
}

// The work directory goes with the run, on every way out.
struct HeldWorkDir {
  Platform& os;
  std::shared_ptr<WorkDir> dir;
  ~HeldWorkDir() {
    if (!dir) return;
    dir->remove_all();
    os.keep_at_exit(dir);
  }
};

// Made beside OUT, new, for the user alone, and reached only through its
// handle: nobody can plant or swap a name in it.
int make_work_dir(Platform& os, const Job& job, HeldWorkDir& work, std::string& fault) {
  const std::string where = directory_of(job.options.output);
  std::string back;
  if (os.current_dir(os.current_drive(), back) != 0 || os.change_dir(where) != 0) {
    fault = "cannot enter " + where + ": " + os.last_error();
    return -1;
  }
  work.dir = os.make_work_dir(work_dir_stem(job.options.output));
  const std::string error = os.last_error();
  if (os.change_dir(back) != 0) {
    fault = "cannot return to " + back + ": " + os.last_error();
    return -1;
  }
  if (!work.dir) {
    fault =
        "cannot make the work directory ." + work_dir_stem(job.options.output) + ".work: " + error;
    return -1;
  }
  return 0;
}

int copy_input(Platform& os, Job& job, WorkDir& work, std::string& fault) {
  const std::string& copy = *job.options.user_name;
  const std::unique_ptr<RawFile> out = work.open_raw(copy, RawMode::CreateExclusive);
  if (!out) {
    fault = work.name() + "/" + copy + ": " + os.last_error();
    return -1;
  }
  if (job.input->seek(0, Whence::Start) != 0 || copy_file_chunks(os, *job.input, *out) < 0 ||
      out->close() != 0) {
    fault = "cannot copy " + job.options.file + " to " + work.name() + "/" + copy + ": " +
            os.last_error();
    return -1;
  }
  return 0;
}

// pkzip stores each name as given, so it runs inside the work directory.
int run_pkzip(Platform& os, const std::string& pkzip, const Job& job, WorkDir& work,
              std::string& fault) {
  const std::string archive = archive_name(*job.options.user_name);
  const int status = work.run_program(pkzip, {"pkzip", archive, *job.options.user_name});
  const std::string error = os.last_error();
  os.end_if_signalled();
  if (status == -1)
    fault = "pkzip cannot be started: " + error;
  else if (status != 0)
    fault = format("pkzip failed with exit status %d", status);
  return fault.empty() ? 0 : -1;
}

int pack_input(Platform& os, Job& job, HeldWorkDir& work, std::unique_ptr<RawFile>& archive) {
  const std::string pkzip = os.find_program("pkzip");
  if (pkzip.empty()) return say(os, kExitFailed, "pkzip: found neither on PATH nor beside pfhmake");
  std::string fault;
  if (make_work_dir(os, job, work, fault) != 0 || copy_input(os, job, *work.dir, fault) != 0 ||
      run_pkzip(os, pkzip, job, *work.dir, fault) != 0) {
    return say(os, kExitFailed, fault);
  }
  const std::string name = archive_name(*job.options.user_name);
  // Only an archive of our own, never through a link.
  archive = work.dir->open_raw(name, RawMode::ReadOwn);
  if (!archive) return say(os, kExitFailed, work.dir->name() + "/" + name + ": " + os.last_error());
  return 0;
}

std::string failed_checks(const pfhinfo::FileReport& report) {
  std::string names;
  for (const pfhinfo::Check& check : report.checks) {
    if (check.verdict != pfhinfo::Verdict::pass) names += (names.empty() ? "" : ", ") + check.name;
  }
  return names;
}

// The written file read back as an uploader's check would read it, and as
// every reader and the server of --server would take it: their warnings and
// notes shown, and with --strict no file after a warning. -1 with `fault`
// set, or -2 when --strict refuses it.
int check_written(Platform& os, RawFile& out, const MakeOptions& options, std::string& fault) {
  pfhinfo::FileReport report;
  std::string error;
  if (pfhinfo::inspect_file(out, report, error) != 0) {
    fault = "cannot read it back: " + error;
  } else if (!report.passed()) {
    fault = "it fails its own check (" + failed_checks(report) + ")";
  }
  if (!fault.empty()) return -1;
  // Measured from now, the create time, as a server would that took it at once.
  const std::vector<pfhinfo::Finding> findings = pfhinfo::check_rules(
      options.server, report, pfhinfo::item_number(report, pfh_id::create_time));
  for (const pfhinfo::Finding& finding : findings) {
    os.err("pfhmake: " + pfhinfo::severity_name(finding.severity) + ": " + finding.text + "\n");
  }
  if (!options.strict || !pfhinfo::has_warning(findings)) return 0;
  fault = "a reader would refuse, lose or cut it (--strict)";
  return -2;
}

// The body as the writer reads it, a failed read noted: that fault is the
// body's, not one of writing OUT.
class BodyReader : public RawFile {
 public:
  explicit BodyReader(RawFile& body) : body_(body) {}
  std::int64_t read(void* buffer, std::size_t size) override {
    const std::int64_t got = body_.read(buffer, size);
    if (got < 0) read_failed = true;
    return got;
  }
  std::int64_t write(const void* buffer, std::size_t size) override {
    return body_.write(buffer, size);
  }
  std::int64_t seek(std::int64_t offset, Whence whence) override {
    return body_.seek(offset, whence);
  }
  int lock_exclusive() override { return body_.lock_exclusive(); }
  int try_lock_exclusive() override { return body_.try_lock_exclusive(); }
  int sync() override { return body_.sync(); }
  int identity(FileIdentity& id) override { return body_.identity(id); }
  int close() override { return 0; }

  bool read_failed = false;

 private:
  RawFile& body_;
};

// FILE gave exactly the bytes it had when it was opened: a stored body
// that grew or shrank while it was read is not the body the header sums.
bool input_unchanged(Job& job, RawFile& reader) {
  char extra = 0;
  FileIdentity now;
  return reader.read(&extra, 1) == 0 && job.input->identity(now) == 0 &&
         now.size == job.input_id.size;
}

// The body written once, at the header's length and summed on the way,
// then the header; checked and on stable storage, through the one open
// file `out`. -1 with `fault` set; -2 when --strict refuses it; -3 when
// the body could not be read (`fault` names it).
int fill_file(Platform& os, RawFile& out, RawFile& body, Job& job, std::uint64_t body_length,
              std::string& fault) {
  const bool stored = &body == job.input.get();
  BodyReader reader(body);
  const bool written = body.seek(0, Whence::Start) == 0 &&
                       write_upload_file(os, out, reader, job.header, body_length);
  const bool whole = !stored || !written || input_unchanged(job, reader);
  if (reader.read_failed) {
    fault = (stored ? job.options.file : "the archive") + ": " + os.last_error();
    return -3;
  }
  if (!written || !whole) {
    FileIdentity now;
    const bool changed = stored && (written || (body.identity(now) == 0 &&
                                                static_cast<std::uint64_t>(now.size) != body_length));
    fault = changed ? job.options.file + " changed while it was read" : os.last_error();
    return -1;
  }
  if (const int checked = check_written(os, out, job.options, fault); checked != 0) return checked;
  if (out.sync() == 0 && out.close() == 0) return 0;
  fault = os.last_error();
  return -1;
}

int write_output(Platform& os, Job& job, RawFile& body, std::uint64_t body_length) {
  const std::string& output = job.options.output;
  const std::string temp = temporary_name(output);
  // Only an ended run's leftover can stand there: the directory lock, where
  // there is one, keeps other runs for this OUT out until the rename.
  os.remove_file(temp);
  std::unique_ptr<RawFile> out = os.open_raw(temp, RawMode::CreateExclusive);
  if (!out) return say(os, kExitFailed, temp + ": " + os.last_error());
  os.remove_at_exit(temp, Platform::Exit::OnSignal);
  std::string fault;
  const int filled = fill_file(os, *out, body, job, body_length, fault);
  out->close();
  os.end_if_signalled();
  if (filled == 0 && os.rename_file(temp, output) != 0) fault = os.last_error();
  if (!fault.empty()) os.remove_file(temp);
  os.keep_at_exit(temp);
  if (filled == -2) return say(os, kExitRefused, "not writing " + output + ": " + fault);
  if (filled == -3) return say(os, kExitFailed, fault);
  if (!fault.empty()) return say(os, kExitFailed, "cannot write " + output + ": " + fault);
  // Exit code 0 promises the file on stable storage: its name too.
  if (os.sync_dir(directory_of(output)) != 0) {
    return say(os, kExitFailed,
               output + " written, but its directory not synced: " + os.last_error());
  }
  return 0;
}

// Where the body starts and the file's size; the body's checksum, whose
// width is fixed, is summed as the body is written.
int set_body_items(Platform& os, Job& job, RawFile& body, std::uint64_t& length) {
  const std::string name = job.pack ? "the archive" : job.options.file;
  const std::int64_t size = job.pack ? body.seek(0, Whence::End) : job.input_id.size;
  if (size < 0) return say(os, kExitFailed, name + ": " + os.last_error());
  length = static_cast<std::uint64_t>(size);
  if (!fits(job.header, length))
    return say(os, kExitFailed, name + " is too large for the file size item");
  const std::uint32_t header_bytes = header_length(job.header);
  job.header.set_number(pfh_id::body_checksum, 0);
  job.header.set_number(pfh_id::body_offset, header_bytes);
  job.header.set_number(pfh_id::file_size, header_bytes + static_cast<std::uint32_t>(length));
  return 0;
}

// An archive that cannot be measured counts as not smaller: FILE is sure.
bool smaller(RawFile& archive, const FileIdentity& input) {
  const std::int64_t size = archive.seek(0, Whence::End);
  return size >= 0 && size < input.size;
}

int write_upload(Platform& os, Job& job) {
  // Runs for one OUT take turns, as each clears the temporary names; where
  // the directory cannot be opened a run goes on without the lock.
  const std::unique_ptr<RawFile> lock = os.lock_dir(directory_of(job.options.output));
  os.end_if_signalled();
  HeldWorkDir work{os, nullptr};
  std::unique_ptr<RawFile> archive;
  if (job.pack && pack_input(os, job, work, archive) != 0) return kExitFailed;
  if (job.pack && job.options.compress == Compress::Auto && !smaller(*archive, job.input_id)) {
    job.pack = false;
    job.archive_not_smaller = true;
    job.header.set_number(pfh_id::compression_type, 0);
  }
  RawFile& body = job.pack ? *archive : *job.input;
  std::uint64_t length = 0;
  if (set_body_items(os, job, body, length) != 0) return kExitFailed;
  if (const int code = write_output(os, job, body, length); code != 0) return code;
  const char* body_words = job.pack                  ? "packed by pkzip"
                           : job.archive_not_smaller ? "stored: its archive would not be smaller"
                                                     : "stored";
  os.out(format("%s: %u bytes written (body %s)\n", job.options.output.c_str(),
                job.header.number(pfh_id::file_size), body_words));
  return 0;
}

}  // namespace

std::string temporary_name(std::string_view output) { return std::string(output) + ".tmp"; }

std::string work_dir_stem(std::string_view output) {
  const std::size_t cut = output.find_last_of("/\\:");
  return std::string(cut == std::string_view::npos ? output : output.substr(cut + 1));
}

int pfhmake_main(Platform& os, const std::vector<std::string>& args) {
  // A signal ends the run at its next step, its work files removed.
  os.catch_signals();
  Job job;
  std::string why;
  if (parse_options(args, job.options, why) != 0) return say(os, kExitRefused, why);
  if (job.options.help) {
    os.out(usage_text());
    return kExitWritten;
  }
  if (job.options.version) {
    os.out("pfhmake " TOVRANK_VERSION "\n");
    return kExitWritten;
  }
  for (int (*step)(Platform&, Job&) :
       {open_input, check_names, fill_header, check_header, write_upload}) {
    if (const int code = step(os, job); code != 0) return code;
  }
  return kExitWritten;
}

}  // namespace tovrank::pfhmake
