// Model load cost on the library side: whisper.cpp's own
// whisper_init_from_file_with_params, and the module's file check alone.
//
//   model_load_bench MODEL [RUNS]
//
// Prints one JSON object with the median and minimum times in milliseconds.
#include "utils/model_file_check.h"

#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double timeLibraryLoad(const char* path) {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  const Clock::time_point start = Clock::now();
  whisper_context* ctx = whisper_init_from_file_with_params(path, params);
  const double elapsed = millisecondsSince(start);
  if (!ctx) {
    std::fprintf(stderr, "cannot load %s\n", path);
    std::exit(1);
  }
  whisper_free(ctx);
  return elapsed;
}

double timeCheck(const std::string& path) {
  const Clock::time_point start = Clock::now();
  if (!whisper_utils::isLoadableWhisperModel(path)) {
    std::fprintf(stderr, "check refused %s\n", path.c_str());
    std::exit(1);
  }
  return millisecondsSince(start);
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
  timeLibraryLoad(argv[1]);  // warm the page cache and the backends
  std::vector<double> loads, checks;
  for (int i = 0; i < runs; ++i) {
    loads.push_back(timeLibraryLoad(argv[1]));
    checks.push_back(timeCheck(argv[1]));
  }
  std::printf("{\"runs\":%d,\"libraryLoadMedianMs\":%.3f,\"libraryLoadMinMs\":%.3f,"
              "\"checkMedianMs\":%.3f,\"checkMinMs\":%.3f}\n",
              runs, median(loads), *std::min_element(loads.begin(), loads.end()), median(checks),
              *std::min_element(checks.begin(), checks.end()));
  return 0;
}
