#pragma once
// Every fuzz target, by name. Each fuzz_<name>.cpp hands libFuzzer's input to one of them; the
// regression tests (tests/<module>/fuzz_regressions_test.cpp) replay the saved inputs of
// tests/fuzz/<name>/ through the same functions.
#include <array>
#include <string_view>

#include "decode_body_target.hpp"
#include "dispatch_target.hpp"
#include "json_writer_target.hpp"
#include "pairs_target.hpp"
#include "request_reader_target.hpp"
#include "values_target.hpp"

namespace quorvane::fuzz {

struct Target {
  std::string_view name;
  void (*run)(std::string_view data);
};

inline constexpr std::array<Target, 6> kTargets = {{
    {"request_reader", requestReaderTarget},
    {"decode_body", decodeBodyTarget},
    {"pairs", pairsTarget},
    {"json_writer", jsonWriterTarget},
    {"values", valuesTarget},
    {"dispatch", dispatchTarget},
}};

}  // namespace quorvane::fuzz
