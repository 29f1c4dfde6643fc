// The saved inputs of the store's fuzz target, replayed (support/fuzz_replay.hpp).
#include "fuzz/values_target.hpp"
#include "support/fuzz_replay.hpp"

namespace {

const FuzzTarget kTargets[] = {
    {"values", quorvane::fuzz::valuesTarget},
};

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions, testing::ValuesIn(kTargets), targetName);

}  // namespace
