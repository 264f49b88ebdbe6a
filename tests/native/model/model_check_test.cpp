// The model file checks: real models pass; anything cut short, corrupted or
// of the other kind is refused, and nothing crashes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <set>

#include "model/byte_source.h"
#include "model/model_file_check.h"
#include "model/model_init.h"
#include "model_bytes.h"

namespace {

using whisper_utils::checkVadModel;
using whisper_utils::checkWhisperModel;
using whisper_utils::MemoryByteSource;

constexpr int32_t kMaxI32 = std::numeric_limits<int32_t>::max();

enum class Kind { Whisper, Vad };

// The size comes separately, so a cut file is checked as a prefix of the full bytes without a
// copy.
whisper_utils::ModelCheck verdict(Kind kind, const Bytes& bytes, size_t size) {
  MemoryByteSource source(bytes.data(), size);
  return kind == Kind::Whisper ? checkWhisperModel(source) : checkVadModel(source);
}
// A refused file always says why.
bool check(Kind kind, const Bytes& bytes, size_t size) {
  const whisper_utils::ModelCheck result = verdict(kind, bytes, size);
  // The two values must differ: either the model is loadable and the reason empty, or it is
  // refused and the reason says why.
  EXPECT_NE(result.loadable, !result.reason.empty()) << result.reason;
  return result.loadable;
}
bool check(Kind kind, const Bytes& bytes) { return check(kind, bytes, bytes.size()); }

// Holds one intact model of each kind for the whole suite, read once, and a directory for files
// written by the tests. Tests that damage a model do so on a copy, since the later ones rely on
// the originals.
class ModelCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    words_ = new Bytes(readFile(sharedPath("models/ggml-test-words.en.bin")));
    silero_ = new Bytes(readFile(sharedPath("models/ggml-silero-v6.2.0.bin")));
    tempDir_ =
        new std::filesystem::path(std::filesystem::temp_directory_path() /
                                  ("model_check_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed())));
    std::filesystem::create_directories(*tempDir_);
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*tempDir_);
    delete words_;
    delete silero_;
    delete tempDir_;
  }
  static const Bytes& model(Kind kind) { return kind == Kind::Whisper ? *words_ : *silero_; }
  static size_t directoryStart(Kind kind) {
    return kind == Kind::Whisper ? whisperDirectoryStart(*words_) : vadDirectoryStart(*silero_);
  }
  // Writes the first `size` bytes, which is how the tests make cut and empty files. The stream
  // closes at the end of the statement, so the file is complete when the path is returned. It
  // stays until the suite ends and the directory is removed.
  static std::string writeTemp(const std::string& name, const Bytes& bytes, size_t size) {
    const std::string path = (*tempDir_ / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(size));
    return path;
  }

  static Bytes* words_;
  static Bytes* silero_;
  static std::filesystem::path* tempDir_;
};
Bytes* ModelCheck::words_ = nullptr;
Bytes* ModelCheck::silero_ = nullptr;
std::filesystem::path* ModelCheck::tempDir_ = nullptr;

