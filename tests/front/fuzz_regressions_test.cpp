// The saved inputs of the front end's fuzz targets, replayed (support/fuzz_replay.hpp).
#include "fuzz/dispatch_target.hpp"
#include "fuzz/json_writer_target.hpp"
#include "fuzz/request_reader_target.hpp"
#include "support/fuzz_replay.hpp"

namespace {

const FuzzTarget kTargets[] = {
    {"request_reader", quorvane::fuzz::requestReaderTarget},
    {"json_writer", quorvane::fuzz::jsonWriterTarget},
    {"dispatch", quorvane::fuzz::dispatchTarget},
};

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions, testing::ValuesIn(kTargets), targetName);

}  // namespace
