#pragma once
#include "model/byte_source.h"

namespace whisper_utils {

// stb_vorbis, miniaudio's Vorbis decoder, trusts the counts and lengths of an
// Ogg Vorbis comment header: when one cannot be allocated it frees a list it
// never allocated, or entries it never wrote, and the process crashes (a
// 1 KB file is enough). False for bytes that begin an Ogg Vorbis stream whose
// comment header is missing or claims more than it holds; true for anything
// else, which the decoders judge themselves.
bool vorbisCommentsFit(ByteSource& source);

}  // namespace whisper_utils