// Files on disk go through the same open-check-load path as the contexts';
// a refusal names its reason.
TEST_F(ModelCheck, FilesOnDisk) {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  // 64 bytes reach past the hyper-parameters, which end at byte 48, and past the bank's two
  // dimensions, but end inside the mel filter bank. If permissions do not stop the reader, that is
  // the refusal to expect.
  const std::string unreadable = writeTemp("unreadable.bin", *words_, 64);
  std::filesystem::permissions(unreadable, std::filesystem::perms::none);
  // Root reads whatever the permissions say.
  const bool permissionsHold = !std::ifstream(unreadable).is_open();
  const std::string fifo = (*tempDir_ / "fifo.bin").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Each path goes to both loaders, so a case holds a verdict and a reason for each. Even a good
  // model has to be refused by the loader of the other kind.
  struct Case {
    const char* what;
    std::string path;
    bool whisper;
    bool vad;
    std::string whisperReason;
    std::string vadReason;
  };
  // Just the start of the message, since the byte counts after it depend on the size of the test
  // model.
  const std::string truncatedWhisper = "is truncated: the tensor directory announces ";
  const Case cases[] = {
      {"test Whisper model", sharedPath("models/ggml-test-words.en.bin"), true, false, "",
       "is a Whisper model, not a VAD model"},
      {"Silero VAD model", sharedPath("models/ggml-silero-v6.2.0.bin"), false, true,
       "is a VAD model, not a Whisper model", ""},
      {"tensor-less Whisper model", sharedPath("models/for-tests-ggml-tiny.en.bin"), false, false,
       "is truncated: 167 of its 167 tensors are missing", "is a Whisper model, not a VAD model"},
      {"missing file", sharedPath("models/no-such-model.bin"), false, false, "no such file", "no such file"},
      {"directory", sharedPath("models"), false, false, "is a directory", "is a directory"},
      {"text file", sharedPath("models/README.md"), false, false,
       "is not a ggml model file (it begins with 23 20 54 65)",
       "is not a ggml model file (it begins with 23 20 54 65)"},
      {"WAV file", sharedPath("audio/jfk.wav"), false, false, "is not a ggml model file (it begins with 52 49 46 46)",
       "is not a ggml model file (it begins with 52 49 46 46)"},
      {"empty file", writeTemp("empty.bin", *words_, 0), false, false, "is empty", "is empty"},
      {"magic only", writeTemp("magic.bin", *words_, 4), false, false, "is truncated inside its hyper-parameters",
       "is not a Silero 16 kHz VAD model (its model type is not \"silero-16k\")"},
      {"Whisper model cut in half", writeTemp("half.bin", *words_, words_->size() / 2), false, false, truncatedWhisper,
       "is a Whisper model, not a VAD model"},
      {"VAD model less its last byte", writeTemp("vad-cut.bin", *silero_, silero_->size() - 1), false, false,
       "is a VAD model, not a Whisper model",
       "is truncated: the tensor directory announces 885098 bytes, the file has 885097"},
      {"character device", "/dev/zero", false, false, "is not a regular file", "is not a regular file"},
      // Opening a FIFO must not wait for a writer.
      {"FIFO", fifo, false, false, "is not a regular file", "is not a regular file"},
      {"unreadable file", unreadable, false, false,
       permissionsHold ? "permission denied" : "is truncated inside its mel filter bank",
       permissionsHold ? "permission denied"
                       : "is not a Silero 16 kHz VAD model (its model type is not \"silero-16k\")"},
  };
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  whisper_vad_context_params vadParams = whisper_vad_default_context_params();
  vadParams.use_gpu = false;
  for (const Case& c : cases) {
    // A value no loader would produce. It shows whether the loader set the reason itself, which on
    // success means clearing it.
    std::string reason = "unset";
    whisper_context* ctx = whisper_utils::loadWhisperModel(c.path, params, reason);
    EXPECT_EQ(ctx != nullptr, c.whisper) << c.what;
    // Compares as a prefix, so an expected reason may stop before the numbers. An empty one would
    // match any text, which is why a loaded model gets the exact comparison below.
    EXPECT_EQ(reason.compare(0, c.whisperReason.size(), c.whisperReason), 0) << c.what << ": " << reason;
    if (c.whisper) {
      EXPECT_EQ(reason, "") << c.what;
    }
    whisper_free(ctx);
    reason = "unset";
    whisper_vad_context* vctx = whisper_utils::loadVadModel(c.path, vadParams, reason);
    EXPECT_EQ(vctx != nullptr, c.vad) << c.what;
    EXPECT_EQ(reason.compare(0, c.vadReason.size(), c.vadReason), 0) << c.what << ": " << reason;
    if (c.vad) {
      EXPECT_EQ(reason, "") << c.what;
    }
    whisper_vad_free(vctx);
  }
}

