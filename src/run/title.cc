#include "run/title.h"

#include <memory>
#include <string>

#include "platform/text_stream.h"
#include "core/common.h"

namespace tovrank {

namespace {

constexpr const char* kSequenceFile = "tovrank.dat";
constexpr int kLastSequence = 100;

}  // namespace

std::int16_t next_sequence(Platform& os, const RunState& state) {
  // Opened without truncating and locked before it is read, so that runs
  // started together each see the number the one before them wrote.
  std::unique_ptr<TextStream> file = os.open_text(kSequenceFile, TextMode::UpdateOrCreate);
  if (!file || file->lock_exclusive() != 0) {
    // A wait for the lock that a signal cut short is no fault of the file.
    os.end_if_signalled();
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

  // No truncation: a shorter text leaves the end of the old one behind it,
  // which the next run never reads.
  file->rewind();
  const int written = file->write(format("%d %d ", state.utc_day, sequence));
  // A lost rewrite would hand this number to the next run as well, whose
  // output would then replace this one's: end here, before anything is
  // staged, with the message file kept.
  // On stable storage before the lock goes: after a power cut the next run
  // must not take this number again.
  const int synced = written == 0 ? file->sync() : -1;
  if (file->close() != 0 || synced != 0) {
    report_system_error(os, kSequenceFile);
    fatal_error(os);
  }
  return static_cast<std::int16_t>(sequence);
}

void make_title(Platform& os, const ExportConfig& config, RunState& state) {
  std::string title = config.state_prefix + format("%02d", state.utc_day);
  state.sequence = next_sequence(os, state);
  // The number is taken and on disk: the next run may read its clock.
  if (state.start_lock) state.start_lock->close();
  state.start_lock.reset();
  title += format("%02d", state.sequence) + config.traffic_letter + config.satellite_id + ".IN";
  state.title = title;
  os.out(format("\nMessage title: %s", state.title.c_str()));
}

}  // namespace tovrank
