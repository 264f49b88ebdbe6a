#pragma once
#include <napi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace whisper_utils {

// One token of a segment, times in the library's 10 ms units. Tokens whose
// bytes only together make a UTF-8 character are merged into one.
struct TranscriptToken {
  int32_t id = 0;
  std::string text;
  float p = 0.0f;
  int64_t t0 = 0;
  int64_t t1 = 0;
  int64_t tDtw = 0;
};

// The text tokens from one that starts with a space (or the segment's first)
// up to the next such token: the cues of whisper.cpp's own word-per-segment
// output. Its probability is the lowest of its tokens'.
struct TranscriptWord {
  std::string text;
  int64_t t0 = 0;
  int64_t t1 = 0;
  float p = 1.0f;
};

// One decoded segment, copied out of the library: its text and its start and
// end in the library's 10 ms units; with details, its tokens, words and the
// probability of no speech; with speaker turns, whether one follows it.
struct TranscriptSegment {
  std::string text;
  int64_t t0 = 0;
  int64_t t1 = 0;
  bool hasDetails = false;
  bool hasDtw = false;
  float noSpeechProb = 0.0f;
  std::vector<TranscriptToken> tokens;
  std::vector<TranscriptWord> words;
  bool hasSpeakerTurn = false;
  bool speakerTurnNext = false;
};

// The language a decode ran in, when it was detected.
struct TranscriptLanguage {
  bool detected = false;
  std::string code;
  float probability = 0.0f;
};

// {"text", "t0", "t1"} with the times in milliseconds; with details then
// "noSpeechProb", "tokens" ({"id", "text", "p", "t0", "t1"}, and "tDtw" with
// DTW times) and "words" ({"text", "t0", "t1", "p"}); with speaker turns then
// "speakerTurnNext".
Napi::Object createSegmentObject(Napi::Env env, const TranscriptSegment& segment);

// {"result", "isAborted", "segments"}: the transcript, the aborted flag and
// one segment object per segment ("segments" is empty when aborted); a
// detected language adds "language" and "languageProbability".
Napi::Object createTranscribeResult(Napi::Env env, const std::vector<TranscriptSegment>& segments,
                                    const std::string& text, bool aborted,
                                    const TranscriptLanguage& language = TranscriptLanguage());

}  // namespace whisper_utils
