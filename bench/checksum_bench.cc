// The two checksum passes of the output step: the body sum, continued over
// the 8192-byte chunks the body is read in, and the header pass: encode the
// filled header record and sum it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "pfh/pfh.h"
#include "support/worked_example.h"

namespace {

namespace id = tovrank::pfh_id;

void BM_BodySum(benchmark::State& state) {
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  std::string body(1 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 + 7);
  for (auto _ : state) {
    std::uint16_t sum = 0;
    for (std::size_t at = 0; at < body.size(); at += chunk) {
      sum = tovrank::byte_sum(std::string_view(body).substr(at, chunk), sum);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_BodySum)->Arg(8192)->Arg(1 << 20);

void BM_HeaderEncodeAndSum(benchmark::State& state) {
  const tovrank::PfhHeader filled = tovrank::test::worked_example_record();
  for (auto _ : state) {
    tovrank::PfhHeader header = filled;
    header.set_number(id::header_checksum, 0);
    const std::string bytes = tovrank::encode_header(header);
    header.set_number(id::header_checksum, tovrank::byte_sum(bytes));
    benchmark::DoNotOptimize(tovrank::encode_header(header));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_HeaderEncodeAndSum);

}  // namespace
