/*
 * Audio starts as ready samples or as a path that load later decodes into samples.
 */
#include "jobs/job_audio.h"

#include <utility>

#include "audio/common_whisper.h"

JobAudio JobAudio::ofSamples(std::vector<float> samples) {
  JobAudio audio;
  audio.samples_ = std::move(samples);
  return audio;
}

JobAudio JobAudio::ofFile(std::string path) {
  JobAudio audio;
  audio.path_ = std::move(path);
  audio.fromFile_ = true;
  return audio;
}

bool JobAudio::load(const std::function<bool()>& stopRequested) {
  if (!fromFile_) return true;
  try {
    samples_ = whisper_utils::loadAudioFile(path_, stopRequested);
  } catch (const whisper_utils::AudioLoadStopped&) {
    return false;
  }
  // Cleared only after a complete decode, so a later load returns true without decoding again.
  fromFile_ = false;
  return true;
}
