#pragma once
// Words made of a segment's tokens, as whisper.cpp cuts a segment into words
// for its one-word-per-segment output (max_len 1 with split_on_word).
#include <cstdint>
#include <string>
#include <vector>

#include "utils/transcribe_result.h"

// One token of a segment as the library decoded it (before merging).
struct DecodedToken {
  std::string text;
  bool special = false;
  float p = 0.0f;
  int64_t t0 = 0;
  int64_t tDtw = 0;
};

// The words of a segment from t0 to t1: a word starts at each text token that
// begins with a space, except the segment's first token; the other tokens
// (punctuation among them) join the word before them. A word runs from its
// first token's start to the next word's (the last to `t1`); with `useDtw`,
// from its first token's DTW time to the next word's (the last to the DTW
// time of the token after it, or `t1`). Empty words are left out.
std::vector<whisper_utils::TranscriptWord> groupWords(const std::vector<DecodedToken>& tokens, int64_t t0, int64_t t1,
                                                      bool useDtw);
