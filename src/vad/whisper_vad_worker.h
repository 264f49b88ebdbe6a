#pragma once
#include <napi.h>
#include <whisper.h>

#include <memory>
#include <string>
#include <vector>

#include "jobs/job_audio.h"
#include "jobs/job_worker.h"
#include "vad/speech_segments.h"
#include "vad/whisper_vad_session.h"

// One detection job: decodes its file (if it has one) and runs the model over
// the samples on a worker-pool thread, then settles through `callback` with
// (null, [{t0, t1}, ...]) or (Error). Its abort flag, set by the context's
// release() and when the environment goes away, ends the decoding and the
// detection (polled before each 32 ms window); the job then fails as
// cancelled.
class WhisperVadWorker : public JobWorker {
 public:
  // `session` may be null (a released context): the job then fails.
  // Otherwise it lives while the job runs (its queue frees it only once no
  // job is left).
  WhisperVadWorker(const Napi::Function& callback, std::shared_ptr<JobSettlement> settlement,
                   WhisperVadSession* session, JobAudio audio, const whisper_vad_params& params, AbortFlag abortFlag);
  ~WhisperVadWorker() override = default;

 protected:
  void Execute() override;
  void OnOK() override;
  void OnError(const Napi::Error& error) override;

 private:
  WhisperVadSession* session;
  JobAudio audio;
  whisper_vad_params params;
  std::vector<SpeechSegment> segments;
};
