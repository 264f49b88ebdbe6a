#include "results/words.h"

#include <algorithm>

using whisper_utils::TranscriptWord;

namespace {

// Characters, not bytes, as whisper.cpp counts a segment's length.
size_t utf8Length(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::vector<TranscriptWord> groupWords(const std::vector<DecodedToken>& tokens, int64_t t0, int64_t t1, bool useDtw) {
  std::vector<TranscriptWord> words;
  TranscriptWord word;
  word.t0 = t0;
  bool started = false;  // the word has a token
  size_t last = 0;       // the index of the current word's last token
  auto close = [&](int64_t end) {
    word.t1 = end;
    if (!word.text.empty()) words.push_back(word);
  };
  // whisper.cpp counts the index within the piece of the segment that
  // remains after each cut: a cut resets it to 0 at the token it cut before.
  size_t pieceStart = 0;
  size_t acc = 0;  // characters in the piece so far
  for (size_t i = 0; i < tokens.size(); ++i) {
    const DecodedToken& token = tokens[i];
    if (token.special) continue;
    const size_t cur = utf8Length(token.text);
    if (acc + cur > 1 && i > pieceStart && !token.text.empty() && token.text[0] == ' ') {
      const int64_t boundary = useDtw ? token.tDtw : token.t0;
      close(boundary);
      word = TranscriptWord();
      word.t0 = boundary;
      started = false;
      pieceStart = i;
      acc = 0;
    }
    if (!started && useDtw) word.t0 = token.tDtw;
    acc += cur;
    word.text += token.text;
    word.p = started ? std::min(word.p, token.p) : token.p;
    started = true;
    last = i;
  }
  int64_t end = t1;
  if (useDtw && started && last + 1 < tokens.size()) end = std::max(tokens[last + 1].tDtw, word.t0);
  close(end);
  return words;
}