// Every prefix of the header, both sides of the vocabulary's end, within and
// after every field of every tensor header, the first and last bytes of its data, and
// points spread over the whole file.
std::set<size_t> cutPoints(const Bytes& bytes, size_t directoryStart) {
  std::set<size_t> cuts;
  // 256 bytes cover the fixed-size fields of both kinds of header byte by byte.
  for (size_t i = 0; i < 256 && i < bytes.size(); ++i) cuts.insert(i);
  // With d = 0 the header is whole and not one tensor follows; the other 15 cuts fall just before
  // its end.
  for (size_t d = 0; d < 16; ++d) cuts.insert(directoryStart - d);
  for (const TensorEntry& t : tensorEntries(bytes, directoryStart)) {
    // Goes through the integer fields and stops where the name begins. For a 2-D tensor these are
    // five fields, 20 bytes, each cut at its start and one byte into it. The first cut of an entry
    // is also the clean end of the entry before it.
    for (size_t field = t.offset; field < t.dataOffset - t.name.size(); field += 4) {
      cuts.insert(field);
      cuts.insert(field + 1);
    }
    // Leaves off the last byte of the name; the next two cuts keep one byte of the data and all
    // but one.
    cuts.insert(t.dataOffset - 1);
    cuts.insert(t.dataOffset + 1);
    cuts.insert(t.dataOffset + t.dataSize - 1);
  }
  for (size_t i = 1; i < 200; ++i) cuts.insert(bytes.size() * i / 200);
  // The full length is no truncation and would be accepted, so it must not be among the cuts.
  cuts.erase(bytes.size());
  return cuts;
}

TEST_F(ModelCheck, RefusesEveryTruncation) {
  for (Kind kind : {Kind::Whisper, Kind::Vad}) {
    const Bytes& bytes = model(kind);
    // The intact file has to pass first. If it were refused, the refusals of its prefixes would
    // say nothing about truncation.
    ASSERT_TRUE(check(kind, bytes));
    for (size_t cut : cutPoints(bytes, directoryStart(kind))) {
      EXPECT_FALSE(check(kind, bytes, cut)) << "cut at " << cut << " of " << bytes.size();
    }
  }
}

// Mutations of one tensor's header (or of the directory around it).
using TensorMutation = std::function<void(Bytes&, const TensorEntry&, const std::vector<TensorEntry>&)>;

// Appends a second copy of a whole entry, header, name and data. The directory stays well formed,
// so the repeated name is the one thing to object to.
Bytes withTensor(const Bytes& bytes, const TensorEntry& t) {
  Bytes out = bytes;
  out.insert(out.end(), bytes.begin() + long(t.offset), bytes.begin() + long(t.dataOffset + t.dataSize));
  return out;
}

