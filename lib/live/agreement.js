'use strict';
// The local-agreement policy of a live transcription: the audio not yet
// committed is decoded again each step, and the words at the front of the
// hypothesis that two successive decodes agree on become final. A word's
// identity is its text without case and punctuation; its times and
// probability come from the later decode, which saw more of the audio after it.

function wordKey(word) {
  return word.text.toLowerCase().replace(/[^\p{L}\p{N}']+/gu, '');
}

// The number of words at the front of `previous` and `current` that agree.
function agreedPrefix(previous, current) {
  let n = 0;
  while (n < previous.length && n < current.length && wordKey(previous[n]) === wordKey(current[n])) n += 1;
  return n;
}

class LocalAgreement {
  constructor() {
    this.hypothesis = [];
  }

  // Takes the words of a new decode of the uncommitted audio (times on the
  // stream's timeline); returns the words that become final now. `final`
  // commits all of them (the stream's end, or audio that must be let go).
  update(words, { final = false, before = Infinity } = {}) {
    let n = final ? words.length : agreedPrefix(this.hypothesis, words);
    // A word still being spoken at the end of the audio is never final.
    if (!final) while (n > 0 && words[n - 1].t1 > before) n -= 1;
    const committed = words.slice(0, n);
    this.hypothesis = words.slice(n);
    return committed;
  }

  // The words not yet final, from the last decode.
  get pending() {
    return this.hypothesis;
  }

  reset() {
    this.hypothesis = [];
  }
}

module.exports = { LocalAgreement, agreedPrefix, wordKey };
