#include "pfh/output_file.h"

#include <cstdint>
#include <vector>

#include "platform/dos_path.h"
#include "run/common.h"

namespace tovrank {

namespace {

constexpr std::size_t chunk_size = 8192;

enum class Outcome { done, not_created, write_failed };

// Length and 16-bit sum of everything `file` holds from where it stands.
// -1 on a read error: a body that cannot be read whole is no body.
int sum_file(RawFile& file, std::uint64_t& length, std::uint16_t& sum) {
  std::vector<char> buffer(chunk_size);
  length = 0;
  sum = 0;
  for (;;) {
    const long got = file.read(buffer.data(), buffer.size());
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

// Reads the header just written back and sums it, its checksum still 0.
int sum_written_header(Platform& os, std::string_view name, std::uint32_t length,
                       std::uint16_t& sum) {
  std::unique_ptr<RawFile> file = os.open_raw(name, RawMode::Update);
  if (!file) return -1;
  std::uint64_t got = 0;
  const int read = sum_file(*file, got, sum);
  if (file->close() != 0 || read != 0 || got != length) return -1;
  return 0;
}

// Both header passes, then the body, then on to stable storage. `out` is
// the file left open, if any, for the caller to close on failure.
Outcome write_output(Platform& os, std::string_view temp, const RunState& state, PfhHeader& header,
                     std::uint64_t body_length, std::unique_ptr<RawFile>& out) {
  const std::string_view shown = state.output_name;
  if (write_header(os, temp, header, out, shown) != 0) {
    return out ? Outcome::write_failed : Outcome::not_created;
  }
  if (out->close() != 0) return Outcome::write_failed;
  std::uint16_t sum = 0;
  if (sum_written_header(os, temp, header_length(header), sum) != 0) return Outcome::write_failed;
  header.set_number(pfh_id::header_checksum, sum);
  if (write_header(os, temp, header, out, shown) != 0) {
    return out ? Outcome::write_failed : Outcome::not_created;
  }
  const long copied = copy_file_chunks(os, state.body_name, *out);
  if (copied < 0 || static_cast<std::uint64_t>(copied) != body_length) return Outcome::write_failed;
  // A stale temporary that could not be removed may reach past the body.
  const long end = out->seek(0, Whence::End);
  if (end < 0 || static_cast<std::uint64_t>(end) != header_length(header) + body_length) {
    return Outcome::write_failed;
  }
  if (out->sync() != 0 || out->close() != 0) return Outcome::write_failed;
  return Outcome::done;
}

}  // namespace

std::string output_file_name(std::string_view body_name) {
  return std::string(base_name(body_name)) + ".OUT";
}

std::string temporary_output_name(std::string_view output_name) {
  return std::string(output_name) + ".tmp";
}

void build_output_file(Platform& os, const ExportConfig& config, RunState& state,
                       PfhHeader& header) {
  state.output_name = output_file_name(state.body_name);
  state.output_complete = false;
  reset_header(header);

  std::unique_ptr<RawFile> body;
  if (open_binary_file(os, state.body_name, body) != 0) return;
  std::uint64_t body_length = 0;
  std::uint16_t body_sum = 0;
  const int counted = sum_file(*body, body_length, body_sum);
  body->close();
  if (counted != 0) {
    report_system_error(os, state.body_name);
    return;
  }
  fill_header(header, config, state, static_cast<std::uint32_t>(body_length), body_sum,
              static_cast<std::uint32_t>(os.now()));

  // Only the temporary is cleared beforehand: an older output stays in
  // place until the rename replaces it.
  const std::string temp = temporary_output_name(state.output_name);
  os.remove_file(temp);
  std::unique_ptr<RawFile> out;
  const Outcome outcome = write_output(os, temp, state, header, body_length, out);
  if (out) out->close();
  if (outcome == Outcome::done && os.rename_file(temp, state.output_name) == 0) {
    state.output_complete = true;
    return;
  }
  if (outcome != Outcome::not_created) {
    os.out(format("\nImpossible to write %s !\n", state.output_name.c_str()));
  }
  os.remove_file(temp);
}

}  // namespace tovrank
