/*
 * Checks how many cores the process may use, from two sides. Quotas are read from a fake cgroup
 * tree in the temporary directory, so the results do not depend on the machine running the test.
 * The affinity mask is tested for real, by pinning a short-lived thread to one CPU and counting
 * again.
 */
#include "common/cpu_count.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

TEST(CpuCount, QuotaRoundsUpToWholeCores) {
  // A quota of 2.5 periods counts as 3 cores and half a period as 1; a quota of 0 or -1, or a
  // period of 0, gives no count.
  const struct {
    long long quota, period;
    std::optional<std::size_t> cores;
  } cases[] = {
      {-1, 100000, std::nullopt}, {0, 100000, std::nullopt}, {100000, 0, std::nullopt},
      {100000, 100000, 1},        {50000, 100000, 1},        {250000, 100000, 3},
      {1500000, 100000, 15},
  };
  for (const auto& c : cases)
    EXPECT_EQ(coresOfQuota(c.quota, c.period), c.cores) << c.quota << "/" << c.period;
}

// A fake /sys/fs/cgroup: files given as (path below the root, content).
class FakeCgroups {
 public:
  // The process id keeps test processes running at the same time apart, and the counter keeps the
  // trees of one process apart.
  explicit FakeCgroups(const std::vector<std::pair<std::string, std::string>>& files)
      : root_(fs::temp_directory_path() /
              ("qv-cgroups-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))) {
    for (const auto& [path, content] : files) {
      const fs::path file = root_ / path;
      // An ofstream creates the file but not its directories, and would fail silently without
      // them.
      fs::create_directories(file.parent_path());
      std::ofstream(file) << content;
    }
  }
  ~FakeCgroups() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }

 private:
  static inline int counter_ = 0;
  fs::path root_;
};

TEST(CpuCount, SmallestQuotaOfTheGroupAndItsAncestors) {
  const struct {
    const char* label;
    std::string proc_self_cgroup;
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<std::size_t> cores;
  } cases[] = {
      {"v2 without quota", "0::/a\n", {{"a/cpu.max", "max 100000\n"}}, std::nullopt},
      {"v2 quota", "0::/a\n", {{"a/cpu.max", "250000 100000\n"}}, 3},
      {"v2 parent's quota is smaller",
       "0::/a/b\n",
       {{"a/cpu.max", "200000 100000\n"}, {"a/b/cpu.max", "800000 100000\n"}},
       2},
      {"v2 root group", "0::/\n", {{"cpu.max", "400000 100000\n"}}, 4},
      {"v2 files missing", "0::/a\n", {}, std::nullopt},
      {"v2 garbage", "0::/a\n", {{"a/cpu.max", "lots\n"}}, std::nullopt},
      {"v1 cpu,cpuacct",
       "4:memory:/x\n3:cpu,cpuacct:/a\n0::/\n",
       {{"cpu,cpuacct/a/cpu.cfs_quota_us", "150000\n"},
        {"cpu,cpuacct/a/cpu.cfs_period_us", "100000\n"}},
       2},
      {"v1 unlimited",
       "1:cpu:/\n",
       {{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"v1 and v2 both limit",
       "1:cpu:/a\n0::/b\n",
       {{"cpu/a/cpu.cfs_quota_us", "500000\n"},
        {"cpu/a/cpu.cfs_period_us", "100000\n"},
        {"b/cpu.max", "300000 100000\n"}},
       3},
      {"memory controller only",
       "4:memory:/a\n",
       {{"memory/a/cpu.max", "100000 100000\n"}},
       std::nullopt},
      {"malformed lines", "nonsense\n\n7\n", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeCgroups groups(c.files);
    // With both versions limiting, v1 allows 500000/100000 = 5 cores and v2 300000/100000 = 3, so
    // 3 is expected. The group's path lies directly below the root for v2, but below the
    // controller's directory for v1.
    EXPECT_EQ(quotaCores(c.proc_self_cgroup, groups.root()), c.cores) << c.label;
  }
}

// The affinity mask counts, not the machine: a thread pinned to one CPU counts one.
TEST(CpuCount, FollowsTheAffinityMask) {
  std::size_t pinned = 0;
  std::size_t whole = 0;
  std::size_t mask = 0;
  // Runs in a thread of its own because pid 0 means the calling thread: the pinning ends with it
  // and leaves the test's main thread alone. A failed ASSERT only leaves the lambda, and pinned
  // then stays 0 and fails the check below.
  std::thread probe([&] {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    // Counted before the pinning, which would otherwise reduce it to one.
    whole = usableCores();
    mask = static_cast<std::size_t>(CPU_COUNT(&all));
    // Takes the lowest CPU already allowed, since CPU 0 may be outside the mask and pinning to it
    // could then fail.
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    pinned = usableCores();
  });
  probe.join();
  EXPECT_EQ(pinned, 1u);
  EXPECT_GE(whole, 1u);
  // An upper bound only, so a count below the mask's size is accepted.
  EXPECT_LE(whole, mask);
}

}  // namespace
}  // namespace quorvane
