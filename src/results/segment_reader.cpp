/*
 * Copies decoded segments out of whisper.cpp into TranscriptSegment values. readSegments clamps
 * the requested range and takes each segment's text, times and speaker turn; when details are
 * wanted, readDetails adds the tokens and words. Tokens take two routes there: merged into whole
 * characters for the segment's token list, and unmerged to groupWords. All reads of a segment go
 * through one Source, so they come from the same decoding state.
 */
#include "results/segment_reader.h"

#include <algorithm>
#include <string>
#include <utility>

#include "results/words.h"

using whisper_utils::TranscriptSegment;
using whisper_utils::TranscriptToken;

namespace {

// Each getter of the library once: on the job's own state when it has one,
// else on the context's.
struct Source {
  // Needed even when there is a state: token texts and the end-of-text id are looked up on the
  // context. Source owns neither pointer.
  whisper_context* context;
  whisper_state* state;

  int nSegments() const { return state ? whisper_full_n_segments_from_state(state) : whisper_full_n_segments(context); }
  const char* text(int i) const {
    return state ? whisper_full_get_segment_text_from_state(state, i) : whisper_full_get_segment_text(context, i);
  }
  int64_t t0(int i) const {
    return state ? whisper_full_get_segment_t0_from_state(state, i) : whisper_full_get_segment_t0(context, i);
  }
  int64_t t1(int i) const {
    return state ? whisper_full_get_segment_t1_from_state(state, i) : whisper_full_get_segment_t1(context, i);
  }
  bool speakerTurnNext(int i) const {
    return state ? whisper_full_get_segment_speaker_turn_next_from_state(state, i)
                 : whisper_full_get_segment_speaker_turn_next(context, i);
  }
  float noSpeechProb(int i) const {
    return state ? whisper_full_get_segment_no_speech_prob_from_state(state, i)
                 : whisper_full_get_segment_no_speech_prob(context, i);
  }
  int nTokens(int i) const {
    return state ? whisper_full_n_tokens_from_state(state, i) : whisper_full_n_tokens(context, i);
  }
  whisper_token_data token(int i, int j) const {
    return state ? whisper_full_get_token_data_from_state(state, i, j) : whisper_full_get_token_data(context, i, j);
  }
};

// How many more bytes the UTF-8 text needs to end on a whole character.
int trailingBytesNeeded(const std::string& text) {
  const int n = static_cast<int>(text.size());
  // A UTF-8 character has at most 4 bytes, so its lead byte is no further back than that. For text
  // ending in E2 82, the lead byte E2 is found at back 2 and announces 3 bytes, so 1 is missing.
  // Empty text, or a tail of continuation bytes alone, gives 0.
  for (int back = 1; back <= std::min(4, n); ++back) {
    const unsigned char c = static_cast<unsigned char>(text[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    int length = 1;
    if ((c & 0xE0) == 0xC0)
      length = 2;
    else if ((c & 0xF0) == 0xE0)
      length = 3;
    else if ((c & 0xF8) == 0xF0)
      length = 4;
    return std::max(0, length - back);
  }
  return 0;
}

// The start of the part of a parallel decode that a segment starting at t0
// came from; 0 for the first part.
int64_t partStartOf(const SegmentReading& reading, int64_t t0) {
  int64_t start = 0;
  // Relies on the ascending order: the last start not after t0 wins. With starts 3000 and 6000, a
  // segment at 4500 gets 3000.
  for (int64_t partStart : reading.partStarts) {
    if (partStart <= t0) start = partStart;
  }
  return start;
}

// The segment's t0 and t1 must be set before the call: t0 selects the shift, and both bound the
// words.
void readDetails(const Source& source, int i, const SegmentReading& reading, TranscriptSegment& segment) {
  segment.hasDetails = true;
  const int64_t shift = partStartOf(reading, segment.t0);
  auto tokenData = [&](int j) {
    whisper_token_data data = source.token(i, j);
    if (shift != 0) {
      // A negative time means the library has none. It must stay negative: shifted by 3000, a -1
      // would pass for a real time of 2999.
      if (data.t0 > -1) data.t0 += shift;
      if (data.t1 > -1) data.t1 += shift;
      if (data.t_dtw > -1) data.t_dtw += shift;
    }
    return data;
  };
  segment.hasDtw = reading.dtw;
  segment.noSpeechProb = source.noSpeechProb(i);
  // Ids from end-of-text upwards are the special and timestamp tokens; ids below it are text.
  const whisper_token eot = whisper_token_eot(source.context);
  const int n = source.nTokens(i);
  std::vector<DecodedToken> decoded;
  decoded.reserve(static_cast<size_t>(n));
  for (int j = 0; j < n;) {
    const whisper_token_data data = tokenData(j);
    // As whisper-cli's full JSON: a token whose bytes end inside a character
    // takes the following tokens until the character is whole.
    TranscriptToken token{data.id, whisper_token_to_str(source.context, data.id), data.p, data.t0, data.t1, data.t_dtw};
    // Recorded before the merge below extends token.text, so that groupWords sees the tokens as
    // the library decoded them.
    decoded.push_back({token.text, data.id >= eot, data.p, data.t0, data.t_dtw});
    // The merged token keeps the id, probability, start and DTW time of its first part; only its
    // text and end grow. A token ending in F0 9F lacks 2 bytes, so a following 98 80 completes it.
    // At the segment's last token the merge stops even if the character is still incomplete. The
    // outer loop has no increment because j advances here.
    for (++j; j < n && trailingBytesNeeded(token.text) > 0; ++j) {
      const whisper_token_data next = tokenData(j);
      const char* more = whisper_token_to_str(source.context, next.id);
      token.text += more;
      if (next.t1 > -1) token.t1 = next.t1;
      decoded.push_back({more, next.id >= eot, next.p, next.t0, next.t_dtw});
    }
    // Filters the token list only; decoded keeps the special tokens, flagged, whatever the reading
    // asks for.
    if (reading.specialTokens || token.id < eot) segment.tokens.push_back(std::move(token));
  }
  segment.words = groupWords(decoded, segment.t0, segment.t1, reading.dtw);
}

}  // namespace

int segmentCount(whisper_context* context, whisper_state* state) { return Source{context, state}.nSegments(); }

int decodedLanguageId(whisper_context* context, whisper_state* state) {
  return state ? whisper_full_lang_id_from_state(state) : whisper_full_lang_id(context);
}

std::vector<TranscriptSegment> readSegments(whisper_context* context, whisper_state* state, int from, int to,
                                            const SegmentReading& reading) {
  const Source source{context, state};
  from = std::max(from, 0);
  to = std::min(to, source.nSegments());
  std::vector<TranscriptSegment> segments;
  // Asking for segments 5 to 10 when there are 3 makes to 3, which ends here, before the
  // difference is cast to an unsigned size.
  if (to <= from) return segments;
  segments.reserve(static_cast<size_t>(to - from));
  for (int i = from; i < to; ++i) {
    TranscriptSegment segment;
    segment.text = source.text(i);
    segment.t0 = source.t0(i);
    segment.t1 = source.t1(i);
    const bool turn = (reading.speakerTurns || reading.markSpeakerTurns) && source.speakerTurnNext(i);
    if (reading.markSpeakerTurns && turn) segment.text += " [SPEAKER_TURN]";
    if (reading.speakerTurns) {
      // Says that the turn was looked up, not that there is one; marking the text alone leaves
      // both fields untouched.
      segment.hasSpeakerTurn = true;
      segment.speakerTurnNext = turn;
    }
    if (reading.details) readDetails(source, i, reading, segment);
    segments.push_back(std::move(segment));
  }
  return segments;
}
