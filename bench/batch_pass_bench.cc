// tovrank-batch's own work in a pass over many messages, on the fake
// platform with a stand-in tovrank that takes no time: what the batch
// spends finding what it remembers of each file, and remembering each
// conversion (with --keep, on disk). Both grow with the messages, not with
// their square.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/config.h"
#include "platform/fake_platform.h"
#include "tovrank-batch/pass.h"

namespace {

using tovrank::FakePlatform;
using tovrank::batch::BatchState;
using tovrank::batch::PassKind;

void make_station(FakePlatform& os, BatchState& state, std::int64_t messages) {
  os.clock = 740000000;
  os.add_file("C:\\tovrank.cfg",
              "Q0XYZ\r\nFF\r\n2000\r\nT\r\n1\r\n2\r\n0\r\nK\r\nC:\\IN\r\nC:\\OUT\r\n");
  os.add_dir("C:\\IN");
  os.add_dir("C:\\OUT");
  for (std::int64_t i = 0; i < messages; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "C:\\IN\\M%06lld.IN", static_cast<long long>(i));
    os.add_file(name, "SP M < F6XYZ\n/EX\n");
    os.set_modified(name, 1000 + i);
  }
  os.program_output = [](FakePlatform&, const std::vector<std::string>&, std::string& console) {
    console = "\nMessage title: FF1301T1.IN\nOutput file: C:\\OUT\\FF1301T1.OUT";
    return 0;
  };
  std::string fault;
  tovrank::load_config(os, state.config, fault);
  state.options.keep = true;
  state.options.settle = 0;
  state.tovrank = "/opt/tovrank/tovrank";
  state.check = [](tovrank::Platform&, const std::string&, const std::string&, std::string& text) {
    text.clear();
    return 0;
  };
}

// Every message converted once (--keep: each remembered on disk).
void BM_PassConvertingEveryMessage(benchmark::State& bench) {
  for (auto _ : bench) {
    bench.PauseTiming();
    FakePlatform os;
    BatchState state;
    make_station(os, state, bench.range(0));
    bench.ResumeTiming();
    run_pass(os, state, PassKind::Full);
    benchmark::DoNotOptimize(state.failed);
  }
  bench.SetComplexityN(bench.range(0));
}
BENCHMARK(BM_PassConvertingEveryMessage)
    ->RangeMultiplier(4)
    ->Range(1000, 16000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// A pass after that one: every message known and unchanged.
void BM_PassOverKnownMessages(benchmark::State& bench) {
  FakePlatform os;
  BatchState state;
  make_station(os, state, bench.range(0));
  run_pass(os, state, PassKind::Full);
  for (auto _ : bench) run_pass(os, state, PassKind::Full);
  bench.SetComplexityN(bench.range(0));
}
BENCHMARK(BM_PassOverKnownMessages)
    ->RangeMultiplier(4)
    ->Range(1000, 16000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
