// Model load cost on the library side: whisper.cpp's own
// whisper_init_from_file_with_params, and the module's file check alone.
//
//   model_load_bench MODEL [RUNS]
//
// Prints one JSON object with median wall-clock and CPU times in milliseconds
// (CPU time is the steadier figure on a busy machine).
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "model/byte_source.h"
#include "model/model_file_check.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

struct Timing {
  double wallMs;
  double cpuMs;
};

template <typename Work>
Timing timed(Work work) {
  const Clock::time_point start = Clock::now();
  const double cpuStart = cpuMilliseconds();
  work();
  return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(), cpuMilliseconds() - cpuStart};
}

void fail(const char* what, const char* path) {
  std::fprintf(stderr, "%s %s\n", what, path);
  std::exit(1);
}

Timing timeLibraryLoad(const char* path) {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  whisper_context* ctx = nullptr;
  const Timing timing = timed([&] { ctx = whisper_init_from_file_with_params(path, params); });
  if (!ctx) fail("cannot load", path);
  whisper_free(ctx);
  return timing;
}

Timing timeCheck(const char* path) {
  bool loadable = false;
  const Timing timing = timed([&] {
    whisper_utils::FileByteSource source(path);
    loadable = source.isOpen() && whisper_utils::checkWhisperModel(source).loadable;
  });
  if (!loadable) fail("check refused", path);
  return timing;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MODEL [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  std::vector<double> loadWall, loadCpu, checkWall, checkCpu;
  // Checks first: right after whisper_free, the first allocation pays for
  // the allocator consolidating the library's freed vocabulary.
  for (int i = 0; i < runs; ++i) {
    const Timing check = timeCheck(argv[1]);
    checkWall.push_back(check.wallMs);
    checkCpu.push_back(check.cpuMs);
  }
  timeLibraryLoad(argv[1]);  // warm the backends
  for (int i = 0; i < runs; ++i) {
    const Timing load = timeLibraryLoad(argv[1]);
    loadWall.push_back(load.wallMs);
    loadCpu.push_back(load.cpuMs);
  }
  std::printf(
      "{\"runs\":%d,\"libraryLoadWallMs\":%.3f,\"libraryLoadCpuMs\":%.3f,"
      "\"checkWallMs\":%.3f,\"checkCpuMs\":%.3f}\n",
      runs, median(loadWall), median(loadCpu), median(checkWall), median(checkCpu));
  return 0;
}
