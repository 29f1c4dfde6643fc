// Replays the saved inputs of every fuzz target, seeds and regressions (tests/fuzz/<target>/ and
// tests/fuzz/<target>/regressions/), through the targets' own code: an input that once broke
// an invariant or crashed breaks this test (by abort, with the invariant named) if it comes back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "../../fuzz/targets.hpp"

namespace quorvane::fuzz {
void PrintTo(const Target& target, std::ostream* out) {
  *out << target.name;
}
}  // namespace quorvane::fuzz

namespace {

namespace fs = std::filesystem;

const fs::path kInputs = fs::path(__FILE__).parent_path().parent_path() / "fuzz";

std::string contentsOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzRegressions : public testing::TestWithParam<quorvane::fuzz::Target> {};

TEST_P(FuzzRegressions, SavedInputsKeepTheInvariants) {
  const fs::path dir = kInputs / GetParam().name;
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().string());
    std::fprintf(stderr, "replaying %s\n", entry.path().c_str());
    GetParam().run(contentsOf(entry.path()));
  }
}

std::string nameOf(const testing::TestParamInfo<quorvane::fuzz::Target>& target) {
  return std::string(target.param.name);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions, testing::ValuesIn(quorvane::fuzz::kTargets),
                         nameOf);

}  // namespace
