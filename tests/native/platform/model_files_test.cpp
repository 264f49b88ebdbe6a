// Model files read through the module's checked reader and opened by UTF-8 names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "model/byte_source.h"
#include "model/checked_model_loader.h"
#include "model/model_file_check.h"
#include "model/model_init.h"
#include "platform/file_paths.h"
#include "temp_folder.h"

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// With the variable unset the path becomes "/models/<name>", so the failure surfaces later, when
// the test tries to copy the model.
std::string sharedModel(const char* name) {
  const char* shared = std::getenv("WHISPER_NAPI_SHARED");
  return std::string(shared ? shared : "") + "/models/" + name;
}

const char kWhisperModel[] = "ggml-test-words.en.bin";
const char kVadModel[] = "ggml-silero-v6.2.0.bin";

TEST(CheckedModelLoader, ReadsWhatIsThereAndReportsTheEnd) {
  TempFolder folder("loader");
  File file(platform::openForReading(folder.write("five.bin", "12345")), std::fclose);
  ASSERT_TRUE(file);
  whisper_utils::RecordedBytes nothing;
  // A checked size of 5 with no recorded bytes: what is read comes from the file alone, so
  // changed() stays false at the end.
  whisper_utils::CheckedModelLoader reader(file.get(), 5, nothing);
  whisper_model_loader loader = reader.callbacks();
  char buffer[8] = {};
  const struct {
    size_t asked, got;
    bool atEnd;
  } steps[] = {{3, 3, false}, {2, 2, false}, {4, 0, true}};
  // The end is reported once a read falls short, not when the last byte is taken. After 3 + 2
  // bytes all five are consumed and eof is still false; the next request, for 4, gets 0 and turns
  // it true.
  for (const auto& step : steps) {
    EXPECT_EQ(loader.read(loader.context, buffer, step.asked), step.got);
    EXPECT_EQ(loader.eof(loader.context), step.atEnd);
  }
  loader.close(loader.context);  // leaves the file to its owner
  // Seeking and reading through the same handle works just because close() did not close it; the
  // unique_ptr still does that.
  EXPECT_EQ(std::fseek(file.get(), 0, SEEK_SET), 0);
  EXPECT_EQ(std::fgetc(file.get()), '1');
  EXPECT_FALSE(reader.changed());
}

TEST(CheckedModelLoader, ServesTheCheckedBytesAndStopsAtTheCheckedSize) {
  TempFolder folder("loader");
  const std::string path = folder.write("ten.bin", "0123456789");
  whisper_utils::RecordedBytes checked;
  checked.add(2, "23", 2);
  checked.add(4, "45", 2);  // touches the first: one range
  checked.add(3, "34", 2);  // inside it, equal
  EXPECT_FALSE(checked.differed());
  // The record now holds two ranges, bytes 2 to 5 as "2345" and byte 8 as "8". Bytes 0, 1, 6, 7
  // and 9 were never recorded.
  checked.add(8, "8", 1);
  // Written in place after the check: bytes it read and bytes it did not.
  std::FILE* rewrite = std::fopen(path.c_str(), "r+b");
  // Mode r+b overwrites from the start without truncating. The 13 characters written below also
  // make the file longer than the checked 10 bytes.
  ASSERT_NE(rewrite, nullptr);
  std::fputs("ab#d#fgh#jKLM", rewrite);
  std::fclose(rewrite);
  File file(platform::openForReading(path), std::fclose);
  ASSERT_TRUE(file);
  whisper_utils::CheckedModelLoader reader(file.get(), 10, checked);
  whisper_model_loader loader = reader.callbacks();
  char buffer[16] = {};
  // 16 bytes are asked for and 13 exist, but reading stops at the checked size of 10, so "KLM" is
  // never served.
  EXPECT_EQ(loader.read(loader.context, buffer, 16), 10u);
  EXPECT_TRUE(loader.eof(loader.context));
  // Recorded positions give the checked bytes and the others give the file's present ones:
  // "ab#d#fgh#j" becomes "ab", "2345", "gh", "8", "j".
  EXPECT_EQ(std::string(buffer, 10), "ab2345gh8j");
  EXPECT_TRUE(reader.changed());
}

