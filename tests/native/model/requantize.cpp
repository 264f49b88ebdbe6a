/*
 * Rewrites a model held in memory with its tensors in another type. Everything ahead of the tensor
 * directory is copied and only the file type field in it changes. Each entry is then appended in
 * its original order, its data copied if the type stays and otherwise widened to floats and
 * converted. The source may hold only f32 and f16 tensors.
 */
#include "requantize.h"

#include <cstring>
#include <set>

namespace {

// Matters only for 2-D tensors, since targetType keeps the type of other shapes anyway.
const std::set<std::string> kKept = {"encoder.conv1.bias", "encoder.conv2.bias", "encoder.positional_embedding",
                                     "decoder.positional_embedding"};

void append(Bytes& out, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

void appendI32(Bytes& out, int32_t value) { append(out, &value, sizeof value); }

std::vector<float> asFloats(const Bytes& model, const TensorEntry& t, int32_t type) {
  const size_t elements = t.dataSize / (type == GGML_TYPE_F32 ? 4 : 2);
  std::vector<float> floats(elements);
  if (type == GGML_TYPE_F32) {
    std::memcpy(floats.data(), model.data() + t.dataOffset, t.dataSize);
  } else {
    std::vector<ggml_fp16_t> halves(elements);  // aligned, unlike the file's bytes
    std::memcpy(halves.data(), model.data() + t.dataOffset, t.dataSize);
    ggml_fp16_to_fp32_row(halves.data(), floats.data(), int64_t(elements));
  }
  return floats;
}

ggml_type targetType(const TensorEntry& t, int32_t type, ggml_ftype ftype) {
  // Tested first, so an f32 target also converts the kept names and the tensors that are not 2-D.
  if (ftype == GGML_FTYPE_ALL_F32) return GGML_TYPE_F32;
  if (t.nDims != 2 || kKept.count(t.name)) return ggml_type(type);
  return ggml_ftype_to_ggml_type(ftype);
}

void appendTensor(Bytes& out, const Bytes& model, const TensorEntry& t, ggml_ftype ftype) {
  const int32_t type = getI32(model, t.offset + 8);
  const ggml_type target = targetType(t, type, ftype);
  appendI32(out, t.nDims);
  appendI32(out, t.nameLength);
  appendI32(out, target);
  append(out, model.data() + t.offset + 12, t.dataOffset - t.offset - 12);  // extents and name
  if (target == type) {
    append(out, model.data() + t.dataOffset, t.dataSize);
    return;
  }
  const std::vector<float> floats = asFloats(model, t, type);
  // The first extent is the row length, and rows are quantized separately: 128 values in q8_0 are
  // 4 blocks of 34 bytes, so 136 bytes a row.
  const int64_t perRow = getI32(model, t.offset + 12);
  Bytes converted(ggml_row_size(target, perRow) * (floats.size() / size_t(perRow)));
  ggml_quantize_chunk(target, floats.data(), converted.data(), 0, int64_t(floats.size()) / perRow, perRow, nullptr);
  append(out, converted.data(), converted.size());
}

}  // namespace

Bytes requantize(const Bytes& model, ggml_ftype ftype) {
  const size_t directory = whisperDirectoryStart(model);
  Bytes out(model.begin(), model.begin() + long(directory));
  // The quantizer keeps its format version in the thousands of the file type.
  putI32(out, 4 + 10 * 4, ftype == GGML_FTYPE_ALL_F32 ? ftype : ftype + GGML_QNT_VERSION * GGML_QNT_VERSION_FACTOR);
  // The entries' offsets refer to model, not to out, where converted tensors change size.
  for (const TensorEntry& t : tensorEntries(model, directory)) appendTensor(out, model, t, ftype);
  return out;
}
