// The saved inputs of the decoders' fuzz targets, replayed (support/fuzz_replay.hpp).
#include "fuzz/decode_body_target.hpp"
#include "fuzz/pairs_target.hpp"
#include "support/fuzz_replay.hpp"

namespace {

const FuzzTarget kTargets[] = {
    {"decode_body", quorvane::fuzz::decodeBodyTarget},
    {"pairs", quorvane::fuzz::pairsTarget},
};

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions, testing::ValuesIn(kTargets), targetName);

}  // namespace
