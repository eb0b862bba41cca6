#include "run/title.h"

#include <memory>
#include <string>

#include "core/common.h"
#include "pfh/output_file.h"
#include "pfh/pfh_reader.h"
#include "platform/text_stream.h"
#include "run/dirs.h"

namespace tovrank {

namespace {

constexpr const char* kSequenceFile = "tovrank.dat";
constexpr int kLastSequence = 100;

// The expire time of the upload file `file`; false when it is no upload
// file (magic AA 55 and items readable to the end item) or has none.
bool expire_time(RawFile& file, std::uint32_t& expire) {
  pfhinfo::FileReport report;
  std::string error;
  if (pfhinfo::inspect_header(file, report, error) != 0 || report.header_length < 0) return false;
  for (const pfhinfo::FileItem& item : report.items) {
    if (item.id == pfh_id::expire_time && item.value.size() == 4) {
      expire = get_le(item.value);
      return true;
    }
  }
  return false;
}

// Whether every number of the day is held, tried from `first`.
bool all_held(const std::function<bool(int)>& held, int first) {
  int sequence = first;
  for (int tried = 0; tried < kLastSequence; ++tried) {
    if (!held(sequence)) return false;
    sequence = sequence % kLastSequence + 1;
  }
  return true;
}

[[noreturn]] void leave_no_free_title(Platform& os, const RunState& state) {
  os.out(format("\nNo free title on UTC day %d, left for a later run\n", state.utc_day));
  os.exit(1);
}

}  // namespace

void leave_lock_held(Platform& os, const std::string& name) {
  os.out(format("\n%s is locked by another process, left for a later run\n", name.c_str()));
  os.exit(1);
  std::abort();  // os.exit does not return
}

std::int16_t next_sequence(Platform& os, const RunState& state,
                           const std::function<bool(int)>& held) {
  // A missing file would start the count at 1: when no number is free, it
  // stays missing.
  if (held && !os.name_exists(kSequenceFile) && all_held(held, 1)) leave_no_free_title(os, state);
  // Opened without truncating and locked before it is read, so that runs
  // started together each see the number the one before them wrote. Made
  // for the station alone: anyone who can open it can hold its lock, and
  // never through a link, which would have the run write into another file.
  std::unique_ptr<TextStream> file = os.open_text(kSequenceFile, TextMode::UpdateOrCreatePrivate);
  const int locked =
      file ? wait_for_lock(os, kLockWaitSeconds, [&file] { return file->try_lock_exclusive(); })
           : -1;
  // A wait for the lock that a signal cut short is no fault of the file.
  os.end_if_signalled();
  if (locked == 1) leave_lock_held(os, kSequenceFile);
  if (locked != 0) {
    report_system_error(os, kSequenceFile);
    fatal_error(os);
  }

  std::int16_t stored_day = 0;
  file->scan_int(stored_day);
  int sequence = 1;
  if (stored_day == state.utc_day) {
    std::int16_t count = 0;
    // A day with no count behind it starts the day's count again.
    if (file->scan_int(count) == 1) sequence = count + 1;
    // Only numbers the program wrote are 1 to 100; anything else restarts.
    if (sequence > kLastSequence || sequence < 1) sequence = 1;
  }
  // A number whose upload still waits is passed over; when every number
  // is held the message waits for a later run.
  if (held) {
    int tried = 0;
    while (held(sequence)) {
      if (++tried == kLastSequence) {
        file->close();
        leave_no_free_title(os, state);
      }
      sequence = sequence % kLastSequence + 1;
    }
  }

  // No truncation: a shorter text leaves the end of the old one behind it,
  // which the next run never reads.
  file->rewind();
  const int written = file->write(format("%d %d ", state.utc_day, sequence));
  // A lost rewrite would hand this number to the next run as well: end
  // here, before anything is staged, with the message file kept.
  // On stable storage before the lock goes: after a power cut the next run
  // must not take this number again.
  const int synced = written == 0 ? file->sync() : -1;
  if (file->close() != 0 || synced != 0) {
    report_system_error(os, kSequenceFile);
    fatal_error(os);
  }
  return static_cast<std::int16_t>(sequence);
}

std::string title_of(const ExportConfig& config, const RunState& state, int sequence) {
  return config.state_prefix + format("%02d", state.utc_day) + format("%02d", sequence) +
         config.traffic_letter + config.satellite_id + ".IN";
}

bool title_held(Platform& os, const ExportConfig& config, RunState& state,
                const std::string& title) {
  const std::string output = output_file_name(title, state.output_ext);
  // Where the output will be written, whatever form out_dir has.
  const std::string dir = output_dir_path(os, config, state);
  const std::string path = dir + (dir == config.out_dir ? "\\" : "/") + output;
  state.output_target = output;
  state.target_taken = os.name_exists(path);
  if (!state.target_taken) return false;
  // Replaced under the name it has, in whatever case that is.
  state.output_target = std::string(leaf_name(os.absolute_path(path)));
  const std::unique_ptr<RawFile> file = os.open_raw(path, RawMode::ReadNoLink);
  std::uint32_t expire = 0;
  if (!file || !expire_time(*file, expire)) return true;
  // Compared as the header holds both: 32 bits without sign. An expired
  // upload that cannot be replaced now (an uploader on Windows holds it
  // open) is held as well.
  return expire > static_cast<std::uint32_t>(state.now) || !os.replaceable(path);
}

void make_title(Platform& os, const ExportConfig& config, RunState& state) {
  state.sequence = next_sequence(os, state, [&](int sequence) {
    return title_held(os, config, state, title_of(config, state, sequence));
  });
  // The number is taken and on disk: the next run may read its clock.
  if (state.start_lock) state.start_lock->close();
  state.start_lock.reset();
  state.title = title_of(config, state, state.sequence);
  os.out(format("\nMessage title: %s", state.title.c_str()));
}

}  // namespace tovrank
