// The core's own costs, apart from the system calls: ordering the list,
// naming a large directory, probing a header, cleaning a title.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "collect/listing_order.h"
#include "listing/title_cleanup.h"
#include "dos/directory_view.h"

namespace {

// The fixed seed makes the sequence the same in each run and for each benchmark, so timings
// compare like with like. The remainder keeps the number to seven digits, so "S" plus the number
// fits the eight characters of an 8.3 base. Repeated names are not filtered out.
std::vector<std::string> names(int count) {
  static const char* kExtensions[] = {"MOD", "XM", "S3M", "669", "TXT", "DIZ", "STM", "MTM"};
  std::vector<std::string> out;
  unsigned state = 12345;
  for (int i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    std::string base = "S" + std::to_string((state >> 8) % 10000000);
    out.push_back(base + "." + kExtensions[(state >> 4) % 8]);
  }
  return out;
}

void OrderFileList(benchmark::State& state) {
  klangix::FileList input;
  for (const std::string& name : names(static_cast<int>(state.range(0)))) input.names.emplace_back(name);
  for (auto _ : state) {
    // Ordering works on the list in place, so each pass needs a fresh unordered copy; without it,
    // later passes would time an already ordered list. The pause keeps the copying out of the
    // result.
    state.PauseTiming();
    klangix::FileList list = input;
    state.ResumeTiming();
    klangix::orderFileList(list, state.range(1) != 0);
    benchmark::DoNotOptimize(list.names.data());
  }
}
BENCHMARK(OrderFileList)->Args({5000, 0})->Args({5000, 1})->Unit(benchmark::kMicrosecond);

void BuildDirectoryView(benchmark::State& state) {
  std::vector<klangix::HostEntry> entries;
  int i = 0;
  for (const std::string& name : names(static_cast<int>(state.range(0)))) {
    // Every third name is long, as uploads are.
    std::string host = i++ % 3 == 0 ? "a rather long name " + name : name;
    entries.push_back({host, klangix::EntryKind::kNormalFile, false, false, {}});
  }
  // The view is destroyed at the end of each pass, so the time covers freeing it as well as
  // building it.
  for (auto _ : state) {
    klangix::DirectoryView view = klangix::buildDirectoryView(entries);
    benchmark::DoNotOptimize(view.entries().data());
  }
}
BENCHMARK(BuildDirectoryView)->Arg(5000)->Arg(100000)->Unit(benchmark::kMillisecond);

void CleanTitle(benchmark::State& state) {
  // The literal is split after \xE1 because a hex escape takes in every hex digit that follows,
  // and the "e" would become part of it.
  const std::string raw = std::string("\0\0  Gr\x94\xE1" "e aus K\x94ln\x1b ", 22) + std::string(14, '\0');
  for (auto _ : state) benchmark::DoNotOptimize(klangix::cleanTitle(raw, true));
}
BENCHMARK(CleanTitle);

}  // namespace

BENCHMARK_MAIN();
