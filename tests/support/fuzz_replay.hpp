#pragma once
// Replays the saved inputs of fuzz targets, seeds and regressions (tests/fuzz/<target>/ and
// tests/fuzz/<target>/regressions/), through the targets' own code: an input that once broke an
// invariant or crashed breaks the test (by abort, with the invariant named) if it comes back.
// The tests of each module replay the targets of that module:
//
//   const FuzzTarget kTargets[] = {{"values", quorvane::fuzz::valuesTarget}};
//   INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions, testing::ValuesIn(kTargets), targetName);
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>

struct FuzzTarget {
  std::string_view name;  // its inputs are in tests/fuzz/<name>/
  void (*run)(std::string_view data);
};

inline void PrintTo(const FuzzTarget& target, std::ostream* out) {
  *out << target.name;
}

inline std::string targetName(const testing::TestParamInfo<FuzzTarget>& target) {
  return std::string(target.param.name);
}

class FuzzRegressions : public testing::TestWithParam<FuzzTarget> {
 protected:
  static std::string contentsOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST_P(FuzzRegressions, SavedInputsKeepTheInvariants) {
  namespace fs = std::filesystem;
  const fs::path inputs = fs::path(__FILE__).parent_path().parent_path() / "fuzz";
  const fs::path dir = inputs / GetParam().name;
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().string());
    std::fprintf(stderr, "replaying %s\n", entry.path().c_str());
    GetParam().run(contentsOf(entry.path()));
  }
}
