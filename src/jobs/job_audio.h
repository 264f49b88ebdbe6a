#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

// The audio of one job: samples converted on the JavaScript thread, or the
// path of a file (or "-") that the job decodes on its own thread.
class JobAudio {
 public:
  static JobAudio ofSamples(std::vector<float> samples);
  static JobAudio ofFile(std::string path);

  bool fromFile() const { return fromFile_; }
  // Decodes the file, if any. False when `stopRequested` ended the decode;
  // throws the loader's error when the file cannot be decoded.
  bool load(const std::function<bool()>& stopRequested);
  const std::vector<float>& samples() const { return samples_; }
  // Replaces the samples (with the speech cut out of them, say).
  void setSamples(std::vector<float> samples) { samples_ = std::move(samples); }

 private:
  std::vector<float> samples_;
  std::string path_;
  bool fromFile_ = false;
};
