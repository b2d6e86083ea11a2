/*
 * Times turning a vector of records, built once before the timed loop, into one JSON string, at
 * 1,000 and 100,000 rows; the string's size gives the reported byte rate.
 */
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "ipc/json.h"

namespace {

struct BenchRow {
  std::string id;
  std::string name;
  std::string path;
  std::optional<std::string> remote_url;
  int64_t last_opened;
  bool is_open;
  int32_t tab_order;
  double score;
};

}  // namespace

SAROVEL_RECORD(BenchRow, SAROVEL_FIELD(id), SAROVEL_FIELD(name), SAROVEL_FIELD(path), SAROVEL_FIELD(remote_url),
               SAROVEL_FIELD(last_opened), SAROVEL_FIELD(is_open), SAROVEL_FIELD(tab_order), SAROVEL_FIELD(score))

static void BM_WriteRecordList(benchmark::State& state) {
  std::vector<BenchRow> rows;
  for (int i = 0; i < state.range(0); ++i) {
    // The twelve-digit tail keeps ids at 36 characters. Quotes and a two-byte é put escaping and
    // non-ASCII text in each path, and only odd rows have a remote, so both optional states are
    // written.
    rows.push_back(BenchRow{"6f1c2a4e-0b7d-4c1e-9a55-" + std::to_string(100000000000 + i), "repo " + std::to_string(i),
                            "/home/user/src/project-" + std::to_string(i) + "/with \"quotes\" and \xc3\xa9",
                            i % 2 ? std::optional<std::string>("git@example.test:o/r.git") : std::nullopt,
                            1700000000 + i, i % 3 == 0, i, i * 0.25});
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = sarovel::json::to_json(rows);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_WriteRecordList)->Arg(1000)->Arg(100000);

BENCHMARK_MAIN();
