#pragma once
#include <cstdint>
#include <string>

namespace platform {

// The processors this process may run on, at least 1 and never more than the
// system reports (std::thread::hardware_concurrency): on Linux those of its
// affinity mask (sched_getaffinity), lowered to its cgroup's CPU quota
// (cgroup v2 cpu.max, v1 cpu.cfs_quota_us / cpu.cfs_period_us, rounded up);
// on Windows those of the process's affinity mask. This is what Node's
// os.availableParallelism() counts, plus the quota. ggml's workers spin while
// they wait, so a thread past this count only slows the others down, and a
// count far past it makes the library start threads until the process dies.
int32_t usableProcessorCount();

#ifdef __linux__
// The CPU quota, in processors rounded up, that the cgroups of this process
// allow, read from `fsRoot` + /proc/self/cgroup, /proc/self/mountinfo and the
// cgroup files they lead to (the smallest quota on the way from the process's
// cgroup up to the hierarchy's root); 0 when no quota applies. `fsRoot` is ""
// for the real file system.
int32_t cgroupCpuQuota(const std::string& fsRoot);
#endif

}  // namespace platform