// Damages one directory entry at a time and expects a refusal. The exception is up to 11 stray
// bytes at the end: an entry opens with three 4-byte fields, so 11 bytes cannot hold them and
// count as the end of the file, while 12 zero bytes are read as one more entry.
TEST_F(ModelCheck, TensorDirectoryCorruptions) {
  struct Case {
    const char* what;
    TensorMutation mutate;
    bool loadable;
  };
  // The swap of f32 and f16 works as 1 - type, since f32 is 0 and f16 is 1. It changes the data
  // size, so the entries after it would no longer be found where they are.
  const Case cases[] = {
      {"n_dims 5", [](Bytes& b, const TensorEntry& t, auto&) { putI32(b, t.offset, 5); }, false},
      {"n_dims 0", [](Bytes& b, const TensorEntry& t, auto&) { putI32(b, t.offset, 0); }, false},
      {"n_dims -1", [](Bytes& b, const TensorEntry& t, auto&) { putI32(b, t.offset, -1); }, false},
      {"n_dims one more", [](Bytes& b, const TensorEntry& t, auto&) { putI32(b, t.offset, t.nDims + 1); }, false},
      {"name length 2^30", [](Bytes& b, const TensorEntry& t, auto&) { putI32(b, t.offset + 4, 1 << 30); }, false},
      {"name length -1", [](Bytes& b, const TensorEntry& t, auto&) { putI32(b, t.offset + 4, -1); }, false},
      {"name length 0", [](Bytes& b, const TensorEntry& t, auto&) { putI32(b, t.offset + 4, 0); }, false},
      {"name length one more", [](Bytes& b, const TensorEntry& t, auto&) { putI32(b, t.offset + 4, t.nameLength + 1); },
       false},
      {"type 1000", [](Bytes& b, const TensorEntry& t, auto&) { putI32(b, t.offset + 8, 1000); }, false},
      {"type -1", [](Bytes& b, const TensorEntry& t, auto&) { putI32(b, t.offset + 8, -1); }, false},
      {"f32 and f16 swapped",
       [](Bytes& b, const TensorEntry& t, auto&) { putI32(b, t.offset + 8, 1 - getI32(b, t.offset + 8)); }, false},
      {"extent -1", [](Bytes& b, const TensorEntry& t, auto&) { putI32(b, t.offset + 12, -1); }, false},
      {"extent 2^31-1", [](Bytes& b, const TensorEntry& t, auto&) { putI32(b, t.offset + 12, kMaxI32); }, false},
      {"extent 0", [](Bytes& b, const TensorEntry& t, auto&) { putI32(b, t.offset + 12, 0); }, false},
      {"element count past 32 bits",
       [](Bytes& b, const TensorEntry& t, auto&) {
         // Each extent becomes 65536. Two of them already multiply to 2^32, which is 0 in 32-bit
         // arithmetic, so a product computed that way would look harmlessly small.
         for (int32_t i = 0; i < t.nDims; ++i) putI32(b, t.offset + 12 + 4 * size_t(i), 1 << 16);
       },
       false},
      {"unknown name", [](Bytes& b, const TensorEntry& t, auto&) { b[t.dataOffset - 1] ^= 0x20; }, false},
      {"another tensor's name (one duplicated, one missing)",
       [](Bytes& b, const TensorEntry& t, const std::vector<TensorEntry>& all) {
         // Looks for a different name of the same length, which can be written over this one
         // without moving a byte. The file keeps its layout; one name occurs twice and one is
         // gone.
         const TensorEntry* target = &t;
         for (int pass = 0; pass < 2; ++pass) {
           for (const TensorEntry& other : all) {
             if (other.name != target->name && other.name.size() == target->name.size()) {
               std::copy(other.name.begin(), other.name.end(),
                         b.begin() + long(target->dataOffset - target->name.size()));
               return;
             }
           }
           // No other name was as long as this one, so the second pass tries again with the first
           // tensor of the directory.
           target = &all.front();
         }
         FAIL() << "no two tensor names of the same length";
       },
       false},
      {"tensor repeated at the end", [](Bytes& b, const TensorEntry& t, auto&) { b = withTensor(b, t); }, false},
      {"12 stray bytes at the end", [](Bytes& b, auto&, auto&) { b.resize(b.size() + 12, 0); }, false},
      // The loaders read these as the end of the file.
      {"11 stray bytes at the end", [](Bytes& b, auto&, auto&) { b.resize(b.size() + 11, 0xff); }, true},
  };
  for (Kind kind : {Kind::Whisper, Kind::Vad}) {
    const std::vector<TensorEntry> entries = tensorEntries(model(kind), directoryStart(kind));
    ASSERT_FALSE(entries.empty());
    // A 2-D tensor at the front, one in the middle, and the last one.
    for (size_t index : {size_t(0), entries.size() / 2, entries.size() - 1}) {
      for (const Case& c : cases) {
        // A fresh copy for each case. The entries were taken from the intact model, and their
        // offsets hold for the copy until the mutation changes it.
        Bytes bytes = model(kind);
        c.mutate(bytes, entries[index], entries);
        EXPECT_EQ(check(kind, bytes), c.loadable) << c.what << " in " << entries[index].name;
      }
    }
  }
}

// One 4-byte field of the header, the value to put there and whether the model should still load.
struct FieldCase {
  const char* what;
  size_t offset;
  int32_t value;
  bool loadable;
};