TEST(CheckedModelLoader, AFileShorterThanCheckedIsChanged) {
  TempFolder folder("loader");
  File file(platform::openForReading(folder.write("three.bin", "abc")), std::fclose);
  ASSERT_TRUE(file);
  whisper_utils::RecordedBytes checked;
  checked.add(4, "e", 1);
  whisper_utils::CheckedModelLoader reader(file.get(), 6, checked);
  whisper_model_loader loader = reader.callbacks();
  // Filled with x so that zeros found afterwards must have been written by the reader.
  char buffer[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
  // The file has 3 of the 6 checked bytes, yet the read returns the full 6. Bytes 3 and 5 come
  // back as zero and byte 4 as the recorded "e"; the shortfall is told through changed(), not
  // through the count.
  EXPECT_EQ(loader.read(loader.context, buffer, 6), 6u);
  EXPECT_EQ(std::string(buffer, 6), std::string("abc\0e\0", 6));
  EXPECT_TRUE(reader.changed());
}

TEST(RecordedBytes, DisagreeingReadsOfOneByteAreNoted) {
  whisper_utils::RecordedBytes recorded;
  recorded.add(10, "abcd", 4);
  // Covers bytes 0 to 11 and overlaps the earlier range at 10 and 11, where both hold "ab". The
  // two merge into one range of 14 bytes.
  recorded.add(0, "0123456789ab", 12);  // joins the range after it
  EXPECT_FALSE(recorded.differed());
  char bytes[14] = {};
  // overlay() copies the recorded bytes into the buffer and returns whether the buffer already
  // agreed with them. The zeroed buffer gives false; the second call finds its own output and
  // gives true.
  EXPECT_FALSE(recorded.overlay(0, bytes, 14));
  EXPECT_EQ(std::string(bytes, 14), "0123456789abcd");
  EXPECT_TRUE(recorded.overlay(0, bytes, 14));
  // Byte 12 agrees ("c") but byte 13 was recorded as "d" and is now "X", and one differing byte is
  // enough.
  recorded.add(12, "cX", 2);
  EXPECT_TRUE(recorded.differed());
}

// The library reads what the check read even where the file changed since:
// a header rewritten in place loads as checked and the load knows it changed.
TEST(CheckedModelLoader, LoadsBothKindsOfModelAsChecked) {
  // Pairs a model with the check for its kind; whisper selects which library initialiser receives
  // the loader.
  struct Case {
    const char* model;
    whisper_utils::ModelCheck (*check)(whisper_utils::ByteSource&);
    bool whisper;
  };
  for (const Case& c : {Case{kWhisperModel, whisper_utils::checkWhisperModel, true},
                        Case{kVadModel, whisper_utils::checkVadModel, false}}) {
    SCOPED_TRACE(c.model);
    TempFolder folder("loader");
    const std::string path = folder.copy(sharedModel(c.model), "model.bin");
    whisper_utils::FileByteSource source(path);
    whisper_utils::RecordingByteSource recording(source);
    // The check has to run through the recorder before the file is rewritten, since these recorded
    // reads are what the loader later puts in place of the damaged header.
    ASSERT_TRUE(c.check(recording).loadable);
    // Rewritten in place: the magic and the first hyper-parameter.
    std::FILE* rewrite = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(rewrite, nullptr);
    std::fputs("XXXXXXXX", rewrite);
    std::fclose(rewrite);
    std::FILE* stream = source.rewound();
    ASSERT_NE(stream, nullptr);
    whisper_utils::CheckedModelLoader reader(stream, source.size(), recording.recorded());
    whisper_model_loader loader = reader.callbacks();
    if (c.whisper) {
      whisper_context_params params = whisper_context_default_params();
      params.use_gpu = false;
      whisper_context* ctx = whisper_init_with_params(&loader, params);
      ASSERT_NE(ctx, nullptr);
      // The vocabulary size is the hyper-parameter that was overwritten, so 51864 can only have
      // come from the recorded bytes.
      EXPECT_EQ(whisper_n_vocab(ctx), 51864);
      whisper_free(ctx);
    } else {
      whisper_vad_context_params params = whisper_vad_default_context_params();
      params.use_gpu = false;
      whisper_vad_context* vctx = whisper_vad_init_with_params(&loader, params);
      ASSERT_NE(vctx, nullptr);
      whisper_vad_free(vctx);
    }
    // Asked after the load, because the difference is noticed while the library reads.
    EXPECT_TRUE(reader.changed());
  }
}

TEST(ModelInit, OpensModelsUnderNonAsciiNamesAndRefusesMissingOnes) {
  TempFolder folder("Modèles 模型");
  // Both the folder and the file names hold non-ASCII characters, so each part of the path has to
  // be converted properly.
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
  // The loaders report failure by a null result plus this text; the same string is passed to each
  // call in turn.
  EXPECT_EQ(reason, "no such file");
  EXPECT_EQ(whisper_utils::loadVadModel(folder.file("absent 不在.bin"), vadParams, reason), nullptr);
  EXPECT_EQ(reason, "no such file");
}

}  // namespace
