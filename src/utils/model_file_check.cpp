/*
 * Decides whether a model file can be loaded by parsing its header and then comparing its tensor
 * directory with the expected layout. The path overloads open the file and hand it to the
 * ByteSource overloads through checkFile. When a header is refused, refuseHeader looks at the
 * source again to find the most telling reason. A null reason skips that extra reading and leaves
 * just the false result.
 */
#include "utils/model_file_check.h"

#include <utility>

#include "utils/bounded_reader.h"
#include "utils/file_byte_source.h"
#include "utils/file_problem.h"
#include "utils/ggml_container.h"
#include "utils/module_error.h"
#include "utils/vad_model_layout.h"
#include "utils/whisper_model_layout.h"

namespace whisper_utils {
namespace {

// The result is false in every case, so a caller can set the reason and refuse in one return
// statement.
bool refuse(std::string* reason, std::string why) {
  if (reason) *reason = std::move(why);
  return false;
}

bool hasWhisperHeader(ByteSource& source) {
  BoundedReader reader(source);
  WhisperHparams hparams;
  return readWhisperHeader(reader, hparams);
}

bool hasVadHeader(ByteSource& source) {
  BoundedReader reader(source);
  return readVadHeader(reader);
}

// Why a model header was refused: not a ggml file at all, a model of the
// other kind, cut short, or values the library cannot run with.
bool refuseHeader(ByteSource& source, const BoundedReader& reader, const char* otherKind, std::string* reason) {
  if (!reason) return false;
  if (source.size() == 0) return refuse(reason, "is empty");
  // The magic gets a reader of its own, since the failed one is kept for needed() below.
  BoundedReader magic(source);
  if (!readGgmlMagic(magic)) {
    unsigned char bytes[8] = {};
    // At most 8 bytes are shown: a 5-byte file gives 5, a 100-byte file 8.
    const size_t count = source.size() < sizeof bytes ? static_cast<size_t>(source.size()) : sizeof bytes;
    source.readAt(0, bytes, count);
    return refuse(reason, "not a ggml model file (" + firstBytes(bytes, count) + ")");
  }
  // Tested before needed(), whose figure would come from parsing the file as the wrong kind.
  if (otherKind) return refuse(reason, otherKind);
  if (reader.needed() != 0) {
    return refuse(reason, "truncated: the header announces " + std::to_string(reader.needed()) +
                              " bytes, the file has " + std::to_string(source.size()));
  }
  return refuse(reason, "its header holds values whisper.cpp cannot run with");
}

bool checkFile(const std::string& path, std::string* reason, bool (*check)(ByteSource&, std::string*)) {
  FileByteSource source(path);
  if (source.isOpen()) return check(source, reason);
  if (!reason) return false;
  const std::string problem = fileProblem(path);
  return refuse(reason, problem.empty() ? "cannot be read" : problem);
}

}  // namespace

bool isLoadableWhisperModel(ByteSource& source, std::string* reason) {
  BoundedReader reader(source);
  WhisperHparams hparams;
  if (!readWhisperHeader(reader, hparams)) {
    // The file is parsed as the other kind just when a reason is wanted.
    const bool vad = reason && hasVadHeader(source);
    return refuseHeader(source, reader, vad ? "is a VAD model, not a Whisper model" : nullptr, reason);
  }
  // The same reader goes on, since the tensor directory follows the header.
  return tensorDirectoryMatches(reader, whisperTensorLayout(hparams), reason);
}

bool isLoadableVadModel(ByteSource& source, std::string* reason) {
  BoundedReader reader(source);
  if (!readVadHeader(reader)) {
    const bool whisper = reason && hasWhisperHeader(source);
    return refuseHeader(source, reader, whisper ? "is a Whisper model, not a VAD model" : nullptr, reason);
  }
  return tensorDirectoryMatches(reader, vadTensorLayout(), reason);
}

bool isLoadableWhisperModel(const std::string& path, std::string* reason) {
  // The type of checkFile's parameter picks the ByteSource overload, so this does not call itself.
  return checkFile(path, reason, isLoadableWhisperModel);
}

bool isLoadableVadModel(const std::string& path, std::string* reason) {
  return checkFile(path, reason, isLoadableVadModel);
}

}  // namespace whisper_utils