// Writes one field at a time into a copy, so that a refusal can be traced to that field and does
// not depend on the case before.
void expectFieldCases(Kind kind, const Bytes& original, const std::vector<FieldCase>& cases) {
  for (const FieldCase& c : cases) {
    Bytes bytes = original;
    putI32(bytes, c.offset, c.value);
    EXPECT_EQ(check(kind, bytes), c.loadable) << c.what << " = " << c.value;
  }
}

// Offsets of the Whisper header's fields.
constexpr size_t hparam(size_t index) { return 4 + 4 * index; }
// Positions count 4-byte fields after the magic. The 11 hyper-parameters take 0 to 10; the filter
// bank's own two dimensions follow at 11 and 12, which are bytes 48 and 52.
constexpr size_t kNVocab = hparam(0), kAudioCtx = hparam(1), kAudioState = hparam(2), kAudioHead = hparam(3),
                 kAudioLayer = hparam(4), kTextCtx = hparam(5), kTextState = hparam(6), kTextHead = hparam(7),
                 kTextLayer = hparam(8), kMels = hparam(9), kFtype = hparam(10), kFilterMels = hparam(11),
                 kFilterFft = hparam(12);

TEST_F(ModelCheck, WhisperHeaderValues) {
  // The token count comes after the filter bank's dimensions and its 4-byte floats, so its offset
  // has to be computed from the model. The length of the first token is the field right behind it.
  const size_t vocabCount = kFilterFft + 4 + size_t(getI32(*words_, kFilterMels)) * getI32(*words_, kFilterFft) * 4;
  // Besides plainly invalid numbers there are values that are fine alone but contradict the rest
  // of the file: four audio layers announce blocks that are missing, and two text layers leave
  // blocks nobody asked for. The accepted ftype 2001 is 2 * 1000 + 1, quantization version 2 over
  // the same f16 type.
  expectFieldCases(Kind::Whisper, *words_,
                   {
                       {"n_vocab", kNVocab, 0, false},
                       {"n_vocab", kNVocab, -1, false},
                       {"n_vocab", kNVocab, 10, false},
                       {"n_vocab", kNVocab, 51867, false},
                       {"n_vocab (token embedding no longer matches)", kNVocab, 51865, false},
                       {"n_audio_ctx", kAudioCtx, 0, false},
                       {"n_audio_ctx", kAudioCtx, 1501, false},
                       {"n_audio_state", kAudioState, 0, false},
                       {"n_audio_state", kAudioState, -128, false},
                       {"n_audio_state", kAudioState, 1 << 20, false},
                       {"n_audio_state != n_text_state", kAudioState, 64, false},
                       {"n_audio_head", kAudioHead, 0, false},
                       {"n_audio_head not dividing the state", kAudioHead, 3, false},
                       {"n_audio_head", kAudioHead, 256, false},
                       {"n_audio_layer", kAudioLayer, 0, false},
                       {"n_audio_layer", kAudioLayer, -3, false},
                       {"n_audio_layer (blocks missing)", kAudioLayer, 4, false},
                       {"n_audio_layer", kAudioLayer, kMaxI32, false},
                       {"n_text_ctx", kTextCtx, 0, false},
                       {"n_text_ctx", kTextCtx, -1, false},
                       {"n_text_state", kTextState, 256, false},
                       {"n_text_head", kTextHead, 5, false},
                       {"n_text_layer", kTextLayer, 0, false},
                       {"n_text_layer (blocks unknown)", kTextLayer, 2, false},
                       {"n_mels unlike the filter bank", kMels, 128, false},
                       {"n_mels", kMels, -80, false},
                       {"ftype without a weight type", kFtype, 4, false},
                       {"ftype retired", kFtype, 5, false},
                       {"ftype unknown", kFtype, 28, false},
                       {"ftype", kFtype, -1, false},
                       {"ftype q4_0 (tensors are f16)", kFtype, 2, false},
                       {"ftype f16, quantization version 2", kFtype, 2001, true},
                       {"filter bank mels", kFilterMels, 81, false},
                       {"filter bank bins", kFilterFft, 200, false},
                       {"filter bank bins", kFilterFft, kMaxI32, false},
                       {"vocabulary count", vocabCount, -1, false},
                       {"vocabulary count over n_vocab", vocabCount, 51865, false},
                       {"vocabulary count", vocabCount, kMaxI32, false},
                       {"first token length", vocabCount + 4, -1, false},
                       {"first token length", vocabCount + 4, 1 << 30, false},
                   });
}

