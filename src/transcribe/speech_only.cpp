/*
 * Cuts audio down to its detected speech and keeps a table of points that leads times in the
 * joined audio back to the source. cutToSpeech loads a detector, walks its ranges in order, and
 * for each one appends samples and the matching points, so both grow together and a point's speech
 * time is the length joined so far. Once the joined audio is decoded, mapSegments rewrites the
 * result's times through toOriginal, which interpolates between neighbouring points.
 */
#include "transcribe/speech_only.h"

#include <algorithm>
#include <memory>

#include "model/context_calls.h"
#include "model/model_init.h"
#include "vad/speech_segments.h"

namespace {

constexpr int64_t kSampleRate = WHISPER_SAMPLE_RATE;
constexpr size_t kSilenceBetweenRanges = kSampleRate / 10;
// The audio after a range that is decoded with it, at most: enough for the
// end of a word; more is silence the decoder could fill with words.
constexpr float kMaxOverlapSeconds = 1.0f;

// Both conversions round to the nearest unit, 160 samples to a centisecond: 12.5 gives 2000
// samples, and 200 samples give 1.
size_t centisecondsToSamples(double cs) { return static_cast<size_t>(cs / 100.0 * kSampleRate + 0.5); }
int64_t samplesToCentiseconds(size_t samples) {
  return static_cast<int64_t>(static_cast<double>(samples) / kSampleRate * 100.0 + 0.5);
}

struct VadContextDeleter {
  void operator()(whisper_vad_context* context) const { whisper_vad_free(context); }
};

// One thread: the detector's threads meet at every 32 ms window, so more of
// them mostly wait for each other, and on a busy machine very long.
std::unique_ptr<whisper_vad_context, VadContextDeleter> loadDetector(const std::string& path) {
  whisper_vad_context_params params = whisper_vad_default_context_params();
  params.n_threads = 1;
  params.use_gpu = false;
  params.gpu_device = 0;
  std::string reason;
  std::unique_ptr<whisper_vad_context, VadContextDeleter> context(whisper_utils::loadVadModel(path, params, reason));
  if (!context) {
    throw whisper_utils::ModuleError(whisper_utils::modelRefusalDetail(
        "Failed to load VAD model: " + path, whisper_utils::error_code::kVadModel, path, reason));
  }
  return context;
}

}  // namespace

// Points must come in ascending speech time, equal ones allowed: nothing sorts them, and
// toOriginal searches them by bisection.
void SpeechTimeline::addPoint(int64_t speechTime, int64_t originalTime) {
  points_.emplace_back(speechTime, originalTime);
}

int64_t SpeechTimeline::toOriginal(int64_t speechTime) const {
  if (points_.empty()) return speechTime;
  if (speechTime <= points_.front().first) return points_.front().second;
  if (speechTime >= points_.back().first) return points_.back().second;
  // The two clamps above leave a time strictly between the first and last point, so the point
  // found has one before it.
  auto upper = std::lower_bound(points_.begin(), points_.end(), speechTime,
                                [](const std::pair<int64_t, int64_t>& point, int64_t t) { return point.first < t; });
  if (upper->first == speechTime) return upper->second;
  auto lower = upper - 1;
  const int64_t span = upper->first - lower->first;
  if (span == 0) return lower->second;
  // Whole-number interpolation, fraction dropped: between (100, 300) and (110, 500), time 105
  // gives 300 + 5 * 200 / 10 = 400.
  return lower->second + (speechTime - lower->first) * (upper->second - lower->second) / span;
}

void SpeechTimeline::mapSegments(std::vector<whisper_utils::TranscriptSegment>& segments) const {
  if (points_.empty()) return;
  for (auto& segment : segments) {
    segment.t0 = toOriginal(segment.t0);
    // Compared with the start already mapped, so that no end comes before its start.
    segment.t1 = std::max(toOriginal(segment.t1), segment.t0);
    for (auto& token : segment.tokens) {
      token.t0 = toOriginal(token.t0);
      token.t1 = std::max(toOriginal(token.t1), token.t0);
      token.tDtw = toOriginal(token.tDtw);
    }
    for (auto& word : segment.words) {
      word.t0 = toOriginal(word.t0);
      word.t1 = std::max(toOriginal(word.t1), word.t0);
    }
  }
}

SpeechOnlyAudio cutToSpeech(const std::string& modelPath, const whisper_vad_params& params,
                            const std::vector<float>& audio, size_t first, size_t last,
                            const std::atomic<bool>* abortFlag) {
  // Clamped in this order, first <= last <= size holds, and a start past the end gives an empty
  // part.
  last = std::min(last, audio.size());
  first = std::min(first, last);
  const std::vector<float> part(audio.begin() + static_cast<std::ptrdiff_t>(first),
                                audio.begin() + static_cast<std::ptrdiff_t>(last));
  auto detector = loadDetector(modelPath);
  const std::vector<SpeechSegment> ranges = detectSpeechSegments(detector.get(), params, part, abortFlag);

  SpeechOnlyAudio speech;
  // Must precede the subtraction below, which would wrap around for an empty part.
  if (part.empty()) return speech;
  // The detector's times count from the start of the part; this takes them back to the start of
  // the whole audio.
  const int64_t shift = samplesToCentiseconds(first);
  const size_t end = part.size() - 1;
  const size_t overlap =
      static_cast<size_t>(std::min(std::max(0.0f, params.samples_overlap), kMaxOverlapSeconds) * kSampleRate);
  for (size_t i = 0; i < ranges.size(); ++i) {
    const bool lastRange = i + 1 == ranges.size();
    const size_t from = std::min(centisecondsToSamples(ranges[i].first), end);
    const size_t to = std::min(centisecondsToSamples(ranges[i].second), end);
    // The overlap is the audio after the range, up to the next range at
    // most (its speech would be decoded twice), on its own times.
    const size_t copyTo =
        lastRange ? to : std::max(to, std::min({to + overlap, end, centisecondsToSamples(ranges[i + 1].first)}));
    // A range starting at or past the last sample adds neither samples nor points.
    if (copyTo <= from) continue;
    const size_t at = speech.samples.size();
    speech.timeline.addPoint(samplesToCentiseconds(at), shift + static_cast<int64_t>(ranges[i].first));
    speech.timeline.addPoint(samplesToCentiseconds(at + (to - from)), shift + static_cast<int64_t>(ranges[i].second));
    speech.samples.insert(speech.samples.end(), part.begin() + static_cast<std::ptrdiff_t>(from),
                          part.begin() + static_cast<std::ptrdiff_t>(copyTo));
    // With ranges 100-200 and 300-400 and 0.1 s of overlap, the points so far are (0, 100) and
    // (100, 200); this adds (110, 210) after the overlap and (120, 300) after the silence. The
    // skipped gap is thus squeezed into the silence, and the next range starts on its own time.
    if (!lastRange) {
      speech.timeline.addPoint(samplesToCentiseconds(speech.samples.size()),
                               shift + std::max(static_cast<int64_t>(ranges[i].second), samplesToCentiseconds(copyTo)));
      speech.samples.insert(speech.samples.end(), kSilenceBetweenRanges, 0.0f);
      speech.timeline.addPoint(samplesToCentiseconds(speech.samples.size()),
                               shift + static_cast<int64_t>(ranges[i + 1].first));
    }
  }
  return speech;
}
