// The JSON writer on a 10 000-row list: the seven members of each row in the order the list
// writes them, texts like the register holds (short, one in twenty with a character to escape).
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "front/json_writer.hpp"

namespace {

using Row = std::array<std::string, 7>;  // in the order the members are written

constexpr std::array<const char*, 7> kKeys = {"basic_tool_id", "basic_tool_type", "danger_level",
                                              "platform_name", "remark",          "user_name",
                                              "user_password"};

std::vector<Row> makeRows(std::size_t count) {
  std::vector<Row> rows;
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    rows.push_back({"TL-" + n, i % 3 ? "laptop" : "token", i % 2 ? "high" : "low",
                    "platform-" + std::to_string(i % 17) + ".example.org",
                    i % 20 ? "kept for the audit of " + n : "moved <old> & \"new\" " + n,
                    "user" + n, "Pw!" + n + "x9"});
  }
  return rows;
}

void BM_JsonList10k(benchmark::State& state) {
  const std::vector<Row> rows = makeRows(10000);
  std::string out;
  for (auto _ : state) {
    out.clear();  // the service starts a fresh body per request; capacity kept here
    out += R"({"data":[)";
    bool first_row = true;
    for (const Row& row : rows) {
      if (!first_row) out += ',';
      first_row = false;
      char separator = '{';
      for (std::size_t i = 0; i < kKeys.size(); ++i) {
        out += separator;
        out += '"';
        out += kKeys[i];
        out += "\":";
        quorvane::front::json::appendString(out, row[i]);
        separator = ',';
      }
      out += '}';
    }
    out += R"(],"stats":"OK"})";
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
  state.counters["body_bytes"] = static_cast<double>(out.size());
}

// The text encoder alone on one plain text and one that needs escapes.
void BM_AppendString(benchmark::State& state, std::string text) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    quorvane::front::json::appendString(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_JsonList10k)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_AppendString, plain, std::string("kept for the audit of 12345"));
BENCHMARK_CAPTURE(BM_AppendString, escapes, std::string("moved <old> & \"new\" 12345"));
