#pragma once
#include <napi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jobs/job_audio.h"
#include "jobs/job_table.h"
#include "jobs/job_worker.h"
#include "transcribe/events.h"
#include "transcribe/speech_only.h"
#include "transcribe/whisper_session.h"
#include "utils/full_params.h"
#include "utils/transcribe_result.h"

// Runs one transcription on a worker-pool thread (the file's decoding first,
// for a file), on the decoding state of its slot, and hands the outcome to
// the job's settle callback.
class WhisperTranscribeWorker : public JobWorker {
 public:
  WhisperTranscribeWorker(const Napi::Function& settleCallback, std::shared_ptr<JobSettlement> settlement,
                          WhisperSession* session, JobAudio&& audio, whisper_utils::FullParams&& params,
                          int32_t nProcessors, AbortFlag abortFlag, JobCallbacks&& callbacks);

 protected:
  void Execute() override;
  void OnOK() override;
  void OnError(const Napi::Error& error) override;
  bool exclusive() const override { return nProcessors_ > 1; }

 private:
  bool speechOnly() const { return !params_.vadModelPath().empty(); }
  void cutToSpeechOnly();
  void decodeOn(whisper_state* state);
  int decode(const whisper_full_params& params, whisper_state* state);
  bool chooseLanguage(whisper_full_params& params, whisper_state* state);

  // Null for a context released before the job was made; otherwise alive
  // while the job runs (its queue frees it only once no job is left).
  WhisperSession* session_;
  JobAudio audio_;
  whisper_utils::FullParams params_;
  int32_t nProcessors_;
  JobCallbacks callbacks_;
  // Speech-only jobs: from the times of the speech decoded to the audio's.
  SpeechTimeline timeline_;
  // Written by Execute while the job holds its slot.
  std::string resultText_;
  std::vector<whisper_utils::TranscriptSegment> segments_;
  whisper_utils::TranscriptLanguage language_;
  // The length of the audio as decoded from the file or buffer, in ms.
  double audioMs_ = 0;
};
