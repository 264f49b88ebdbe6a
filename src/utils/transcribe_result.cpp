/*
 * Copies transcripts into plain JavaScript objects. createTranscribeResult builds the outer object
 * and calls createSegmentObject for each segment, which in turn builds the token and word objects.
 * Optional properties are left out, not set to null, when their flag is off. Times pass through
 * msOf on the way.
 */
#include "utils/transcribe_result.h"

namespace whisper_utils {

namespace {

// The input counts 10 ms units, so 150 becomes 1500 ms; the product is made in integers before it
// becomes a double.
Napi::Number msOf(Napi::Env env, int64_t centiseconds) {
  return Napi::Number::New(env, static_cast<double>(centiseconds * 10));
}

Napi::Object createTokenObject(Napi::Env env, const TranscriptToken& token, bool withDtw) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("id", Napi::Number::New(env, token.id));
  object.Set("text", Napi::String::New(env, token.text));
  // The float is widened to a JavaScript double, so 0.1f reads as 0.10000000149011612.
  object.Set("p", Napi::Number::New(env, token.p));
  object.Set("t0", msOf(env, token.t0));
  object.Set("t1", msOf(env, token.t1));
  if (withDtw) object.Set("tDtw", msOf(env, token.tDtw));
  return object;
}

Napi::Object createWordObject(Napi::Env env, const TranscriptWord& word) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("text", Napi::String::New(env, word.text));
  object.Set("t0", msOf(env, word.t0));
  object.Set("t1", msOf(env, word.t1));
  object.Set("p", Napi::Number::New(env, word.p));
  return object;
}

}  // namespace

Napi::Object createSegmentObject(Napi::Env env, const TranscriptSegment& segment) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("text", Napi::String::New(env, segment.text));
  object.Set("t0", msOf(env, segment.t0));
  object.Set("t1", msOf(env, segment.t1));
  // With details on, tokens and words are set even when they are empty.
  if (segment.hasDetails) {
    object.Set("noSpeechProb", Napi::Number::New(env, segment.noSpeechProb));
    Napi::Array tokens = Napi::Array::New(env, segment.tokens.size());
    for (size_t i = 0; i < segment.tokens.size(); ++i) {
      // hasDtw belongs to the segment, so either all of its tokens get tDtw or none do.
      tokens.Set(static_cast<uint32_t>(i), createTokenObject(env, segment.tokens[i], segment.hasDtw));
    }
    object.Set("tokens", tokens);
    Napi::Array words = Napi::Array::New(env, segment.words.size());
    for (size_t i = 0; i < segment.words.size(); ++i) {
      words.Set(static_cast<uint32_t>(i), createWordObject(env, segment.words[i]));
    }
    object.Set("words", words);
  }
  if (segment.hasSpeakerTurn) object.Set("speakerTurnNext", Napi::Boolean::New(env, segment.speakerTurnNext));
  return object;
}

Napi::Object createTranscribeResult(Napi::Env env, const std::vector<TranscriptSegment>& segments,
                                    const std::string& text, bool aborted, const TranscriptLanguage& language) {
  Napi::Object result = Napi::Object::New(env);
  result.Set("result", Napi::String::New(env, text));
  result.Set("isAborted", Napi::Boolean::New(env, aborted));
  Napi::Array array = Napi::Array::New(env);
  // An aborted result still carries the text it was given, but its segments are dropped and the
  // array stays empty.
  if (!aborted) {
    for (size_t i = 0; i < segments.size(); ++i) {
      array.Set(static_cast<uint32_t>(i), createSegmentObject(env, segments[i]));
    }
  }
  result.Set("segments", array);
  // Detection alone is not enough: an aborted result carries no language either.
  if (language.detected && !aborted) {
    result.Set("language", Napi::String::New(env, language.code));
    result.Set("languageProbability", Napi::Number::New(env, language.probability));
  }
  return result;
}

}  // namespace whisper_utils
