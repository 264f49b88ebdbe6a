// Throughput of the 16-bit PCM conversion on ten minutes of 16 kHz audio, one
// core, in input bytes per second: the whole call (which allocates its
// output) against allocating and copying the same output size, and the
// conversion loop into memory already mapped against memcpy of the input.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/pcm_convert.h"
#include "bench_support.h"

namespace {

constexpr int kRuns = 20;
volatile float sink = 0;

void report(const char* what, double inputMb, double seconds) {
  std::printf("%-34s %8.2f ms %7.2f GB/s of input\n", what, seconds * 1e3, inputMb / seconds / 1e3);
}

}  // namespace

int main() {
  const size_t samples = 10 * 60 * 16000;
  std::vector<uint8_t> input(samples * 2);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  std::vector<float> warm(samples);
  std::vector<uint8_t> warmBytes(input.size());
  const double mb = input.size() / 1e6;

  report("convertPcm16ToFloat (fresh output)", mb, audio_bench::bestSeconds(kRuns, [&] {
           const std::vector<float> out = whisper_utils::convertPcm16ToFloat(input.data(), input.size());
           sink = sink + out[out.size() / 2];
         }));
  report("allocate + memcpy of output size", mb, audio_bench::bestSeconds(kRuns, [&] {
           std::vector<float> out(samples);
           std::memcpy(out.data(), warm.data(), samples * sizeof(float));
           sink = sink + out[out.size() / 2];
         }));
  report("conversion loop (warm output)", mb, audio_bench::bestSeconds(kRuns, [&] {
           whisper_utils::pcm16ToFloat(input.data(), samples, warm.data());
           sink = sink + warm[samples / 2];
         }));
  report("memcpy of input size (warm)", mb, audio_bench::bestSeconds(kRuns, [&] {
           std::memcpy(warmBytes.data(), input.data(), input.size());
           sink = sink + warmBytes[input.size() / 3];
         }));
  return 0;
}
