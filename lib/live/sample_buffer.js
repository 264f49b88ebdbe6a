'use strict';
// The audio of a live transcription that is not yet let go: 16-bit samples
// from `start` (a sample index on the stream's timeline) to `end`.

class SampleBuffer {
  constructor() {
    this.data = new Int16Array(16000 * 8);
    this.start = 0;
    this.length = 0;
  }

  get end() {
    return this.start + this.length;
  }

  push(samples) {
    if (this.length + samples.length > this.data.length) {
      const grown = new Int16Array(Math.max(this.data.length * 2, this.length + samples.length));
      grown.set(this.data.subarray(0, this.length));
      this.data = grown;
    }
    this.data.set(samples, this.length);
    this.length += samples.length;
  }

  // Lets go of the audio before `index` (no further than the end).
  dropBefore(index) {
    const n = Math.min(Math.max(0, index - this.start), this.length);
    if (n === 0) return;
    this.data.copyWithin(0, n, this.length);
    this.start += n;
    this.length -= n;
  }

  // The samples from `from` to `to` as 16-bit PCM in an ArrayBuffer of their own.
  pcm(from, to) {
    const a = Math.max(from, this.start) - this.start;
    const b = Math.min(to, this.end) - this.start;
    return this.data.slice(a, Math.max(a, b)).buffer;
  }
}

module.exports = { SampleBuffer };
