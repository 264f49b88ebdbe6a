/*
 * Copies decoded segments out of the whisper context into values that no longer point into it.
 */
#include "transcribe/segment_copy.h"

#include <algorithm>

std::vector<whisper_utils::TranscriptSegment> copySegments(whisper_context* context, int from, int to,
                                                           bool markSpeakerTurns) {
  from = std::max(from, 0);
  to = std::min(to, whisper_full_n_segments(context));
  std::vector<whisper_utils::TranscriptSegment> segments;
  // With 4 segments, a request for [5, 9) is clamped to [5, 4) and ends here; otherwise the
  // negative difference would become a huge size in reserve.
  if (to <= from) return segments;
  segments.reserve(static_cast<size_t>(to - from));
  for (int i = from; i < to; ++i) {
    whisper_utils::TranscriptSegment segment;
    segment.text = whisper_full_get_segment_text(context, i);
    if (markSpeakerTurns && whisper_full_get_segment_speaker_turn_next(context, i)) segment.text += " [SPEAKER_TURN]";
    segment.t0 = whisper_full_get_segment_t0(context, i);
    segment.t1 = whisper_full_get_segment_t1(context, i);
    segments.push_back(std::move(segment));
  }
  return segments;
}