// The type string begins right after the magic and its own length field.
constexpr size_t kVadTypeLength = 4, kVadType = 8;
// The 10 is the length of the type string "silero-16k", so field 0 sits at byte 18 and field 22,
// one past the last, at byte 106, where the tensors begin.
constexpr size_t vadField(size_t index) { return kVadType + 10 + 4 * index; }
// Fields 0 to 2 are the version. From field 6 come three values for each of the four encoder
// layers: input, output and kernel. The last layer's output is therefore 6 + 3 * 3 + 1 = 16, and
// the LSTM starts at 18.
constexpr size_t kVadMajor = vadField(0), kVadWindow = vadField(3), kVadContext = vadField(4), kVadLayers = vadField(5),
                 kVadFirstIn = vadField(6), kVadFirstKernel = vadField(8), kVadLastOut = vadField(16),
                 kVadLstmIn = vadField(18), kVadLstmHidden = vadField(19), kVadFinalIn = vadField(20),
                 kVadFinalOut = vadField(21);

TEST_F(ModelCheck, VadHeaderValues) {
  // Two changes are expected to load: another major version and a context of 0. The others
  // contradict the tensors or the one architecture the check accepts; the encoder, for example,
  // must have exactly four layers, so both 3 and 5 are refused.
  expectFieldCases(Kind::Vad, *silero_,
                   {
                       {"type length", kVadTypeLength, 0, false},
                       {"type length", kVadTypeLength, -1, false},
                       {"type length", kVadTypeLength, 1 << 30, false},
                       {"type length", kVadTypeLength, 9, false},
                       {"major version", kVadMajor, -1, false},
                       {"major version", kVadMajor, 5, true},
                       {"window", kVadWindow, 256, false},
                       {"window", kVadWindow, 1024, false},
                       {"context", kVadContext, -1, false},
                       {"context", kVadContext, 513, false},
                       {"context", kVadContext, 0, true},
                       {"encoder layers", kVadLayers, 3, false},
                       {"encoder layers", kVadLayers, 5, false},
                       {"encoder layers", kVadLayers, -1, false},
                       {"first encoder input channels", kVadFirstIn, 130, false},
                       {"first encoder kernel", kVadFirstKernel, 5, false},
                       {"last encoder output channels", kVadLastOut, 64, false},
                       {"LSTM input", kVadLstmIn, 64, false},
                       {"LSTM hidden", kVadLstmHidden, 256, false},
                       {"final convolution input", kVadFinalIn, 64, false},
                       {"final convolution output", kVadFinalOut, 2, false},
                   });
  Bytes otherType = *silero_;
  // Changes the last of the type's ten characters, so comparing just the beginning of the name
  // would let it through.
  otherType[kVadType + 9] = 'x';
  EXPECT_FALSE(check(Kind::Vad, otherType)) << "model type silero-16x";
}

// Flipping any bit of a field that shapes the file's layout must be noticed.
void expectEveryBitFlipRefused(Kind kind, const Bytes& original, const std::vector<std::pair<size_t, size_t>>& ranges) {
  // One copy serves all flips. Copying the model for each bit would be far slower.
  Bytes bytes = original;
  for (const auto& range : ranges) {
    for (size_t offset = range.first; offset < range.second; ++offset) {
      for (int bit = 0; bit < 8; ++bit) {
        bytes[offset] ^= uint8_t(1u << bit);
        EXPECT_FALSE(check(kind, bytes)) << "bit " << bit << " of byte " << offset;
        // A second XOR with the same bit restores the byte. Without it the flips would pile up,
        // and later refusals could come from earlier damage.
        bytes[offset] ^= uint8_t(1u << bit);
      }
    }
  }
}

