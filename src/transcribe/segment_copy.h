#pragma once
#include <whisper.h>

#include <vector>

#include "utils/transcript_segment.h"

// Copies segments [from, to) of the context's most recent decode, clamped to
// the segments it has. With markSpeakerTurns, a segment followed by a
// speaker turn gets " [SPEAKER_TURN]" appended to its text.
std::vector<whisper_utils::TranscriptSegment> copySegments(whisper_context* context, int from, int to,
                                                           bool markSpeakerTurns);
