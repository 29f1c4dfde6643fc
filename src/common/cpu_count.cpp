/*
 * Takes the CPU count of the thread's affinity mask and lowers it to the CPU quota of the
 * process's control groups. usableCores reads /proc/self/cgroup and hands its text to quotaCores,
 * which turns the lines that concern the CPU into directories and climbs from each to its mount,
 * reading quota files at every level. The readers and parsers give nothing for a file that cannot
 * be opened or a figure that does not parse, and keepSmaller passes over nothing, so such a
 * failure leaves the count as it stands.
 */
#include "common/cpu_count.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> readText(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\n");
  return text.substr(first, last - first + 1);
}

std::optional<long long> number(std::string_view text) {
  text = trimmed(text);
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole trimmed text must be the number: "100000\n" gives 100000, while "12x", an empty text
  // or a value out of range gives nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void keepSmaller(std::optional<std::size_t>& best, std::optional<std::size_t> candidate) {
  // A missing candidate means no limit was found there, so it never replaces one that was.
  if (candidate && (!best || *candidate < *best)) best = candidate;
}

// cgroup v2: "max 100000" (no quota) or "<quota> <period>".
std::optional<std::size_t> coresOfCpuMax(std::string_view text) {
  text = trimmed(text);
  const auto blank = text.find(' ');
  if (blank == std::string_view::npos || text.substr(0, blank) == "max") return std::nullopt;
  const auto quota = number(text.substr(0, blank));
  const auto period = number(text.substr(blank + 1));
  if (!quota || !period) return std::nullopt;
  return coresOfQuota(*quota, *period);
}

std::optional<std::size_t> coresOfCfsFiles(const fs::path& group) {
  const auto quota = readText(group / "cpu.cfs_quota_us");
  const auto period = readText(group / "cpu.cfs_period_us");
  if (!quota || !period) return std::nullopt;
  const auto q = number(*quota);
  const auto p = number(*period);
  if (!q || !p) return std::nullopt;
  return coresOfQuota(*q, *p);
}

// The smallest quota of `group` (a path inside the hierarchy mounted at `mount`) and its
// ancestors; a group's quota bounds everything below it.
template <class Read>
std::optional<std::size_t> smallestUpwards(const fs::path& mount, std::string_view group,
                                           Read read) {
  std::optional<std::size_t> best;
  // The leading "/" has to go: appending an absolute path to `mount` would replace the mount
  // instead of extending it.
  fs::path relative = fs::path(std::string(group)).relative_path();
  for (;;) {
    // Read before the test for the end, so that the mount itself is read too: "/a/b" visits a/b,
    // then a, then the mount.
    keepSmaller(best, read(mount / relative));
    if (relative.empty()) break;
    relative = relative.parent_path();
  }
  return best;
}

// A v1 line names its controllers separated by commas ("4:cpu,cpuacct:/a").
bool namesCpuController(std::string_view controllers) {
  while (!controllers.empty()) {
    const auto comma = controllers.find(',');
    // Whole names are compared, so "cpuset" and "cpuacct" do not count as "cpu".
    if (controllers.substr(0, comma) == "cpu") return true;
    if (comma == std::string_view::npos) break;
    controllers.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::optional<std::size_t> coresOfQuota(long long quota, long long period) {
  // An unlimited v1 quota of -1 parses as a number and is turned into nothing here; a period of 0
  // must not reach the division.
  if (quota <= 0 || period <= 0) return std::nullopt;
  // Rounds up: 250000 per 100000 is 349999 / 100000, so 3.
  return static_cast<std::size_t>((quota + period - 1) / period);
}

std::optional<std::size_t> quotaCores(std::string_view procSelfCgroup, const fs::path& root) {
  std::optional<std::size_t> best;
  while (!procSelfCgroup.empty()) {
    const auto end = procSelfCgroup.find('\n');
    const std::string_view line = procSelfCgroup.substr(0, end);
    procSelfCgroup.remove_prefix(end == std::string_view::npos ? procSelfCgroup.size() : end + 1);
    // hierarchy-id:controllers:path
    const auto first = line.find(':');
    // Only the first two colons split the line, so a group path that holds colons stays whole.
    const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view group = line.substr(second + 1);
    if (id == "0" && controllers.empty()) {
      keepSmaller(best, smallestUpwards(root, group, [](const fs::path& dir) {
                    const auto text = readText(dir / "cpu.max");
                    return text ? coresOfCpuMax(*text) : std::nullopt;
                  }));
    } else if (namesCpuController(controllers)) {
      // The v1 hierarchy is mounted under the name of its controllers, often also as "cpu".
      for (const fs::path& mount : {root / std::string(controllers), root / "cpu"}) {
        // A mount that does not exist yields nothing, and reading one group under both names does
        // no harm, as only the smallest quota is kept.
        keepSmaller(best, smallestUpwards(mount, group, coresOfCfsFiles));
      }
    }
  }
  return best;
}

// The size of the kernel's mask is not known beforehand, so the set starts at 1024 CPUs and
// doubles while the call answers EINVAL, up to 1048576. Another error, a failed allocation or
// running out of sizes gives 1.
std::size_t affinityCores() {
  for (std::size_t cpus = 1024; cpus <= (1u << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const bool ok = sched_getaffinity(0, size, set) == 0;
    const int count = ok ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (ok) return std::max(1, count);
    if (errno != EINVAL) break;  // EINVAL: the mask is larger than `cpus`
  }
  return 1;
}

std::size_t usableCores() {
  std::size_t cores = affinityCores();
  if (const auto groups = readText("/proc/self/cgroup")) {
    if (const auto quota = quotaCores(*groups, "/sys/fs/cgroup")) cores = std::min(cores, *quota);
  }
  return std::max<std::size_t>(1, cores);
}

}  // namespace quorvane
