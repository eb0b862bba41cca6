// The run's state as its earlier steps leave it for build_output_file, on
// the fake: a work directory made, the body's file open (a stored body is
// the message file itself; an archive is moved into the work directory),
// and the output's name judged free or to be replaced.
#pragma once

#include "core/records.h"
#include "pfh/output_file.h"
#include "platform/fake_platform.h"

namespace tovrank::test {

inline void prepare_body(FakePlatform& os, RunState& state) {
  if (!state.work_dir) state.work_dir = os.make_work_dir("FF1301T1");
  if (state.compression_type == 2) {
    if (os.has_file(state.body_name)) {
      os.rename_file(state.body_name, state.work_dir->name() + "\\" + state.body_name);
    }
  } else if (!state.message_file && os.has_file(state.body_name)) {
    state.message_file = os.open_raw(state.body_name, RawMode::Read);
    if (state.message_size == 0) {
      state.message_size = static_cast<std::int64_t>(os.file(state.body_name).size());
    }
  }
  state.target_taken = os.name_exists(output_file_name(state.body_name, state.output_ext));
}

}  // namespace tovrank::test
