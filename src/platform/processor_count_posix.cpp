/*
 * Takes the smallest of the hardware thread count, the affinity mask's size and the cgroup CPU
 * quota. For the quota, cgroupCpuQuota first learns this process's cgroup paths, then finds the
 * mounts that show them and has quotaOf climb each one. The helpers report 0 for a limit that is
 * absent or unreadable, and their callers pass over it, so a failed read does not lower the
 * result.
 */
#include <algorithm>
#include <thread>

#include "platform/processor_count.h"

#ifdef __linux__
#include <sched.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>
#endif

namespace platform {

#ifdef __linux__
namespace {

// A file that cannot be opened gives an empty string, which ends up as "no limit" in the quota
// parsers.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// Compares whole items, so "cpu" is found in "cpu,cpuacct" but not in "cpuset".
bool hasItem(const std::string& commaList, const std::string& item) {
  const std::vector<std::string> items = split(commaList, ',');
  return std::find(items.begin(), items.end(), item) != items.end();
}

// mountinfo writes space, tab, newline and backslash in paths as \ooo.
std::string unescapeMountPath(const std::string& text) {
  std::string path;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      path += static_cast<char>(std::strtol(text.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      path += text[i];
    }
  }
  return path;
}

// Processors, rounded up, that `quota` out of every `period` microseconds of
// CPU time amount to; 0 for no limit.
int32_t quotaProcessors(double quota, double period) {
  // The negated tests catch NaN too, along with v1's -1.
  if (!(quota > 0) || !(period > 0)) return 0;
  // 150000 out of 100000 is 1.5, so 2 processors; the cap keeps the cast within int32_t.
  return static_cast<int32_t>(std::min(std::ceil(quota / period), 1e9));
}

// cgroup v2: "max 100000" or "150000 100000".
int32_t quotaOfV2(const std::string& dir) {
  std::istringstream in(readFile(dir + "/cpu.max"));
  std::string quota;
  double period = 0;
  if (!(in >> quota >> period) || quota == "max") return 0;
  return quotaProcessors(std::atof(quota.c_str()), period);
}

// cgroup v1: cpu.cfs_quota_us is -1 without a limit.
int32_t quotaOfV1(const std::string& dir) {
  double quota = 0, period = 0;
  std::istringstream(readFile(dir + "/cpu.cfs_quota_us")) >> quota;
  std::istringstream(readFile(dir + "/cpu.cfs_period_us")) >> period;
  return quotaProcessors(quota, period);
}

struct Hierarchy {
  std::string mountRoot;   // the cgroup the mount shows at its mount point
  std::string mountPoint;  // where it is mounted
  std::string cgroupPath;  // this process's cgroup in it
  bool v2;
};

// The smallest quota from the process's cgroup up to the mount point.
int32_t quotaOf(const Hierarchy& h, const std::string& fsRoot) {
  // Stays empty when the cgroup's path does not begin with the mount's root; only the mount point
  // is read then.
  std::string relative;
  if (h.mountRoot == "/") {
    relative = h.cgroupPath;
  } else if (h.cgroupPath.compare(0, h.mountRoot.size(), h.mountRoot) == 0) {
    relative = h.cgroupPath.substr(h.mountRoot.size());
  }
  std::string top = fsRoot + h.mountPoint;
  std::string dir = top + (relative == "/" ? "" : relative);
  int32_t smallest = 0;
  // A parent's limit binds its children too, so each level counts. With top "/sys/fs/cgroup" and
  // relative "/a/b", the walk reads "/sys/fs/cgroup/a/b", "/sys/fs/cgroup/a" and "/sys/fs/cgroup";
  // the length test follows the read so that the top is included.
  while (true) {
    int32_t quota = h.v2 ? quotaOfV2(dir) : quotaOfV1(dir);
    if (quota > 0 && (smallest == 0 || quota < smallest)) smallest = quota;
    if (dir.size() <= top.size()) break;
    dir.erase(dir.rfind('/'));
  }
  return smallest;
}

// sched_getaffinity fails when the set is smaller than the kernel's mask, so the set doubles from
// 1024 processors up to 1048576 until a call succeeds. 0 means no count was obtained.
int32_t affinityCount() {
  for (size_t n = 1024; n <= (size_t{1} << 20); n *= 2) {
    cpu_set_t* set = CPU_ALLOC(n);
    if (!set) return 0;
    const size_t bytes = CPU_ALLOC_SIZE(n);
    const int count = sched_getaffinity(0, bytes, set) == 0 ? CPU_COUNT_S(bytes, set) : -1;
    CPU_FREE(set);
    if (count >= 0) return count;
  }
  return 0;
}

}  // namespace

int32_t cgroupCpuQuota(const std::string& fsRoot) {
  // hierarchy-id:controllers:path; cgroup v2's line is "0::path".
  std::string v1Path, v2Path;
  bool hasV2 = false;
  for (const std::string& line : split(readFile(fsRoot + "/proc/self/cgroup"), '\n')) {
    // Only the first two colons separate, so the path may hold colons itself. Without a first
    // colon, first + 1 wraps to 0 and the next line drops the entry.
    const size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      v2Path = path;
      hasV2 = true;
    } else if (hasItem(controllers, "cpu")) {
      v1Path = path;
    }
  }
  int32_t smallest = 0;
  // ID parent major:minor root mount-point options [optional fields] - type source super-options
  for (const std::string& line : split(readFile(fsRoot + "/proc/self/mountinfo"), '\n')) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string field; in >> field;) fields.push_back(field);
    auto dash = std::find(fields.begin(), fields.end(), "-");
    // The optional fields vary in number, so type and super options are located from the dash,
    // which needs three fields after it.
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
    const std::string& type = dash[1];
    const std::string& superOptions = dash[3];
    // Unescaped only after the line is split, or a space in a path would cut it in two.
    Hierarchy h{unescapeMountPath(fields[3]), unescapeMountPath(fields[4]), "", type == "cgroup2"};
    if (h.v2 && hasV2) {
      h.cgroupPath = v2Path;
    } else if (type == "cgroup" && hasItem(superOptions, "cpu") && !v1Path.empty()) {
      h.cgroupPath = v1Path;
    } else {
      continue;
    }
    const int32_t quota = quotaOf(h, fsRoot);
    if (quota > 0 && (smallest == 0 || quota < smallest)) smallest = quota;
  }
  return smallest;
}
#endif

int32_t usableProcessorCount() {
  int32_t count = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
#ifdef __linux__
  const int32_t affinity = affinityCount();
  if (affinity > 0) count = std::min(count, affinity);
  // With 8 hardware threads, an affinity mask of 4 and a quota of 1.5 processors, count goes 8, 4,
  // 2.
  const int32_t quota = cgroupCpuQuota("");
  if (quota > 0) count = std::min(count, quota);
#endif
  return count;
}

}  // namespace platform
