// Hyper-parameters at the edges of what the library can run. Each case is a
// variant of the test model; the check's verdict is compared with what the
// library itself does with the file (in a child process, bypassing the
// check): a file the check accepts transcribes, one it refuses would abort
// the process, throw, or report an empty transcript for speech.
//
// Layers past the test model's three are all zero: with zero layer norms a
// block adds nothing to its input, so the deeper model still says the words.
#include <gtest/gtest.h>
#include <unistd.h>
#include <whisper.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "audio/common_whisper.h"
#include "child_process.h"
#include "library_run.h"
#include "model/byte_source.h"
#include "model/model_file_check.h"
#include "model_bytes.h"
#include "requantize.h"

namespace {

using whisper_utils::WhisperHparams;

// Declared ahead because the fixture's expectCases takes a vector of cases, while Case is defined
// further down.
struct Case;

// Loads the test model and the speech once for the suite. Cases receive the model as const and
// return a new one, so a variant cannot leak into the next case.
class LibraryLimits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    words_ = new Bytes(readFile(sharedPath("models/ggml-test-words.en.bin")));
    speech_ = new std::vector<float>(whisper_utils::loadAudioFile(WHISPER_NAPI_FIXTURES "/speech/one_two_three.wav"));
  }
  static void TearDownTestSuite() {
    delete words_;
    delete speech_;
  }
  static void expectCases(const std::vector<Case>& cases);
  static Bytes* words_;
  static std::vector<float>* speech_;
};
Bytes* LibraryLimits::words_ = nullptr;
std::vector<float>* LibraryLimits::speech_ = nullptr;

// What the library does with the file.
enum class Library { SaysTheWords, Transcribes, Runs, Aborts, ReportsNothing, Throws };

// One variant of the test model with two expectations: the text of the check's refusal and what
// the library does when the check is bypassed.
struct Case {
  const char* what;
  std::function<Bytes(const Bytes&)> make;
  std::string refusal;  // empty: the check accepts the file
  Library library;
};

// Reads the hyper-parameters, lets the case alter them and rebuilds the file around the result, so
// the tensors match the new values and the file is consistent in itself.
Bytes changed(const Bytes& model, const std::function<void(WhisperHparams&)>& change) {
  WhisperHparams h = hparamsOf(model);
  change(h);
  return withHparams(model, h);
}

// The change is captured by value, since the returned function runs later, when expectCases builds
// the model.
std::function<Bytes(const Bytes&)> hparams(std::function<void(WhisperHparams&)> change) {
  return [change](const Bytes& model) { return changed(model, change); };
}

// Replaces the vocabulary while keeping the hyper-parameters. It starts from 50256 tokens, the
// least the check accepts for this model, with the blank at index 220, where the "no blank token"
// case takes it away again.
std::function<Bytes(const Bytes&)> vocabulary(std::function<void(std::vector<std::string>&)> change) {
  return [change](const Bytes& model) {
    std::vector<std::string> tokens(50256, "a");
    tokens[220] = " ";
    change(tokens);
    return withHparams(model, hparamsOf(model), &tokens);
  };
}

