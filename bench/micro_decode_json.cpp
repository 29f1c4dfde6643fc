// The JSON body decoder on a typical create body (seven fields) and modify body (fourteen).
#include <benchmark/benchmark.h>

#include <string_view>

#include "decode/kinds.hpp"
#include "store/records.hpp"

namespace {

constexpr std::string_view kCreateBody =
    R"({"basic_tool_type":"laptop","basic_tool_id":"TL-4711","platform_name":"mail.example.org",)"
    R"("danger_level":"high","user_name":"operator","user_password":"Pw!4711x9",)"
    R"("remark":"kept for the audit"})";

// The old and new values differ in four fields, basic_tool_id, danger_level, user_password and
// remark; the other three repeat.
constexpr std::string_view kModifyBody =
    R"({"basic_tool_type_old":"laptop","basic_tool_id_old":"TL-4711",)"
    R"("platform_name_old":"mail.example.org","danger_level_old":"high",)"
    R"("user_name_old":"operator","user_password_old":"Pw!4711x9","remark_old":"kept",)"
    R"("basic_tool_type":"laptop","basic_tool_id":"TL-4712","platform_name":"mail.example.org",)"
    R"("danger_level":"low","user_name":"operator","user_password":"Pw!4712x9",)"
    R"("remark":"kept for the audit"})";

// Record decides which fields the decoder is given, so the body has to suit that type. Building
// the record, listing its fields and destroying it fall inside the timed loop along with the
// decoding.
template <typename Record>
void decode(benchmark::State& state, std::string_view body) {
  for (auto _ : state) {
    Record record;  // fresh per request, as the handlers make it
    auto fields = quorvane::store::fieldsOf(record);
    auto decoded = quorvane::decode::decodeJson(body, fields);
    if (!decoded) {
      // SkipWithError only marks the run as failed and does not leave the loop, hence the break.
      state.SkipWithError("the body did not decode");
      break;
    }
    // Nothing else reads the record, so without this the compiler could drop work whose result is
    // unused.
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_DecodeJsonCreate(benchmark::State& state) {
  decode<quorvane::store::info>(state, kCreateBody);
}
void BM_DecodeJsonModify(benchmark::State& state) {
  decode<quorvane::store::info_modify>(state, kModifyBody);
}

}  // namespace

BENCHMARK(BM_DecodeJsonCreate);
BENCHMARK(BM_DecodeJsonModify);
