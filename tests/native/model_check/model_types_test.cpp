// Every file type whisper.cpp's tools produce passes the check, and the
// library loads each of them: the check refuses nothing the library can run.
#include "model_bytes.h"
#include "requantize.h"
#include "utils/memory_byte_source.h"
#include "utils/model_file_check.h"

#include <gtest/gtest.h>
#include <whisper.h>

namespace {

bool libraryLoads(Bytes bytes) {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  whisper_context* ctx = whisper_init_from_buffer_with_params_no_state(bytes.data(), bytes.size(), params);
  if (ctx) whisper_free(ctx);
  return ctx != nullptr;
}

TEST(ModelTypes, EveryFileTypePassesAndLoads) {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  const Bytes f16 = readFile(sharedPath("models/ggml-test-words.en.bin"));
  // The k-quants need rows of 256; the test model's rows are 128 wide.
  for (ggml_ftype ftype : {GGML_FTYPE_ALL_F32, GGML_FTYPE_MOSTLY_F16, GGML_FTYPE_MOSTLY_BF16, GGML_FTYPE_MOSTLY_Q4_0,
                           GGML_FTYPE_MOSTLY_Q4_1, GGML_FTYPE_MOSTLY_Q5_0, GGML_FTYPE_MOSTLY_Q5_1,
                           GGML_FTYPE_MOSTLY_Q8_0}) {
    const Bytes model = ftype == GGML_FTYPE_MOSTLY_F16 ? f16 : requantize(f16, ftype);
    whisper_utils::MemoryByteSource source(model.data(), model.size());
    EXPECT_TRUE(whisper_utils::isLoadableWhisperModel(source)) << "ftype " << ftype;
    EXPECT_TRUE(libraryLoads(model)) << "ftype " << ftype;
    // The same file, announcing another type than its tensors have.
    Bytes mislabelled = model;
    putI32(mislabelled, 4 + 10 * 4, ftype == GGML_FTYPE_MOSTLY_Q8_0 ? GGML_FTYPE_MOSTLY_Q4_0 : GGML_FTYPE_MOSTLY_Q8_0);
    whisper_utils::MemoryByteSource mislabelledSource(mislabelled.data(), mislabelled.size());
    EXPECT_FALSE(whisper_utils::isLoadableWhisperModel(mislabelledSource)) << "ftype " << ftype << " mislabelled";
  }
}

}  // namespace