// Each range runs from an entry's first field up to its data. The data is left out because a
// flipped weight changes a number, not the layout, and cannot be noticed.
std::vector<std::pair<size_t, size_t>> headerRanges(const std::vector<TensorEntry>& entries,
                                                    std::initializer_list<size_t> indices) {
  std::vector<std::pair<size_t, size_t>> ranges;
  for (size_t i : indices) ranges.emplace_back(entries[i].offset, entries[i].dataOffset);
  return ranges;
}

TEST_F(ModelCheck, WhisperBitFlips) {
  const std::vector<TensorEntry> entries = tensorEntries(*words_, whisperDirectoryStart(*words_));
  // Four entries stand for the whole directory: the first two, one in the middle and the last.
  auto ranges = headerRanges(entries, {0, 1, entries.size() / 2, entries.size() - 1});
  // Adds the start of the file up to and including the filter bank's dimensions: 56 bytes, so 448
  // flips. The filter values and the token texts that follow are not covered.
  ranges.emplace_back(0, kFilterFft + 4);
  expectEveryBitFlipRefused(Kind::Whisper, *words_, ranges);
}

TEST_F(ModelCheck, VadBitFlips) {
  const std::vector<TensorEntry> entries = tensorEntries(*silero_, vadDirectoryStart(*silero_));
  // Leaves out the version and the context, fields for which the check accepts more than one
  // value, so that a flipped bit there may still give a loadable model. The window is covered
  // alone, and the last range runs from the layer count to the end of the header.
  std::vector<std::pair<size_t, size_t>> ranges{{0, kVadMajor}, {kVadWindow, kVadContext}, {kVadLayers, vadField(22)}};
  // Here the header of each tensor in the directory is covered, unlike the sampled Whisper
  // entries.
  for (const TensorEntry& t : entries) ranges.emplace_back(t.offset, t.dataOffset);
  expectEveryBitFlipRefused(Kind::Vad, *silero_, ranges);
}

// The file source reads through a window; any range must come back exactly
// as it is in memory, and a range past the end must fail in both.
TEST_F(ModelCheck, FileSourceReadsLikeMemory) {
  const Bytes& bytes = *silero_;
  whisper_utils::FileByteSource file(sharedPath("models/ggml-silero-v6.2.0.bin"));
  MemoryByteSource memory(bytes.data(), bytes.size());
  ASSERT_TRUE(file.isOpen());
  ASSERT_EQ(file.size(), memory.size());
  // The fixed seed repeats the same reads on each run, so a failure can be reproduced.
  std::mt19937_64 random(7);
  // Covers the empty read, the small reads of header fields, sizes one below, at and one above
  // 8192, and a read much longer than that.
  const size_t lengths[] = {0, 1, 4, 12, 8191, 8192, 8193, 100000};
  for (int i = 0; i < 2000; ++i) {
    const size_t count = lengths[i % std::size(lengths)];
    // Each fifth read begins half its length before the end, so a non-empty one runs past it: with
    // 4 bytes, two exist and two do not. An empty read there starts exactly at the end. As 8
    // lengths and a step of 5 share no factor, each length meets this case once in 40 rounds.
    const uint64_t offset = i % 5 == 0 ? bytes.size() - count / 2 : random() % bytes.size();
    Bytes fromFile(count), fromMemory(count);
    const bool fileOk = file.readAt(offset, fromFile.data(), count);
    // Both sources must agree on success or failure, also for random offsets that happen to lie
    // too close to the end.
    ASSERT_EQ(fileOk, memory.readAt(offset, fromMemory.data(), count)) << offset << "+" << count;
    // After a failed read the buffers are not compared; what they hold then is not part of the
    // expectation.
    if (fileOk) {
      ASSERT_EQ(fromFile, fromMemory) << offset << "+" << count;
    }
  }
}

}  // namespace
