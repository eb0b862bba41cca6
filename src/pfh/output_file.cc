#include "pfh/output_file.h"

#include <cstdint>
#include <vector>

#include "platform/dos_path.h"
#include "run/common.h"

namespace tovrank {

namespace {

constexpr std::size_t chunk_size = 8192;

// Length and 16-bit sum of everything `file` holds from where it stands.
// -1 on a read error: a body that cannot be read whole is no body.
int sum_file(Platform& os, RawFile& file, std::uint64_t& length, std::uint16_t& sum) {
  std::vector<char> buffer(chunk_size);
  length = 0;
  sum = 0;
  for (;;) {
    os.end_if_signalled();
    const std::int64_t got = file.read(buffer.data(), buffer.size());
    if (got == 0) return 0;
    if (got < 0) return -1;
    sum = byte_sum(std::string_view(buffer.data(), static_cast<std::size_t>(got)), sum);
    length += static_cast<std::uint64_t>(got);
  }
}

// The uploader field holds a bare AX.25 callsign: no SSID, six characters.
std::string ax25_address(std::string_view callsign) {
  std::string address(callsign.substr(0, callsign.find('-')));
  while (address.size() < 6) address += ' ';
  return address;
}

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

// Both header passes, the body, then on to stable storage, all through the
// one open file `out` that was created for it.
bool write_output(Platform& os, RawFile& out, RawFile& body, PfhHeader& header,
                  std::uint64_t body_length) {
  const std::uint32_t length = header_length(header);
  if (write_header(out, header) != 0 || out.seek(0, Whence::Start) != 0) return false;
  // The header read back and summed, its checksum still 0.
  std::uint64_t got = 0;
  std::uint16_t sum = 0;
  if (sum_file(os, out, got, sum) != 0 || got != length) return false;
  header.set_number(pfh_id::header_checksum, sum);
  if (write_header(out, header) != 0 || body.seek(0, Whence::Start) != 0) return false;
  const std::int64_t copied = copy_file_chunks(os, body, out);
  if (copied < 0 || static_cast<std::uint64_t>(copied) != body_length) return false;
  const std::int64_t end = out.seek(0, Whence::End);
  if (end < 0 || static_cast<std::uint64_t>(end) != length + body_length) return false;
  return out.sync() == 0 && out.close() == 0;
}

// `name` names the file whose identity is `file`.
bool names_file(Platform& os, std::string_view name, const FileIdentity& file) {
  FileIdentity found;
  return os.file_identity(name, found) == 0 && found.same_file(file);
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
  state.output_complete = false;
  reset_header(header);

  // Whatever lies at the body's name without a whole staged copy behind it
  // is not this message.
  std::unique_ptr<RawFile> body;
  if (!state.staged) {
    os.out("\nfile " + state.body_name + " not found !");
    return;
  }
  // One open file for both passes over the body: the staged copy as it
  // was made, or the archive, which must be a file of ours and no link.
  if (state.compression_type == 2 || !state.staged_file) {
    const RawMode mode = state.compression_type == 2 ? RawMode::ReadOwn : RawMode::Read;
    body = os.open_raw(state.body_name, mode);
    if (!body) {
      os.out("\nfile " + state.body_name + " not found !");
      return;
    }
  }
  RawFile& body_file = body ? *body : *state.staged_file;
  if (body_file.seek(0, Whence::Start) != 0) {
    report_system_error(os, state.body_name);
    return;
  }
  std::uint64_t body_length = 0;
  std::uint16_t body_sum = 0;
  if (sum_file(os, body_file, body_length, body_sum) != 0) {
    report_system_error(os, state.body_name);
    return;
  }
  fill_header(header, config, state, static_cast<std::uint32_t>(body_length), body_sum,
              static_cast<std::uint32_t>(os.now()));
  // The file size item is 32 bits wide.
  if (header_length(header) + body_length > 0xFFFFFFFFu) {
    os.out(format("\nImpossible to write %s !\n", state.output_name.c_str()));
    return;
  }

  // Made new and exclusively, never through a planted name; an older output
  // stays in place until the rename replaces it.
  const std::string temp = temporary_output_name(state.output_name);
  os.remove_file(temp);
  std::unique_ptr<RawFile> out = os.open_raw(temp, RawMode::CreateExclusive);
  if (!out) {
    os.out(format("\nImpossible to create %s !\n", state.output_name.c_str()));
    return;
  }
  os.remove_at_exit(temp, Platform::Exit::OnSignal);
  FileIdentity ours;
  const bool written =
      out->identity(ours) == 0 && write_output(os, *out, body_file, header, body_length);
  out->close();
  if (body) body->close();
  os.end_if_signalled();
  // Where others may write out_dir, the name can be swapped under us: only
  // our own file may go into place, and only our own file counts as done.
  if (written && names_file(os, temp, ours) && os.rename_file(temp, state.output_name) == 0) {
    os.keep_at_exit(temp);
    if (!names_file(os, state.output_name, ours)) {
      os.remove_file(state.output_name);
    } else if (os.sync_dir(".") == 0) {
      // Exit code 0 promises the file on stable storage: its directory
      // entry too, before the message may go.
      state.output_complete = true;
      return;
    }
  } else {
    os.remove_file(temp);
    os.keep_at_exit(temp);
  }
  os.out(format("\nImpossible to write %s !\n", state.output_name.c_str()));
}

}  // namespace tovrank
