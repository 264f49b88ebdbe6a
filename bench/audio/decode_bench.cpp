// decode_bench module|reference PATH RUNS
// Decodes PATH ("-" for standard input, read once) RUNS times and prints one
// line: mode, samples, best seconds per decode, peak RSS before and after (KiB).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio/common_whisper.h"
#include "bench_support.h"
#include "reference_decoder.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: decode_bench module|reference PATH RUNS\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::string path = argv[2];
  const int runs = path == "-" ? 1 : std::atoi(argv[3]);
  const long rssBefore = audio_bench::peakRssKiB();
  size_t samples = 0;
  bool ok = true;
  const double seconds = audio_bench::bestSeconds(runs, [&] {
    std::vector<float> out;
    if (mode == "module") {
      out = whisper_utils::loadAudioFile(path);
    } else {
      ok = audio_bench::referenceDecode(path, out) && ok;
    }
    samples = out.size();
  });
  if (!ok) return 1;
  std::printf("%s samples=%zu seconds=%.4f rss_before_kib=%ld rss_peak_kib=%ld\n", mode.c_str(), samples, seconds,
              rssBefore, audio_bench::peakRssKiB());
  return 0;
}
