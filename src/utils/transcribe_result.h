#pragma once
#include <napi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace whisper_utils {

// One decoded segment, copied out of the library: its text and its start and
// end in the library's 10 ms units.
struct TranscriptSegment {
  std::string text;
  int64_t t0 = 0;
  int64_t t1 = 0;
};

// {"text", "t0", "t1"} with the times in milliseconds.
Napi::Object createSegmentObject(Napi::Env env, const TranscriptSegment& segment);

// {"result", "isAborted", "segments"}: the transcript, the aborted flag and
// one segment object per segment ("segments" is empty when aborted).
Napi::Object createTranscribeResult(Napi::Env env, const std::vector<TranscriptSegment>& segments,
                                    const std::string& text, bool aborted);

}  // namespace whisper_utils
