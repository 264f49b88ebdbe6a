/*
 * Turns a JavaScript options object into whisper_full_params that own the texts and grammar they
 * point to. createFullParamsFromOptions starts from the defaults and walks the object, applying
 * each recognised key through a table of expected types and setters. Checks and settings that need
 * the finished values follow the walk. The pointers inside params_ are borrowed from the members
 * beside it, so whatever replaces such a member must call repoint before the fields are used
 * again.
 */
#include "utils/full_params.h"

#include <algorithm>
#include <regex>
#include <utility>

#include "errors/module_error.h"
#include "grammar/grammar.h"
#include "platform/processor_count.h"
#include "utils/js_values.h"
#include "utils/option_walk.h"
#include "utils/vad_params.h"

namespace whisper_utils {

namespace {

// The library's greedy defaults, its thread count (up to 4 of the processors
// the system has) lowered to the processors this process may run on: ggml's
// threads spin while they wait for each other, so threads past those
// processors (under taskset, or a container's CPU quota) slow every decode
// down many times over.
whisper_full_params defaultParams() {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  // With a default of 4 threads, 2 usable processors give 2 and 16 leave it at 4. A "maxThreads"
  // option later replaces the result without this limit.
  params.n_threads = std::min(params.n_threads, platform::usableProcessorCount());
  return params;
}

}  // namespace

FullParams::FullParams() : params_(defaultParams()) {}

// Copying params_ also copies pointers into the other object's strings, which would dangle once
// that object is gone; repoint replaces them with pointers to the copies made here. The grammar is
// shared rather than copied.
FullParams::FullParams(const FullParams& other)
    : params_(other.params_),
      language_(other.language_),
      prompt_(other.prompt_),
      suppressRegex_(other.suppressRegex_),
      grammar_(other.grammar_),
      vadModelPath_(other.vadModelPath_),
      details_(other.details_) {
  repoint();
}

// Moving a string can change its address, since short texts are commonly stored inside the string
// object itself, so the pointers are renewed here too. The source's own pointers are not renewed:
// assign to it before using its fields again.
FullParams::FullParams(FullParams&& other) noexcept
    : params_(other.params_),
      language_(std::move(other.language_)),
      prompt_(std::move(other.prompt_)),
      suppressRegex_(std::move(other.suppressRegex_)),
      grammar_(std::move(other.grammar_)),
      vadModelPath_(std::move(other.vadModelPath_)),
      details_(other.details_) {
  repoint();
}

FullParams& FullParams::operator=(const FullParams& other) {
  if (this != &other) {
    params_ = other.params_;
    language_ = other.language_;
    prompt_ = other.prompt_;
    suppressRegex_ = other.suppressRegex_;
    grammar_ = other.grammar_;
    vadModelPath_ = other.vadModelPath_;
    details_ = other.details_;
    repoint();
  }
  return *this;
}

FullParams& FullParams::operator=(FullParams&& other) noexcept {
  params_ = other.params_;
  language_ = std::move(other.language_);
  prompt_ = std::move(other.prompt_);
  suppressRegex_ = std::move(other.suppressRegex_);
  grammar_ = std::move(other.grammar_);
  vadModelPath_ = std::move(other.vadModelPath_);
  details_ = other.details_;
  repoint();
  return *this;
}

// Assigning the text may free or replace the buffer that params_.language points to, so the
// pointer is renewed at once. The prompt and regex setters work the same way.
void FullParams::setLanguage(std::string language) {
  language_ = std::move(language);
  repoint();
}

void FullParams::setPrompt(std::string prompt) {
  prompt_ = std::move(prompt);
  repoint();
}

void FullParams::setSuppressRegex(std::string regex) {
  suppressRegex_ = std::move(regex);
  repoint();
}

void FullParams::setGrammar(std::shared_ptr<const ParsedGrammar> grammar) {
  grammar_ = std::move(grammar);
  repoint();
}

// Judges the field rather than language_, so that the library's default counts when no language
// was set. The null test must come first because the next one reads through the pointer.
bool FullParams::detectsLanguage() const {
  return params_.language == nullptr || params_.language[0] == '\0' || std::string(params_.language) == "auto";
}

// Needs no repoint, as nothing in params_ is pointed at this text.
void FullParams::setVadModelPath(std::string path) { vadModelPath_ = std::move(path); }

const std::string& FullParams::vadModelPath() const { return vadModelPath_; }

// Writes only the fields whose value is held here; the others keep what params_ already has, such
// as the library's defaults. Add a line here for each new member that params_ is to point into.
void FullParams::repoint() {
  if (language_) params_.language = language_->c_str();
  if (prompt_) params_.initial_prompt = prompt_->c_str();
  if (suppressRegex_) params_.suppress_regex = suppressRegex_->c_str();
  if (grammar_) {
    // The library takes the rule array as non-const and only reads it.
    params_.grammar_rules = const_cast<const whisper_grammar_element**>(grammar_->ruleStarts.data());
    params_.n_grammar_rules = grammar_->ruleStarts.size();
    params_.i_start_rule = grammar_->startRule;
  }
}

namespace {

constexpr int kMaxBeams = 8;

// These four converters rely on the caller having checked the type, as As does not convert.
// Int32Value drops fractions, so 2.9 gives 2, and turns NaN into 0.
int32_t int32Of(Napi::Value value) { return value.As<Napi::Number>().Int32Value(); }
float floatOf(Napi::Value value) { return static_cast<float>(value.As<Napi::Number>().DoubleValue()); }
bool boolOf(Napi::Value value) { return value.As<Napi::Boolean>().Value(); }
std::string textOf(Napi::Value value) { return value.As<Napi::String>().Utf8Value(); }

void applyVadOptions(FullParams& params, Napi::Object vad) {
  // Stored even when no modelPath follows, in which case the decode does not become speech-only.
  params.fields().vad_params = createVadParamsFromOptions(vad);
  // Absent, it leaves the decode as it is; given, it must name a file.
  const Napi::Value modelPath = vad.Get("modelPath");
  if (modelPath.IsUndefined()) return;
  const std::string path = getString(modelPath, "");
  if (path.empty()) {
    throw ModuleError({"The vad option's modelPath must name the VAD model file (a non-empty string)",
                       error_code::kInvalidArgType, ""});
  }
  params.setVadModelPath(path);
}

// Maps each option name to the type it must have and the setter that applies it. A plain option
// needs only a new entry here; one that depends on another key also needs a step after the walk.
const OptionTable<FullParams>& optionRules() {
  using P = FullParams;
  using V = Napi::Value;
  // Built on the first call and kept for the life of the process; the lambdas capture nothing, so
  // the table holds no state from any one call.
  static const OptionTable<FullParams> rules = {
      {"language", {napi_string, [](P& p, V v) { p.setLanguage(textOf(v)); }}},
      {"translate", {napi_boolean, [](P& p, V v) { p.fields().translate = boolOf(v); }}},
      {"maxThreads", {napi_number, [](P& p, V v) { p.fields().n_threads = int32Of(v); }}},
      {"maxContext", {napi_number, [](P& p, V v) { p.fields().n_max_text_ctx = int32Of(v); }}},
      {"maxLen", {napi_number, [](P& p, V v) { p.fields().max_len = int32Of(v); }}},
      {"tokenTimestamps", {napi_boolean, [](P& p, V v) { p.fields().token_timestamps = boolOf(v); }}},
      {"tdrzEnable", {napi_boolean, [](P& p, V v) { p.fields().tdrz_enable = boolOf(v); }}},
      {"wordThold", {napi_number, [](P& p, V v) { p.fields().thold_pt = floatOf(v); }}},
      {"offset", {napi_number, [](P& p, V v) { p.fields().offset_ms = int32Of(v); }}},
      {"duration", {napi_number, [](P& p, V v) { p.fields().duration_ms = int32Of(v); }}},
      {"temperature", {napi_number, [](P& p, V v) { p.fields().temperature = floatOf(v); }}},
      {"temperatureInc", {napi_number, [](P& p, V v) { p.fields().temperature_inc = floatOf(v); }}},
      {"beamSize", {napi_number, [](P& p, V v) { p.fields().beam_search.beam_size = int32Of(v); }}},
      {"bestOf", {napi_number, [](P& p, V v) { p.fields().greedy.best_of = int32Of(v); }}},
      {"prompt", {napi_string, [](P& p, V v) { p.setPrompt(textOf(v)); }}},
      {"vad", {napi_object, [](P& p, V v) { applyVadOptions(p, v.As<Napi::Object>()); }}},
      {"tokens", {napi_boolean, [](P& p, V v) { p.details().tokens = boolOf(v); }}},
      {"specialTokens", {napi_boolean, [](P& p, V v) { p.details().specialTokens = boolOf(v); }}},
      {"suppressNonSpeechTokens", {napi_boolean, [](P& p, V v) { p.fields().suppress_nst = boolOf(v); }}},
      {"suppressRegex", {napi_string, [](P& p, V v) { p.setSuppressRegex(textOf(v)); }}},
      {"noSpeechThold", {napi_number, [](P& p, V v) { p.fields().no_speech_thold = floatOf(v); }}},
      {"entropyThold", {napi_number, [](P& p, V v) { p.fields().entropy_thold = floatOf(v); }}},
      {"logprobThold", {napi_number, [](P& p, V v) { p.fields().logprob_thold = floatOf(v); }}},
      {"splitOnWord", {napi_boolean, [](P& p, V v) { p.fields().split_on_word = boolOf(v); }}},
      {"audioCtx", {napi_number, [](P& p, V v) { p.fields().audio_ctx = int32Of(v); }}},
      {"carryInitialPrompt", {napi_boolean, [](P& p, V v) { p.fields().carry_initial_prompt = boolOf(v); }}},
      {"maxTokens", {napi_number, [](P& p, V v) { p.fields().max_tokens = int32Of(v); }}},
      {"singleSegment", {napi_boolean, [](P& p, V v) { p.fields().single_segment = boolOf(v); }}},
      {"grammarPenalty", {napi_number, [](P& p, V v) { p.fields().grammar_penalty = floatOf(v); }}},
  };
  return rules;
}

// The options read as text and checked once the walk is over: the grammar
// and its start rule come as two keys.
struct CheckedTexts {
  // Stays unset without a "grammar" string, and a "grammarRule" alone then has no effect. An empty
  // string still counts as given and goes to the parser.
  std::optional<std::string> grammar;
  std::string grammarRule = "root";
};

void checkSuppressRegex(const std::string& regex) {
  // whisper.cpp compiles it with std::regex inside the decode, where an
  // exception would end the process: compiled here first, the same way.
  try {
    // The compiled object is thrown away; only whether its constructor throws matters.
    std::regex compiled(regex);
  } catch (const std::regex_error& error) {
    throw ModuleError(
        {"suppressRegex is not a regular expression: " + std::string(error.what()), error_code::kInvalidArgValue, ""});
  }
}

// Beam search with "beamSize" beams when above 1, up to the library's 8
// decoders; greedy sampling otherwise.
void chooseStrategy(whisper_full_params& params) {
  // A size of 5 searches with 5 beams and 20 is cut to 8, while 1 or less leaves the strategy as
  // it was.
  if (params.beam_search.beam_size > 1) {
    params.strategy = WHISPER_SAMPLING_BEAM_SEARCH;
    params.beam_search.beam_size = std::min(params.beam_search.beam_size, kMaxBeams);
  }
}

}  // namespace

FullParams createFullParamsFromOptions(Napi::Object options) {
  FullParams params;
  CheckedTexts texts;
  walkOptions(options, [&](const std::string& key, Napi::Value value) {
    if (key == "grammar" || key == "grammarRule") {
      // A value of another type is skipped like any mistyped option, so a numeric "grammar" leaves
      // the decode without one.
      if (typeOf(value) != napi_string) return;
      if (key == "grammar")
        texts.grammar = textOf(value);
      else
        texts.grammarRule = textOf(value);
      return;
    }
    // Unknown keys and values of the wrong type are passed over without an error: a "maxLen" of
    // "60", given as a string, leaves the default in place.
    auto rule = optionRules().find(key);
    if (rule != optionRules().end() && typeOf(value) == rule->second.type) rule->second.apply(params, value);
  });
  whisper_full_params& fields = params.fields();
  // Checked through the C pointer, so the test sees the text as the library will, ending at its
  // first NUL character.
  if (fields.suppress_regex) checkSuppressRegex(fields.suppress_regex);
  // Tests the converted integer, so -0.5 has already become 0 and passes.
  if (fields.max_tokens < 0) {
    throw ModuleError({"maxTokens must be 0 (no limit) or more", error_code::kInvalidArgValue, ""});
  }
  if (texts.grammar) {
    // The parsed grammar is moved into the shared object, which keeps ruleStarts valid because a
    // moved vector hands over its buffers. A copy would leave those pointers aimed at the old
    // rules.
    params.setGrammar(std::make_shared<ParsedGrammar>(parseGrammar(*texts.grammar, texts.grammarRule)));
  }
  // Token times for the tokens and words of the result.
  if (params.details().tokens) fields.token_timestamps = true;
  chooseStrategy(fields);
  return params;
}

// Read on its own because the option table has no such key. Zero and negative numbers are returned
// as they are, so the result is not bounded here.
int32_t getNProcessorsFromOptions(Napi::Object options) {
  Napi::Value value = options.Get("nProcessors");
  if (value.IsEmpty() || typeOf(value) != napi_number) return 1;
  return int32Of(value);
}

}  // namespace whisper_utils
