// Every file type whisper.cpp's tools produce either passes the check, and
// the library loads it and transcribes with it, or is refused because the
// library would abort on it: the check refuses nothing the library can run.
#include <gtest/gtest.h>
#include <whisper.h>

#include <csignal>

#include "audio/common_whisper.h"
#include "child_process.h"
#include "library_run.h"
#include "model/byte_source.h"
#include "model/model_file_check.h"
#include "model_bytes.h"
#include "requantize.h"

namespace {

bool libraryLoads(Bytes bytes) {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  whisper_context* ctx = whisper_init_from_buffer_with_params_no_state(bytes.data(), bytes.size(), params);
  if (ctx) whisper_free(ctx);
  return ctx != nullptr;
}

TEST(ModelTypes, EveryFileTypePassesAndRunsOrIsRefused) {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  const Bytes f16 = readFile(sharedPath("models/ggml-test-words.en.bin"));
  const std::vector<float> speech = whisper_utils::loadAudioFile(WHISPER_NAPI_FIXTURES "/speech/one_two_three.wav");
  // The k-quants need rows of 256; the test model's rows are 128 wide.
  for (ggml_ftype ftype :
       {GGML_FTYPE_ALL_F32, GGML_FTYPE_MOSTLY_F16, GGML_FTYPE_MOSTLY_BF16, GGML_FTYPE_MOSTLY_Q4_0,
        GGML_FTYPE_MOSTLY_Q4_1, GGML_FTYPE_MOSTLY_Q5_0, GGML_FTYPE_MOSTLY_Q5_1, GGML_FTYPE_MOSTLY_Q8_0}) {
    Bytes model = ftype == GGML_FTYPE_MOSTLY_F16 ? f16 : requantize(f16, ftype);
    whisper_utils::MemoryByteSource source(model.data(), model.size());
    const whisper_utils::ModelCheck verdict = whisper_utils::checkWhisperModel(source);
    EXPECT_TRUE(libraryLoads(model)) << "ftype " << ftype;
    const ChildOutcome outcome = runInChild([&] {
      std::string text;
      return transcribe(model, speech, false, text);
    });
    ASSERT_FALSE(outcome.hung) << "ftype " << ftype;
    if (ftype == GGML_FTYPE_ALL_F32) {
      // ggml's CPU convolution takes f16 kernels only.
      EXPECT_FALSE(verdict.loadable);
      EXPECT_EQ(verdict.reason,
                "stores its weights in f32 (file type 0), and this build's convolutions need f16 kernels");
      EXPECT_EQ(outcome.signal, SIGABRT) << outcome.describe();
    } else {
      EXPECT_TRUE(verdict.loadable) << "ftype " << ftype << ": " << verdict.reason;
      EXPECT_TRUE(outcome.exited && (outcome.code == Transcribed || outcome.code == Empty))
          << "ftype " << ftype << ": " << outcome.describe();
    }
    // The same file, announcing another type than its tensors have.
    Bytes mislabelled = model;
    putI32(mislabelled, 4 + 10 * 4, ftype == GGML_FTYPE_MOSTLY_Q8_0 ? GGML_FTYPE_MOSTLY_Q4_0 : GGML_FTYPE_MOSTLY_Q8_0);
    whisper_utils::MemoryByteSource mislabelledSource(mislabelled.data(), mislabelled.size());
    EXPECT_FALSE(whisper_utils::checkWhisperModel(mislabelledSource).loadable) << "ftype " << ftype << " mislabelled";
  }
}

}  // namespace
