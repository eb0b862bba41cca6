#include "pfh/output_file.h"

#include <cstdint>

#include "core/common.h"
#include "platform/dos_path.h"

namespace tovrank {

namespace {

void fill_header(PfhHeader& header, const ExportConfig& config, const RunState& state,
                 std::uint32_t body_length, std::uint16_t body_sum, std::uint32_t clock) {
  header.set_number(pfh_id::body_checksum, body_sum);
  header.set_number(pfh_id::create_time, clock);
  header.set_number(pfh_id::last_modified_time, clock);
  // Widened while signed; product and sum wrap at 32 bits, the width of the field.
  const auto validity = static_cast<std::uint32_t>(static_cast<std::int32_t>(config.validity_days));
  header.set_number(pfh_id::expire_time, clock + validity * 86400u);
  header.set_number(pfh_id::file_type, 2);
  header.set_text(pfh_id::source, config.callsign);
  header.set_text(pfh_id::ax25_uploader, ax25_address(config.callsign));
  header.set_text(pfh_id::destination, state.destination);
  header.set_text(pfh_id::title, state.title);
  header.set_text(pfh_id::keywords, config.keywords);
  header.set_text(pfh_id::user_file_name, state.body_name);
  header.set_number(pfh_id::priority, static_cast<std::uint16_t>(config.file_priority) & 0xFF);
  header.set_number(pfh_id::compression_type,
                    static_cast<std::uint16_t>(state.compression_type) & 0xFF);
  const std::uint32_t length = header_length(header);
  header.set_number(pfh_id::body_offset, length);
  header.set_number(pfh_id::file_size, length + body_length);
}

// The option "/k", in either case: the message is to be removed.
bool removes_message(const RunState& state) {
  return state.option.size() == 2 && state.option[0] == '/' &&
         (state.option[1] == 'k' || state.option[1] == 'K');
}

// The message file is no longer the file that was checked.
bool message_changed(Platform& os, const RunState& state) {
  FileIdentity now;
  return os.file_identity(state.input_file, now) == 0 && now != state.message_identity;
}

}  // namespace

std::string output_file_name(std::string_view body_name, std::string_view ext) {
  return std::string(base_name(body_name)) + "." + std::string(ext);
}

std::string temporary_output_name(std::string_view output_name) {
  return std::string(output_name) + ".tmp";
}

void build_output_file(Platform& os, const ExportConfig& config, RunState& state,
                       PfhHeader& header) {
  state.output_name = output_file_name(state.body_name, state.output_ext);
  if (state.output_target.empty()) state.output_target = state.output_name;
  state.output_complete = false;
  reset_header(header);

  // Without a whole body behind it no name in out_dir is this message.
  if (!state.staged || !state.work_dir || (state.compression_type != 2 && !state.message_file)) {
    os.out("\nfile " + state.body_name + " not found !");
    return;
  }
  // The stored body is the message's own open file, the checked bytes of
  // it; the archive must be a file of ours and no link.
  std::unique_ptr<RawFile> archive;
  if (state.compression_type == 2) {
    archive = state.work_dir->open_raw(state.body_name, RawMode::ReadOwn);
    if (!archive) {
      os.out("\nfile " + state.body_name + " not found !");
      return;
    }
  }
  RawFile& body = archive ? *archive : *state.message_file;
  const std::int64_t body_length = archive ? archive->seek(0, Whence::End) : state.message_size;
  if (body_length < 0 || body.seek(0, Whence::Start) != 0) {
    report_system_error(os, state.body_name);
    return;
  }
  fill_header(header, config, state, static_cast<std::uint32_t>(body_length), 0,
              static_cast<std::uint32_t>(os.now()));
  // The file size item is 32 bits wide.
  if (header_length(header) + static_cast<std::uint64_t>(body_length) > 0xFFFFFFFFu) {
    os.out(format("\nImpossible to write %s !\n", state.output_name.c_str()));
    return;
  }

  // Built in the work directory, so no uploader sees it half-written and
  // nobody can swap it; an older output stays in place until the rename.
  const std::string temp = temporary_output_name(state.output_name);
  const std::unique_ptr<RawFile> out = state.work_dir->open_raw(temp, RawMode::CreateExclusive);
  if (!out) {
    os.out(format("\nImpossible to create %s !\n", state.output_name.c_str()));
    return;
  }
  FileIdentity ours;
  const bool written =
      write_upload_file(os, *out, body, header, static_cast<std::uint64_t>(body_length)) &&
      out->sync() == 0 && out->identity(ours) == 0;
  const bool closed = out->close() == 0;
  if (archive) archive->close();
  os.end_if_signalled();
  // With "/k" a message that changed meanwhile is left for a later run,
  // and its output must not go up beside the one that run will make.
  if (written && closed && removes_message(state) && message_changed(os, state)) {
    state.work_dir->remove_file(temp);
    os.out("\n" + state.input_path + " changed during the run, left for a later run\n");
    return;
  }
  // Exit code 0 promises the file on stable storage: its directory entry
  // too, before the message may go. Where nothing stood at the name when
  // the number was taken, nothing that came since is replaced.
  if (written && closed &&
      state.work_dir->move_out(temp, state.output_target, state.target_taken) == 0) {
    state.output_identity = ours;
    if (os.sync_dir(".") == 0) {
      state.output_complete = true;
      return;
    }
  } else {
    state.work_dir->remove_file(temp);
  }
  os.out(format("\nImpossible to write %s !\n", state.output_name.c_str()));
}

}  // namespace tovrank
