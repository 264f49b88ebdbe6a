// Model files read through the module's stdio reader and opened by UTF-8 names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "model/model_init.h"
#include "model/stdio_model_loader.h"
#include "platform/file_paths.h"
#include "temp_folder.h"

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

std::string sharedModel(const char* name) {
  const char* shared = std::getenv("WHISPER_NAPI_SHARED");
  return std::string(shared ? shared : "") + "/models/" + name;
}

const char kWhisperModel[] = "ggml-test-words.en.bin";
const char kVadModel[] = "ggml-silero-v6.2.0.bin";

TEST(StdioModelLoader, ReadsWhatIsThereAndReportsTheEnd) {
  TempFolder folder("loader");
  File file(platform::openForReading(folder.write("five.bin", "12345")), std::fclose);
  ASSERT_TRUE(file);
  whisper_model_loader loader = whisper_utils::stdioModelLoader(file.get());
  char buffer[8] = {};
  const struct {
    size_t asked, got;
    bool atEnd;
  } steps[] = {{3, 3, false}, {2, 2, false}, {4, 0, true}};
  for (const auto& step : steps) {
    EXPECT_EQ(loader.read(loader.context, buffer, step.asked), step.got);
    EXPECT_EQ(loader.eof(loader.context), step.atEnd);
  }
  loader.close(loader.context);  // leaves the file to its owner
  EXPECT_EQ(std::fseek(file.get(), 0, SEEK_SET), 0);
  EXPECT_EQ(loader.read(loader.context, buffer, 5), 5u);
  EXPECT_EQ(std::string(buffer, 5), "12345");
}

TEST(StdioModelLoader, LoadsBothKindsOfModel) {
  File model(platform::openForReading(sharedModel(kWhisperModel)), std::fclose);
  ASSERT_TRUE(model);
  whisper_model_loader loader = whisper_utils::stdioModelLoader(model.get());
  whisper_context* ctx = whisper_init_with_params(&loader, whisper_context_default_params());
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(whisper_n_vocab(ctx), 51864);
  whisper_free(ctx);

  File vad(platform::openForReading(sharedModel(kVadModel)), std::fclose);
  ASSERT_TRUE(vad);
  loader = whisper_utils::stdioModelLoader(vad.get());
  whisper_vad_context* vctx = whisper_vad_init_with_params(&loader, whisper_vad_default_context_params());
  ASSERT_NE(vctx, nullptr);
  whisper_vad_free(vctx);
}

TEST(ModelInit, OpensModelsUnderNonAsciiNamesAndRefusesMissingOnes) {
  TempFolder folder("Modèles 模型");
  const std::string model = folder.copy(sharedModel(kWhisperModel), "modèle 模型 テスト.bin");
  const std::string vad = folder.copy(sharedModel(kVadModel), "détecteur 検出.bin");
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  whisper_vad_context_params vadParams = whisper_vad_default_context_params();
  vadParams.use_gpu = false;

  std::string reason;
  whisper_context* ctx = whisper_utils::loadWhisperModel(model, params, reason);
  EXPECT_NE(ctx, nullptr) << reason;
  whisper_free(ctx);
  whisper_vad_context* vctx = whisper_utils::loadVadModel(vad, vadParams, reason);
  EXPECT_NE(vctx, nullptr) << reason;
  whisper_vad_free(vctx);

  EXPECT_EQ(whisper_utils::loadWhisperModel(folder.file("absent 不在.bin"), params, reason), nullptr);
  EXPECT_EQ(reason, "no such file");
  EXPECT_EQ(whisper_utils::loadVadModel(folder.file("absent 不在.bin"), vadParams, reason), nullptr);
  EXPECT_EQ(reason, "no such file");
}

}  // namespace
