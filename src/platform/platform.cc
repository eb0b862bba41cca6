#include "platform/platform.h"

#include "platform/text_stream.h"

namespace tovrank {

std::unique_ptr<TextStream> Platform::open_text(std::string_view path, TextMode mode) {
  RawMode raw = RawMode::Read;
  switch (mode) {
    case TextMode::Read: raw = RawMode::Read; break;
    case TextMode::Update: raw = RawMode::Update; break;
    case TextMode::Create: raw = RawMode::Replace; break;
    case TextMode::UpdateOrCreate: raw = RawMode::UpdateOrCreate; break;
  }
  std::unique_ptr<RawFile> file = open_raw(path, raw);
  if (!file) return nullptr;
  return std::make_unique<TextStream>(std::move(file));
}

void report_system_error(Platform& os, std::string_view label) {
  const std::string text = os.last_error();
  os.err(std::string(label) + ": " + text + "\n");
}

}  // namespace tovrank