std::string readText(const std::string& path) {
  const Bytes bytes = readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// An abort is judged first because such a child has no exit code. SIGABRT is required, so a crash
// by another signal, such as a segmentation fault, does not count as the expected abort.
bool matches(const ChildOutcome& outcome, Library library, const std::string& text, const std::string& words) {
  if (library == Library::Aborts) return !outcome.exited && outcome.signal == SIGABRT;
  if (!outcome.exited) return false;
  switch (library) {
    case Library::SaysTheWords:
      return outcome.code == Transcribed && text == words;
    case Library::Transcribes:
      return outcome.code == Transcribed;
    case Library::Runs:
      // For models whose transcript may be empty or not; what counts is that the library came
      // through.
      return outcome.code == Transcribed || outcome.code == Empty;
    case Library::ReportsNothing:
      return outcome.code == Empty;
    case Library::Throws:
      return outcome.code == Threw;
    // Handled before the switch; listed so that the switch names each value of the enum.
    case Library::Aborts:
      break;
  }
  return false;
}

// Builds each variant, asks the check for its verdict, then has the library transcribe with the
// file in a child process whatever the verdict was. That shows both that accepted files run and
// what would happen to refused ones.
void LibraryLimits::expectCases(const std::vector<Case>& cases) {
  // The leading space belongs to the text the library returns and is compared with it.
  const std::string words = " one two three";
  for (const Case& c : cases) {
    Bytes model = c.make(*words_);
    whisper_utils::MemoryByteSource source(model.data(), model.size());
    const whisper_utils::ModelCheck verdict = whisper_utils::checkWhisperModel(source);
    EXPECT_EQ(verdict.reason, c.refusal) << c.what;
    EXPECT_EQ(verdict.loadable, c.refusal.empty()) << c.what;
    // Flash attention changes the graphs: accepted files must run either way.
    for (bool flashAttn : {false, true}) {
      // A refused file needs to show its behaviour just once, without flash attention.
      if (!c.refusal.empty() && flashAttn) break;
      const std::string what = std::string(c.what) + (flashAttn ? " (flash attention)" : "");
      // The child's text comes back through a pipe-free channel: a temporary
      // file of this process alone, since test processes run side by side.
      const std::string textFile = ::testing::TempDir() + "library_limits_text_" + std::to_string(getpid());
      // The child works on its own copy of the memory, so a string filled there stays invisible to
      // the parent. The exit code carries the result, and the file carries the text.
      const ChildOutcome outcome = runInChild([&] {
        std::string text;
        const int result = transcribe(model, *speech_, flashAttn, text);
        std::FILE* out = std::fopen(textFile.c_str(), "wb");
        if (out) {
          std::fputs(text.c_str(), out);
          std::fclose(out);
        }
        return result;
      });
      // Leaves expectCases at once: a hang has already cost the whole timeout, and the cases after
      // it could cost as much again.
      ASSERT_FALSE(outcome.hung) << what;
      std::string text;
      // A child that aborted in transcribe did not get as far as creating the file, and readFile
      // throws when it cannot open one.
      if (outcome.exited) {
        text = readText(textFile);
      }
      // The name is the same for each run in this process, so a file left behind could be taken
      // for the text of the next child.
      std::remove(textFile.c_str());
      EXPECT_TRUE(matches(outcome, c.library, text, words))
          << what << ": " << outcome.describe() << (outcome.exited ? std::string(" (") + name(outcome.code) + ")" : "")
          << " \"" << text << "\"";
    }
  }
}

TEST_F(LibraryLimits, EncoderLayers) {
  using L = Library;
  // 85 and 86 sit on both sides of the limit, and 96 lies well past it. The accepted model must
  // still say the exact words, not merely run.
  expectCases({
      {"85 encoder layers", hparams([](WhisperHparams& h) { h.n_audio_layer = 85; }), "", L::SaysTheWords},
      {"86 encoder layers", hparams([](WhisperHparams& h) { h.n_audio_layer = 86; }),
       "has 86 encoder layers; at most 85 fit the library's graph budget", L::Aborts},
      {"96 encoder layers", hparams([](WhisperHparams& h) { h.n_audio_layer = 96; }),
       "has 96 encoder layers; at most 85 fit the library's graph budget", L::Aborts},
  });
}

TEST_F(LibraryLimits, DecoderLayers) {
  using L = Library;
  // The same pattern for the decoder, whose limit lies lower: 54 layers must say the words, 55
  // must abort.
  expectCases({
      {"54 decoder layers", hparams([](WhisperHparams& h) { h.n_text_layer = 54; }), "", L::SaysTheWords},
      {"55 decoder layers", hparams([](WhisperHparams& h) { h.n_text_layer = 55; }),
       "has 55 decoder layers; at most 54 fit the library's graph budget", L::Aborts},
      {"64 decoder layers", hparams([](WhisperHparams& h) { h.n_text_layer = 64; }),
       "has 64 decoder layers; at most 54 fit the library's graph budget", L::Aborts},
  });
}

TEST_F(LibraryLimits, FileTypeContextsMelsAndVocabulary) {
  using L = Library;
  // Values on both sides of each limit, such as text contexts 12 and 11. The check is stricter
  // than the library in places: audio contexts 49 and 1 are refused although the library runs, and
  // a vocabulary of 50255 tokens is refused although it transcribes. A text context of 11 shows
  // the quieter failure: no abort, just an empty transcript.
  expectCases({
      {"the test model", hparams([](WhisperHparams&) {}), "", L::SaysTheWords},
      {"all f32 (file type 0)", [](const Bytes& model) { return requantize(model, GGML_FTYPE_ALL_F32); },
       "stores its weights in f32 (file type 0), and this build's convolutions need f16 kernels", L::Aborts},
      {"text context 12", hparams([](WhisperHparams& h) { h.n_text_ctx = 12; }), "", L::Transcribes},
      {"text context 11", hparams([](WhisperHparams& h) { h.n_text_ctx = 11; }),
       "has a text context of 11 tokens; decoding needs 12 to 8192", L::ReportsNothing},
      {"text context 8", hparams([](WhisperHparams& h) { h.n_text_ctx = 8; }),
       "has a text context of 8 tokens; decoding needs 12 to 8192", L::ReportsNothing},
      {"text context 1", hparams([](WhisperHparams& h) { h.n_text_ctx = 1; }),
       "has a text context of 1 tokens; decoding needs 12 to 8192", L::ReportsNothing},
      {"audio context 50", hparams([](WhisperHparams& h) { h.n_audio_ctx = 50; }), "", L::Runs},
      {"audio context 49", hparams([](WhisperHparams& h) { h.n_audio_ctx = 49; }),
       "has an audio context of 49 positions; decoding needs 50 to 1500", L::Runs},
      {"audio context 1", hparams([](WhisperHparams& h) { h.n_audio_ctx = 1; }),
       "has an audio context of 1 positions; decoding needs 50 to 1500", L::Runs},
      {"1 mel band", hparams([](WhisperHparams& h) { h.n_mels = 1; }), "has 1 mel bands; Whisper models use 80 or 128",
       L::ReportsNothing},
      {"512 mel bands", hparams([](WhisperHparams& h) { h.n_mels = 512; }),
       "has 512 mel bands; Whisper models use 80 or 128", L::ReportsNothing},
      {"a full vocabulary of its own", vocabulary([](std::vector<std::string>&) {}), "", L::Transcribes},
      {"no vocabulary", vocabulary([](std::vector<std::string>& t) { t.clear(); }),
       "has a vocabulary of 0 tokens; its hyper-parameters need 50256 to 51864", L::Throws},
      {"one text token short", vocabulary([](std::vector<std::string>& t) { t.pop_back(); }),
       "has a vocabulary of 50255 tokens; its hyper-parameters need 50256 to 51864", L::Transcribes},
      {"no blank token", vocabulary([](std::vector<std::string>& t) { t[220] = "b"; }),
       "has no blank token \" \" in its vocabulary, which decoding looks up", L::Throws},
  });
}

}  // namespace
