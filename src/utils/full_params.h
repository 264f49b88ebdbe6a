#pragma once
#include <napi.h>
#include <whisper.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace whisper_utils {

// A GBNF grammar parsed by whisper.cpp's own parser, with its rules as the
// element arrays whisper_full_params points to.
struct ParsedGrammar {
  std::vector<std::vector<whisper_grammar_element>> rules;
  std::vector<const whisper_grammar_element*> ruleStarts;
  size_t startRule = 0;
};

// What a transcription reports beyond segment texts and times.
struct ResultDetails {
  bool tokens = false;         // "tokens": tokens, words and the probability of no speech
  bool specialTokens = false;  // "specialTokens": special tokens among the tokens
};

// whisper_full_params together with the language and prompt texts its
// character pointers refer to, and the VAD model of a speech-only decode. Copies and moves re-point those fields at the
// new owner's texts, so the record stays valid wherever it is kept.
class FullParams {
 public:
  FullParams();
  FullParams(const FullParams& other);
  FullParams(FullParams&& other) noexcept;
  FullParams& operator=(const FullParams& other);
  FullParams& operator=(FullParams&& other) noexcept;

  whisper_full_params& fields() { return params_; }
  const whisper_full_params& fields() const { return params_; }

  void setLanguage(std::string language);
  void setPrompt(std::string prompt);
  void setSuppressRegex(std::string regex);
  void setGrammar(std::shared_ptr<const ParsedGrammar> grammar);
  // Whether the decode is to detect its language ("auto", or empty).
  bool detectsLanguage() const;
  ResultDetails& details() { return details_; }
  const ResultDetails& details() const { return details_; }
  // Makes the decode speech-only, with this VAD model; the detection options
  // are kept in fields().vad_params (the library's own VAD stays off).
  void setVadModelPath(std::string path);
  // The VAD model path, empty while speech-only decoding is off.
  const std::string& vadModelPath() const;

 private:
  void repoint();

  whisper_full_params params_;
  std::optional<std::string> language_;
  std::optional<std::string> prompt_;
  std::optional<std::string> suppressRegex_;
  std::shared_ptr<const ParsedGrammar> grammar_;
  std::string vadModelPath_;
  ResultDetails details_;
};

// The library's greedy defaults with the recognised transcription options
// applied (exact key match, type-gated, values passed on unchanged, except
// those docs/api.md bounds: "beamSize" above 1 decodes with beam search of
// at most 8 beams). A "suppressRegex" that is not a regular expression, a
// "grammar" that does not parse or lacks its "grammarRule", and a negative
// "maxTokens" throw a ModuleError (ERR_INVALID_ARG_VALUE). "vad"
// is an object: a non-empty string "modelPath" makes the decode speech-only,
// with the detection options (vad_params.h) read from the same object; any
// other "modelPath" but undefined throws a ModuleError (ERR_INVALID_ARG_TYPE).
// Throws the host's error when an option cannot be read.
FullParams createFullParamsFromOptions(Napi::Object options);

// "nProcessors" as a 32-bit integer; 1 when absent or not a number.
int32_t getNProcessorsFromOptions(Napi::Object options);

}  // namespace whisper_utils
