#pragma once
#include <whisper.h>

#include <mutex>
#include <vector>

// A loaded model and its decoding states, owned by the context's JobQueue:
// jobs use it only while they run, each on the state of its own slot. Slot 0
// decodes on the library context's own state; the state of every other slot
// is made when a job first runs on it (on that job's thread) and kept for
// the next. Freeing the session frees the states, then the model.
class WhisperSession {
 public:
  WhisperSession(whisper_context* ctx, int slots) : context(ctx), states_(static_cast<size_t>(slots), nullptr) {}
  ~WhisperSession() {
    for (whisper_state* state : states_) {
      if (state) whisper_free_state(state);
    }
    if (context) whisper_free(context);
  }
  WhisperSession(const WhisperSession&) = delete;
  WhisperSession& operator=(const WhisperSession&) = delete;

  // The state a job on `slot` decodes with: null for slot 0 (the context's
  // own state, which whisper_full uses); for another slot, its state, made
  // now if it does not exist yet. False when that state cannot be made.
  bool stateOf(int slot, whisper_state*& state) {
    state = nullptr;
    if (slot <= 0 || static_cast<size_t>(slot) >= states_.size()) return true;
    if (!states_[slot]) {
      // The library's backend set-up is not meant to run twice at once.
      std::lock_guard<std::mutex> lock(initMutex_);
      states_[slot] = whisper_init_state(context);
    }
    state = states_[slot];
    return state != nullptr;
  }

  whisper_context* const context;
  // Whether the model was loaded with DTW token times.
  bool dtw = false;

 private:
  std::vector<whisper_state*> states_;  // [0] stays null
  std::mutex initMutex_;
};
