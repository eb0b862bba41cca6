// What tovrank-import does to a body before the BBS sees it, in memory:
// the split of a gateway's export text (the 150 KB pi_pacsat takes at most,
// in messages of about 2 KB) and the wrapping of a composed text of the
// same size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "inbound/mail.h"
#include "message/message_split.h"

namespace {

constexpr std::size_t kBodySize = 153600;

std::string export_text() {
  std::string text;
  for (int n = 0; text.size() < kBodySize - 2100; ++n) {
    text += "SP Q9ABC < F6XYZ $" + std::to_string(n) + "_F6XYZ\r\nSubject " + std::to_string(n) +
            "\r\n";
    for (int line = 0; line < 30; ++line)
      text += "Text of the message over the satellite, \xE9t\xE9 " + std::to_string(line) + "\r\n";
    text += "/EX\r\n";
  }
  return text;
}

void BM_SplitExportText(benchmark::State& state) {
  const std::string text = export_text();
  for (auto _ : state) {
    const tovrank::MessageSplit split = tovrank::split_messages(text);
    benchmark::DoNotOptimize(split.messages.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SplitExportText);

void BM_WrapComposedText(benchmark::State& state) {
  tovrank::inbound::Composed composed;
  composed.destination = "N0USR @ Q9ABC";
  composed.source = "F6XYZ-1";
  composed.title = "Notes";
  while (composed.text.size() < kBodySize) composed.text += "A line of a composed message\n";
  for (auto _ : state) {
    std::string why;
    benchmark::DoNotOptimize(wrap_message(composed, tovrank::inbound::Eol::crlf, why));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * composed.text.size()));
}
BENCHMARK(BM_WrapComposedText);

}  // namespace
