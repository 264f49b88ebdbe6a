/*
 * Finds an ffmpeg executable and runs it as a child process that turns an audio file into float
 * samples. Two threads drain the child's output and error pipes into a shared Pipes, while the
 * calling thread moves the bytes into the samples and watches the length limit and the stop
 * request. Both readers are joined before the child is waited for, and only then is the outcome
 * chosen.
 */
#include "ffmpeg/ffmpeg_decoder.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/child_process.h"

namespace whisper_utils {
namespace {

constexpr const char* kVariable = "WHISPER_NAPI_FFMPEG";
constexpr size_t kChunk = 1 << 16;
// How much of ffmpeg's standard error is kept: its last line is the cause.
constexpr size_t kErrorTail = 4096;
// The longest the decoding loop sleeps before it asks again whether to stop, even while ffmpeg
// writes nothing.
constexpr auto kStopPoll = std::chrono::milliseconds(50);

// ffmpeg's last line of standard error, without a leading "<input>: ".
std::string lastLine(std::string text, const std::string& input) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  const size_t newline = text.find_last_of("\r\n");
  if (newline != std::string::npos) text = text.substr(newline + 1);
  // With the input "file:/a.mp4", the line "file:/a.mp4: Invalid data" becomes "Invalid data".
  if (text.compare(0, input.size() + 2, input + ": ") == 0) text = text.substr(input.size() + 2);
  return text;
}

// What the readers of the two pipes share with the thread that waits.
struct Pipes {
  // Guards the fields below while the readers run. The condition variable is signalled for new
  // output and for its end, not for error text.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint8_t> output;
  std::string errors;
  bool outputEnded = false;
  bool full = false;
};

}  // namespace

std::string ffmpegProgram(std::string& reason) {
  const std::string named = platform::environmentValue(kVariable);
  if (!named.empty()) {
    // A value that cannot be run is a failure of its own: PATH is not searched for "ffmpeg"
    // instead.
    const std::string program = platform::findExecutable(named);
    if (program.empty()) reason = std::string(kVariable) + " names " + named + ", which is no program that can be run";
    return program;
  }
  const std::string program = platform::findExecutable("ffmpeg");
  if (program.empty()) reason = "install ffmpeg or convert to WAV/FLAC/MP3/Ogg/Opus";
  return program;
}

FfmpegOutcome decodeWithFfmpeg(const std::string& program, const std::string& path, uint64_t maxFrames,
                               const std::function<bool()>& stopRequested, std::vector<float>& samples,
                               std::string& reason) {
  const std::string input = "file:" + platform::absolutePath(path);
  const std::vector<std::string> args = {"-nostdin", "-hide_banner", "-loglevel", "error", "-i",    input,
                                         "-map",     "0:a:0",        "-ac",       "1",     "-ar",   "16000",
                                         "-c:a",     "pcm_f32le",    "-f",        "f32le", "pipe:1"};
  platform::ChildProcess child;
  std::string error;
  if (!child.start(program, args, error)) {
    reason = "needs ffmpeg, and " + program + " cannot be started: " + error;
    return FfmpegOutcome::failed;
  }
  // One frame over the limit, so that exactly maxFrames still passes: with maxFrames 10 this is 44
  // bytes, which 10 samples (40 bytes) do not reach and an 11th does.
  const uint64_t maxBytes = (maxFrames + 1) * sizeof(float);
  Pipes pipes;
  std::thread outputReader([&] {
    std::vector<uint8_t> chunk(kChunk);
    size_t got;
    while ((got = child.readOutput(chunk.data(), chunk.size())) > 0) {
      std::lock_guard<std::mutex> lock(pipes.mutex);
      pipes.output.insert(pipes.output.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
      pipes.changed.notify_one();
    }
    std::lock_guard<std::mutex> lock(pipes.mutex);
    pipes.outputEnded = true;
    pipes.changed.notify_one();
  });
  // Standard error needs a thread of its own: if nobody read it, ffmpeg would block once that pipe
  // filled up and its output would stall too.
  std::thread errorReader([&] {
    char chunk[1024];
    size_t got;
    while ((got = child.readErrors(chunk, sizeof chunk)) > 0) {
      std::lock_guard<std::mutex> lock(pipes.mutex);
      pipes.errors.append(chunk, got);
      // Cuts back to the last 4096 bytes only once 8192 are exceeded, so not every read shifts the
      // text.
      if (pipes.errors.size() > 2 * kErrorTail) pipes.errors.erase(0, pipes.errors.size() - kErrorTail);
    }
  });
  // The samples grow as ffmpeg writes them; a partial float waits for its rest.
  std::vector<uint8_t> pending;
  bool stopped = false;
  bool tooLong = false;
  while (true) {
    std::unique_lock<std::mutex> lock(pipes.mutex);
    pipes.changed.wait_for(lock, kStopPoll, [&] { return pipes.outputEnded || !pipes.output.empty(); });
    pending.insert(pending.end(), pipes.output.begin(), pipes.output.end());
    pipes.output.clear();
    // Read under the same lock that took the output, so when it is true the last bytes are already
    // in pending.
    const bool ended = pipes.outputEnded;
    lock.unlock();
    // Rounds down to whole floats: of 10 pending bytes, 8 are copied and 2 wait for the next
    // round.
    const size_t whole = pending.size() / sizeof(float) * sizeof(float);
    if (whole > 0) {
      const size_t start = samples.size();
      samples.resize(start + whole / sizeof(float));
      std::memcpy(samples.data() + start, pending.data(), whole);
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
    }
    // Comes before the check for the end, so a stream that ends over the limit is still refused.
    // Samples already in the vector on entry would count too.
    if (samples.size() * sizeof(float) >= maxBytes) {
      tooLong = true;
      break;
    }
    if (ended) break;
    if (stopRequested()) {
      stopped = true;
      break;
    }
  }
  // Must precede the joins: the output reader runs until its pipe ends, which a child still
  // decoding could put off for long.
  if (stopped || tooLong) child.kill();
  outputReader.join();
  errorReader.join();
  const int status = child.wait();
  // A killed child's exit status says nothing about the file, so both reasons for killing it are
  // handled before the status is looked at.
  if (stopped) return FfmpegOutcome::stopped;
  if (tooLong) {
    reason =
        "holds more than " + std::to_string(maxFrames / 16000 / 3600) + " hours of audio, the most that is decoded";
    return FfmpegOutcome::failed;
  }
  if (status != 0) {
    // Read without the lock, as the error reader has been joined.
    const std::string line = lastLine(pipes.errors, input);
    reason =
        "ffmpeg could not decode it (exit status " + std::to_string(status) + (line.empty() ? "" : ": " + line) + ")";
    return FfmpegOutcome::failed;
  }
  if (samples.empty()) {
    reason = "holds no audio frames";
    return FfmpegOutcome::failed;
  }
  return FfmpegOutcome::decoded;
}

}  // namespace whisper_utils
