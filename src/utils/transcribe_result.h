#pragma once
#include <napi.h>

#include <string>
#include <vector>

#include "utils/transcript_segment.h"

namespace whisper_utils {

// {"result", "isAborted", "segments"}: the transcript, the aborted flag and
// one segment object per segment ("segments" is empty when aborted).
Napi::Object createTranscribeResult(Napi::Env env, const std::vector<TranscriptSegment>& segments,
                                    const std::string& text, bool aborted);

}  // namespace whisper_utils
