#pragma once
// How many cores this process may use: the CPUs of its affinity mask, capped by the CPU quota of
// its control group (cgroup v2 `cpu.max`, v1 `cpu.cfs_quota_us` / `cpu.cfs_period_us`, the
// smallest quota on the way from its group up to the root), rounded up to whole cores. So a
// process started under `taskset -c 0-3`, or in a container limited to 2.5 CPUs, counts 4 and 3;
// std::thread::hardware_concurrency() would count every core of the machine in both cases.
//
//   const std::size_t loops = usableCores();   // at least 1, never fails
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace quorvane {

// The count for the calling thread (whose affinity mask the process's threads inherit); at least 1.
std::size_t usableCores();

// The CPUs of the calling thread's affinity mask; at least 1.
std::size_t affinityCores();

// The cores granted by the CPU quota of the control group that `procSelfCgroup` (the text of
// /proc/self/cgroup) names, reading the groups' files below `root` (/sys/fs/cgroup); nothing
// when no quota applies or none can be read.
std::optional<std::size_t> quotaCores(std::string_view procSelfCgroup,
                                      const std::filesystem::path& root);

// Whole cores for a quota of `quota` microseconds per `period`, rounded up; nothing when the
// quota is unlimited (negative) or the figures make no sense.
std::optional<std::size_t> coresOfQuota(long long quota, long long period);

}  // namespace quorvane
