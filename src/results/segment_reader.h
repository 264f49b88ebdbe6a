#pragma once
// What a decode knows about its segments, read out of the library: from the
// decoding state a job ran on when it has one of its own, else from the
// context's built-in state.
#include <whisper.h>

#include <vector>

#include "utils/transcribe_result.h"

// Which details a reading takes.
struct SegmentReading {
  bool details = false;           // tokens, words and the probability of no speech
  bool specialTokens = false;     // with details: special and timestamp tokens too
  bool dtw = false;               // with details: the tokens' DTW times (the words take theirs from them)
  bool speakerTurns = false;      // whether a speaker turn follows each segment
  bool markSpeakerTurns = false;  // " [SPEAKER_TURN]" after the text of a segment followed by one
  // A parallel decode (whisper_full_parallel): where its second and later
  // parts begin, ascending, in 10 ms units. The library moves the segment
  // times of those parts onto the audio's timeline but not their token times;
  // the reading moves those of each segment by the start of its part.
  std::vector<int64_t> partStarts;
};

// The number of segments of the most recent decode on `state` (null: the
// context's own state).
int segmentCount(whisper_context* context, whisper_state* state);

// The id of the language the most recent decode ran in.
int decodedLanguageId(whisper_context* context, whisper_state* state);

// Segments [from, to) of the most recent decode, clamped to those it has.
std::vector<whisper_utils::TranscriptSegment> readSegments(whisper_context* context, whisper_state* state, int from,
                                                           int to, const SegmentReading& reading);
