// The processors the process may run on: its affinity mask and its cgroup's
// CPU quota, never more than the system reports.
#include "platform/processor_count.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <whisper.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "temp_folder.h"
#include "transcribe/decode_guards.h"

namespace {

// Restores the thread's affinity mask when the test ends.
class AffinityScope {
 public:
  // A pid of 0 means the calling thread. The mask is taken on construction, so the scope must
  // exist before a test changes the affinity.
  AffinityScope() { sched_getaffinity(0, sizeof saved_, &saved_); }
  ~AffinityScope() { sched_setaffinity(0, sizeof saved_, &saved_); }
  const cpu_set_t& saved() const { return saved_; }

 private:
  cpu_set_t saved_;
};

TEST(UsableProcessorCount, FollowsTheAffinityMask) {
  AffinityScope scope;
  const int all = CPU_COUNT(&scope.saved());
  // This part holds on a machine with one processor too, which is why it comes before the skip.
  EXPECT_EQ(platform::usableProcessorCount(), std::min<int>(all, std::thread::hardware_concurrency()));
  if (all < 2) GTEST_SKIP() << "needs two processors";
  cpu_set_t two;
  CPU_ZERO(&two);
  // Takes the first two processors of the saved mask, not simply 0 and 1, which the process may
  // not be allowed to use: a mask of {1, 4, 5} gives {1, 4}. The loop ends because at least two
  // bits are known to be set.
  for (int cpu = 0, picked = 0; picked < 2; ++cpu) {
    if (CPU_ISSET(cpu, &scope.saved())) CPU_SET(cpu, &two), ++picked;
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  EXPECT_EQ(platform::usableProcessorCount(), 2);

  // Transcription threads are bounded by the same count.
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  // With two processors usable, 1 and 2 stay as they are, while 3, 64 and 1 << 30 come down to 2.
  for (int requested : {1, 2, 3, 64, 1 << 30}) {
    params.n_threads = requested;
    boundDecodeParams(params, 16000);
    EXPECT_EQ(params.n_threads, std::min(requested, 2)) << requested;
  }
}

// A fake file system: /proc/self/cgroup, /proc/self/mountinfo and the cgroup
// files they name, under a temporary root.
class CgroupRoot {
 public:
  CgroupRoot() : folder_("cgroup root") {}
  // The path must be relative: joining one with a leading slash would replace the temporary root
  // and reach the real file system. Writing the same path again replaces its text.
  void write(const std::string& relative, const std::string& text) {
    // TempFolder gives out paths of files inside it, not its own, so the folder is found as the
    // parent of a name that is never created.
    std::filesystem::path path = std::filesystem::u8path(folder_.file("x")).parent_path() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  std::string root() const { return std::filesystem::u8path(folder_.file("x")).parent_path().u8string(); }

 private:
  TempFolder folder_;
};

const char* kV2Mount = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
// The first line has the optional field "shared:9" before the lone dash and the second has none,
// so the file system type must be found from the dash and not by a fixed position.
const char* kV1Mounts =
    "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
    "35 32 0:32 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n";

TEST(CgroupCpuQuota, V2QuotaRoundedUpSmallestOnThePath) {
  // own is the limit of /jobs/runner and parent that of /jobs, null for no such file. An expected
  // 0 means no quota. Quota over period is rounded up, so 150000 / 100000 = 1.5 gives 2 and 0.5
  // gives 1; with 8 below a parent of 3, the parent's 3 wins.
  struct Case {
    const char* own;
    const char* parent;
    int32_t expected;
  } cases[] = {
      {"max 100000\n", nullptr, 0},
      {"200000 100000\n", nullptr, 2},
      {"150000 100000\n", nullptr, 2},
      {"50000 100000\n", nullptr, 1},
      {"max 100000\n", "300000 100000\n", 3},
      {"800000 100000\n", "300000 100000\n", 3},
      {"100000 100000\n", "300000 100000\n", 1},
  };
  for (const Case& c : cases) {
    CgroupRoot fs;
    fs.write("proc/self/cgroup", "0::/jobs/runner\n");
    fs.write("proc/self/mountinfo", kV2Mount);
    fs.write("sys/fs/cgroup/jobs/runner/cpu.max", c.own);
    if (c.parent) fs.write("sys/fs/cgroup/jobs/cpu.max", c.parent);
    EXPECT_EQ(platform::cgroupCpuQuota(fs.root()), c.expected) << c.own << " / " << (c.parent ? c.parent : "-");
  }
}

TEST(CgroupCpuQuota, V1QuotaOfTheCpuHierarchy) {
  CgroupRoot fs;
  fs.write("proc/self/cgroup", "4:cpuset:/other\n3:cpu,cpuacct:/ci/job\n1:name=systemd:/ci/job\n");
  fs.write("proc/self/mountinfo", kV1Mounts);
  fs.write("sys/fs/cgroup/cpu,cpuacct/ci/job/cpu.cfs_quota_us", "-1\n");
  fs.write("sys/fs/cgroup/cpu,cpuacct/ci/job/cpu.cfs_period_us", "100000\n");
  // A v1 quota of -1 means unlimited, and the parent /ci has no files yet.
  EXPECT_EQ(platform::cgroupCpuQuota(fs.root()), 0);
  fs.write("sys/fs/cgroup/cpu,cpuacct/ci/cpu.cfs_quota_us", "250000\n");
  fs.write("sys/fs/cgroup/cpu,cpuacct/ci/cpu.cfs_period_us", "100000\n");
  // The job itself is still unlimited, so the limit is its parent's: 250000 / 100000 = 2.5,
  // rounded up to 3.
  EXPECT_EQ(platform::cgroupCpuQuota(fs.root()), 3);
  // The cpuset hierarchy carries no quota, whatever its files say.
  fs.write("sys/fs/cgroup/cpuset/other/cpu.cfs_quota_us", "100000\n");
  fs.write("sys/fs/cgroup/cpuset/other/cpu.cfs_period_us", "100000\n");
  // Had the cpuset files counted, their 100000 / 100000 would have lowered the answer to 1.
  EXPECT_EQ(platform::cgroupCpuQuota(fs.root()), 3);
}

TEST(CgroupCpuQuota, NamespacedMountRootAndEscapedMountPoint) {
  CgroupRoot fs;
  // A container's view: the mount shows /docker/abc at its mount point,
  // which has a space in its name (written \040 in mountinfo).
  fs.write("proc/self/cgroup", "0::/docker/abc/app\n");
  // The mount's root /docker/abc is taken off the process's path /docker/abc/app, leaving /app
  // below "/sys/fs/my cgroup". There app is unlimited and the mount point itself allows 400000 /
  // 100000 = 4.
  fs.write("proc/self/mountinfo", "30 23 0:26 /docker/abc /sys/fs/my\\040cgroup rw - cgroup2 cgroup2 rw\n");
  fs.write("sys/fs/my cgroup/app/cpu.max", "max 100000\n");
  fs.write("sys/fs/my cgroup/cpu.max", "400000 100000\n");
  EXPECT_EQ(platform::cgroupCpuQuota(fs.root()), 4);
}

TEST(CgroupCpuQuota, NoCgroupFilesNoQuota) {
  CgroupRoot fs;
  EXPECT_EQ(platform::cgroupCpuQuota(fs.root()), 0);
  // Lines that do not parse and an empty cgroup path count as no quota, just like absent files.
  fs.write("proc/self/cgroup", "garbage\n0::\n");
  fs.write("proc/self/mountinfo", "nonsense line\n");
  EXPECT_EQ(platform::cgroupCpuQuota(fs.root()), 0);
}

}  // namespace
